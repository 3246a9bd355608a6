#pragma once
// The contrast measure of the pass blend, over any sample type: the 8-bit run
// reads the red bytes of an RGBA buffer, the planar run the first float plane.
// Internal to the pipeline's OpenMP translation units.

#include "RegionPixels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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

// The same map one row at a time, for loops that use it as they go. A grid of
// rows x cols samples: row r starts at data + r * rowStride, column c is `step`
// elements further each (4 for the red bytes of RGBA, 1 for a float plane).
template <typename T>
struct ContrastGrid {
    const T* data;
    size_t rowStride, step;
    int32_t rows, cols;
};

// Columns read beyond each side of a row's part: a corner reads its
// neighbour's neighbours.
constexpr int kContrastMargin = 2;

// Floats of scratch contrastRow needs for n columns.
inline size_t contrastScratch(int n) {
    return size_t(n + 2 * kContrastMargin) * 3;
}

// Row r of contrastMap's map over columns [c0, c0 + n), into g (NaN where the
// map writes nothing); `scratch` holds contrastScratch(n) floats. Each row's
// samples are read once into floats, and the sums keep the map's order of
// additions, so the values are the map's to the bit.
template <typename T>
void contrastRow(const ContrastGrid<T>& grid, int r, int c0, int n, float* scratch, float* g) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const int rows = grid.rows, cols = grid.cols;
    if (cols < 3 || rows < 2) {
        std::fill(g, g + n, nan);
        return;
    }
    const int span = n + 2 * kContrastMargin;
    // Columns [c0 - 2, c0 + n + 2) of a row; those outside the grid read as 0
    // (no contrast uses them).
    const int first = std::max(0, kContrastMargin - c0);
    const int last = std::max(first, std::min(span, cols - c0 + kContrastMargin));
    auto load = [&](int row, float* out) {
        // Column c0 - kContrastMargin + j for j in [first, last): inside the grid.
        const T* p = grid.data + size_t(row) * grid.rowStride;
        const int firstColumn = c0 - kContrastMargin + first;  // >= 0 by `first`
        const size_t c = static_cast<size_t>(firstColumn);
        std::fill(out, out + first, 0.f);
        for (int j = first; j < last; ++j)
            out[j] = float(p[(c + size_t(j - first)) * grid.step]);
        std::fill(out + last, out + span, 0.f);
    };
    const bool edge = r == 0 || r == rows - 1;
    // Up, middle and down rows; an edge row's one neighbour row is "up".
    float* up = scratch;
    float* mid = scratch + span;
    float* dn = scratch + 2 * span;
    load(edge ? (r == 0 ? 1 : r - 1) : r - 1, up);
    load(r, mid);
    if (edge) {
        // Five neighbours scaled by 8/5; the corners copy their horizontal
        // neighbour.
        for (int j = 0; j < n; ++j) {
            const int i = std::min(std::max(c0 + j, 1), cols - 2) - c0 + kContrastMargin;
            const float v = mid[i];
            const float sum = std::fabs(v - mid[i - 1]) + std::fabs(v - mid[i + 1]) +
                              std::fabs(v - up[i - 1]) + std::fabs(v - up[i]) +
                              std::fabs(v - up[i + 1]);
            g[j] = float(double(sum) * 8.0 / 5.0);
        }
        return;
    }
    load(r + 1, dn);
    for (int j = 0; j < n; ++j) {
        const int i = j + kContrastMargin;
        const float v = mid[i];
        float sum = 0.f;
        sum += std::fabs(v - up[i - 1]);
        sum += std::fabs(v - up[i]);
        sum += std::fabs(v - up[i + 1]);
        sum += std::fabs(v - mid[i - 1]);
        sum += std::fabs(v - mid[i + 1]);
        sum += std::fabs(v - dn[i - 1]);
        sum += std::fabs(v - dn[i]);
        sum += std::fabs(v - dn[i + 1]);
        g[j] = sum;
    }
    // The side columns have no contrast.
    if (c0 == 0)
        g[0] = nan;
    if (c0 + n == cols)
        g[n - 1] = nan;
}

}  // namespace pipeline_detail
