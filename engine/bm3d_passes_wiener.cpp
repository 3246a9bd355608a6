// The second (Wiener) pass of one bordered sub-image.

#include "bm3d.h"

#include "bm3d_internal.h"
#include "bm3d_passes_rows.h"
#include "patch_sum_ring.h"
#include "utilities.h"

namespace {

using namespace bm3d_detail;

// Asks for the patches of the next group while this one is filtered: they lie
// scattered over rings of MBs, and the loads of each group's first
// coefficients were where the Wiener kernel's samples sat (perf annotate).
void prefetch_group(const DctRing& noisy, const DctRing& basic, PatchSumRing& sums,
                    const unsigned* cells, unsigned s) {
    for (unsigned j = 0; j < s; ++j) {
        const float* y = noisy.cell(cells[j]);
        const float* b = basic.cell(cells[j]);
        const float* acc = sums.cell(cells[j]);
        for (unsigned l = 0; l < 64; l += 16) {
            __builtin_prefetch(y + l, 0, 3);
            __builtin_prefetch(b + l, 0, 3);
            __builtin_prefetch(acc + l, 1, 3);
        }
    }
}

// The ring cell of every group position: (row mod rows) * W + col, worked out
// once for all channels (the divisions were a tenth of the pass).
std::vector<unsigned> ring_cells(const BlockMatchTable& bm, unsigned W, unsigned rows) {
    std::vector<unsigned> cells(bm.pos.size());
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = (bm.pos[i] / W) % rows * W + bm.pos[i] % W;
    return cells;
}

// The Wiener pass with the 8 x 8 kernels, one channel after the other (the
// groups are shared, the weights are per channel). Each group is filtered on
// its own and its spectra are summed per patch position (patch_sum_ring.h), so
// a position is inverted and windowed once instead of once per group it is in
// (about 3.5 x fewer inverse DCTs and aggregations at step 3, groups of 32).
// A channel at a time keeps the three rings at a third of their size: with
// the folded weight, second pass 12.9 -> 7.3 s (1600 x 1200 mosaic, one
// thread). `filter(c, ...)` filters channel c of a group; where the kernel
// can, `filterInto(c, ...)` adds it into the sums itself and returns its
// weight (the group is never stored and read back). Returns false
// when cancelled (output not written).
// The rings stay fp32 on ordinary pages: half-float noisy and basic rings,
// column strips of 25-50 reference columns, huge pages for the rings and a
// reciprocal estimate for the division were each no faster (2000 x 1500
// mosaic, 4 threads, paired runs); the filter is bound by its arithmetic.
template <class Filter, class FilterInto>
bool run_spectral_pass(const PassSetup& ps, const BlockMatchTable& bm,
                       const std::vector<float>& noisy, const std::vector<float>& basic,
                       std::vector<float>& out, DenoiseParameter* param, Filter&& filter,
                       FilterInto&& filterInto) {
    constexpr unsigned kk = 64;
    const unsigned W = ps.width, H = ps.height;
    const size_t WH = static_cast<size_t>(W) * H;
    std::vector<float> kaiser(kk), norm(kk), normInv(kk);
    preProcess(kaiser, norm, normInv, 8);
    std::vector<float> numerator(WH * ps.chnls, 0.f), denominator(WH * ps.chnls, 0.f);
    const size_t capacity = std::max(bm.stride, ps.N);
    std::vector<float> group(capacity * kk), scratch(capacity * kk);
    std::vector<const float*> noisyPatches(capacity), basicPatches(capacity), from(capacity);
    std::vector<float*> dst(capacity);
    const unsigned nRows = static_cast<unsigned>(bm.rows.size());
    const unsigned nCols = static_cast<unsigned>(bm.cols.size());
    const unsigned ringRows = 2 * ps.n + 1;
    const std::vector<unsigned> cells = ring_cells(bm, W, ringRows);
    PassSetup plane = ps;
    plane.chnls = 1;
    DctRing noisyBand(noisy, plane, norm), basicBand(basic, plane, norm);
    // One ring for all planes: each plane ends flushed, so empty (a fresh ring
    // per plane zeroed 2.5 MB more twice per tile).
    PatchSumRing sums(W, ringRows);

    for (unsigned c = 0; c < ps.chnls; ++c) {
        noisyBand.restart(c);
        basicBand.restart(c);
        sums.restart();
        for (unsigned ri = 0; ri < nRows; ++ri) {
            noisyBand.advance(bm.rows[ri]);
            basicBand.advance(bm.rows[ri]);
            for (unsigned ci = 0; ci < nCols; ++ci) {
                if (!wait_while_paused(param))
                    return false;
                const size_t ref = static_cast<size_t>(ri) * nCols + ci;
                const unsigned s = bm.count[ref];
                const unsigned* g = cells.data() + ref * bm.stride;
                for (unsigned j = 0; j < s; ++j) {
                    noisyPatches[j] = noisyBand.cell(g[j]);
                    basicPatches[j] = basicBand.cell(g[j]);
                }
                if (ci + 1 < nCols)
                    prefetch_group(noisyBand, basicBand, sums, g + bm.stride, bm.count[ref + 1]);
                if (wiener_adds_into(s)) {
                    sums.targets(g, s, dst.data(), from.data());
                    sums.credit(g, s,
                                filterInto(c, noisyPatches.data(), basicPatches.data(), dst.data(),
                                           from.data(), s));
                    continue;
                }
                float weight;
                filter(c, noisyPatches.data(), basicPatches.data(), scratch.data(), group.data(), s,
                       &weight);
                sums.add(g, s, group.data(), weight);
            }
            // No later reference row reaches the rows above its search window.
            const unsigned done = ri + 1 < nRows ? bm.rows[ri + 1] - ps.n : H;
            sums.flush(done, numerator.data() + c * WH, denominator.data() + c * WH, kaiser.data());
        }
    }
    divide(numerator, denominator, noisy, out);
    return true;
}

}  // namespace

namespace bm3d_detail {

void bm3d_2nd_step_at(float sigma, const std::vector<float>& img_noisy,
                      const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                      unsigned width, unsigned height, unsigned chnls, unsigned nWien,
                      unsigned kWien, unsigned NWien, unsigned pWien, bool useSD,
                      unsigned color_space, unsigned tau_2D, fftwf_plan* plan_2d_for_1,
                      fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv, DenoiseParameter* param,
                      ProgressCallback cb, float base, float span) {
    std::vector<float> sigmaTable(chnls, 0.f);
    if (estimate_sigma(sigma, sigmaTable, chnls, color_space) != 0)
        return;
    apply_record_sigmas(param, chnls, sigmaTable);

    if (cancelled(param))
        return;
    img_denoised.resize(img_noisy.size());
    const float tau = (sigmaTable.empty() || !(sigmaTable[0] < 35.f)) ? 3500.f : 400.f;

    const PassSetup ps{width, height, chnls,         nWien,         kWien,      NWien,
                       pWien, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv};
    auto filter = [&](const float* const* noisySrc, const float* const* basicSrc, float* scratch,
                      float* group, unsigned s, float* weights) {
        const unsigned kk = kWien * kWien;
        wiener_kernel(noisySrc, basicSrc, scratch, group, s, kk, chnls, sigmaTable.data(), weights,
                      !useSD, useSD);
    };
    auto filterChannel = [&](unsigned c, const float* const* noisySrc, const float* const* basicSrc,
                             float* scratch, float* group, unsigned s, float* weight) {
        wiener_kernel(noisySrc, basicSrc, scratch, group, s, kWien * kWien, 1,
                      sigmaTable.data() + c, weight, !useSD, useSD);
    };
    auto filterInto = [&](unsigned c, const float* const* noisySrc, const float* const* basicSrc,
                          float* const* dst, const float* const* from, unsigned s) {
        return wiener_kernel_into(noisySrc, basicSrc, dst, from, s, sigmaTable[c], !useSD, useSD);
    };
    const bool spectral = tau_2D == bm3d::DCT && uses_dct8(ps);
    match_then(ps, img_basic, tau, img_denoised, param, cb, base, span,
               [&](const BlockMatchTable& bm, std::vector<float>& out) {
                   if (spectral)
                       return run_spectral_pass(ps, bm, img_noisy, img_basic, out, param,
                                                filterChannel, filterInto);
                   return run_pass(ps, bm, {&img_noisy, &img_basic}, img_noisy, out, param, cb,
                                   false, base, span, filter);
               });
}

}  // namespace bm3d_detail

void bm3d_2nd_step(float sigma, const std::vector<float>& img_noisy,
                   const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                   unsigned width, unsigned height, unsigned chnls, unsigned nWien, unsigned kWien,
                   unsigned NWien, unsigned pWien, bool useSD, unsigned color_space,
                   unsigned tau_2D, fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                   fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb) {
    bm3d_detail::bm3d_2nd_step_at(
        sigma, img_noisy, img_basic, img_denoised, width, height, chnls, nWien, kWien, NWien, pWien,
        useSD, color_space, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv, param, cb,
        param ? param->progressBase : 0.f, param ? param->progressSpan : 0.f);
}
