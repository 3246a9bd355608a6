// The hard-thresholding group filter (AVX2 + FMA build).

#include "bm3d_passes_ht_body.h"

namespace bm3d_detail {

VELMORA_AVX2 void ht_avx2(HT_ARGS) {
    ht_body(HT_PASS);
}

}  // namespace bm3d_detail
