// Aggregation in the 8 x 8 DCT domain: see spectrum_ring.h.

#include "spectrum_ring.h"

#include "cpu_dispatch.h"
#include "dct8.h"

#include <algorithm>

namespace bm3d_detail {

namespace {

constexpr unsigned kPatch = 8, kCoefs = kPatch * kPatch;

// The loop takes eight floats a step and has no tail, because 64 coefficients divide evenly by 8.
VELMORA_AVX2 void add_scaled(float* acc, const float* spectrum, float w) {
    const v8 vw = v8{} + w;
    for (unsigned l = 0; l < kCoefs; l += 8)
        store8(acc + l, load8(acc + l) + load8(spectrum + l) * vw);
}

// num += kaiser * patch and den += kaiser * w over the 8 x 8 samples at num / den.
VELMORA_AVX2 void window_add(float* num, float* den, unsigned W, const float* patch,
                             const float* kaiser, float w) {
    const v8 vw = v8{} + w;
    // Both outputs are picture planes, so each patch row moves them on by W samples.
    for (unsigned u = 0; u < kPatch; ++u, num += W, den += W) {
        const v8 k = load8(kaiser + u * kPatch);
        store8(num, load8(num) + k * load8(patch + u * kPatch));
        // The denominator takes w here but the numerator does not: add() already multiplied the
        // spectra by their weights, so the patch arrives weighted.
        store8(den, load8(den) + k * vw);
    }
}

}  // namespace

SpectrumRing::SpectrumRing(unsigned width, unsigned chnls, unsigned rows)
    : width_(width), chnls_(chnls), rows_(rows),
      spectra_(static_cast<size_t>(rows) * chnls * width * kCoefs, 0.f),
      weights_(static_cast<size_t>(rows) * chnls * width, 0.f), spatial_(kCoefs) {}

float* SpectrumRing::spectrum(unsigned c, unsigned row, unsigned col) {
    // With rows_ 4, chnls_ 3 and width_ 100, row 5 uses slot 1, so plane 1, column 2 is cell (1 *
    // 3 + 1) * 100 + 2 = 402, at float 25728.
    const size_t cell = (static_cast<size_t>(row % rows_) * chnls_ + c) * width_ + col;
    return spectra_.data() + cell * kCoefs;
}

void SpectrumRing::add(unsigned c, unsigned row, unsigned col, const float* spectrum, float w) {
    add_scaled(this->spectrum(c, row, col), spectrum, w);
    // This must stay the same cell formula as in spectrum(), since flush() pairs the two arrays by
    // it.
    weights_[(static_cast<size_t>(row % rows_) * chnls_ + c) * width_ + col] += w;
}

void SpectrumRing::flush(unsigned end, float* num, float* den, size_t plane, const float* kaiser) {
    // Below 8 columns the unsigned subtraction would wrap, so such a width gives no positions.
    const unsigned cols = width_ >= kPatch ? width_ - kPatch + 1 : 0;
    // next_ persists between calls, so a repeated or smaller `end` does nothing.
    for (; next_ < end; ++next_)
        for (unsigned c = 0; c < chnls_; ++c) {
            float* w = weights_.data() + (static_cast<size_t>(next_ % rows_) * chnls_ + c) * width_;
            // The output uses the absolute row; only the ring's storage wraps.
            const size_t origin = c * plane + static_cast<size_t>(next_) * width_;
            for (unsigned x = 0; x < cols; ++x) {
                if (w[x] == 0.f)
                    continue;  // in no group, or only with weight 0: adds nothing
                float* s = spectrum(c, next_, x);
                dct8_inverse(s, spatial_.data());
                window_add(num + origin + x, den + origin + x, width_, spatial_.data(), kaiser,
                           w[x]);
                // Row next_ + rows_ reuses this slot and adds onto whatever it finds, so sum and
                // weight must both return to zero.
                std::fill(s, s + kCoefs, 0.f);
                w[x] = 0.f;
            }
        }
}

}  // namespace bm3d_detail
