#pragma once
// The eight denoising presets: strengths and the slider ranges that bound them.
// The factory table is the single source of these values; the application's
// sliders, the CLI and its `presets` listing read it.

#include <cstdint>
#include <string>
#include <vector>

struct DenoisePresetItem {
    int presetType = 0;  // 0..7, its index in the preset list
    std::string typeTitle;
    float luminance = 0.f, minLuminance = 0.f, maxLuminance = 0.f;
    float chrominance = 0.f, minChrominance = 0.f, maxChrominance = 0.f;
    float threshold = 0.f, minThreshold = 0.f, maxThreshold = 0.f;
};

constexpr int kPresetCount = 8;
constexpr int kDefaultPresetIndex = 2;  // "Moderate"

// One factory row: title, then min / max / value of luminance, of chrominance
// and of threshold.
struct PresetFactoryRow {
    const char* title;
    float values[9];
};
extern const PresetFactoryRow m_global_settingData[kPresetCount];

// Item `index` as the factory made it; an index outside 0..7 gives item 0.
DenoisePresetItem factoryPresetItem(int index);
// All eight, in type order.
std::vector<DenoisePresetItem> createFactoryPresets();
// Copies the nine factory values of row `index` into `item`; false (and no
// change) for an index outside 0..7.
bool resetPresetItem(DenoisePresetItem& item, int index);
// Index of the preset called `name` (any case; the first one for the two named
// "Extreme"), or of the number "0".."7"; -1 when there is none.
int findPresetIndex(const std::string& name);
