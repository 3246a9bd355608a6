#pragma once
// The fixed grid the engine computes a picture in, and the planner's view of
// the machine.
//
// Rules:
// - The grid depends only on the picture's size: tiles of kTileSize x kTileSize
//   from the origin, the last column and row taking what remains (between half
//   and one and a half tiles), so no tile is a sliver.
// - A tile is computed from its own interior plus kTileMargin samples of the
//   picture on every side (mirrored only where the picture ends), so its output
//   is the same whichever run, thread or machine computes it.
// - Processor count and memory decide how many tiles run at once, never where
//   the cuts are. Both can be overridden for tests and benches through the
//   environment: VELMORA_PLANNER_CORES (a count) and VELMORA_PLANNER_MEMORY
//   (bytes, or with a G / M suffix).

#include <cstdint>
#include <vector>

namespace bm3d_tiles {

// 256: the margin costs (304 / 256)^2 = 1.41 x the interior, and a 1920 x 1080
// view touches at most 9 x 6 tiles; 512 would cut the margin cost to 1.20 x but
// make a view compute up to 2.5 x its area.
constexpr unsigned kTileSize = 256;
// The search half-width plus a patch: the search window of every reference
// whose patch covers an interior sample lies on picture data. Against 32
// (twice the half-width), 10 % less area per tile for at most 0.012 dB of
// PSNR (1400 x 900 photo mosaic, sigma 10 / 25 / 40, both passes). The cut
// itself (bench_quality's cut/uncut: error within 4 samples of a border over
// the same pixels computed away from any border) costs at most 4 % on the
// 512 x 512 sample (first pass, sigma 25; 1 % or less in the Wiener pass) and
// 0.6 % on the 12 MP photo mosaic; 32 or 40 (no reference missing near a
// border) bring the sample to 1 % for 15 % or 29 % more CPU time.
constexpr unsigned kTileMargin = 24;

struct TileGrid {
    unsigned width = 0, height = 0, tile = kTileSize, nw = 0, nh = 0;

    unsigned count() const { return nw * nh; }
    unsigned x0(unsigned m) const { return m * tile; }
    unsigned y0(unsigned n) const { return n * tile; }
    unsigned tileWidth(unsigned m) const { return m + 1 < nw ? tile : width - (nw - 1) * tile; }
    unsigned tileHeight(unsigned n) const { return n + 1 < nh ? tile : height - (nh - 1) * tile; }
};

TileGrid tile_grid(unsigned width, unsigned height, unsigned tile = kTileSize);

// Indices (n * nw + m) of the tiles that intersect the rectangle, row by row.
std::vector<unsigned> tiles_touching(const TileGrid& g, unsigned x, unsigned y, unsigned w,
                                     unsigned h);

// The tiles in `tiles` and their eight neighbours, sorted.
std::vector<unsigned> with_neighbours(const TileGrid& g, const std::vector<unsigned>& tiles);

// Tile `index` with `margin` samples around it, mirrored about the picture's
// edges (repeatedly where the picture is narrower than the margin). When
// `matrix` is given, the first three planes are converted through it (row r
// gives output plane r). `out` becomes (tw + 2 margin) x (th + 2 margin) x C.
void extract_tile(const std::vector<float>& img, unsigned chnls, const TileGrid& g, unsigned index,
                  unsigned margin, const float (*matrix)[3], std::vector<float>& out);

// Writes the interior of a bordered tile back into the picture, converting the
// first three planes through `matrix` when one is given.
void paste_tile(const std::vector<float>& tileImg, unsigned chnls, const TileGrid& g,
                unsigned index, unsigned margin, const float (*matrix)[3], std::vector<float>& img);

// Converts the first three planes of one tile's samples of the picture in place.
void convert_tile(std::vector<float>& img, unsigned chnls, const TileGrid& g, unsigned index,
                  const float (*matrix)[3]);

// Processors and memory as the planner sees them (environment overrides first).
unsigned planner_processors();
uint64_t planner_memory();
// Threads a run over a picture of `pixels` pixels works with: the planner's
// processors, or one when memory is short.
unsigned planner_team(uint64_t pixels);

}  // namespace bm3d_tiles
