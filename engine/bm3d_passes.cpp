// The two filtering passes of one bordered sub-image and their group filters.
//
// Both passes share one loop (run_pass): bring the patch-transform band(s) to
// the reference row, build each group straight into the row table, filter it,
// invert the 2-D transforms of the whole row at once, aggregate with the Kaiser
// window, and divide. They differ only in the group filter.
//
// Inside the loop a group is stored patch-major, value (c, j, l) at
// (c * s + j) * k^2 + l, which is already the row table's order, so the
// Walsh-Hadamard butterflies run over whole patches of contiguous
// coefficients. The public filters keep the coefficient-major layout of
// bm3d.h and transpose around the same kernels.

#include "bm3d.h"

#include "block_matching.h"
#include "bm3d_internal.h"
#include "cpu_dispatch.h"
#include "engine_control.h"
#include "lib_transforms.h"
#include "utilities.h"

#include <cmath>
#include <cstring>

namespace {

using namespace bm3d_detail;

// Natural-order Walsh-Hadamard across the s patches of one channel block. Its
// own inverse up to a factor s.
VELMORA_INLINE void hadamard_patches(float* blk, unsigned s, unsigned kk)
{
    for (unsigned h = 1; h < s; h <<= 1)
        for (unsigned i = 0; i < s; i += 2 * h)
            for (unsigned j = i; j < i + h; ++j) {
                float* a = blk + static_cast<size_t>(j) * kk;
                float* b = a + static_cast<size_t>(h) * kk;
                for (unsigned l = 0; l < kk; ++l) {
                    const float x = a[l], y = b[l];
                    a[l] = x + y;
                    b[l] = x - y;
                }
            }
}

// A noise-free channel would make every weight 1 / (x * 0); dropping sigma^2
// there is a common factor of the channel that cancels in the division.
inline float noise_power(float sigma) { return sigma == 0.f ? 1.f : sigma * sigma; }

VELMORA_INLINE void ht_body(float* group, unsigned s, unsigned kk, unsigned chnls, const float* sigma,
          float lambdaThr3D, float* weights, bool doWeight)
{
    const float inv = 1.f / static_cast<float>(s);
    const size_t block = static_cast<size_t>(s) * kk;
    for (unsigned c = 0; c < chnls; ++c) {
        float* blk = group + c * block;
        hadamard_patches(blk, s, kk);
        const float thr = (sigma[c] * lambdaThr3D) * std::sqrt(static_cast<float>(s));
        unsigned kept = 0;
        for (size_t i = 0; i < block; ++i) {
            const bool keep = std::fabs(blk[i]) > thr;
            kept += keep;
            blk[i] = keep ? blk[i] : 0.f;
        }
        hadamard_patches(blk, s, kk);
        for (size_t i = 0; i < block; ++i)
            blk[i] *= inv;
        weights[c] = doWeight ? (kept ? 1.f / (static_cast<float>(kept) * noise_power(sigma[c])) : 1.f)
                              : static_cast<float>(kept);
    }
}

VELMORA_INLINE void wiener_body(float* noisy, float* est, unsigned s, unsigned kk, unsigned chnls,
              const float* sigma, float* weights, bool doWeight)
{
    const float a = 1.f / static_cast<float>(s);
    const size_t block = static_cast<size_t>(s) * kk;
    for (unsigned c = 0; c < chnls; ++c) {
        float* y = noisy + c * block;
        float* b = est + c * block;
        hadamard_patches(y, s, kk);
        hadamard_patches(b, s, kk);
        const float s2 = sigma[c] * sigma[c];
        float sum = 0.f;
        for (size_t i = 0; i < block; ++i) {
            const float e = b[i] * b[i] * a;
            const float den = s2 + e;
            // Noise-free and nothing estimated (0 / 0): nothing to shrink.
            const float w = den > 0.f ? e / den : 1.f;
            b[i] = y[i] * w * a;
            sum += w;
        }
        hadamard_patches(b, s, kk);
        weights[c] = doWeight ? (sum > 0.f ? 1.f / (sum * noise_power(sigma[c])) : 1.f) : sum;
    }
}

#define HT_ARGS                                                                                    \
    float *group, unsigned s, unsigned kk, unsigned chnls, const float *sigma, float lambdaThr3D,  \
        float *weights, bool doWeight
#define HT_PASS group, s, kk, chnls, sigma, lambdaThr3D, weights, doWeight
VELMORA_AVX2 void ht_avx2(HT_ARGS) { ht_body(HT_PASS); }
void ht_base(HT_ARGS) { ht_body(HT_PASS); }
void ht_kernel(HT_ARGS) { bm3d_detail::has_avx2() ? ht_avx2(HT_PASS) : ht_base(HT_PASS); }

#define WIENER_ARGS                                                                                \
    float *noisy, float *est, unsigned s, unsigned kk, unsigned chnls, const float *sigma,         \
        float *weights, bool doWeight
#define WIENER_PASS noisy, est, s, kk, chnls, sigma, weights, doWeight
VELMORA_AVX2 void wiener_avx2(WIENER_ARGS) { wiener_body(WIENER_PASS); }
void wiener_base(WIENER_ARGS) { wiener_body(WIENER_PASS); }
void wiener_kernel(WIENER_ARGS)
{
    bm3d_detail::has_avx2() ? wiener_avx2(WIENER_PASS) : wiener_base(WIENER_PASS);
}

void sd_kernel(const float* group, unsigned s, unsigned kk, unsigned chnls, float* weights)
{
    const size_t block = static_cast<size_t>(s) * kk;
    const float nb = static_cast<float>(block);
    for (unsigned c = 0; c < chnls; ++c) {
        const float* blk = group + c * block;
        float sum = 0.f, sq = 0.f;
        for (size_t i = 0; i < block; ++i) {
            sum += blk[i];
            sq += blk[i] * blk[i];
        }
        const float var = (sq - sum * sum / nb) / (nb - 1.f);
        weights[c] = var > 0.f ? 1.f / std::sqrt(var) : 0.f;
    }
}

// Coefficient-major (c, l, j) <-> patch-major (c, j, l).
void to_patch_major(const std::vector<float>& in, std::vector<float>& out, unsigned s, unsigned kk,
                    unsigned chnls)
{
    out.resize(in.size());
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned l = 0; l < kk; ++l)
            for (unsigned j = 0; j < s; ++j)
                out[(static_cast<size_t>(c) * s + j) * kk + l] =
                    in[(static_cast<size_t>(c) * kk + l) * s + j];
}
void to_coef_major(const std::vector<float>& in, std::vector<float>& out, unsigned s, unsigned kk,
                   unsigned chnls)
{
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned l = 0; l < kk; ++l)
            for (unsigned j = 0; j < s; ++j)
                out[(static_cast<size_t>(c) * kk + l) * s + j] =
                    in[(static_cast<size_t>(c) * s + j) * kk + l];
}

// What one pass needs besides its images.
struct PassSetup {
    unsigned width, height, chnls, n, k, N, p, transform;
    fftwf_plan *planA, *planB, *planC;
};

// Runs the grouping / filtering / aggregation loop and the division. `sources`
// are the images banded for the groups (the last one fills the row table, an
// earlier one, if any, the scratch group handed to the filter). Returns false
// when cancelled (output not written).
template <class Filter>
bool run_pass(const PassSetup& ps, const BlockMatchTable& bm,
              const std::vector<const std::vector<float>*>& sources,
              const std::vector<float>& noisy, std::vector<float>& out, DenoiseParameter* param,
              ProgressCallback cb, bool reportProgress, float base, float span, Filter&& filter)
{
    const unsigned W = ps.width, H = ps.height, C = ps.chnls, n = ps.n, k = ps.k;
    const unsigned kk = k * k;
    const size_t WH = static_cast<size_t>(W) * H;

    std::vector<float> kaiser(kk), norm(kk), normInv(kk);
    preProcess(kaiser, norm, normInv, k);
    std::vector<float> lpd, hpd, lpr, hpr;
    bior15_coef(lpd, hpd, lpr, hpr);

    const size_t bandSize = static_cast<size_t>(C) * (2 * n + 1) * W * kk;
    std::vector<std::vector<float>> bands(sources.size(), std::vector<float>(bandSize, 0.f));
    std::vector<float> numerator(WH * C, 0.f), denominator(WH * C, 0.f);

    const unsigned nRows = static_cast<unsigned>(bm.rows.size());
    const unsigned nCols = static_cast<unsigned>(bm.cols.size());
    const size_t rowCapacity = static_cast<size_t>(ps.N) * C * nCols;
    std::vector<float> rowTable;
    rowTable.reserve(rowCapacity * kk);
    std::vector<float> rowWeights(static_cast<size_t>(nCols) * C);
    std::vector<size_t> rowOffset(nCols);
    std::vector<float> scratch(static_cast<size_t>(std::max(bm.stride, ps.N)) * C * kk);
    const unsigned bandRows = 2 * n + 1;

    for (unsigned ri = 0; ri < nRows; ++ri) {
        const unsigned i_r = bm.rows[ri];
        if (reportProgress && ri % 5 == 0)
            report_progress(param, cb, base, span, 0.3 + ri * 0.55 / nRows);

        for (size_t b = 0; b < sources.size(); ++b) {
            if (ps.transform == bm3d::DCT)
                dct_2d_process(bands[b], *sources[b], ps.planA, ps.planB, n, W, H, C, k, i_r, ps.p,
                               norm, bm.rows.front(), bm.rows.back());
            else
                bior_2d_process(bands[b], *sources[b], n, W, H, C, k, i_r, ps.p, bm.rows.front(),
                                bm.rows.back(), lpd, hpd);
        }

        // Group building and filtering, straight into the row table.
        size_t used = 0;
        for (unsigned ci = 0; ci < nCols; ++ci) {
            if (!wait_while_paused(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols + ci;
            const unsigned s = bm.count[ref];
            const unsigned* g = bm.group(ref);
            rowOffset[ci] = used;
            rowTable.resize(used + static_cast<size_t>(C) * s * kk);
            float* dst = rowTable.data() + used;
            for (size_t b = 0; b < sources.size(); ++b) {
                float* grp = (b + 1 == sources.size()) ? dst : scratch.data();
                const float* band = bands[b].data();
                for (unsigned c = 0; c < C; ++c)
                    for (unsigned j = 0; j < s; ++j) {
                        const unsigned row = g[j] / W, col = g[j] % W;
                        const float* src =
                            band + ((static_cast<size_t>(c) * bandRows + (row + n - i_r)) * W + col) * kk;
                        std::memcpy(grp + (static_cast<size_t>(c) * s + j) * kk, src,
                                    kk * sizeof(float));
                    }
            }
            filter(scratch.data(), dst, s, rowWeights.data() + static_cast<size_t>(ci) * C);
            used += static_cast<size_t>(C) * s * kk;
        }

        if (ps.transform == bm3d::DCT)
            dct_2d_inverse(rowTable, k, static_cast<unsigned>(rowCapacity), normInv, ps.planC);
        else
            bior_2d_inverse(rowTable, k, lpr, hpr);

        // Aggregation.
        for (unsigned ci = 0; ci < nCols; ++ci) {
            if (cancelled(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols + ci;
            const unsigned s = bm.count[ref];
            const unsigned* g = bm.group(ref);
            const float* src = rowTable.data() + rowOffset[ci];
            for (unsigned c = 0; c < C; ++c) {
                const float w = rowWeights[static_cast<size_t>(ci) * C + c];
                float* num = numerator.data() + c * WH;
                float* den = denominator.data() + c * WH;
                for (unsigned j = 0; j < s; ++j, src += kk) {
                    const size_t at = g[j];
                    for (unsigned u = 0; u < k; ++u) {
                        float* nu = num + at + static_cast<size_t>(u) * W;
                        float* du = den + at + static_cast<size_t>(u) * W;
                        const float* ku = kaiser.data() + u * k;
                        const float* xu = src + u * k;
                        for (unsigned v = 0; v < k; ++v) {
                            const float kw = ku[v] * w;
                            nu[v] += kw * xu[v];
                            du[v] += kw;
                        }
                    }
                }
            }
        }
    }

    // Samples that no weighted patch reached keep their noisy value.
    out.resize(noisy.size());
    for (size_t i = 0; i < WH * C; ++i) {
        const double nu = numerator[i], de = denominator[i];
        out[i] = (de < 1e-10 && nu > -1e-10 && nu < 1e-10) ? noisy[i] : numerator[i] / denominator[i];
    }
    return true;
}

} // namespace

void ht_filtering_hadamard(std::vector<float>& group_3D, std::vector<float>& tmp, unsigned nSx_r,
                           unsigned kHard, unsigned chnls, const std::vector<float>& sigma_table,
                           float lambdaThr3D, std::vector<float>& weight_table, bool doWeight)
{
    const unsigned kk = kHard * kHard;
    std::vector<float> pm;
    to_patch_major(group_3D, pm, nSx_r, kk, chnls);
    weight_table.resize(chnls);
    ht_kernel(pm.data(), nSx_r, kk, chnls, sigma_table.data(), lambdaThr3D, weight_table.data(),
              doWeight);
    to_coef_major(pm, group_3D, nSx_r, kk, chnls);
}

void wiener_filtering_hadamard(std::vector<float>& group_3D_img, std::vector<float>& group_3D_est,
                               std::vector<float>& tmp, unsigned nSx_r, unsigned kWien,
                               unsigned chnls, const std::vector<float>& sigma_table,
                               std::vector<float>& weight_table, bool doWeight)
{
    const unsigned kk = kWien * kWien;
    std::vector<float> y, b;
    to_patch_major(group_3D_img, y, nSx_r, kk, chnls);
    to_patch_major(group_3D_est, b, nSx_r, kk, chnls);
    weight_table.resize(chnls);
    wiener_kernel(y.data(), b.data(), nSx_r, kk, chnls, sigma_table.data(), weight_table.data(),
                  doWeight);
    to_coef_major(b, group_3D_est, nSx_r, kk, chnls);
}

void sd_weighting(const std::vector<float>& group_3D, unsigned nSx_r, unsigned kHW,
                  unsigned chnls, std::vector<float>& weight_table)
{
    // The variance is order-independent, so the coefficient-major block of a
    // channel is read as it is.
    weight_table.resize(chnls);
    sd_kernel(group_3D.data(), nSx_r, kHW * kHW, chnls, weight_table.data());
}

namespace bm3d_detail {

void bm3d_1st_step_at(const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                      unsigned width, unsigned height, unsigned chnls, unsigned nHard,
                      unsigned kHard, unsigned NHard, unsigned pHard, bool useSD, unsigned tau_2D,
                      fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                      fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb,
                      float base, float span)
{
    if (cancelled(param))
        return;
    img_basic.resize(img_noisy.size());

    std::vector<float> sigma(chnls, 0.f);
    if (param && chnls == 1)
        sigma[0] = param->lumaSigma;
    else if (param && chnls == 3)
        sigma = {param->lumaSigma, param->chromaSigmaU, param->chromaSigmaV};
    const float lambda = 2.7f;
    const float tau = (chnls == 1 ? 3.f : 1.f) * (sigma.empty() || !(sigma[0] < 35.f) ? 5000.f : 2500.f);

    if (cancelled(param))
        return;
    BlockMatchTable bm;
    if (!precompute_BM_table(bm, img_noisy, width, height, kHard, NHard, nHard, pHard, tau, param,
                             cb, base, span))
        return;

    const PassSetup ps{width, height, chnls, nHard, kHard, NHard, pHard, tau_2D,
                       plan_2d_for_1, plan_2d_for_2, plan_2d_inv};
    std::vector<float> out;
    const bool done = run_pass(
        ps, bm, {&img_noisy}, img_noisy, out, param, cb, true, base, span,
        [&](float*, float* group, unsigned s, float* weights) {
            const unsigned kk = kHard * kHard;
            ht_kernel(group, s, kk, chnls, sigma.data(), lambda, weights, !useSD);
            if (useSD)
                sd_kernel(group, s, kk, chnls, weights);
        });
    if (done)
        img_basic.swap(out);
}

void bm3d_2nd_step_at(float sigma, const std::vector<float>& img_noisy,
                      const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                      unsigned width, unsigned height, unsigned chnls, unsigned nWien,
                      unsigned kWien, unsigned NWien, unsigned pWien, bool useSD,
                      unsigned color_space, unsigned tau_2D, fftwf_plan* plan_2d_for_1,
                      fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv,
                      DenoiseParameter* param, ProgressCallback cb, float base, float span)
{
    std::vector<float> sigmaTable(chnls, 0.f);
    if (estimate_sigma(sigma, sigmaTable, chnls, color_space) != 0)
        return;
    if (param && chnls == 1)
        sigmaTable[0] = param->lumaSigma;
    else if (param && chnls == 3)
        sigmaTable = {param->lumaSigma, param->chromaSigmaU, param->chromaSigmaV};

    if (cancelled(param))
        return;
    img_denoised.resize(img_noisy.size());
    const float tau = (sigmaTable.empty() || !(sigmaTable[0] < 35.f)) ? 3500.f : 400.f;

    if (cancelled(param))
        return;
    BlockMatchTable bm;
    if (!precompute_BM_table(bm, img_basic, width, height, kWien, NWien, nWien, pWien, tau, param,
                             cb, base, span))
        return;

    const PassSetup ps{width, height, chnls, nWien, kWien, NWien, pWien, tau_2D,
                       plan_2d_for_1, plan_2d_for_2, plan_2d_inv};
    std::vector<float> out;
    const bool done = run_pass(
        ps, bm, {&img_noisy, &img_basic}, img_noisy, out, param, cb, false, base, span,
        [&](float* noisyGroup, float* group, unsigned s, float* weights) {
            const unsigned kk = kWien * kWien;
            wiener_kernel(noisyGroup, group, s, kk, chnls, sigmaTable.data(), weights, !useSD);
            if (useSD)
                sd_kernel(group, s, kk, chnls, weights);
        });
    if (done)
        img_denoised.swap(out);
}

} // namespace bm3d_detail

void bm3d_1st_step(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                   unsigned width, unsigned height, unsigned chnls, unsigned nHard, unsigned kHard,
                   unsigned NHard, unsigned pHard, bool useSD, unsigned color_space,
                   unsigned tau_2D, fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                   fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb)
{
    bm3d_detail::bm3d_1st_step_at(img_noisy, img_basic, width, height, chnls, nHard, kHard, NHard,
                                  pHard, useSD, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv,
                                  param, cb, param ? param->progressBase : 0.f,
                                  param ? param->progressSpan : 0.f);
}

void bm3d_2nd_step(float sigma, const std::vector<float>& img_noisy,
                   const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                   unsigned width, unsigned height, unsigned chnls, unsigned nWien, unsigned kWien,
                   unsigned NWien, unsigned pWien, bool useSD, unsigned color_space,
                   unsigned tau_2D, fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                   fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb)
{
    bm3d_detail::bm3d_2nd_step_at(sigma, img_noisy, img_basic, img_denoised, width, height, chnls,
                                  nWien, kWien, NWien, pWien, useSD, color_space, tau_2D,
                                  plan_2d_for_1, plan_2d_for_2, plan_2d_inv, param, cb,
                                  param ? param->progressBase : 0.f,
                                  param ? param->progressSpan : 0.f);
}
