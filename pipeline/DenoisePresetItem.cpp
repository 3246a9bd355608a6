/*
 * Holds the table of factory values behind the presets and turns a row, or a user's text, into
 * something usable. resetPresetItem is the one place that maps a row's nine numbers to named
 * fields, and factoryPresetItem and createFactoryPresets build on it. findPreset works the other
 * way, from text to a row index, and reports failure through its error string.
 */
#include "DenoisePresetItem.h"

#include <strings.h>

// Row order is the preset's index, so moving a row changes the number users type for it. Row 2,
// for example, sets luminance 8 within 0..35, chrominance 6 within 0..30 and threshold 3 within
// 0..50.
const PresetFactoryRow kPresetFactoryRows[kPresetCount] = {
    {"Lightest", {0, 10, 2, 0, 10, 2, 0, 50, 3}},
    {"Light", {0, 20, 4, 0, 20, 4, 0, 50, 3}},
    {"Moderate", {0, 35, 8, 0, 30, 6, 0, 50, 3}},
    {"Medium", {0, 50, 12, 0, 40, 8, 0, 50, 5}},
    {"Strong", {0, 80, 15, 0, 60, 10, 0, 50, 5}},
    {"Strongest", {0, 100, 20, 0, 60, 15, 0, 50, 8}},
    {"Extreme", {0, 150, 25, 0, 80, 20, 0, 50, 8}},
    {"Extreme", {0, 200, 40, 0, 100, 30, 0, 50, 10}},
};

bool resetPresetItem(DenoisePresetItem& item, int index) {
    if (index < 0 || index >= kPresetCount)
        return false;
    const float* v = kPresetFactoryRows[index].values;
    item.minLuminance = v[0];
    item.maxLuminance = v[1];
    item.luminance = v[2];
    item.minChrominance = v[3];
    item.maxChrominance = v[4];
    item.chrominance = v[5];
    item.minThreshold = v[6];
    item.maxThreshold = v[7];
    item.threshold = v[8];
    return true;
}

DenoisePresetItem factoryPresetItem(int index) {
    if (index < 0 || index >= kPresetCount)
        index = 0;
    // Index and title are set here because resetPresetItem copies only the nine numbers.
    DenoisePresetItem item;
    item.presetType = index;
    item.typeTitle = kPresetFactoryRows[index].title;
    resetPresetItem(item, index);
    return item;
}

std::vector<DenoisePresetItem> createFactoryPresets() {
    std::vector<DenoisePresetItem> items;
    for (int i = 0; i < kPresetCount; ++i)
        items.push_back(factoryPresetItem(i));
    return items;
}

PresetChoice findPreset(const std::string& text) {
    PresetChoice choice;
    // Exactly one digit counts as a number, so "3" gives index 2, while "0", "9" and "10" go on to
    // the name search and end as unknown.
    if (text.size() == 1 && text[0] >= '1' && text[0] < '1' + kPresetCount) {
        choice.index = text[0] - '1';
        return choice;
    }
    std::vector<int> named;
    for (int i = 0; i < kPresetCount; ++i)
        if (!text.empty() && !strcasecmp(text.c_str(), kPresetFactoryRows[i].title))
            named.push_back(i);
    if (named.size() == 1) {
        choice.index = named[0];
        return choice;
    }
    if (named.empty()) {
        choice.error = "unknown preset '" + text + "' (a name or a number 1-" +
                       std::to_string(kPresetCount) + ")";
        return choice;
    }
    // Two presets share a name: only the number tells them apart.
    std::string numbers;
    for (size_t k = 0; k < named.size(); ++k) {
        // The last number is joined with "or", earlier ones with commas: indices 6 and 7 read "7
        // or 8".
        if (k > 0)
            numbers += k + 1 == named.size() ? " or " : ", ";
        numbers += std::to_string(presetNumber(named[k]));
    }
    choice.error = "preset name '" + text + "' is ambiguous: choose " + numbers;
    return choice;
}
