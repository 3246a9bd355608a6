// The hard-thresholding group filter (baseline build).

#include "bm3d_passes_ht_body.h"

namespace bm3d_detail {

void ht_base(HT_ARGS) {
    ht_body(HT_PASS);
}

}  // namespace bm3d_detail
