// The Wiener group filter (AVX2 + FMA build).

#include "bm3d_passes_wiener_body.h"

namespace bm3d_detail {

VELMORA_AVX2 void wiener_avx2(WIENER_ARGS) {
    wiener_body(WIENER_PASS);
}

}  // namespace bm3d_detail
