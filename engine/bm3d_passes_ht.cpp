// The hard-thresholding group filter (first pass): the choice between its
// AVX2 and baseline builds, and the public filters of bm3d.h that keep the
// coefficient-major layout.

#include "bm3d.h"

#include "bm3d_passes_ht_body.h"
#include "bm3d_passes_rows.h"
#include "cpu_dispatch.h"

#include <cmath>

namespace bm3d_detail {

void ht_kernel(HT_ARGS) {
    if (!has_avx2())
        ht_base(HT_PASS);
    else if (kk == 64 && chnls == 1 && src)
        ht_avx2_plane(src, group, s, sigma, lambdaThr3D, weights, doWeight, sdWeight);
    else
        ht_avx2(HT_PASS);
}

void sd_kernel(const float* group, unsigned s, unsigned kk, unsigned chnls, float* weights) {
    const size_t block = static_cast<size_t>(s) * kk;
    const float nb = static_cast<float>(block);
    for (unsigned c = 0; c < chnls; ++c) {
        float sum, sq;
        block_sums(group + c * block, block, sum, sq);
        weights[c] = sd_weight(sum, sq, nb);
    }
}

}  // namespace bm3d_detail

using namespace bm3d_detail;

void ht_filtering_hadamard(std::vector<float>& group_3D, [[maybe_unused]] std::vector<float>& tmp,
                           unsigned nSx_r, unsigned kHard, unsigned chnls,
                           const std::vector<float>& sigma_table, float lambdaThr3D,
                           std::vector<float>& weight_table, bool doWeight) {
    const unsigned kk = kHard * kHard;
    std::vector<float> pm;
    to_patch_major(group_3D, pm, nSx_r, kk, chnls);
    weight_table.resize(chnls);
    ht_kernel(nullptr, pm.data(), nSx_r, kk, chnls, sigma_table.data(), lambdaThr3D,
              weight_table.data(), doWeight, false);
    to_coef_major(pm, group_3D, nSx_r, kk, chnls);
}

void sd_weighting(const std::vector<float>& group_3D, unsigned nSx_r, unsigned kHW, unsigned chnls,
                  std::vector<float>& weight_table) {
    // The variance is order-independent, so the coefficient-major block of a
    // channel is read as it is.
    weight_table.resize(chnls);
    sd_kernel(group_3D.data(), nSx_r, kHW * kHW, chnls, weight_table.data());
}
