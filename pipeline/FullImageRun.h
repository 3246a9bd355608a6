#pragma once
// The full-image run: the whole picture at full resolution, as saved files get it.
// The application's full-image thread and the CLI share this code path, so both
// write the same pixels for the same settings.

#include "DenoiseParameter.h"
#include "DenoisePresetItem.h"
#include "ImageCodec.h"
#include "ProgressCallback.h"
#include "RunMemory.h"

#include <cstdint>
#include <string>
#include <vector>

// The two sharpening filters as the controls set them; values start at the
// catalogue's defaults, both filters off.
struct SharpenSettings {
    bool sharpenLuminanceOn = false;
    float sharpness;
    bool unsharpMaskOn = false;
    float unsharpRadius;
    float unsharpIntensity;
    SharpenSettings();
    bool operator==(const SharpenSettings&) const = default;
};

// Fills a zero-initialised record for a full-image run of a width x height
// picture: region = whole picture, viewScale 1, fullImage 1, strengths and
// threshold from the preset, both weightings on, DCT in both steps, YUV, no
// Wiener pass. `sink` receives the messages (may be null).
void fillFullImageParameter(DenoiseParameter& param, int32_t width, int32_t height,
                            const DenoisePresetItem& preset, const SharpenSettings& sharpen,
                            ResultSink* sink);

// The same record for a preview or reuse run: the region x, y, w x h of the
// picture, shown at `viewScale`, fullImage 0.
void fillRegionParameter(DenoiseParameter& param, int32_t width, int32_t height,
                         const DenoisePresetItem& preset, const SharpenSettings& sharpen,
                         ResultSink* sink, int32_t x, int32_t y, uint32_t w, uint32_t h,
                         float viewScale);

// Why a run made here produced nothing. The caller names the picture as its
// messages should (a file name); the run fills `message` when it fails:
// "not enough memory to denoise NAME (needs about N MB)" when memory ran out
// (the run catches std::bad_alloc), else "denoising NAME failed (engine status N)".
struct RunFailure {
    std::string picture = "the picture";
    std::string message;
    int engineStatus = 0;  // the run's engine status, also on success; kBm3dOutOfMemory: memory
};

// The message of a run of a width x height picture of `shape` that ended with
// engine `status` (kBm3dOutOfMemory: memory ran out, said with the estimate).
std::string runFailureText(const std::string& picture, int status, uint64_t width, uint64_t height,
                           const RunShape& shape);

// True when a run that ended with engine `status` produced its result; else
// false, with `failure`'s message when given.
bool reportRun(int status, bool produced, uint64_t width, uint64_t height, const RunShape& shape,
               RunFailure* failure);

// Runs a filled record over the picture and its float copy (three planes, as
// convertCharDataToFloatVector makes it): resets global_totalPercent, then
// run_bm3d_custom with imageDenoiseProgressCallback. The sink gets results 3, 4
// and the sharpened (and, with the record's protect mask, protected) combined
// result 5; the mask lets `picture` through. Returns run_bm3d_custom's status.
[[nodiscard]] int denoiseFullImage(const RgbaImage& picture, const std::vector<float>& pictureFloat,
                                   DenoiseParameter& param);

// The same for a picture without a float copy yet; the record is made here, so
// the run cannot be cancelled from outside. When `combined` is given it receives
// the combined result (also posted to the sink). `protect` (picture size, may be
// null) lets the picture through its marks by `protectAmount`. `passes` 2 adds the
// engine's Wiener pass (slower, a little cleaner). False (with `failure`'s message,
// when given) when the run failed or produced no combined result.
[[nodiscard]] bool denoiseFullImage(const RgbaImage& picture, const DenoisePresetItem& preset,
                                    const SharpenSettings& sharpen, ResultSink* sink,
                                    RgbaImage* combined = nullptr, RunFailure* failure = nullptr,
                                    const ProtectWeights* protect = nullptr,
                                    float protectAmount = 0.f, int passes = 1);
