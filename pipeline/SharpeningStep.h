#pragma once
// The sharpening step of a run: the record's two sharpening filters on a
// finished RGBA buffer (rows top-first, 4 * width bytes per row), in place.

#include "DenoiseParameter.h"

#include <cstdint>

// Sharpens a width x height RGBA buffer in place from the record's sharpening
// fields: filter 0 (luminance) first, then filter 1 (unsharp mask) on its output.
// Leaves the pixels unchanged when both are off or the run is cancelled.
void imageAugmentWithInfo(uint8_t* pixels, int32_t width, int32_t height,
                          const DenoiseParameter* param);
