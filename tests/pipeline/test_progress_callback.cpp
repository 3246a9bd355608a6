// The progress callback's core, the sharpening step and the filter catalogue.
#include "AImageFilter.h"
#include "ProgressCallback.h"
#include "SharpeningStep.h"
#include "Sharpen.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Every report goes through p, which holds the receiver and the run settings, while the last
// accepted percentage sits in a process-wide counter outside the fixture.
struct CallbackFixture : testing::Test {
    RecordingSink sink;
    DenoiseParameter p;
    void SetUp() override {
        // The counter outlives each test, so a value left by an earlier one would make low
        // percentages here look like no progress.
        global_totalPercent.store(0);
        fillRecord(p, 16, 12, 0, 0, 16, 12);
        // Converting to the ResultSink base first stores the base pointer, whatever the layout of
        // RecordingSink.
        p.controller = static_cast<ResultSink*>(&sink);
    }
    // A null picture makes the call a pure progress report; the tests that pass pixels go down the
    // result path instead.
    void report(int percent) { imageDenoiseProgressCallback(percent, 16, 12, nullptr, &p); }
};

}  // namespace

// A value passes only if it exceeds the last accepted one and is at most 100. After 10, 20 and 40,
// the repeated 20, the 15 and the 101 are dropped. Reaching 100 rearms the counter, so 1 and 5
// count as a new run and 3 is dropped again.
TEST_F(CallbackFixture, OnlyRisingPercentagesPass) {
    for (int v : {10, 20, 20, 15, 40, 101, 100, 1, 5, 3})
        report(v);
    EXPECT_EQ(sink.progress, (std::vector<int>{10, 20, 40, 100, 1, 5}));
    EXPECT_EQ(global_totalPercent.load(), 5);
}

// Only 0 and 1 are used as run kinds elsewhere; with 2, even a rising percentage must not reach
// the sink.
TEST_F(CallbackFixture, UnknownRunKindDropsReports) {
    p.fullImage = 2;
    report(10);
    EXPECT_TRUE(sink.progress.empty());
}

// The expected type equals fullImage * 3 + stage, so run kind 1 at stage 2 gives 5. In the order
// strings, p entries are progress and r entries are results.
TEST_F(CallbackFixture, ResultKindsAndFinalProgress) {
    const auto px = texturedPicture(16, 12, 1);
    struct Case {
        int fullImage, stage, type;
        std::vector<std::string> order;
    } cases[] = {
        {0, 0, 0, {"r0"}}, {0, 1, 1, {"r1"}}, {0, 2, 2, {"p95", "p100", "r2"}},
        {1, 0, 3, {"r3"}}, {1, 1, 4, {"r4"}}, {1, 2, 5, {"p100", "r5"}},
    };
    for (const Case& c : cases) {
        sink.order.clear();
        sink.results.clear();
        // Starting from 50 makes the reset visible: stage 2 must bring the counter to 0, while
        // stages 0 and 1 must leave it at 50.
        global_totalPercent.store(50);
        p.fullImage = c.fullImage;
        p.resultStage = c.stage;
        imageDenoiseProgressCallback(1, 16, 12, px.data(), &p);
        EXPECT_EQ(sink.order, c.order) << "type " << c.type;
        // Stops the test before results[0] is read from an empty list.
        ASSERT_EQ(sink.results.size(), 1u);
        EXPECT_EQ(sink.results[0]->resultType, c.type);
        EXPECT_EQ(sink.results[0]->desData, px) << "no sharpening asked for";
        EXPECT_EQ(global_totalPercent.load(), c.stage == 2 ? 0 : 50);
    }
}

TEST_F(CallbackFixture, CancelledRunsDeliverNoResult) {
    const auto px = texturedPicture(16, 12, 1);
    p.cancelRequested.store(1);
    for (int stage : {0, 1, 2}) {
        p.resultStage = stage;
        imageDenoiseProgressCallback(1, 16, 12, px.data(), &p);
    }
    EXPECT_TRUE(sink.results.empty());
    p.controller = nullptr;  // no receiver at all: nothing to crash on
    // Cancellation is cleared so that the null receiver is what these last calls exercise, once
    // with a picture and once with progress alone.
    p.cancelRequested.store(0);
    imageDenoiseProgressCallback(1, 16, 12, px.data(), &p);
    report(7);
}

TEST_F(CallbackFixture, SharpeningOnlyInsideTheCombinedRegion) {
    const int w = 16, h = 12;
    const auto px = texturedPicture(w, h, 2);
    // The region starts at (3, 2) and is 9 by 7, so it covers x 3 to 11 and y 2 to 8, with both
    // ends exclusive at 12 and 9.
    fillRecord(p, w, h, 3, 2, 9, 7);
    p.sharpenLuminanceOn = p.unsharpMaskOn = true;
    p.sharpness = 2.f;
    p.unsharpRadius = 2.f;
    p.unsharpIntensity = 1.5f;
    // Stage 1 must return the input unchanged even with both sharpeners on; stage 2 must change
    // something, but only inside the region.
    for (int stage : {1, 2}) {
        sink.results.clear();
        p.resultStage = stage;
        imageDenoiseProgressCallback(1, w, h, px.data(), &p);
        ASSERT_EQ(sink.results.size(), 1u);
        const auto& out = sink.results[0]->desData;
        bool changedInside = false;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Four bytes per pixel, rows without padding: (3, 2) starts at (2 * 16 + 3) * 4 =
                // 140.
                const size_t i = (size_t(y) * w + x) * 4;
                const bool inside = x >= 3 && x < 12 && y >= 2 && y < 9;
                for (int c = 0; c < 4; ++c) {
                    if (!inside || stage != 2)
                        ASSERT_EQ(out[i + c], px[i + c]) << x << "," << y;
                    else if (out[i + c] != px[i + c])
                        changedInside = true;
                }
            }
        EXPECT_EQ(changedInside, stage == 2);
    }
}

// The rows cover both filters on at zero strength, both off with large settings, and luminance
// alone at zero. Equality is exact, so even a rounding difference of one would fail.
TEST(Sharpening, ZeroStrengthIsIdentityAndOffIsUntouched) {
    const int w = 20, h = 14;
    const auto px = texturedPicture(w, h, 3, 200);
    DenoiseParameter p;
    struct Case {
        bool lumOn, usmOn;
        float sharpness, radius, intensity;
    } cases[] = {
        {true, true, 0.f, 2.f, 0.f}, {false, false, 4.f, 50.f, 3.f}, {true, false, 0.f, 0.f, 0.f}};
    for (const Case& c : cases) {
        p.sharpenLuminanceOn = c.lumOn;
        p.unsharpMaskOn = c.usmOn;
        p.sharpness = c.sharpness;
        p.unsharpRadius = c.radius;
        p.unsharpIntensity = c.intensity;
        // The step edits its buffer in place, so each case needs a fresh copy.
        auto buf = px;
        imageAugmentWithInfo(buf.data(), w, h, &p);
        EXPECT_EQ(buf, px) << c.lumOn << c.usmOn;
    }
    // A cancelled run is left alone whatever is asked for.
    p.sharpenLuminanceOn = p.unsharpMaskOn = true;
    p.sharpness = 4.f;
    p.unsharpIntensity = 3.f;
    p.cancelRequested.store(1);
    auto buf = px;
    imageAugmentWithInfo(buf.data(), w, h, &p);
    EXPECT_EQ(buf, px);
}

// Pins the order: luminance sharpening runs first and the unsharp mask reads its result. Swapping
// them, or feeding the mask the original pixels, would break the match.
TEST(Sharpening, UnsharpMaskWorksOnTheLuminanceOutput) {
    const int w = 20, h = 14;
    const auto px = texturedPicture(w, h, 4);
    DenoiseParameter p;
    p.sharpenLuminanceOn = p.unsharpMaskOn = true;
    p.sharpness = 1.5f;
    p.unsharpRadius = 3.f;
    p.unsharpIntensity = 1.f;
    auto got = px;
    imageAugmentWithInfo(got.data(), w, h, &p);
    auto want = px;
    const PixelRect all{0, 0, w, h};
    sharpenLuminance(want.data(), w, h, all, 1.5f);
    unsharpMask(want.data(), w, h, all, 3.f, 1.f);
    EXPECT_EQ(got, want);
    // Without this, the comparison would also hold if both routes did nothing.
    EXPECT_NE(got, px);
}

// Columns after the two indices are default, maximum and minimum. An index outside the catalogue,
// such as parameter 1 of filter 0 or parameter -1, yields 0 for all three.
TEST(FilterCatalogue, RangesAndDefaults) {
    struct Case {
        int filter, param;
        float def, max, min;
    } cases[] = {{0, 0, 0.3f, 4.f, 0.f}, {1, 0, 2.f, 50.f, 0.f}, {1, 1, 0.3f, 3.f, 0.f},
                 {0, 1, 0.f, 0.f, 0.f},  {1, 2, 0.f, 0.f, 0.f},  {1, -1, 0.f, 0.f, 0.f}};
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(GetFilterParamDefault(c.filter, c.param), c.def)
            << c.filter << "/" << c.param;
        EXPECT_FLOAT_EQ(GetFilterParamMax(c.filter, c.param), c.max) << c.filter << "/" << c.param;
        EXPECT_FLOAT_EQ(GetFilterParamMin(c.filter, c.param), c.min) << c.filter << "/" << c.param;
    }
    const auto& items = GetImageFilterInfoInstance().items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].name, "Sharpen");
    EXPECT_EQ(items[1].name, "Unsharp Mask");
    EXPECT_EQ(items[0].vectorParam[0].key, "inputSharpness");
    EXPECT_EQ(items[1].vectorParam[1].name, "Intensity");
}

// Filter index 2 is past the two catalogue entries, so creation returns null, and the null handle
// calls must be harmless.
TEST(FilterCatalogue, HandlesIgnoreBadParameters) {
    auto img = std::make_shared<RgbaImage>();
    img->width = 12;
    img->height = 10;
    img->pixels = texturedPicture(12, 10, 5);
    EXPECT_EQ(CreateFilterForImage(img, 2), nullptr);
    EXPECT_EQ(GetOutImage(nullptr), nullptr);
    ModifyImageFilterParm(nullptr, 0, 1.f);

    // Two handles on the same image and filter: plain keeps its defaults as the reference for
    // poked.
    AImageFilterRef plain = CreateFilterForImage(img, kFilterUnsharpMask);
    AImageFilterRef poked = CreateFilterForImage(img, kFilterUnsharpMask);
    ModifyImageFilterParm(poked, 2, 3.f);
    ModifyImageFilterParm(poked, -1, 3.f);
    EXPECT_EQ(GetOutImage(poked)->pixels, GetOutImage(plain)->pixels);
    // Parameter 1 is the intensity, raised here from its default 0.3 to its maximum 3. Output was
    // already fetched once, so a result cached across the change would fail the next check.
    ModifyImageFilterParm(poked, 1, 3.f);  // takes effect on the next output
    EXPECT_NE(GetOutImage(poked)->pixels, GetOutImage(plain)->pixels);
    // Regenerating the picture with the same arguments gives the reference, which relies on
    // texturedPicture being deterministic.
    EXPECT_EQ(img->pixels, texturedPicture(12, 10, 5)) << "input untouched";
    DestroyImageFilter(plain);
    DestroyImageFilter(poked);
}
