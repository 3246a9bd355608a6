/*
 * Takes what a denoise run reports and passes it to the sink held by the run's record. A
 * percentage goes through a filter on one process-wide counter, while finished pixels are copied
 * if the sink keeps them and then join the path of pixels handed over directly. On that path a
 * combined result is sharpened and then protected in place, its completion is reported, and the
 * buffer goes to the sink or back to the buffer pool. Cancellation is checked again between the
 * costly steps.
 */
#include "ProgressCallback.h"

#include "PictureBuffers.h"
#include "RegionPixels.h"
#include "ProtectMask.h"
#include "SharpeningStep.h"

#include <algorithm>
#include <cstring>

std::atomic<int32_t> global_totalPercent{0};

namespace {

// A static_cast from void* adjusts no address, so `controller` must have been stored from a
// ResultSink*, not from a pointer to a derived class.
ResultSink* sinkOf(const DenoiseParameter* param) {
    return static_cast<ResultSink*>(param->controller);
}

// Forwards a report only when it rises above the last one.
void reportProgress(int32_t percent, DenoiseParameter* param) {
    if (param->fullImage != 0 && param->fullImage != 1)
        return;
    // A stored value above 100 would block all later percentages, as none could rise above it.
    if (percent > 100)
        return;
    int32_t last = global_totalPercent.load(std::memory_order_relaxed);
    // When another thread changes the counter first, the failed exchange reloads `last` and the
    // test runs again. With 40 stored and threads bringing 41 and 42, 41 is dropped if 42 gets in
    // first.
    do {
        if (percent <= last)
            return;
    } while (!global_totalPercent.compare_exchange_weak(last, percent == 100 ? 0 : percent,
                                                        std::memory_order_relaxed));
    if (ResultSink* sink = sinkOf(param))
        sink->postProgress(percent, param);
}

// Sharpens `region` of a picture `width` pixels wide in place. The filters read
// the surround: the custom run's combined result there when it supplies it (so
// a view is sharpened as the export is), else the picture's own pixels.
void sharpenRegion(uint8_t* picture, int32_t width, const PixelRect& region,
                   const DenoiseParameter& param) {
    const PixelRect s = sharpenedSurround(param);
    std::vector<uint8_t> compact;
    // The supplied buffer has to hold exactly the rectangle `s`, row by row, so its supplier must
    // use the same region and filter settings.
    if (param.sharpenSurround)
        compact.assign(param.sharpenSurround,
                       param.sharpenSurround + size_t(s.width) * size_t(s.height) * 4);
    else
        compact = cutRegion(picture, width, s);
    imageAugmentWithInfo(compact.data(), s.width, s.height, &param);
    const size_t rowBytes = size_t(region.width) * 4;
    // Only the region goes back; the margin was just input. With region.x 100 and s.x 90, each
    // copied row starts 10 pixels into the compact row.
    for (int y = 0; y < region.height; ++y)
        std::memcpy(
            picture + (size_t(region.y + y) * size_t(width) + size_t(region.x)) * 4,
            &compact[(size_t(region.y - s.y + y) * size_t(s.width) + size_t(region.x - s.x)) * 4],
            rowBytes);
}

}  // namespace

PixelRect sharpenedSurround(const DenoiseParameter& p) {
    const int reach = sharpenReach(p.sharpenLuminanceOn, p.sharpness, p.unsharpMaskOn,
                                   p.unsharpRadius, p.unsharpIntensity);
    const int x0 = std::max(0, p.regionX - reach), y0 = std::max(0, p.regionY - reach);
    // Summed in 64 bits so a large region cannot overflow before the clamp. Region x 5, width 300
    // and reach 8 in a 1000 pixel wide picture give x0 = 0, x1 = 313.
    const int x1 = int(std::min<int64_t>(p.imageWidth, int64_t(p.regionX) + p.regionWidth + reach));
    const int y1 =
        int(std::min<int64_t>(p.imageHeight, int64_t(p.regionY) + p.regionHeight + reach));
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

namespace {

int32_t resultTypeOf(const DenoiseParameter& param) {
    return param.resultStage + (param.fullImage == 1 ? 3 : 0);
}

// A result the sink does not keep is neither copied nor sharpened.
bool kept(const DenoiseParameter& param) {
    const ResultSink* sink = sinkOf(&param);
    return sink && sink->keepsResult(resultTypeOf(param));
}

// The combined result: sharpened and protected inside the region.
void finishCombined(std::vector<uint8_t>& pixels, int32_t width, int32_t height,
                    const DenoiseParameter& param) {
    const PixelRect region{param.regionX, param.regionY, int(param.regionWidth),
                           int(param.regionHeight)};
    // An empty region, or one reaching outside the picture, skips both steps, and the pixels are
    // delivered as they came.
    const bool inside = region.x >= 0 && region.y >= 0 && region.width > 0 && region.height > 0 &&
                        int64_t(region.x) + region.width <= width &&
                        int64_t(region.y) + region.height <= height;
    // Cutting and pasting the region back costs 15-20 ms on a 12 MP picture;
    // with both filters off (or a cancelled run) the pixels stay as they are.
    const bool sharpen = (param.sharpenLuminanceOn || param.unsharpMaskOn) && !param.cancelled();
    if (inside && sharpen)
        sharpenRegion(pixels.data(), width, region, param);
    // Protection must follow sharpening: it blends towards the original pixels, which would
    // otherwise be sharpened afterwards. The mask is indexed by picture pixel, so its size has to
    // match.
    const ProtectWeights* mask = param.protectMask;
    if (inside && mask && param.protectOriginal && param.protectAmount > 0.f &&
        mask->width == width && mask->height == height && !param.cancelled())
        applyProtectMask(pixels.data(), param.protectOriginal, width, region, *mask,
                         param.protectAmount);
}

void reportCombinedDone(DenoiseParameter* param) {
    ResultSink* sink = sinkOf(param);
    if (param->fullImage == 1) {
        global_totalPercent.store(0, std::memory_order_relaxed);
        if (sink)
            sink->postProgress(100, param);
    } else {
        // These posts bypass the rising filter, so both arrive whatever was forwarded before. The
        // counter is cleared only after them, which until then holds back percentages not above
        // its value.
        if (sink) {
            sink->postProgress(95, param);
            sink->postProgress(100, param);
        }
        global_totalPercent.store(0, std::memory_order_relaxed);
    }
}

}  // namespace

void imageDenoiseProgressCallback(int32_t percent, int32_t width, int32_t height,
                                  const uint8_t* pixels, DenoiseParameter* param) {
    if (!param)
        return;
    if (!pixels) {
        reportProgress(percent, param);
        return;
    }
    if (width <= 0 || height <= 0)
        return;
    // Stays empty when the sink does not keep this kind; the call below is still needed, since it
    // reports the end of the combined stage.
    std::vector<uint8_t> copy;
    if (kept(*param)) {
        const size_t bytes = size_t(width) * size_t(height) * 4;
        copy = picture_buffers::take(bytes);
        picture_buffers::copy(copy.data(), pixels, bytes);
    }
    deliverDenoiseResult(std::move(copy), width, height, param);
}

void deliverDenoiseResult(std::vector<uint8_t>&& pixels, int32_t width, int32_t height,
                          DenoiseParameter* param) {
    if (!param || width <= 0 || height <= 0)
        return;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    // A buffer shorter than the stated size counts as not kept, so nothing reads past its end.
    const bool keep = kept(*param) && pixels.size() >= bytes;
    if (param->resultStage == 2) {
        if (keep)
            finishCombined(pixels, width, height, *param);
        // Runs for dropped and cancelled results too, and before postResult, so 100 percent
        // reaches the sink ahead of the pixels.
        reportCombinedDone(param);
    }
    if (!keep || param->cancelled()) {
        picture_buffers::give(std::move(pixels));  // dropped: reuse its pages
        return;
    }
    auto result = std::make_unique<ParameterObject>();
    result->width = width;
    result->height = height;
    result->desData = std::move(pixels);
    result->resultType = resultTypeOf(*param);
    sinkOf(param)->postResult(std::move(result));
}
