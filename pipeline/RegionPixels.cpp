#include "RegionPixels.h"

#include <omp.h>

#include <cstring>

namespace pipeline_detail {

bool useParallelLoops() {
    // The team the loops would get, asked each time: a run limited to one
    // thread (OMP_NUM_THREADS, omp_set_num_threads) stays serial, and more
    // threads than processors still fork.
    return omp_get_max_threads() >= 2;
}

}  // namespace pipeline_detail

using pipeline_detail::useParallelLoops;

std::vector<uint8_t> cutRegion(const uint8_t* picture, int32_t width, const PixelRect& region) {
    const size_t rowBytes = size_t(region.width) * 4;
    std::vector<uint8_t> out(rowBytes * size_t(region.height));
    const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(region.height); ++r)
        std::memcpy(&out[size_t(r) * rowBytes],
                    picture +
                        ((size_t(region.y) + size_t(r)) * size_t(width) + size_t(region.x)) * 4,
                    rowBytes);
    return out;
}

void pasteRegion(uint8_t* picture, int32_t width, const PixelRect& region, const uint8_t* compact) {
    const size_t rowBytes = size_t(region.width) * 4;
    const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(region.height); ++r)
        std::memcpy(picture +
                        ((size_t(region.y) + size_t(r)) * size_t(width) + size_t(region.x)) * 4,
                    compact + size_t(r) * rowBytes, rowBytes);
}

void blendPasses(uint8_t* fine, const uint8_t* coarse, int32_t width, const PixelRect& region,
                 const float* g0, const float* g1, float threshold) {
    const float T = threshold;
    const double halfT = double(T) * 0.5;
    const double scale = double(T) * -1.5;
    const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(region.height); ++r) {
        for (int c = 0; c < region.width; ++c) {
            const size_t g = size_t(r) * size_t(region.width) + size_t(c);
            const float a = g0[g], b = g1[g];
            // NaN compares false and keeps the fine value.
            if (!(a < T && halfT > double(b)))
                continue;
            const float u = float(double(a + b) / scale + 1.0);
            const size_t px =
                ((size_t(region.y) + size_t(r)) * size_t(width) + size_t(region.x) + size_t(c)) * 4;
            for (int k = 0; k < 3; ++k)
                fine[px + k] = uint8_t(double(fine[px + k]) * (1.0 - double(u)) +
                                       double(float(coarse[px + k]) * u));
        }
    }
}
