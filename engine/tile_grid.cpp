/*
 * Cuts a picture into a grid of tiles and moves samples between the planar picture and single
 * tiles. A tile is copied out with a mirrored margin, and later only its interior is written back,
 * so neighbouring tiles write separate samples. Both directions can pass the first three planes
 * through a 3 x 3 matrix on the way, which saves a separate sweep. The grid functions keep no
 * state: each works from the TileGrid and a tile index n * nw + m. The planner functions at the
 * end choose a thread count from processors and memory and do not affect the cuts.
 */
#include "tile_grid.h"

#include "bm3d.h"

#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace bm3d_tiles {

namespace {

// With tile 256, size 900 gives 1028 / 256 = 4 cells, the last 900 - 768 = 132 wide. Size 100
// gives 0, raised to one cell of 100.
unsigned cells(unsigned size, unsigned tile) {
    // The last cell takes the remainder: between tile / 2 and 1.5 tile.
    return std::max(1u, (size + tile / 2) / tile);
}

// Extended coordinate e (0 .. size + 2 margin) of a tile starting at `start` ->
// picture coordinate, reflecting about both edges with the edge sample repeated.
unsigned reflect(long p, unsigned size) {
    // The mirrored picture repeats every 2 * size samples. For size 5, p = -1 becomes 9 and then
    // 10 - 1 - 9 = 0, while p = 5 becomes 4.
    const long period = 2 * static_cast<long>(size);
    // The remainder keeps the sign of p, hence the correction for negative values.
    long q = p % period;
    if (q < 0)
        q += period;
    return static_cast<unsigned>(q < static_cast<long>(size) ? q : period - 1 - q);
}

uint64_t parse_bytes(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // The negated comparison also rejects NaN, which v < 0 would let through.
    if (end == text || !(v >= 0))
        return 0;
    // Suffixes are decimal: 1.5G is 1500000000 bytes. Other trailing text is ignored.
    double scale = 1;
    if (*end == 'G' || *end == 'g')
        scale = 1e9;
    else if (*end == 'M' || *end == 'm')
        scale = 1e6;
    // Beyond what 64 bits hold (inf, 1e30G) the cast would be undefined.
    const double bytes = v * scale;
    if (!(bytes < 1.8e19))
        return 0;
    return static_cast<uint64_t>(bytes);
}

}  // namespace

TileGrid tile_grid(unsigned width, unsigned height, unsigned tile) {
    TileGrid g;
    g.width = width;
    g.height = height;
    g.tile = tile;
    // An empty side gets no cells, although cells() would return 1, so count() is 0 and
    // tiles_touching() returns nothing.
    g.nw = width ? cells(width, tile) : 0;
    g.nh = height ? cells(height, tile) : 0;
    return g;
}

std::vector<unsigned> tiles_touching(const TileGrid& g, unsigned x, unsigned y, unsigned w,
                                     unsigned h) {
    std::vector<unsigned> out;
    if (!g.count() || !w || !h || x >= g.width || y >= g.height)
        return out;
    // x1 and y1 are the last samples inside the rectangle, so one that ends exactly on a cut does
    // not pull in the next tile.
    const unsigned x1 = std::min(g.width, x + w) - 1, y1 = std::min(g.height, y + h) - 1;
    // The last tile may be wider than g.tile, so the quotient can pass the end. At width 1100
    // there are 4 columns, and x = 1050 gives 4, clamped to 3.
    const unsigned m0 = std::min(g.nw - 1, x / g.tile), m1 = std::min(g.nw - 1, x1 / g.tile);
    const unsigned n0 = std::min(g.nh - 1, y / g.tile), n1 = std::min(g.nh - 1, y1 / g.tile);
    for (unsigned n = n0; n <= n1; ++n)
        for (unsigned m = m0; m <= m1; ++m)
            out.push_back(n * g.nw + m);
    return out;
}

std::vector<unsigned> with_neighbours(const TileGrid& g, const std::vector<unsigned>& tiles) {
    // One flag per tile removes duplicates from overlapping neighbourhoods, and scanning the flags
    // in index order yields the sorted result.
    std::vector<char> mark(g.count(), 0);
    for (unsigned t : tiles) {
        if (t >= g.count())
            continue;
        // Signed, so that the neighbour left of column 0 is -1 and fails the test below instead of
        // landing in another row.
        const long m = t % g.nw, n = t / g.nw;
        for (long dn = -1; dn <= 1; ++dn)
            for (long dm = -1; dm <= 1; ++dm) {
                const long mm = m + dm, nn = n + dn;
                if (mm >= 0 && nn >= 0 && mm < static_cast<long>(g.nw) &&
                    nn < static_cast<long>(g.nh))
                    mark[static_cast<size_t>(nn * g.nw + mm)] = 1;
            }
    }
    std::vector<unsigned> out;
    for (unsigned t = 0; t < mark.size(); ++t)
        if (mark[t])
            out.push_back(t);
    return out;
}

void extract_tile(const std::vector<float>& img, unsigned chnls, const TileGrid& g, unsigned index,
                  unsigned margin, const float (*matrix)[3], std::vector<float>& out) {
    const unsigned m = index % g.nw, n = index / g.nw;
    const unsigned wu = g.tileWidth(m) + 2 * margin, hu = g.tileHeight(n) + 2 * margin;
    const size_t WH = static_cast<size_t>(g.width) * g.height, plane = static_cast<size_t>(wu) * hu;
    out.resize(plane * chnls);
    // The mirrored columns are the same for every row, so they are worked out once.
    std::vector<unsigned> cx(wu);
    // The first tile starts outside the picture: with margin 24, left is -24, which reflects to
    // column 23 when the picture is at least 24 wide.
    const long left = static_cast<long>(g.x0(m)) - margin,
               top = static_cast<long>(g.y0(n)) - margin;
    for (unsigned x = 0; x < wu; ++x)
        cx[x] = reflect(left + x, g.width);
    // With fewer than three planes the matrix is ignored and the samples are copied as they are.
    const bool convert = matrix && chnls >= 3;
    for (unsigned r = 0; r < hu; ++r) {
        const size_t row = static_cast<size_t>(reflect(top + r, g.height)) * g.width;
        // When converting, planes from the fourth on are still copied unchanged.
        for (unsigned c = convert ? 3 : 0; c < chnls; ++c) {
            const float* src = img.data() + c * WH + row;
            float* dst = out.data() + c * plane + static_cast<size_t>(r) * wu;
            for (unsigned x = 0; x < wu; ++x)
                dst[x] = src[cx[x]];
        }
        if (!convert)
            continue;
        const float* s0 = img.data() + row;
        const float* s1 = s0 + WH;
        const float* s2 = s1 + WH;
        float* d0 = out.data() + static_cast<size_t>(r) * wu;
        for (unsigned x = 0; x < wu; ++x) {
            const float a = s0[cx[x]], b = s1[cx[x]], c = s2[cx[x]];
            for (unsigned p = 0; p < 3; ++p)
                d0[p * plane + x] = matrix[p][0] * a + matrix[p][1] * b + matrix[p][2] * c;
        }
    }
}

void paste_tile(const std::vector<float>& tileImg, unsigned chnls, const TileGrid& g,
                unsigned index, unsigned margin, const float (*matrix)[3],
                std::vector<float>& img) {
    const unsigned m = index % g.nw, n = index / g.nw;
    const unsigned tw = g.tileWidth(m), th = g.tileHeight(n);
    const unsigned wu = tw + 2 * margin, hu = th + 2 * margin;
    // The plane size includes the margin, so `margin` and `chnls` must be those the tile was
    // extracted with.
    const size_t WH = static_cast<size_t>(g.width) * g.height, plane = static_cast<size_t>(wu) * hu;
    const bool convert = matrix && chnls >= 3;
    for (unsigned r = 0; r < th; ++r) {
        const size_t row = static_cast<size_t>(g.y0(n) + r) * g.width + g.x0(m);
        // Skips the top margin rows and the left margin: for margin 24 and wu 304, row 0 starts at
        // 24 * 304 + 24 = 7320.
        const size_t from = static_cast<size_t>(r + margin) * wu + margin;
        for (unsigned c = convert ? 3 : 0; c < chnls; ++c)
            std::copy_n(tileImg.data() + c * plane + from, tw, img.data() + c * WH + row);
        if (!convert)
            continue;
        const float* s0 = tileImg.data() + from;
        for (unsigned x = 0; x < tw; ++x) {
            const float a = s0[x], b = s0[plane + x], c = s0[2 * plane + x];
            for (unsigned p = 0; p < 3; ++p)
                img[p * WH + row + x] = matrix[p][0] * a + matrix[p][1] * b + matrix[p][2] * c;
        }
    }
}

void convert_tile(std::vector<float>& img, unsigned chnls, const TileGrid& g, unsigned index,
                  const float (*matrix)[3]) {
    // Without a usable matrix the picture stays untouched.
    if (!matrix || chnls < 3)
        return;
    const unsigned m = index % g.nw, n = index / g.nw;
    const unsigned tw = g.tileWidth(m), th = g.tileHeight(n);
    const size_t WH = static_cast<size_t>(g.width) * g.height;
    for (unsigned r = 0; r < th; ++r) {
        float* d = img.data() + static_cast<size_t>(g.y0(n) + r) * g.width + g.x0(m);
        for (unsigned x = 0; x < tw; ++x) {
            // All three inputs are read before any is written, because the output overwrites them.
            // Each call converts again, so a tile must be passed once per intended conversion.
            const float a = d[x], b = d[WH + x], c = d[2 * WH + x];
            for (unsigned p = 0; p < 3; ++p)
                d[p * WH + x] = matrix[p][0] * a + matrix[p][1] * b + matrix[p][2] * c;
        }
    }
}

unsigned planner_processors() {
    if (const char* v = std::getenv("VELMORA_PLANNER_CORES")) {
        const long n = std::strtol(v, nullptr, 10);
        // Text that is not a number parses as 0 and falls through to the detected count.
        if (n > 0)
            return static_cast<unsigned>(std::min(n, 1024l));
    }
    // The affinity mask (not the machine's count), and no more than the
    // runtime's thread limit (OMP_NUM_THREADS, omp_set_num_threads).
    return static_cast<unsigned>(std::max(1, std::min(omp_get_num_procs(), omp_get_max_threads())));
}

uint64_t planner_memory() {
    // A result of 0 counts as no override, so unreadable text and a plain 0 both fall back to the
    // machine's memory.
    if (const char* v = std::getenv("VELMORA_PLANNER_MEMORY"))
        if (const uint64_t bytes = parse_bytes(v))
            return bytes;
    return getMachineMemorySize();
}

unsigned planner_team(uint64_t pixels) {
    const unsigned procs = planner_processors();
    // The division's thread count serves only as a yes or no: any value above 1 gives the full
    // processor count.
    return compute_work_division(pixels, procs, planner_memory()).threads > 1 ? procs : 1;
}

}  // namespace bm3d_tiles
