/*
 * Takes the preset and filter tables from the pipeline's headers when both are found, and
 * otherwise defines them here. In the local version createFactoryPresets() fills its items through
 * resetPresetItem() from kRows, and the three GetFilterParam functions read kFilters through the
 * range check in param(). A bad index is answered with false or 0, without an exception.
 */
#pragma once
// The tables the side panel's controls read: the eight denoise presets and the
// sharpening filter catalogue's parameter ranges. Both belong to the pipeline;
// until its headers are in the tree a copy of the same values stands in here.

#if __has_include("DenoisePresetItem.h") && __has_include("AImageFilter.h")
#include "AImageFilter.h"
#include "DenoisePresetItem.h"
#else
#include <cstdint>
#include <string>
#include <vector>

struct DenoisePresetItem {
    int presetType = 0;
    std::string typeTitle;
    float luminance = 0.f, minLuminance = 0.f, maxLuminance = 0.f;
    float chrominance = 0.f, minChrominance = 0.f, maxChrominance = 0.f;
    float threshold = 0.f, minThreshold = 0.f, maxThreshold = 0.f;
};
constexpr int kPresetCount = 8;
// Counted from 0, so this is "Moderate".
constexpr int kDefaultPresetIndex = 2;

namespace control_tables_detail {
// `v` holds minimum, maximum and starting value for luminance, then chrominance, then threshold.
// "Moderate" thus starts at luminance 8 in the range 0 to 35.
struct Row { const char* title; float v[9]; };
inline constexpr Row kRows[kPresetCount] = {
    {"Lightest", {0, 10, 2, 0, 10, 2, 0, 50, 3}},   {"Light", {0, 20, 4, 0, 20, 4, 0, 50, 3}},
    {"Moderate", {0, 35, 8, 0, 30, 6, 0, 50, 3}},   {"Medium", {0, 50, 12, 0, 40, 8, 0, 50, 5}},
    {"Strong", {0, 80, 15, 0, 60, 10, 0, 50, 5}},   {"Strongest", {0, 100, 20, 0, 60, 15, 0, 50, 8}},
    {"Extreme", {0, 150, 25, 0, 80, 20, 0, 50, 8}}, {"Extreme", {0, 200, 40, 0, 100, 30, 0, 50, 10}}};
// The order here is default, maximum, minimum, unlike in Row: {0.3, 4, 0} starts at 0.3 and runs
// from 0 to 4.
struct Param { float def, max, min; };
// Indexed by filter, then parameter. The zeros fill the second place of filter 0, which has one
// parameter.
inline constexpr Param kFilters[2][2] = {{{0.3f, 4.0f, 0.f}, {0, 0, 0}},
                                         {{2.0f, 50.0f, 0.f}, {0.3f, 3.0f, 0.f}}};
inline const Param* param(int32_t f, int32_t p)
{
    // Filter 0 accepts only p = 0, filter 1 accepts 0 and 1; so (0, 1) gives null and (1, 1) gives
    // the 0.3 entry.
    if (f < 0 || f > 1 || p < 0 || p >= (f == 0 ? 1 : 2)) return nullptr;
    return &kFilters[f][p];
}
} // namespace control_tables_detail

// Writes values and ranges but leaves presetType and typeTitle alone. With a bad index the item
// stays untouched.
inline bool resetPresetItem(DenoisePresetItem& item, int index)
{
    if (index < 0 || index >= kPresetCount) return false;
    const float* v = control_tables_detail::kRows[index].v;
    item.minLuminance = v[0]; item.maxLuminance = v[1]; item.luminance = v[2];
    item.minChrominance = v[3]; item.maxChrominance = v[4]; item.chrominance = v[5];
    item.minThreshold = v[6]; item.maxThreshold = v[7]; item.threshold = v[8];
    return true;
}
inline std::vector<DenoisePresetItem> createFactoryPresets()
{
    std::vector<DenoisePresetItem> items(kPresetCount);
    for (int i = 0; i < kPresetCount; ++i) {
        // The type equals the position in the list; the title is set here because the reset does
        // not.
        items[i].presetType = i;
        items[i].typeTitle = control_tables_detail::kRows[i].title;
        resetPresetItem(items[i], i);
    }
    return items;
}
// For an unknown pair all three functions return 0, so a caller cannot tell it from a real 0, such
// as the minimums in the table.
inline float GetFilterParamMax(int32_t f, int32_t p) { auto* q = control_tables_detail::param(f, p); return q ? q->max : 0.f; }
inline float GetFilterParamMin(int32_t f, int32_t p) { auto* q = control_tables_detail::param(f, p); return q ? q->min : 0.f; }
inline float GetFilterParamDefault(int32_t f, int32_t p) { auto* q = control_tables_detail::param(f, p); return q ? q->def : 0.f; }
#endif
