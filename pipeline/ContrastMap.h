#pragma once
// The contrast measure of the pass blend, over any sample type: the 8-bit run
// reads the red bytes of an RGBA buffer, the planar run the first float plane.
// Internal to the pipeline's OpenMP translation units.

#include "RegionPixels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace pipeline_detail {

// `value(r, c)` is the sample at row r, column c. Interior pixels: the sum of
// absolute differences to the 8 neighbours; first and last rows: their 5
// neighbours scaled by 8/5, and their corners copy the horizontal neighbour. The
// left and right columns of interior rows are not written, and nothing is
// written when cols < 3 or rows < 2 (callers fill `out` with NaN first).
template <typename Value>
void contrastMap(Value value, int32_t rows, int32_t cols, float* out) {
    if (cols < 3 || rows < 2)
        return;
    const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 1; r < long(rows) - 1; ++r) {
        for (int c = 1; c < cols - 1; ++c) {
            const float v = value(int(r), c);
            float sum = 0.f;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc)
                    if (dr || dc)
                        sum += std::fabs(v - value(int(r) + dr, c + dc));
            out[size_t(r) * size_t(cols) + size_t(c)] = sum;
        }
    }
    const int edgeRows[2] = {0, rows - 1};
    for (int e = 0; e < 2; ++e) {
        const int r = edgeRows[e];
        const int adj = r == 0 ? 1 : r - 1;
        for (int c = 1; c < cols - 1; ++c) {
            const float v = value(r, c);
            const float sum = std::fabs(v - value(r, c - 1)) + std::fabs(v - value(r, c + 1)) +
                              std::fabs(v - value(adj, c - 1)) + std::fabs(v - value(adj, c)) +
                              std::fabs(v - value(adj, c + 1));
            out[size_t(r) * size_t(cols) + size_t(c)] = float(double(sum) * 8.0 / 5.0);
        }
        out[size_t(r) * size_t(cols)] = out[size_t(r) * size_t(cols) + 1];
        out[size_t(r) * size_t(cols) + size_t(cols) - 1] =
            out[size_t(r) * size_t(cols) + size_t(cols) - 2];
    }
}

}  // namespace pipeline_detail
