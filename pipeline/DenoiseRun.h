#pragma once
// The custom denoise run: one region of the picture denoised twice (a fine pass
// and a coarse pass at a quarter of the fine scale), blended by local contrast,
// and delivered through the progress callback.
//
// Rules for everything here: RGBA buffers are 8-bit R, G, B, A, rows top-first,
// 4 * width bytes per row with no gap; float images are planar (engine/utilities.h).
// Nothing throws. Pixel loops are OpenMP loops (serial on a one-processor machine).
// Every routine writes one timing line to standard output when it finishes.

#include "DenoiseParameter.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Denoises the record's region of `picture` (imageWidth x imageHeight RGBA) whose
// float copy is `pictureFloat` (three planes, R G B). Results reach `cb` in the
// order fine pass (resultStage 0), coarse pass (1), a progress report of 85,
// combined result (2); each is a full picture in which only the region differs
// from the input. Outside callbacks the record's cancelRequested is polled on
// entry, before and after each engine run and before every callback: once it is
// set no further callback is made. Returns 0 when cancelled or when no engine
// call was made; otherwise the first non-zero engine status, or 0. A record whose
// region leaves the picture, whose channel count is not 3, or whose reuse run
// lacks a stored pass is refused with 1 and no callback.
//
// Both passes are computed from tiles of the engine's grid (TiledPasses.h), at
// full resolution whatever the view scale and with the record's noise levels
// as they stand, so a region's results equal the whole picture's there, pixel
// for pixel. Tiles in the record's tileCache are used and missing ones stored.
// The coarse pass is skipped (its result is the unchanged region) when the
// picture's quarter size is below kMinPassSide in either direction.
int run_bm3d_custom(const uint8_t* picture, const std::vector<float>& pictureFloat,
                    DenoiseParameter* param, ProgressCallback cb);

// Smallest width or height a pass hands to the engine.
constexpr int kMinPassSide = 1;
// Scale of the coarse pass relative to the fine pass.
constexpr float kCoarsePassScale = 0.25f;

// Noise-level factor of a preview shown at scale s (1 for s >= 1). Runs no
// longer apply it: a zoomed-out view shows the export's pixels.
float previewSigmaFactor(float viewScale);

// RGBA bytes to three float planes R, G, B (alpha ignored). `out` is grown to
// 3 * width * height samples if it is smaller.
void convertCharDataToFloatVector(const uint8_t* rgba, std::vector<float>& out, int32_t width,
                                  int32_t height);
// Three float planes to RGBA bytes: each sample clamped to 0..255 and truncated,
// alpha 255.
void convertFloatVectorToCharData(uint8_t* rgba, const std::vector<float>& in, int32_t width,
                                  int32_t height);

// Bilinear resampling of a 4-channel 8-bit image to dstWidth x dstHeight, written
// compactly into dst.
void customResizeImage(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight);

// Not a gradient: a contrast map (the name is the historical one). Local
// contrast of the red channel: for interior pixels the sum of absolute
// differences to the 8 neighbours; first and last rows use their 5 neighbours
// scaled by 8/5 and their corners copy the horizontal neighbour. The left and
// right columns of interior rows are not written, and nothing is written when
// cols < 3 or rows < 2: callers fill `out` (rows * cols floats) with NaN first,
// and NaN entries take no part in the blend.
void computeGradient(const uint8_t* rgba, int32_t rows, int32_t cols, float* out);
// The same over rows `rowBytes` apart (a region read in place inside a picture).
void computeContrastMapStrided(const uint8_t* rgba, size_t rowBytes, int32_t rows, int32_t cols,
                               float* out);
