/*
 * Runs up to two sharpening filters over a private copy of the pixels, each taking the previous
 * output, and copies the last image back at the end. A cancel noticed on the way therefore leaves
 * the caller's buffer untouched.
 */
#include "SharpeningStep.h"

#include "AImageFilter.h"

#include <cstring>
#include <memory>

void imageAugmentWithInfo(uint8_t* pixels, int32_t width, int32_t height,
                          const DenoiseParameter* param) {
    if (!pixels || !param || width <= 0 || height <= 0)
        return;
    if (!param->sharpenLuminanceOn && !param->unsharpMaskOn)
        return;
    if (param->cancelled())
        return;

    auto start = std::make_shared<RgbaImage>();
    start->width = width;
    start->height = height;
    start->pixels.assign(pixels, pixels + size_t(width) * size_t(height) * 4);
    FilterImage current = start;

    if (param->sharpenLuminanceOn) {
        AImageFilterRef f = CreateFilterForImage(current, kFilterSharpenLuminance);
        ModifyImageFilterParm(f, 0, param->sharpness);
        // A null output keeps the previous image as the input of the next step.
        if (FilterImage out = GetOutImage(f))
            current = out;
        // Destroyed before the cancel check, so the early return doesn't leak the filter.
        DestroyImageFilter(f);
        if (param->cancelled())
            return;
    }
    if (param->unsharpMaskOn) {
        AImageFilterRef f = CreateFilterForImage(current, kFilterUnsharpMask);
        ModifyImageFilterParm(f, 0, param->unsharpRadius);
        ModifyImageFilterParm(f, 1, param->unsharpIntensity);
        if (FilterImage out = GetOutImage(f))
            current = out;
        DestroyImageFilter(f);
    }
    std::memcpy(pixels, current->pixels.data(), current->pixels.size());
}
