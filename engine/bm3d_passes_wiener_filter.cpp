// The Wiener group filter (second pass): the choice between its AVX2 and
// baseline builds, and the public wiener_filtering_hadamard of bm3d.h.

#include "bm3d.h"

#include "bm3d_passes_wiener_body.h"
#include "bm3d_passes_rows.h"
#include "cpu_dispatch.h"

#include <vector>

namespace bm3d_detail {

// Picks the build at run time from the CPU and the group's shape. wiener_adds_into tells whether
// wiener_kernel_into may be used for a group size, and wiener_filtering_hadamard wraps
// wiener_kernel for callers' vectors, reordering them to patch-major and back.
void wiener_kernel(WIENER_ARGS) {
    if (!has_avx2())
        wiener_base(WIENER_PASS);
    else if (kk == 64 && chnls == 1 && ysrc && bsrc)
        wiener_avx2_plane(ysrc, bsrc, noisy, est, s, sigma, weights, doWeight, sdWeight);
    else
        wiener_avx2(WIENER_PASS);
}

bool wiener_adds_into(unsigned s) {
    return (s == 16 || s == 32) && has_avx2();
}

// Enters AVX2 code with no check of its own, so call it only when wiener_adds_into(s) holds.
float wiener_kernel_into(const float* const* ysrc, const float* const* bsrc, float* const* dst,
                         const float* const* from, unsigned s, float sigma, bool doWeight,
                         bool sdWeight) {
    return wiener_avx2_into(ysrc, bsrc, dst, from, s, sigma, doWeight, sdWeight);
}

}  // namespace bm3d_detail

using namespace bm3d_detail;

void wiener_filtering_hadamard(std::vector<float>& group_3D_img, std::vector<float>& group_3D_est,
                               [[maybe_unused]] std::vector<float>& tmp, unsigned nSx_r,
                               unsigned kWien, unsigned chnls,
                               const std::vector<float>& sigma_table,
                               std::vector<float>& weight_table, bool doWeight) {
    const unsigned kk = kWien * kWien;
    std::vector<float> y, b;
    to_patch_major(group_3D_img, y, nSx_r, kk, chnls);
    to_patch_major(group_3D_est, b, nSx_r, kk, chnls);
    weight_table.resize(chnls);
    // With null sources wiener_body reads both groups from y and b. The filtered group replaces b,
    // y is only scratch, and the last argument keeps the standard-deviation weight off.
    wiener_kernel(nullptr, nullptr, y.data(), b.data(), nSx_r, kk, chnls, sigma_table.data(),
                  weight_table.data(), doWeight, false);
    to_coef_major(b, group_3D_est, nSx_r, kk, chnls);
}
