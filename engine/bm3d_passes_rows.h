#pragma once
// What both passes share (internal): the group filters' entry points, the
// patch-transform bands, aggregation, the division, and the generic row loop
// (run_pass): bring the patch-transform band(s) to the reference row, build
// each group straight into the row table, filter it, invert the 2-D
// transforms of the whole row at once, aggregate with the Kaiser window, and
// divide. The passes differ only in the group filter.
//
// Inside the loop a group is stored patch-major, value (c, j, l) at
// (c * s + j) * k^2 + l, which is already the row table's order, so the
// Walsh-Hadamard butterflies run over whole patches of contiguous
// coefficients. The public filters keep the coefficient-major layout of
// bm3d.h and transpose around the same kernels.

#include "bm3d.h"

#include "block_matching.h"
#include "dct8.h"
#include "engine_control.h"
#include "lib_transforms.h"

#include <fftw3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace bm3d_detail {

// Hard thresholding of a patch-major group; the weights come from the kept
// counts (doWeight), are the counts themselves, or, with sdWeight, the
// standard-deviation weights of the filtered group.
// `src`, when given, points at the group's patches (channel by channel) and the
// group is written to `group`; without it the group is filtered in place.
void ht_kernel(const float* const* src, float* group, unsigned s, unsigned kk, unsigned chnls,
               const float* sigma, float lambdaThr3D, float* weights, bool doWeight, bool sdWeight);

// Wiener shrinkage of a patch-major group. `ysrc` and `bsrc`, when given,
// point at the noisy and the basic group's patches (channel by channel); the
// filtered group goes to `est` (`noisy` is scratch). Without them both groups
// are read from `noisy` and `est`.
void wiener_kernel(const float* const* ysrc, const float* const* bsrc, float* noisy, float* est,
                   unsigned s, unsigned kk, unsigned chnls, const float* sigma, float* weights,
                   bool doWeight, bool sdWeight);

// Wiener shrinkage of one plane group of s 8 x 8 patches added straight into
// patch sums, dst[j] = filtered patch j * weight + from[j]; returns the
// weight. Only where wiener_adds_into(s) holds.
bool wiener_adds_into(unsigned s);
float wiener_kernel_into(const float* const* ysrc, const float* const* bsrc, float* const* dst,
                         const float* const* from, unsigned s, float sigma, bool doWeight,
                         bool sdWeight);

// Standard-deviation weights of a group, channel by channel.
void sd_kernel(const float* group, unsigned s, unsigned kk, unsigned chnls, float* weights);

// Coefficient-major (c, l, j) <-> patch-major (c, j, l).
void to_patch_major(const std::vector<float>& in, std::vector<float>& out, unsigned s, unsigned kk,
                    unsigned chnls);
void to_coef_major(const std::vector<float>& in, std::vector<float>& out, unsigned s, unsigned kk,
                   unsigned chnls);

// What one pass needs besides its images.
struct PassSetup {
    unsigned width, height, chnls, n, k, N, p, transform;
    fftwf_plan *planA, *planB, *planC;
};

// 8 x 8 DCTs go through the AVX2 kernels where the machine has them (about
// 8x fewer instructions per patch than the batched plans); the plans serve
// 12 x 12 patches and machines without AVX2.
inline bool uses_dct8(const PassSetup& ps) {
    return ps.k == 8 && dct8_available();
}

// A float buffer from FFTW's allocator, zero-filled (plans run on such buffers).
struct FftwBuffer {
    float* data = nullptr;
    explicit FftwBuffer(size_t n) {
        data = static_cast<float*>(fftwf_malloc(std::max<size_t>(n, 1) * sizeof(float)));
        if (!data)
            throw std::bad_alloc();
        std::memset(data, 0, n * sizeof(float));
    }
    ~FftwBuffer() { fftwf_free(data); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
};

// Forward 2-D DCT of the patches whose top row is within n rows of the
// reference row, kept as a ring of 2n + 1 patch rows: each image row is
// transformed once, when it enters the window, and then stays in its slot.
// Image row y lives in slot y mod (2n + 1), laid out channel, column, k^2
// coefficients. Against shifting a band of 2n + 1 rows up by p rows at every
// reference row, and with the row table inverted between two FFTW buffers
// instead of copied in and out: 1.5x fewer instructions for a whole run
// (callgrind, 400 x 300; the band's memmove was 18 % of the run).
class DctRing {
public:
    // Channel c of the ring is plane firstPlane + c of `img`.
    DctRing(const std::vector<float>& img, const PassSetup& ps, const std::vector<float>& norm,
            unsigned firstPlane = 0)
        : img_(img), ps_(ps), norm_(norm), firstPlane_(firstPlane), rows_(2 * ps.n + 1),
          kk_(ps.k * ps.k), slot_(static_cast<size_t>(ps.chnls) * ps.width * kk_),
          kernel8_(uses_dct8(ps)), ring_(slot_ * rows_), in_(kernel8_ ? 0 : slot_ * rows_),
          out_(kernel8_ ? 0 : slot_ * rows_) {}

    // Starts over on other planes of the image (the ring is refilled).
    void restart(unsigned firstPlane) {
        firstPlane_ = firstPlane;
        valid_ = false;
    }

    void advance(unsigned i_r) {
        const unsigned n = ps_.n;
        unsigned first = i_r - n;  // first image row not in the ring yet
        if (valid_ && i_r > last_ && i_r - last_ <= ps_.p)
            first = last_ + n + 1;
        const unsigned count = i_r + n + 1 - first;
        valid_ = true;
        last_ = i_r;
        if (kernel8_) {
            const unsigned W = ps_.width, cols = W - 7;
            const size_t plane = static_cast<size_t>(W) * ps_.height;
            for (unsigned y = first; y < first + count; ++y)
                for (unsigned c = 0; c < ps_.chnls; ++c) {
                    const float* src =
                        img_.data() + (firstPlane_ + c) * plane + static_cast<size_t>(y) * W;
                    dct8_forward_row(src, W, cols, const_cast<float*>(patch(c, y, 0)));
                }
            return;
        }
        const bool full = count > ps_.p;
        gather(first, count);
        fftwf_execute_r2r(full ? *ps_.planA : *ps_.planB, in_.data, out_.data);
        for (unsigned jj = 0; jj < count; ++jj) {
            const float* src = out_.data + jj * slot_;
            float* dst = ring_.data + static_cast<size_t>((first + jj) % rows_) * slot_;
            for (size_t i = 0; i < slot_; i += kk_)
                for (unsigned l = 0; l < kk_; ++l)
                    dst[i + l] = src[i + l] * norm_[l];
        }
    }

    const float* patch(unsigned c, unsigned row, unsigned col) const {
        return ring_.data + static_cast<size_t>(row % rows_) * slot_ +
               (static_cast<size_t>(c) * ps_.width + col) * kk_;
    }
    // With one channel: the patch of cell (row mod (2n + 1)) * width + col.
    const float* cell(unsigned index) const {
        return ring_.data + static_cast<size_t>(index) * kk_;
    }

private:
    // Patches of rows first .. first + count - 1 in row, channel, column order.
    void gather(unsigned first, unsigned count) {
        const unsigned W = ps_.width, k = ps_.k, cols = W - k + 1;
        const size_t plane = static_cast<size_t>(W) * ps_.height;
        for (unsigned jj = 0; jj < count; ++jj)
            for (unsigned c = 0; c < ps_.chnls; ++c) {
                const float* src =
                    img_.data() + (firstPlane_ + c) * plane + static_cast<size_t>(first + jj) * W;
                float* dst = in_.data + jj * slot_ + static_cast<size_t>(c) * W * kk_;
                for (unsigned x = 0; x < cols; ++x, dst += kk_)
                    for (unsigned u = 0; u < k; ++u)
                        std::memcpy(dst + u * k, src + static_cast<size_t>(u) * W + x,
                                    k * sizeof(float));
            }
    }

    const std::vector<float>& img_;
    const PassSetup& ps_;
    const std::vector<float>& norm_;
    unsigned firstPlane_;
    const unsigned rows_, kk_;
    const size_t slot_;
    const bool kernel8_;
    FftwBuffer ring_, in_, out_;
    bool valid_ = false;
    unsigned last_ = 0;
};

// The Bior1.5 band of lib_transforms, behind the same two calls.
class BiorBand {
public:
    BiorBand(const std::vector<float>& img, const PassSetup& ps, const std::vector<float>& lpd,
             const std::vector<float>& hpd, unsigned firstRow, unsigned lastRow)
        : img_(img), ps_(ps), lpd_(lpd), hpd_(hpd), first_(firstRow), last_(lastRow),
          band_(static_cast<size_t>(ps.chnls) * (2 * ps.n + 1) * ps.width * ps.k * ps.k, 0.f) {}
    void advance(unsigned i_r) {
        i_r_ = i_r;
        bior_2d_process(band_, img_, ps_.n, ps_.width, ps_.height, ps_.chnls, ps_.k, i_r, ps_.p,
                        first_, last_, lpd_, hpd_);
    }
    const float* patch(unsigned c, unsigned row, unsigned col) const {
        return band_.data() +
               ((static_cast<size_t>(c) * (2 * ps_.n + 1) + (row + ps_.n - i_r_)) * ps_.width +
                col) *
                   ps_.k * ps_.k;
    }

private:
    const std::vector<float>& img_;
    const PassSetup& ps_;
    const std::vector<float>&lpd_, &hpd_;
    unsigned first_, last_, i_r_ = 0;
    std::vector<float> band_;
};

// num / den += Kaiser * w * x over the s patches of one channel of a group
// (k x k patches at the plane positions g[0 .. s), samples scaled by f).
void aggregate(float* num, float* den, unsigned W, const float* src, const float* kaiser, float w,
               float f, const unsigned* g, unsigned s, unsigned k);

// out = numerator / denominator; samples that no weighted patch reached keep
// their noisy value.
void divide(const std::vector<float>& numerator, const std::vector<float>& denominator,
            const std::vector<float>& noisy, std::vector<float>& out);

// The noise levels a record sets for one and three channels replace the given ones.
void apply_record_sigmas(const DenoiseParameter* param, unsigned chnls, std::vector<float>& sigma);

// The coefficient tables of the generic loop.
struct PassTables {
    const std::vector<float>&kaiser, &normInv, &lpr, &hpr;
};

// The generic loop's state for one sub-image: the bands, the row table (the
// filtered groups of one reference row, channel by channel and patch after
// patch, with their weights) and the numerator and denominator planes. DCT:
// the row table is plan C's input and its output goes to `inverse_`;
// Bior1.5: the row table is inverted in place.
template <class Band>
class RowPass {
public:
    RowPass(const PassSetup& ps, const BlockMatchTable& bm,
            std::vector<std::unique_ptr<Band>> bands, const PassTables& t)
        : ps_(ps), bm_(bm), t_(t), bands_(std::move(bands)), kk_(ps.k * ps.k),
          plane_(static_cast<size_t>(ps.width) * ps.height),
          nCols_(static_cast<unsigned>(bm.cols.size())), groupMax_(std::max(bm.stride, ps.N)),
          dct_(ps.transform == bm3d::DCT), numerator_(plane_ * ps.chnls, 0.f),
          denominator_(plane_ * ps.chnls, 0.f), rowBuffer_(dct_ ? rowCapacity() : 0),
          inverse_(dct_ ? rowCapacity() : 0), rowWeights_(static_cast<size_t>(nCols_) * ps.chnls),
          rowOffset_(nCols_), scratch_(static_cast<size_t>(groupMax_) * ps.chnls * kk_),
          patches_(bands_.size(),
                   std::vector<const float*>(static_cast<size_t>(groupMax_) * ps.chnls)) {
        if (!dct_)
            biorTable_.reserve(rowCapacity());
    }

    void advance(unsigned i_r) {
        for (auto& band : bands_)
            band->advance(i_r);
    }

    // Group building and filtering of reference row ri, straight into the row
    // table; false when cancelled.
    template <class Filter>
    bool filter_row(unsigned ri, Filter& filter, DenoiseParameter* param) {
        const unsigned C = ps_.chnls;
        used_ = 0;
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (!wait_while_paused(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            const unsigned s = bm_.count[ref];
            rowOffset_[ci] = used_;
            if (!dct_)
                biorTable_.resize(used_ + static_cast<size_t>(C) * s * kk_);
            float* dst = (dct_ ? rowBuffer_.data : biorTable_.data()) + used_;
            point_at_group(bm_.group(ref), s);
            filter(patches_.front().data(), patches_.back().data(), scratch_.data(), dst, s,
                   rowWeights_.data() + static_cast<size_t>(ci) * C);
            used_ += static_cast<size_t>(C) * s * kk_;
        }
        return true;
    }

    // Inverse transforms of reference row ri's table and its aggregation; false
    // when cancelled.
    bool aggregate_row(unsigned ri, DenoiseParameter* param) {
        float factor;
        const float* spatial = invert_row(factor);
        const unsigned C = ps_.chnls;
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (cancelled(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            const unsigned s = bm_.count[ref];
            const float* src = spatial + rowOffset_[ci];
            for (unsigned c = 0; c < C; ++c, src += static_cast<size_t>(s) * kk_)
                aggregate(numerator_.data() + c * plane_, denominator_.data() + c * plane_,
                          ps_.width, src, t_.kaiser.data(),
                          rowWeights_[static_cast<size_t>(ci) * C + c], factor, bm_.group(ref), s,
                          ps_.k);
        }
        return true;
    }

    void divide_into(const std::vector<float>& noisy, std::vector<float>& out) const {
        divide(numerator_, denominator_, noisy, out);
    }

private:
    size_t rowCapacity() const { return static_cast<size_t>(groupMax_) * ps_.chnls * nCols_ * kk_; }

    // The filters read the patches where the bands hold them and write the
    // group into the row table: no copy of each patch into a group first (that
    // memmove was a tenth of the first pass).
    void point_at_group(const unsigned* g, unsigned s) {
        const unsigned W = ps_.width;
        for (size_t b = 0; b < bands_.size(); ++b)
            for (unsigned c = 0; c < ps_.chnls; ++c)
                for (unsigned j = 0; j < s; ++j)
                    patches_[b][static_cast<size_t>(c) * s + j] =
                        bands_[b]->patch(c, g[j] / W, g[j] % W);
    }

    // Inverse 2-D transforms of the whole row table at once; `factor` scales
    // what they give.
    const float* invert_row(float& factor) {
        factor = 1.f;
        if (dct_ && uses_dct8(ps_)) {
            dct8_inverse_many(rowBuffer_.data, inverse_.data, used_ / 64);
            return inverse_.data;
        }
        if (dct_) {
            for (size_t i = 0; i < used_; i += kk_)
                for (unsigned l = 0; l < kk_; ++l)
                    rowBuffer_.data[i + l] *= t_.normInv[l];
            fftwf_execute_r2r(*ps_.planC, rowBuffer_.data, inverse_.data);
            factor = 1.f / static_cast<float>(2 * ps_.k);
            return inverse_.data;
        }
        bior_2d_inverse(biorTable_, ps_.k, t_.lpr, t_.hpr);
        return biorTable_.data();
    }

    const PassSetup& ps_;
    const BlockMatchTable& bm_;
    const PassTables t_;
    std::vector<std::unique_ptr<Band>> bands_;
    const unsigned kk_;
    const size_t plane_;
    const unsigned nCols_, groupMax_;
    const bool dct_;
    std::vector<float> numerator_, denominator_;
    FftwBuffer rowBuffer_, inverse_;
    std::vector<float> biorTable_;
    std::vector<float> rowWeights_;
    std::vector<size_t> rowOffset_;
    std::vector<float> scratch_;
    std::vector<std::vector<const float*>> patches_;
    size_t used_ = 0;
};

// Runs the grouping / filtering / aggregation loop and the division. `sources`
// are the images banded for the groups (the last one fills the row table, an
// earlier one, if any, the scratch group handed to the filter). Returns false
// when cancelled (output not written).
template <class Band, class MakeBand, class Filter>
bool run_pass_with(const PassSetup& ps, const BlockMatchTable& bm,
                   const std::vector<const std::vector<float>*>& sources,
                   const std::vector<float>& noisy, std::vector<float>& out,
                   DenoiseParameter* param, ProgressCallback cb, bool reportProgress, float base,
                   float span, const PassTables& tables, MakeBand&& makeBand, Filter&& filter) {
    std::vector<std::unique_ptr<Band>> bands;
    for (const auto* src : sources)
        bands.push_back(makeBand(*src));
    RowPass<Band> pass(ps, bm, std::move(bands), tables);
    const unsigned nRows = static_cast<unsigned>(bm.rows.size());
    for (unsigned ri = 0; ri < nRows; ++ri) {
        if (reportProgress && ri % 5 == 0)
            report_progress(param, cb, base, span, 0.3 + ri * 0.55 / nRows);
        pass.advance(bm.rows[ri]);
        if (!pass.filter_row(ri, filter, param) || !pass.aggregate_row(ri, param))
            return false;
    }
    pass.divide_into(noisy, out);
    return true;
}

template <class Filter>
bool run_pass(const PassSetup& ps, const BlockMatchTable& bm,
              const std::vector<const std::vector<float>*>& sources,
              const std::vector<float>& noisy, std::vector<float>& out, DenoiseParameter* param,
              ProgressCallback cb, bool reportProgress, float base, float span, Filter&& filter) {
    const unsigned kk = ps.k * ps.k;
    std::vector<float> kaiser(kk), norm(kk), normInv(kk);
    preProcess(kaiser, norm, normInv, ps.k);
    std::vector<float> lpd, hpd, lpr, hpr;
    bior15_coef(lpd, hpd, lpr, hpr);
    if (ps.transform == bm3d::DCT)
        return run_pass_with<DctRing>(
            ps, bm, sources, noisy, out, param, cb, reportProgress, base, span,
            {kaiser, normInv, lpr, hpr},
            [&](const std::vector<float>& img) { return std::make_unique<DctRing>(img, ps, norm); },
            filter);
    return run_pass_with<BiorBand>(
        ps, bm, sources, noisy, out, param, cb, reportProgress, base, span,
        {kaiser, normInv, lpr, hpr},
        [&](const std::vector<float>& img) {
            return std::make_unique<BiorBand>(img, ps, lpd, hpd, bm.rows.front(), bm.rows.back());
        },
        filter);
}

// Matches on `guide`, runs the pass (`run(bm, out)`, false when cancelled), and
// fills `result` only if it was not cancelled.
template <class Run>
void match_then(const PassSetup& ps, const std::vector<float>& guide, float tau,
                std::vector<float>& result, DenoiseParameter* param, ProgressCallback cb,
                float base, float span, Run&& run) {
    if (cancelled(param))
        return;
    BlockMatchTable bm;
    if (!precompute_BM_table(bm, guide, ps.width, ps.height, ps.k, ps.N, ps.n, ps.p, tau, param, cb,
                             base, span))
        return;
    std::vector<float> out;
    if (run(bm, out))
        result.swap(out);
}

template <class Filter>
void match_and_run(const PassSetup& ps, const std::vector<float>& guide, float tau,
                   const std::vector<const std::vector<float>*>& sources,
                   const std::vector<float>& noisy, std::vector<float>& result,
                   DenoiseParameter* param, ProgressCallback cb, bool reportProgress, float base,
                   float span, Filter&& filter) {
    match_then(ps, guide, tau, result, param, cb, base, span,
               [&](const BlockMatchTable& bm, std::vector<float>& out) {
                   return run_pass(ps, bm, sources, noisy, out, param, cb, reportProgress, base,
                                   span, filter);
               });
}

}  // namespace bm3d_detail
