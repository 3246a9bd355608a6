// The hard-thresholding group filter for one plane of 8 x 8 patches (AVX2 +
// FMA build).

#include "bm3d_passes_ht_body.h"

namespace bm3d_detail {

VELMORA_AVX2 void ht_avx2_plane(const float* const* src, float* group, unsigned s,
                                const float* sigma, float lambdaThr3D, float* weights,
                                bool doWeight, bool sdWeight) {
    ht_body(src, group, s, 64, 1, sigma, lambdaThr3D, weights, doWeight, sdWeight);
}

}  // namespace bm3d_detail
