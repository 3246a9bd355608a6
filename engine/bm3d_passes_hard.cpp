// The first (hard-thresholding) pass of one bordered sub-image.

#include "bm3d.h"

#include "bm3d_internal.h"
#include "bm3d_passes_rows.h"
#include "cpu_dispatch.h"

namespace {

using namespace bm3d_detail;

// The hard-thresholding pass with the AVX2 8 x 8 kernels, one channel at a
// time. The patches a reference row's groups read span the whole search
// window; for one channel that window stays in the core's cache, for three it
// did not, and the group filter's patch loads were most of its samples.
// Against all channels per group: 2.3x fewer perf samples in the group
// filter, 1.5x in the whole first pass (12 MP mosaic, 4 threads).
struct HardThreshold {
    const float* sigma;  // per channel
    float lambda;
    bool sdWeight;
};

class HardPassDct8 {
public:
    HardPassDct8(const PassSetup& ps, const BlockMatchTable& bm, const std::vector<float>& noisy)
        : ps_(ps), one_(single_channel(ps)), bm_(bm), noisy_(noisy), kaiser_(64), norm_(64),
          nCols_(static_cast<unsigned>(bm.cols.size())),
          table_(static_cast<size_t>(std::max(bm.stride, ps.N)) * nCols_ * 64), weights_(nCols_),
          offset_(nCols_), patches_(std::max(bm.stride, ps.N)), ring_(noisy, one_, norm_) {
        std::vector<float> normInv(64);
        preProcess(kaiser_, norm_, normInv, 8);
    }

    // Filters and aggregates every channel into num / den (planes of the
    // tile); false when cancelled.
    bool run(const HardThreshold& ht, float* num, float* den, DenoiseParameter* param,
             ProgressCallback cb, bool reportProgress, float base, float span) {
        const size_t plane = static_cast<size_t>(ps_.width) * ps_.height;
        const unsigned nRows = static_cast<unsigned>(bm_.rows.size());
        for (unsigned c = 0; c < ps_.chnls; ++c) {
            ring_.restart(c);
            for (unsigned ri = 0; ri < nRows; ++ri) {
                if (reportProgress && ri % 5 == 0)
                    report_progress(param, cb, base, span,
                                    0.3 + (c * nRows + ri) * 0.55 / (ps_.chnls * nRows));
                ring_.advance(bm_.rows[ri]);
                if (!filter_row(ri, ht, c, param) ||
                    !aggregate_row(ri, num + c * plane, den + c * plane, param))
                    return false;
            }
        }
        return true;
    }

private:
    static PassSetup single_channel(PassSetup ps) {
        ps.chnls = 1;
        return ps;
    }

    // The groups of reference row ri, filtered one after another into the row
    // table, with their weights.
    bool filter_row(unsigned ri, const HardThreshold& ht, unsigned c, DenoiseParameter* param) {
        const unsigned W = ps_.width;
        size_t used = 0;
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (!wait_while_paused(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            const unsigned s = bm_.count[ref];
            const unsigned* g = bm_.group(ref);
            for (unsigned j = 0; j < s; ++j)
                patches_[j] = ring_.patch(0, g[j] / W, g[j] % W);
            offset_[ci] = used;
            ht_kernel(patches_.data(), table_.data() + used, s, 64, 1, ht.sigma + c, ht.lambda,
                      &weights_[ci], !ht.sdWeight, ht.sdWeight);
            used += static_cast<size_t>(s) * 64;
        }
        used_ = used;
        return true;
    }

    // Inverse transforms of the whole row table in place, then aggregation.
    bool aggregate_row(unsigned ri, float* num, float* den, DenoiseParameter* param) {
        dct8_inverse_many(table_.data(), table_.data(), used_ / 64);
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (cancelled(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            aggregate(num, den, ps_.width, table_.data() + offset_[ci], kaiser_.data(),
                      weights_[ci], 1.f, bm_.group(ref), bm_.count[ref], 8);
        }
        return true;
    }

    const PassSetup& ps_;
    const PassSetup one_;
    const BlockMatchTable& bm_;
    [[maybe_unused]] const std::vector<float>& noisy_;
    std::vector<float> kaiser_, norm_;
    const unsigned nCols_;
    std::vector<float> table_, weights_;
    std::vector<size_t> offset_;
    std::vector<const float*> patches_;
    DctRing ring_;
    size_t used_ = 0;
};

// Matches on the noisy tile and runs HardPassDct8; fills `result` only if it
// was not cancelled.
void run_hard_dct8(const PassSetup& ps, const std::vector<float>& noisy, std::vector<float>& result,
                   const HardThreshold& ht, float tau, DenoiseParameter* param, ProgressCallback cb,
                   float base, float span) {
    if (cancelled(param))
        return;
    BlockMatchTable bm;
    if (!precompute_BM_table(bm, noisy, ps.width, ps.height, ps.k, ps.N, ps.n, ps.p, tau, param, cb,
                             base, span))
        return;
    std::vector<float> numerator(noisy.size(), 0.f), denominator(noisy.size(), 0.f);
    HardPassDct8 pass(ps, bm, noisy);
    if (pass.run(ht, numerator.data(), denominator.data(), param, cb, true, base, span))
        divide(numerator, denominator, noisy, result);
}

}  // namespace

namespace bm3d_detail {

void bm3d_1st_step_at(const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                      unsigned width, unsigned height, unsigned chnls, unsigned nHard,
                      unsigned kHard, unsigned NHard, unsigned pHard, bool useSD, unsigned tau_2D,
                      fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv,
                      DenoiseParameter* param, ProgressCallback cb, float base, float span) {
    if (cancelled(param))
        return;
    img_basic.resize(img_noisy.size());

    std::vector<float> sigma(chnls, 0.f);
    apply_record_sigmas(param, chnls, sigma);
    const float lambda = 2.7f;
    const float tau =
        (chnls == 1 ? 3.f : 1.f) * (sigma.empty() || !(sigma[0] < 35.f) ? 5000.f : 2500.f);

    const PassSetup ps{width, height, chnls,         nHard,         kHard,      NHard,
                       pHard, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv};
    if (tau_2D == bm3d::DCT && uses_dct8(ps)) {
        run_hard_dct8(ps, img_noisy, img_basic, {sigma.data(), lambda, useSD}, tau, param, cb, base,
                      span);
        return;
    }
    match_and_run(
        ps, img_noisy, tau, {&img_noisy}, img_noisy, img_basic, param, cb, true, base, span,
        [&](const float* const*, const float* const* src, float*, float* group, unsigned s,
            float* weights) {
            const unsigned kk = kHard * kHard;
            ht_kernel(src, group, s, kk, chnls, sigma.data(), lambda, weights, !useSD, useSD);
        });
}

}  // namespace bm3d_detail

void bm3d_1st_step([[maybe_unused]] float sigma, const std::vector<float>& img_noisy,
                   std::vector<float>& img_basic, unsigned width, unsigned height, unsigned chnls,
                   unsigned nHard, unsigned kHard, unsigned NHard, unsigned pHard, bool useSD,
                   [[maybe_unused]] unsigned color_space, unsigned tau_2D,
                   fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv,
                   DenoiseParameter* param, ProgressCallback cb) {
    bm3d_detail::bm3d_1st_step_at(img_noisy, img_basic, width, height, chnls, nHard, kHard, NHard,
                                  pHard, useSD, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv,
                                  param, cb, param ? param->progressBase : 0.f,
                                  param ? param->progressSpan : 0.f);
}
