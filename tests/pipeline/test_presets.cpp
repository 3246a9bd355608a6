// The preset table and the full-image record.
#include "DenoisePresetItem.h"
#include "FullImageRun.h"
#include "SharpeningStep.h"
#include "test_support.h"

#include <gtest/gtest.h>

// Checks the preset table, the lookup of presets by name or number, the settings record of a
// whole-picture run, and the 8-bit run that uses them. A preset item and the sharpening settings
// go into fillFullImageParameter, which yields the record; denoiseFullImage takes the same inputs,
// sends its results to a sink and can also return the combined picture. The run tests compare
// these two outlets, and rebuild the sharpened picture by hand from an unsharpened run.
TEST(Presets, FactoryTable) {
    const auto items = createFactoryPresets();
    ASSERT_EQ(items.size(), 8u);
    const char* titles[] = {"Lightest", "Light",     "Moderate", "Medium",
                            "Strong",   "Strongest", "Extreme",  "Extreme"};
    // luminance, its max, chrominance, its max, threshold
    const float values[8][5] = {{2, 10, 2, 10, 3},    {4, 20, 4, 20, 3},     {8, 35, 6, 30, 3},
                                {12, 50, 8, 40, 5},   {15, 80, 10, 60, 5},   {20, 100, 15, 60, 8},
                                {25, 150, 20, 80, 8}, {40, 200, 30, 100, 10}};
    // Row i of the tables must be preset i, because presetType doubles as the index that
    // factoryPresetItem and resetPresetItem take.
    for (int i = 0; i < 8; ++i) {
        const DenoisePresetItem& p = items[i];
        EXPECT_EQ(p.presetType, i);
        EXPECT_EQ(p.typeTitle, titles[i]);
        EXPECT_EQ(p.luminance, values[i][0]);
        EXPECT_EQ(p.maxLuminance, values[i][1]);
        EXPECT_EQ(p.chrominance, values[i][2]);
        EXPECT_EQ(p.maxChrominance, values[i][3]);
        EXPECT_EQ(p.threshold, values[i][4]);
        EXPECT_EQ(p.maxThreshold, 50.f);
        EXPECT_EQ(p.minLuminance + p.minChrominance + p.minThreshold, 0.f);
    }
}

TEST(Presets, ResetAndLookup) {
    DenoisePresetItem item = factoryPresetItem(3);
    // One strength and one limit are altered, so the reset has to restore the limits as well as
    // the values.
    item.luminance = 33;
    item.maxThreshold = 1;
    EXPECT_TRUE(resetPresetItem(item, 3));
    EXPECT_EQ(item.luminance, 12.f);
    EXPECT_EQ(item.maxThreshold, 50.f);
    // Valid indexes are 0 to 7; 8 is the first one past the table and is refused.
    EXPECT_FALSE(resetPresetItem(item, 8));

    // Numbers are the cards' 1..8; the old 0-based ones no longer name a preset.
    const std::pair<const char*, int> names[] = {
        {"Moderate", 2}, {"moderate", 2}, {"Lightest", 0}, {"1", 0}, {"3", 2},    {"8", 7},
        {"0", -1},       {"9", -1},       {"-1", -1},      {"", -1}, {"Mod", -1}, {"18", -1}};
    // Letter case is ignored, but the text must match in full: "Mod" is no short form of
    // "Moderate", and "18" is not read as "1". An error text is present exactly when no index was
    // found.
    for (auto [name, index] : names) {
        const PresetChoice choice = findPreset(name);
        EXPECT_EQ(choice.index, index) << name;
        EXPECT_EQ(choice.error.empty(), index >= 0) << name << ": " << choice.error;
    }
    // The two presets called "Extreme" are told apart only by number.
    for (const char* name : {"Extreme", "EXTREME"}) {
        // Two entries match, so the lookup gives no index and names the numbers 7 and 8, which
        // stand for indexes 6 and 7.
        const PresetChoice choice = findPreset(name);
        EXPECT_EQ(choice.index, -1);
        EXPECT_NE(choice.error.find("ambiguous"), std::string::npos) << choice.error;
        EXPECT_NE(choice.error.find("7 or 8"), std::string::npos) << choice.error;
    }
}

TEST(FullImageRecord, WholePictureAtScaleOne) {
    DenoiseParameter p;
    SharpenSettings sharpen;
    EXPECT_FALSE(sharpen.sharpenLuminanceOn);
    EXPECT_FLOAT_EQ(sharpen.unsharpRadius, 2.f);
    sharpen.unsharpMaskOn = true;
    RecordingSink sink;
    fillFullImageParameter(p, 64, 48, factoryPresetItem(2), sharpen, &sink);
    EXPECT_EQ(p.fullImage, 1);
    EXPECT_EQ(p.viewScale, 1.f);
    EXPECT_EQ(p.regionX, 0);
    EXPECT_EQ(p.regionY, 0);
    EXPECT_EQ(p.regionWidth, 64u);
    EXPECT_EQ(p.regionHeight, 48u);
    // Preset 2 has luminance 8, chrominance 6 and threshold 3; its one chrominance value serves
    // both chroma channels.
    EXPECT_EQ(p.lumaSigma, 8.f);
    EXPECT_EQ(p.chromaSigmaU, 6.f);
    EXPECT_EQ(p.chromaSigmaV, 6.f);
    EXPECT_EQ(p.combineThreshold, 3.f);
    EXPECT_EQ(p.channelCount, 3u);
    EXPECT_EQ(p.runWienerPass, 0);
    EXPECT_TRUE(p.unsharpMaskOn);
    // The sink travels as an untyped pointer, so it must be converted to ResultSink* first. The
    // address of the derived object could differ from that of its base, and a reader casting back
    // to ResultSink* would then be wrong.
    EXPECT_EQ(p.controller, static_cast<void*>(static_cast<ResultSink*>(&sink)));
}

TEST(FullImageRun, DeliversFullImageKindsAndTheSharpenedCombinedResult) {
    const RgbaImage picture = texturedImage(48, 40, 11);
    SharpenSettings sharpen;
    sharpen.sharpenLuminanceOn = true;
    sharpen.sharpness = 1.f;
    RecordingSink sink;
    RgbaImage combined;
    ASSERT_TRUE(denoiseFullImage(picture, factoryPresetItem(2), sharpen, &sink, &combined));
    ASSERT_EQ(sink.results.size(), 3u);
    // Indexes 0, 1, 2 must carry types 3, 4, 5, which makes the combined result the last one sent.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(sink.results[i]->resultType, 3 + i);
    EXPECT_EQ(combined.pixels, sink.results[2]->desData);
    EXPECT_EQ(combined.width, 48);
    EXPECT_EQ(sink.progress.back(), 100);

    // The combined result is the unsharpened one with the sharpening step applied.
    RecordingSink plainSink;
    RgbaImage plain;
    ASSERT_TRUE(
        denoiseFullImage(picture, factoryPresetItem(2), SharpenSettings{}, &plainSink, &plain));
    DenoiseParameter p;
    fillFullImageParameter(p, 48, 40, factoryPresetItem(2), sharpen, nullptr);
    // Sharpens plain.pixels in place. Equality afterwards shows that sharpening touches the
    // finished combined picture and does not feed back into the denoising.
    imageAugmentWithInfo(plain.pixels.data(), 48, 40, &p);
    EXPECT_EQ(combined.pixels, plain.pixels);
}

// A sink that keeps no result (the CLI's, a save's) is sent none and sees the
// same progress; the captured result is the one a keeping sink is sent.
TEST(FullImageRun, SinkThatKeepsNoResultGetsTheSameCombinedResult) {
    // Still records through its base, so the empty result list proves that nothing was sent rather
    // than that nothing was written down.
    struct ProgressOnly : RecordingSink {
        bool keepsResult(int32_t) const override { return false; }
    };
    const RgbaImage picture = texturedImage(48, 40, 12);
    SharpenSettings sharpen;
    sharpen.unsharpMaskOn = true;
    for (int passes : {1, 2}) {
        SCOPED_TRACE(passes);
        RecordingSink keeping;
        ProgressOnly dropping;
        RgbaImage kept, captured;
        ASSERT_TRUE(denoiseFullImage(picture, factoryPresetItem(4), sharpen, &keeping, &kept,
                                     nullptr, nullptr, 0.f, passes));
        ASSERT_TRUE(denoiseFullImage(picture, factoryPresetItem(4), sharpen, &dropping, &captured,
                                     nullptr, nullptr, 0.f, passes));
        EXPECT_TRUE(dropping.results.empty());
        ASSERT_EQ(keeping.results.size(), 3u);
        ASSERT_FALSE(dropping.progress.empty());
        EXPECT_EQ(dropping.progress.back(), 100);
        // Refusing results saves their delivery and must not alter the computation, with one pass
        // or with two.
        EXPECT_EQ(captured.pixels, kept.pixels);
        EXPECT_EQ(captured.pixels, keeping.results[2]->desData);
    }
}
