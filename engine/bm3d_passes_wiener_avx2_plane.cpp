// The Wiener group filter for one plane of 8 x 8 patches (AVX2 + FMA build).

#include "bm3d_passes_wiener_body.h"

namespace bm3d_detail {

// Compiles the Wiener filter with its sizes constant. One entry fixes 64 coefficients and one
// channel and leaves the filtered group in est; the other adds the weighted patches straight into
// dst and returns their weight.
VELMORA_AVX2 void wiener_avx2_plane(const float* const* ysrc, const float* const* bsrc,
                                    float* noisy, float* est, unsigned s, const float* sigma,
                                    float* weights, bool doWeight, bool sdWeight) {
    wiener_body(ysrc, bsrc, noisy, est, s, 64, 1, sigma, weights, doWeight, sdWeight);
}

VELMORA_AVX2 float wiener_avx2_into(const float* const* ysrc, const float* const* bsrc,
                                    float* const* dst, const float* const* from, unsigned s,
                                    float sigma, bool doWeight, bool sdWeight) {
    if (s == 32)
        return sdWeight ? wiener_fused<4, true>(ysrc, bsrc, dst, from, sigma, doWeight)
                        : wiener_fused<4, false>(ysrc, bsrc, dst, from, sigma, doWeight);
    // Any s other than 32 lands here and is filtered as 16 patches, so s must be 16 or 32.
    return sdWeight ? wiener_fused<2, true>(ysrc, bsrc, dst, from, sigma, doWeight)
                    : wiener_fused<2, false>(ysrc, bsrc, dst, from, sigma, doWeight);
}

}  // namespace bm3d_detail
