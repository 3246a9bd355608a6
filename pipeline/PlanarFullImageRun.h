#pragma once
// The full-image run on a picture kept at full precision (PlanarImage: 16-bit
// files, raw, EXR, grey, alpha). It follows the 8-bit full-image run step for
// step (fine pass at full resolution, coarse pass at a quarter, contrast blend,
// sharpening) but never rounds to bytes on the way.
//
// Rules: the colour planes are denoised (grey as luminance only, C = 1); the
// alpha plane is carried over unchanged. The record's protect mask lets the
// picture through its marks after sharpening, as in the 8-bit run. Progress reaches the record's sink as in
// the 8-bit run; no result messages are posted (their buffers are 8-bit). A
// cancelled run leaves `result` untouched. 8-bit opaque RGB pictures belong to
// the 8-bit run (denoiseFullImage), which the application's preview matches.

#include "FullImageRun.h"
#include "PlanarImage.h"
#include "ProtectMask.h"

// Runs a record filled by fillFullImageParameter for picture.width x height
// (runWienerPass chooses the second pass); channelCount is set here. Returns the
// first non-zero engine status, 1 for a picture the run cannot take, else 0.
[[nodiscard]] int denoisePlanarFullImage(const PlanarImage& picture, DenoiseParameter& param,
                                         PlanarImage& result);

// The same with a record made here: `passes` 2 adds the Wiener pass. False (with
// `failure`'s message, when given) when the run produced nothing.
[[nodiscard]] bool
denoisePlanarFullImage(const PlanarImage& picture, const DenoisePresetItem& preset,
                       const SharpenSettings& sharpen, int passes, ResultSink* sink,
                       PlanarImage& result, RunFailure* failure = nullptr,
                       const ProtectWeights* protect = nullptr, float protectAmount = 0.f);

// The run behind a saved file, shared by the CLI and the application's saves:
// 8-bit opaque RGB takes the 8-bit full-image run (denoiseFullImage, which the
// application's preview and background run match pixel for pixel), everything
// else the planar run. `result` keeps the source's sourceBits.
[[nodiscard]] bool denoiseForOutput(const PlanarImage& picture, const DenoisePresetItem& preset,
                                    const SharpenSettings& sharpen, int passes, ResultSink* sink,
                                    PlanarImage& result, RunFailure* failure = nullptr,
                                    const ProtectWeights* protect = nullptr,
                                    float protectAmount = 0.f);

// The same for a picture in either form (SourcePicture): 8-bit opaque RGB runs
// from its RGBA bytes and `result` keeps that form, without the float copies;
// the pixels are those of the planes' run.
[[nodiscard]] bool denoiseForOutput(const SourcePicture& picture, const DenoisePresetItem& preset,
                                    const SharpenSettings& sharpen, int passes, ResultSink* sink,
                                    SourcePicture& result, RunFailure* failure = nullptr,
                                    const ProtectWeights* protect = nullptr,
                                    float protectAmount = 0.f);
