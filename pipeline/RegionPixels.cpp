/*
 * Copies picture regions and blends a coarse pass into a fine one where both show low contrast.
 * Compact buffers hold region.width pixels per row while picture offsets step by the full width,
 * so the loops convert between the two. blendPasses works in place from contrast maps handed in;
 * blendByContrast derives the contrast row by row and writes to a separate buffer. Both use the
 * same test and weight, so a change to one has to be made in the other.
 */
#include "RegionPixels.h"

#include "ContrastMap.h"
#include "ParallelRows.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace pipeline_detail {

bool useParallelLoops() {
    // The team the loops would get, asked each time: a run limited to one
    // thread (OMP_NUM_THREADS, omp_set_num_threads) stays serial, and more
    // threads than processors still fork.
    return omp_get_max_threads() >= 2;
}

}  // namespace pipeline_detail

using pipeline_detail::ContrastGrid;
using pipeline_detail::contrastRow;
using pipeline_detail::contrastScratch;
using pipeline_detail::useParallelLoops;

std::vector<uint8_t> cutRegion(const uint8_t* picture, int32_t width, const PixelRect& region) {
    const size_t rowBytes = size_t(region.width) * 4;
    std::vector<uint8_t> out(rowBytes * size_t(region.height));
    const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    // Each iteration writes only its own row of the output, so the rows need no locking.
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
    // Negative, so the weight falls from 1 at zero contrast towards 0 as a + b nears 1.5 T.
    const double scale = double(T) * -1.5;
    const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(region.height); ++r) {
        for (int c = 0; c < region.width; ++c) {
            // The maps are compact, one entry per region pixel, whereas px below indexes the whole
            // picture.
            const size_t g = size_t(r) * size_t(region.width) + size_t(c);
            const float a = g0[g], b = g1[g];
            // NaN compares false and keeps the fine value.
            if (!(a < T && halfT > double(b)))
                continue;
            // With T = 8, a = 4 and b = 2 this is 6 / -12 + 1 = 0.5. The test above keeps a + b
            // below 1.5 T, so u stays above 0.
            const float u = float(double(a + b) / scale + 1.0);
            const size_t px =
                ((size_t(region.y) + size_t(r)) * size_t(width) + size_t(region.x) + size_t(c)) * 4;
            // The sum is truncated, not rounded: fine 100 and coarse 201 at u = 0.5 give 150.5,
            // stored as 150.
            for (int k = 0; k < 3; ++k)
                fine[px + k] = uint8_t(double(fine[px + k]) * (1.0 - double(u)) +
                                       double(float(coarse[px + k]) * u));
        }
    }
}

namespace {

// Rows of a part blended together, sharing their scratch rows.
constexpr long kBlendBand = 16;
}  // namespace

void blendByContrast(const uint8_t* fine, const uint8_t* coarse, size_t rowBytes, int32_t rows,
                     int32_t cols, const PixelRect& part, uint8_t* out, size_t outRowBytes,
                     float threshold) {
    const float T = threshold;
    const double halfT = double(T) * 0.5;
    const double scale = double(T) * -1.5;
    const int n = part.width;
    // Rounded up so a short last band is kept: 40 rows make 3 bands, the last with 8 rows.
    const long bands = (long(part.height) + kBlendBand - 1) / kBlendBand;
    forEachRow(bands, [&](long band) {
        // Both passes' contrast of a row, and the red rows they read.
        std::vector<float> scratch(size_t(n) * 2 + contrastScratch(n));
        float* g0 = scratch.data();
        float* g1 = g0 + n;
        // Both contrastRow calls below reuse this area, while g0 and g1 stay separate because the
        // blend needs both at once.
        float* red = g1 + n;
        const long end = std::min(long(part.height), (band + 1) * kBlendBand);
        for (long i = band * kBlendBand; i < end; ++i) {
            // Rows are counted from the grid's top for the passes but from the part's top for out,
            // hence r and i.
            const int r = part.y + int(i);
            // The grid covers all rows x cols rather than the part alone, so contrast at the
            // part's border matches that of the whole grid.
            const ContrastGrid<uint8_t> fineGrid{fine, rowBytes, 4, rows, cols};
            const ContrastGrid<uint8_t> coarseGrid{coarse, rowBytes, 4, rows, cols};
            contrastRow(fineGrid, r, part.x, n, red, g0);
            contrastRow(coarseGrid, r, part.x, n, red, g1);
            const uint8_t* f = fine + size_t(r) * rowBytes + size_t(part.x) * 4;
            const uint8_t* c = coarse + size_t(r) * rowBytes + size_t(part.x) * 4;
            uint8_t* o = out + size_t(i) * outRowBytes;
            // Starts from the fine row, so alpha and the pixels skipped below already hold their
            // final value.
            std::memcpy(o, f, size_t(n) * 4);
            for (int j = 0; j < n; ++j) {
                const float a = g0[j], b = g1[j];
                // NaN compares false and keeps the fine value.
                if (!(a < T && halfT > double(b)))
                    continue;
                const float u = float(double(a + b) / scale + 1.0);
                for (int k = 0; k < 3; ++k) {
                    const size_t px = size_t(j) * 4 + size_t(k);
                    o[px] = uint8_t(double(f[px]) * (1.0 - double(u)) + double(float(c[px]) * u));
                }
            }
        }
    });
}
