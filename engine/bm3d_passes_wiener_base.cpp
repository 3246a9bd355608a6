// The Wiener group filter (baseline build).

#include "bm3d_passes_wiener_body.h"

namespace bm3d_detail {

void wiener_base(WIENER_ARGS) {
    wiener_body(WIENER_PASS);
}

}  // namespace bm3d_detail
