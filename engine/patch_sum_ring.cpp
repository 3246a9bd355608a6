// Aggregation in the 8 x 8 DCT domain: see patch_sum_ring.h.

#include "patch_sum_ring.h"

#include "cpu_dispatch.h"
#include "dct8.h"

#include <immintrin.h>

#include <algorithm>

namespace bm3d_detail {

namespace {

constexpr unsigned kPatch = 8, kCoefs = kPatch * kPatch;

// Bodies are always-inline and only their wrappers carry the AVX2 target: clang
// refuses a vector-typed call from an AVX2 function into a helper without it.

// num += kaiser * patch and den += kaiser * w over the 8 x 8 samples at num / den.
VELMORA_INLINE void window_add_body(float* num, float* den, unsigned W, const float* patch,
                                    const float* kaiser, float w) {
    const v8 vw = v8{} + w;
    for (unsigned u = 0; u < kPatch; ++u, num += W, den += W) {
        const v8 k = load8(kaiser + u * kPatch);
        store8(num, load8(num) + k * load8(patch + u * kPatch));
        store8(den, load8(den) + k * vw);
    }
}

// A cell without weight holds nothing yet: its sum is stored, not added to, so
// flushed cells need no clearing (the clearing was 6 % of the Wiener pass's
// instructions, callgrind, 512 x 304). The sum is a fused multiply-add written
// out, as the compiler made it before: left to itself it split the first one
// of a cell into a multiply and an add once the loop had two branches.
VELMORA_AVX2 void add_all(float* spectra, float* weights, const unsigned* cells, unsigned s,
                          const float* in, float w) {
    const __m256 vw = _mm256_set1_ps(w);
    for (unsigned j = 0; j < s; ++j, in += kCoefs) {
        float* acc = spectra + static_cast<size_t>(cells[j]) * kCoefs;
        if (weights[cells[j]] == 0.f)
            for (unsigned l = 0; l < kCoefs; l += 8)
                _mm256_storeu_ps(acc + l, _mm256_mul_ps(_mm256_loadu_ps(in + l), vw));
        else
            for (unsigned l = 0; l < kCoefs; l += 8)
                _mm256_storeu_ps(acc + l, _mm256_fmadd_ps(_mm256_loadu_ps(in + l), vw,
                                                          _mm256_loadu_ps(acc + l)));
        weights[cells[j]] += w;
    }
}

VELMORA_AVX2 void window_add(float* num, float* den, unsigned W, const float* patch,
                             const float* kaiser, float w) {
    window_add_body(num, den, W, patch, kaiser, w);
}

}  // namespace

PatchSumRing::PatchSumRing(unsigned width, unsigned rows)
    : width_(width), rows_(rows), spectra_(static_cast<size_t>(rows) * width * kCoefs, 0.f),
      weights_(static_cast<size_t>(rows) * width, 0.f), zeros_(kCoefs, 0.f) {}

void PatchSumRing::add(const unsigned* cells, unsigned s, const float* spectra, float w) {
    add_all(spectra_.data(), weights_.data(), cells, s, spectra, w);
}

void PatchSumRing::targets(const unsigned* cells, unsigned s, float** dst, const float** from) {
    for (unsigned j = 0; j < s; ++j) {
        dst[j] = cell(cells[j]);
        from[j] = weights_[cells[j]] == 0.f ? zeros_.data() : dst[j];
    }
}

void PatchSumRing::credit(const unsigned* cells, unsigned s, float w) {
    for (unsigned j = 0; j < s; ++j)
        weights_[cells[j]] += w;
}

// Each run of positions that got a weight is inverted in place by one call
// (one call per position reloaded the basis every time; a whole row at once
// also inverted and cleared the many positions in no group).
void PatchSumRing::flush(unsigned end, float* num, float* den, const float* kaiser) {
    const unsigned cols = width_ >= kPatch ? width_ - kPatch + 1 : 0;
    for (; next_ < end; ++next_) {
        const unsigned first = cell_of(next_, 0);
        const float* weights = weights_.data() + first;
        for (unsigned x = 0; x < cols;) {
            unsigned e = x;
            while (e < cols && weights[e] != 0.f)
                ++e;
            if (e > x)
                flush_run(first + x, e - x, num + static_cast<size_t>(next_) * width_ + x,
                          den + static_cast<size_t>(next_) * width_ + x, kaiser);
            x = e + 1;
        }
    }
}

void PatchSumRing::flush_run(unsigned cell0, unsigned n, float* num, float* den,
                             const float* kaiser) {
    float* spectra = cell(cell0);
    float* weights = weights_.data() + cell0;
    dct8_inverse_many(spectra, spectra, n);
    for (unsigned i = 0; i < n; ++i)
        window_add(num + i, den + i, width_, spectra + static_cast<size_t>(i) * kCoefs, kaiser,
                   weights[i]);
    std::fill(weights, weights + n, 0.f);
}

}  // namespace bm3d_detail
