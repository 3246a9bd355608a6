#pragma once
// The fine and the coarse pass of the custom run, computed as tiles of the
// engine's fixed grid (engine/tile_grid.h).
//
// Rules:
// - Fine pass: the picture at full resolution on tile_grid(W, H).
// - Coarse pass: the whole picture resampled to trunc(W / 4) x trunc(H / 4),
//   denoised on the grid of that size, and resampled back to full resolution by
//   bilinear interpolation with one mapping for the whole picture.
// - So a rectangle's pass result is the whole picture's result there, pixel for
//   pixel, whatever rectangle a run asks for; a preview shows what the export
//   writes.
// - Tiles come from the record's cache (DenoiseParameter::tileCache, a
//   TileCache*) when it has one; the missing ones are computed in one engine
//   call and stored there. Results are 8-bit RGBA, alpha 255.
// - The engine's estimate planes are recycled between previews
//   (picture_buffers::takeFloats); a full-image run frees them when done.
// - A pass whose resampled picture is empty (W or H below 4) leaves the picture
//   as it is.

#include "DenoiseParameter.h"
#include "Sharpen.h"
#include "TileCache.h"
#include "tile_grid.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TiledPasses {
public:
    TiledPasses(const uint8_t* picture, const std::vector<float>& pictureFloat,
                DenoiseParameter* param, ProgressCallback cb);
    // Waits for a coarse pass started beside the fine one.
    ~TiledPasses();
    TiledPasses(const TiledPasses&) = delete;
    TiledPasses& operator=(const TiledPasses&) = delete;

    // `rect` of the pass as compact RGBA. False when cancelled or when the engine
    // failed; `out` is then left alone.
    bool fine(const PixelRect& rect, std::vector<uint8_t>& out);
    bool coarse(const PixelRect& rect, std::vector<uint8_t>& out);
    // Starts computing the coarse pass's missing tiles of `rect` on a thread of
    // its own, beside the fine pass: its few tiles would otherwise run after the
    // fine pass with most of the team idle. coarse(rect) then takes them. That
    // engine call reports no progress (its record has no callback); it obeys the
    // run's cancel and pause.
    void startCoarse(const PixelRect& rect);

    int status() const { return m_done.status; }  // first non-zero engine status
    bool engineCalled() const { return m_done.engineCalled; }
    double engineReturn() const {
        return m_done.engineReturn;
    }  // when the last engine call returned
    size_t computedTiles() const { return m_done.computed; }

private:
    // What the engine calls of a run did.
    struct Outcome {
        int status = 0;
        bool engineCalled = false;
        double engineReturn = 0;
        size_t computed = 0;
        void add(const Outcome& o);
    };
    // The coarse pass's view of a rectangle: the small picture's samples its
    // interpolation reads, and their tiles. `skip` when the small picture is empty.
    struct CoarseSpan {
        bool skip = false;
        PixelRect small;
        bm3d_tiles::TileGrid grid;
        std::vector<unsigned> wanted;
    };
    struct Beside;

    CoarseSpan coarseSpan(const PixelRect& rect) const;
    // `rect` (inside the tiles `wanted` of grid `g`) of pass `pass` as compact
    // RGBA: tiles from the cache, the missing ones computed on `planes` (a float
    // picture of g's size) with record `rec` and stored; without a cache the
    // estimate's samples are converted straight into `out`. False when cancelled
    // or failed.
    bool passBytes(DenoiseParameter& rec, ProgressCallback cb, uint32_t pass,
                   const bm3d_tiles::TileGrid& g, const std::vector<unsigned>& wanted,
                   const std::vector<float>* (TiledPasses::*planes)(), const PixelRect& rect,
                   std::vector<uint8_t>& out, Outcome& done);
    // The engine's estimate of the tiles `missing` of grid `g` on `noisy`, into
    // `basic` (and `wiener` with the Wiener pass) with record `rec`. False when
    // cancelled or failed; the engine's status goes into `done`.
    static bool estimate(DenoiseParameter& rec, ProgressCallback cb, const bm3d_tiles::TileGrid& g,
                         const std::vector<unsigned>& missing, const std::vector<float>& noisy,
                         std::vector<float>& basic, std::vector<float>& wiener, Outcome& done);
    const std::vector<float>* finePlanes() { return &m_float; }
    const std::vector<float>* coarsePlanes();
    // Copies `rect` of a picture of grid `g` out of its tiles.
    static void assemble(const bm3d_tiles::TileGrid& g, const std::vector<unsigned>& wanted,
                         const std::vector<TileBytes>& tiles, const PixelRect& rect,
                         std::vector<uint8_t>& out);
    // Stretches `src` (span.small of the small picture's pass) back over `rect`
    // at full resolution.
    void interpolate(const CoarseSpan& span, const std::vector<uint8_t>& src, const PixelRect& rect,
                     std::vector<uint8_t>& out) const;

    const uint8_t* m_picture;
    const std::vector<float>& m_float;
    DenoiseParameter* m_p;
    ProgressCallback m_cb;
    TileCache* m_cache;
    Outcome m_done;
    // The resampled picture, made when first needed (kept by the cache if any).
    std::shared_ptr<const std::vector<float>> m_coarseFloat;
    std::unique_ptr<Beside> m_beside;  // a coarse pass computing beside the fine one
};
