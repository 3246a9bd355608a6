#pragma once
// The eight denoising presets: strengths and the slider ranges that bound them.
// The factory table is the single source of these values; the application's
// sliders, the CLI and its `presets` listing read it.

#include <cstdint>
#include <string>
#include <vector>

struct DenoisePresetItem {
    int presetType = 0;  // 0..7, its index in the preset list (shown as 1..8)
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
extern const PresetFactoryRow kPresetFactoryRows[kPresetCount];

// Item `index` as the factory made it; an index outside 0..7 gives item 0.
DenoisePresetItem factoryPresetItem(int index);
// All eight, in type order.
std::vector<DenoisePresetItem> createFactoryPresets();
// Copies the nine factory values of row `index` into `item`; false (and no
// change) for an index outside 0..7.
bool resetPresetItem(DenoisePresetItem& item, int index);
// What a user sees as a preset's number: its index plus one (1..8, as the
// cards show them).
constexpr int presetNumber(int index) {
    return index + 1;
}

// The preset a user named, by number 1..8 or by name in any case. A name that
// two presets share is refused, naming both numbers; so is anything else that
// names no preset (the old numbers 0..7 included: "0" names none).
struct PresetChoice {
    int index = -1;     // 0..7, or -1 with `error` set
    std::string error;  // e.g. "preset name 'Extreme' is ambiguous: choose 7 or 8"
};
PresetChoice findPreset(const std::string& text);
