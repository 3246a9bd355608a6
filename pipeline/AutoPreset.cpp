/*
 * Turns measured noise into a preset item. A picture is brought to 8-bit RGBA if needed, its noise
 * is estimated, and the luminance and colour levels are looked up separately in calibration
 * tables. The resulting strengths are then clamped to the item's slider ranges.
 */
#include "AutoPreset.h"

#include "AutoPresetTable.h"
#include "NumberText.h"
#include "PlanarImage.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

// The header's extern declaration gives this constant external linkage; a const pointer at
// namespace scope would otherwise be local to its source file.
const char* const kAutoPresetTitle = "Auto";

namespace {

struct Interpolated {
    float strength, threshold;
};

// Piecewise linear in the noise level between rows; below the first row the
// strength falls in proportion to the noise (a clean picture gets none) and the
// threshold stays; beyond the last both keep the last row's ratio to the noise.
template <size_t N>
Interpolated lookUp(const AutoCalibrationRow (&rows)[N], float noise) {
    const AutoCalibrationRow& first = rows[0];
    const AutoCalibrationRow& last = rows[N - 1];
    // Written as a negation so that NaN also ends here instead of reaching the interpolation.
    if (!(noise > 0.f))
        return {0.f, first.threshold};
    if (noise <= first.noise)
        return {first.strength * noise / first.noise, first.threshold};
    if (noise >= last.noise)
        return {last.strength * noise / last.noise, last.threshold};
    // The two returns above leave noise strictly between the first and last rows, so the search
    // starts at row 1 and stops before the end of the array. This relies on rows sorted by rising
    // noise.
    size_t i = 1;
    while (rows[i].noise < noise)
        ++i;
    const AutoCalibrationRow& a = rows[i - 1];
    const AutoCalibrationRow& b = rows[i];
    // With neighbouring rows at noise 10 and 20 and strengths 8 and 12, noise 15 gives t = 0.5 and
    // strength 10.
    const float t = (noise - a.noise) / (b.noise - a.noise);
    return {a.strength + t * (b.strength - a.strength),
            a.threshold + t * (b.threshold - a.threshold)};
}

}  // namespace

bool isAutoPresetName(const std::string& name) {
    return !strcasecmp(name.c_str(), "auto");
}

DenoisePresetItem autoPresetItem(const NoiseLevels& noise) {
    DenoisePresetItem item;
    item.presetType = kAutoPresetType;
    item.typeTitle = kAutoPresetTitle;
    // Ranges of the strongest preset, so that every calibrated value fits.
    for (const PresetFactoryRow& row : kPresetFactoryRows) {
        // Each maximum only grows from the item's initial value, and all three must be final
        // before the clamps below use them.
        item.maxLuminance = std::max(item.maxLuminance, row.values[1]);
        item.maxChrominance = std::max(item.maxChrominance, row.values[4]);
        item.maxThreshold = std::max(item.maxThreshold, row.values[7]);
    }
    // Luminance noise sets both the luminance strength and the threshold; colour noise sets only
    // the chrominance.
    const Interpolated luma = lookUp(kAutoLuminanceRows, noise.luminance);
    const Interpolated colour = lookUp(kAutoColourRows, noise.colour());
    item.luminance = std::clamp(luma.strength, item.minLuminance, item.maxLuminance);
    item.chrominance = std::clamp(colour.strength, item.minChrominance, item.maxChrominance);
    item.threshold = std::clamp(luma.threshold, item.minThreshold, item.maxThreshold);
    return item;
}

DenoisePresetItem autoPresetItemFor(const uint8_t* rgba, int width, int height,
                                    NoiseLevels* noise) {
    const NoiseLevels n = estimateNoise(rgba, width, height);
    // The estimate is handed back for callers that want to show or reuse it; null skips this.
    if (noise)
        *noise = n;
    return autoPresetItem(n);
}

DenoisePresetItem autoPresetItemFor(const SourcePicture& picture, NoiseLevels* noise) {
    // Pictures already in 8-bit form are measured directly, which avoids building a converted
    // copy.
    if (picture.eightBit())
        return autoPresetItemFor(picture.rgba.pixels.data(), picture.rgba.width,
                                 picture.rgba.height, noise);
    const RgbaImage rgba = planarToRgba(picture.planes);
    return autoPresetItemFor(rgba.pixels.data(), rgba.width, rgba.height, noise);
}

std::string strengthsText(const DenoisePresetItem& item) {
    return "luminance " + fixedText(double(item.luminance), 1) + ", chrominance " +
           fixedText(double(item.chrominance), 1) + ", threshold " +
           fixedText(double(item.threshold), 1);
}
