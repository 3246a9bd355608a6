/*
 * Sets up the record of a denoise run, starts the run and turns its outcome into a picture or a
 * failure message. The overload that takes a preset builds the record and the float copy, then
 * hands both to the overload that takes a finished record. Results come back through the sink
 * stored in the record, where CapturingSink sits in front of the caller's sink to keep the
 * combined picture. reportRun then decides success from the engine status together with whether
 * that picture arrived.
 */
#include "FullImageRun.h"

#include "AImageFilter.h"
#include "DenoiseRun.h"
#include "PictureBuffers.h"
#include "RunLog.h"
#include "RunMemory.h"
#include "bm3d.h"
#include "engine_control.h"

#include <algorithm>
#include <chrono>
#include <new>

SharpenSettings::SharpenSettings()
    : sharpness(GetFilterParamDefault(kFilterSharpenLuminance, 0)),
      unsharpRadius(GetFilterParamDefault(kFilterUnsharpMask, 0)),
      unsharpIntensity(GetFilterParamDefault(kFilterUnsharpMask, 1)) {}

// Writes the settings of a full run over whatever the record held, including the cancel and pause
// flags, so call it before a run starts and set any deviations afterwards. The protect fields are
// not touched here.
void fillFullImageParameter(DenoiseParameter& p, int32_t width, int32_t height,
                            const DenoisePresetItem& preset, const SharpenSettings& sharpen,
                            ResultSink* sink) {
    p.cancelRequested.store(0);
    p.pauseRequested.store(0);
    p.controller = static_cast<void*>(sink);
    connectRunLog(p, sink);
    p.runWienerPass = 0;
    p.lumaSigma = preset.luminance;
    // A preset has one chrominance strength, so both colour planes get the same value.
    p.chromaSigmaU = preset.chrominance;
    p.chromaSigmaV = preset.chrominance;
    p.imageWidth = width;
    p.imageHeight = height;
    p.channelCount = 3;
    p.useSdWeightHard = true;
    p.useSdWeightWiener = true;
    p.transformHard = bm3d::DCT;
    p.transformWiener = bm3d::DCT;
    p.colorSpace = bm3d::YUV;
    p.regionX = 0;
    p.regionY = 0;
    // A negative size becomes an empty region; cast directly to unsigned it would turn into a huge
    // one.
    p.regionWidth = uint32_t(width > 0 ? width : 0);
    p.regionHeight = uint32_t(height > 0 ? height : 0);
    p.resultStage = 0;
    p.combineThreshold = preset.threshold;
    p.reuseStoredPasses = 0;
    p.storedFinePass = nullptr;
    p.storedCoarsePass = nullptr;
    p.fullImage = 1;
    p.viewScale = 1.0f;
    p.passIndex = 0;
    p.progressBase = 0.f;
    p.progressSpan = 0.f;
    p.sharpenLuminanceOn = sharpen.sharpenLuminanceOn;
    p.sharpness = sharpen.sharpness;
    p.unsharpMaskOn = sharpen.unsharpMaskOn;
    p.unsharpRadius = sharpen.unsharpRadius;
    p.unsharpIntensity = sharpen.unsharpIntensity;
}

void fillRegionParameter(DenoiseParameter& p, int32_t width, int32_t height,
                         const DenoisePresetItem& preset, const SharpenSettings& sharpen,
                         ResultSink* sink, int32_t x, int32_t y, uint32_t w, uint32_t h,
                         float viewScale) {
    // The full-image fill has to come first, because it sets the region, fullImage and viewScale
    // that the lines below replace.
    fillFullImageParameter(p, width, height, preset, sharpen, sink);
    p.fullImage = 0;
    p.viewScale = viewScale;
    p.regionX = x;
    p.regionY = y;
    p.regionWidth = w;
    p.regionHeight = h;
}

int denoiseFullImage(const RgbaImage& picture, const std::vector<float>& pictureFloat,
                     DenoiseParameter& param) {
    global_totalPercent.store(0);
    // The original is lent to the record only when there is a mask to apply. It points into the
    // caller's picture, so it is cleared again after the run and cannot outlive those pixels.
    if (param.protectMask)
        param.protectOriginal = picture.pixels.data();
    const int rc =
        run_bm3d_custom(picture.pixels.data(), pictureFloat, &param, imageDenoiseProgressCallback);
    param.protectOriginal = nullptr;
    return rc;
}

namespace {

// Passes everything on and keeps a copy of the combined full-image result.
class CapturingSink : public ResultSink {
public:
    explicit CapturingSink(ResultSink* next) : m_next(next) {}
    void postProgress(int percent, DenoiseParameter* param) override {
        if (m_next)
            m_next->postProgress(percent, param);
    }
    void postResult(std::unique_ptr<ParameterObject> result) override {
        // Decided once, before the result is moved: it chooses between copying and moving the
        // pixels below, and whether the result is passed on at all.
        const bool forward = nextKeeps(result->resultType);
        if (result->resultType == ResultFullCombined) {
            m_combined.width = result->width;
            // When the next sink does not want the combined result, its pixels are moved out,
            // which saves a second full-size buffer.
            m_combined.height = result->height;
            // A sink that keeps the result gets its own copy.
            if (forward)
                m_combined.pixels = result->desData;
            else
                m_combined.pixels = std::move(result->desData);
            m_have = true;
        }
        if (forward)
            m_next->postResult(std::move(result));
    }
    // Claims the combined result even if the next sink is null or declines it, since the capture
    // needs it; for other types the next sink's answer counts.
    bool keepsResult(int32_t resultType) const override {
        return resultType == ResultFullCombined || nextKeeps(resultType);
    }
    bool logs() const override { return m_next && m_next->logs(); }
    void logLine(const char* line) override { m_next->logLine(line); }
    bool m_have = false;
    RgbaImage m_combined;

private:
    bool nextKeeps(int32_t resultType) const { return m_next && m_next->keepsResult(resultType); }
    ResultSink* m_next;
};

}  // namespace

std::string runFailureText(const std::string& picture, int status, uint64_t width, uint64_t height,
                           const RunShape& shape) {
    // Only running out of memory gets the size estimate; any other status is quoted as a number.
    if (status == kBm3dOutOfMemory)
        return "not enough memory to denoise " + picture + " (needs about " +
               std::to_string(megabytes(estimateFullRunBytes(width, height, shape))) + " MB)";
    return "denoising " + picture + " failed (engine status " + std::to_string(status) + ")";
}

// Status 0 alone is not success: a run that ended without its result is reported as failed with
// engine status 0. The engine status is stored either way, while the message is written only on
// failure.
bool reportRun(int status, bool produced, uint64_t width, uint64_t height, const RunShape& shape,
               RunFailure* failure) {
    if (failure)
        failure->engineStatus = status;
    if (status == 0 && produced)
        return true;
    if (failure)
        failure->message = runFailureText(failure->picture, status, width, height, shape);
    return false;
}

bool denoiseFullImage(const RgbaImage& picture, const DenoisePresetItem& preset,
                      const SharpenSettings& sharpen, ResultSink* sink, RgbaImage* combined,
                      RunFailure* failure, const ProtectWeights* protect, float protectAmount,
                      int passes) {
    RunShape eightBitShape;  // three 8-bit colour planes
    // In this function the shape serves only the memory estimate in a failure message; the Wiener
    // pass itself is switched on in the record below.
    eightBitShape.passes = passes;
    // Refuses an empty picture or a pixel buffer shorter than 4 bytes per pixel before anything
    // reads it. Negative sizes are raised to 0 for the report, as they would wrap when made
    // unsigned.
    if (picture.empty() ||
        picture.pixels.size() < size_t(picture.width) * size_t(picture.height) * 4)
        return reportRun(0, false, uint64_t(std::max(picture.width, 0)),
                         uint64_t(std::max(picture.height, 0)), eightBitShape, failure);
    const auto start = std::chrono::steady_clock::now();
    // Declared outside the try block so that the captured picture is still there once the record
    // and the float copy have been released.
    CapturingSink capture(sink);
    int rc = 0;
    try {
        DenoiseParameter param;
        fillFullImageParameter(param, picture.width, picture.height, preset, sharpen, &capture);
        // Must follow the fill, which turns the Wiener pass off.
        param.runWienerPass = passes >= 2 ? 1 : 0;
        param.protectMask = protect;
        param.protectAmount = protectAmount;
        std::vector<float> floats =
            picture_buffers::freshFloats(size_t(picture.width) * size_t(picture.height) * 3);
        convertCharDataToFloatVector(picture.pixels.data(), floats, picture.width, picture.height);
        rc = denoiseFullImage(picture, floats, param);
        bm3d_detail::log_line(
            &param, "time of full-image run = ",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    } catch (const std::bad_alloc&) {
        // A failed allocation becomes a status like any other, so it goes through reportRun and
        // overrides a result that may already have been captured.
        rc = kBm3dOutOfMemory;
    }
    if (!reportRun(rc, capture.m_have, uint64_t(picture.width), uint64_t(picture.height),
                   eightBitShape, failure))
        return false;
    // Reached only on success, so a failed run leaves the caller's picture as it was.
    if (combined)
        *combined = std::move(capture.m_combined);
    return true;
}
