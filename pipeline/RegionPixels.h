#pragma once
// Pixel loops shared by the custom run and the sharpening step: region copies
// and the blend of the two passes. RGBA buffers as in DenoiseRun.h; a region is
// a PixelRect inside the picture (the caller guarantees it).

#include "PixelRect.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pipeline_detail {

// True when loops should fork: the runtime would give them two threads or more.
bool useParallelLoops();

// Clamps to 0..255 and truncates; NaN gives 0.
inline uint8_t toByte(float v) {
    return v > 0.f ? (v < 255.f ? uint8_t(v) : uint8_t(255)) : uint8_t(0);
}

}  // namespace pipeline_detail

// The region of a picture `width` pixels wide as a compact RGBA buffer.
std::vector<uint8_t> cutRegion(const uint8_t* picture, int32_t width, const PixelRect& region);
// Writes a compact region buffer back into the picture.
void pasteRegion(uint8_t* picture, int32_t width, const PixelRect& region, const uint8_t* compact);

// Blends the coarse pass into the fine pass inside the region, where g0 and g1
// are the region's contrast maps of the fine and the coarse pass. A pixel takes
// part when g0 < T and g1 < T / 2; its weight u = 1 - (g0 + g1) / (1.5 T) goes to
// the coarse value. Alpha is left alone; NaN entries keep the fine value.
void blendPasses(uint8_t* fine, const uint8_t* coarse, int32_t width, const PixelRect& region,
                 const float* g0, const float* g1, float threshold);

// The same blend with the contrast maps read as it goes, so no map is stored.
// The maps are those computeGradient gives for a grid of rows x cols pixels
// whose first pixel `fine` and `coarse` point at, `rowBytes` apart; `part`
// (inside the grid) is blended into `out`, which points at part's first pixel,
// `outRowBytes` apart, and shares no byte with either pass. A pixel that does
// not blend (and alpha) takes the fine pass's value.
void blendByContrast(const uint8_t* fine, const uint8_t* coarse, size_t rowBytes, int32_t rows,
                     int32_t cols, const PixelRect& part, uint8_t* out, size_t outRowBytes,
                     float threshold);
