#pragma once
// The "Auto" preset: denoise strengths chosen from the picture's measured noise
// through a calibration table (AutoPresetTable.h, made by bench/calibrate_auto.sh:
// for each noise level the strengths with the best PSNR on generated noise over
// several photos). The eight fixed presets are not touched by it.
//
// Plain functions, no Qt, no state.

#include "DenoisePresetItem.h"
#include "NoiseEstimate.h"

#include <cstdint>
#include <string>

struct SourcePicture;

// Type number of the Auto item: after the eight fixed presets.
constexpr int kAutoPresetType = kPresetCount;
extern const char* const kAutoPresetTitle;  // "Auto"

// True for "auto" in any case.
bool isAutoPresetName(const std::string& name);

// The Auto item for a picture with these noise levels: the calibrated strengths
// (interpolated between the table's rows, proportional below the first and
// beyond the last, within the ranges), and slider ranges as wide as the widest
// preset's.
DenoisePresetItem autoPresetItem(const NoiseLevels& noise);

// The Auto item of a width x height RGBA picture (estimates its noise first).
DenoisePresetItem autoPresetItemFor(const uint8_t* rgba, int width, int height,
                                    NoiseLevels* noise = nullptr);

// The Auto item of a decoded source (SourcePicture, PlanarImage.h), measured on
// the picture as 8-bit RGB, the scale of the strengths.
DenoisePresetItem autoPresetItemFor(const SourcePicture& picture, NoiseLevels* noise = nullptr);

// "luminance 15.1, chrominance 20.3, threshold 12.0": the strengths of an item.
std::string strengthsText(const DenoisePresetItem& item);
