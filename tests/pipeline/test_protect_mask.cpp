// The protect mask: weights from a mask, the soft edge, and the blend as the
// last step of a run (after sharpening), in full-image runs and preview regions.
#include "FullImageRun.h"
#include "ProtectMask.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Builds small masks by hand, turns them into per-pixel weights and checks both the weights and
// the pixels that a run or a direct blend gives with them. Masks are RGBA buffers whose alpha
// reaches makeProtectWeights as a pointer to byte 3 with a stride of 4. Expected pixels come from
// the source picture, from a run without weights or from a mix of the two; updated weights are
// compared with freshly computed ones. The helpers index rows by W, so their buffers must be W
// pixels wide.
constexpr int W = 48, H = 40;

// Alpha `alpha` inside `rect`, transparent elsewhere.
std::vector<uint8_t> rectMask(const PixelRect& rect, uint8_t alpha) {
    // Zero-filled, so colour stays 0 and only alpha carries the mark. The rectangle isn't clipped
    // and must lie within W x H.
    std::vector<uint8_t> m(size_t(W) * H * 4, 0);
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            m[(size_t(y) * W + x) * 4 + 3] = alpha;
    return m;
}

RgbaImage denoised(const RgbaImage& picture, const ProtectWeights* weights, float amount,
                   bool sharpen = true) {
    SharpenSettings s;
    // Both sharpening steps are on by default, so protected pixels can equal the source only if
    // the blend follows them.
    s.sharpenLuminanceOn = s.unsharpMaskOn = sharpen;
    RgbaImage out;
    EXPECT_TRUE(denoiseFullImage(picture, factoryPresetItem(kDefaultPresetIndex), s, nullptr, &out,
                                 nullptr, weights, amount));
    return out;
}

const uint8_t* px(const RgbaImage& img, int x, int y) {
    return &img.pixels[(size_t(y) * W + x) * 4];
}

}  // namespace

TEST(ProtectWeights, MarksKeepTheirWeightAndGainASoftEdgeOutside) {
    const PixelRect rect{16, 12, 10, 8};
    const std::vector<uint8_t> mask = rectMask(rect, 166);
    auto w = makeProtectWeights(mask.data() + 3, W, H, 4);
    ASSERT_TRUE(w);
    auto at = [&](int x, int y) { return int(w->weight[size_t(y) * W + x]); };
    // The soft edge may only add weight outside: marked pixels keep exactly 166, even at the
    // rectangle's border.
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        for (int x = rect.x; x < rect.x + rect.width; ++x)
            ASSERT_EQ(at(x, y), 166) << x << "," << y;
    // Falling off to the left of the rectangle, gone a few pixels out.
    const int row = rect.y + rect.height / 2;
    EXPECT_GT(at(rect.x - 1, row), at(rect.x - 2, row));
    EXPECT_GT(at(rect.x - 2, row), 0);
    EXPECT_EQ(at(rect.x - kProtectFeather - 1, row), 0);
    EXPECT_EQ(at(0, 0), 0);
    // Nothing marked: no weights at all.
    const std::vector<uint8_t> none(size_t(W) * H * 4, 0);
    // With no marks the result tests false, so callers must check it before dereferencing.
    EXPECT_FALSE(makeProtectWeights(none.data() + 3, W, H, 4));
}

TEST(ProtectWeights, FromAMaskPictureAlphaOrGreyAndTheSizeMustMatch) {
    std::string error;
    RgbaImage withAlpha;
    withAlpha.width = W;
    withAlpha.height = H;
    withAlpha.pixels = rectMask({0, 0, 8, 8}, 200);
    withAlpha.pixels[0] = 255;  // colour does not count when there is alpha
    auto a = protectWeightsFromMask(withAlpha, W, H, error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->weight[0], 200);
    EXPECT_EQ(a->weight[size_t(4) * W + 4], 200);

    RgbaImage grey = withAlpha;  // opaque: the grey level is the weight
    for (size_t i = 0; i < grey.pixels.size(); i += 4) {
        // i / 4 is the pixel index and % W its column, so columns 0 to 7 are grey 90 over the full
        // height.
        const uint8_t g = (i / 4) % W < 8 ? 90 : 0;
        grey.pixels[i] = grey.pixels[i + 1] = grey.pixels[i + 2] = g;
        grey.pixels[i + 3] = 255;
    }
    auto g = protectWeightsFromMask(grey, W, H, error);
    ASSERT_TRUE(g) << error;
    // Row 20 lies below the 8 x 8 alpha square, so this 90 can only come from the grey level.
    EXPECT_EQ(g->weight[size_t(20) * W + 3], 90);

    // Emptied so that the sizes found below must come from this call.
    error.clear();
    EXPECT_FALSE(protectWeightsFromMask(withAlpha, W + 1, H, error));
    EXPECT_NE(error.find("48 x 40"), std::string::npos) << error;
    EXPECT_NE(error.find("49 x 40"), std::string::npos) << error;
}

TEST(ProtectMask, AmountZeroIsTheUnmaskedResultAndFullMarksAtFullAmountAreTheOriginal) {
    const RgbaImage picture = texturedImage(W, H, 7);
    const PixelRect rect{10, 8, 20, 16};
    const std::vector<uint8_t> mask = rectMask(rect, 255);
    auto weights = makeProtectWeights(mask.data() + 3, W, H, 4);
    const RgbaImage plain = denoised(picture, nullptr, 0.f);
    // Without a visible change by the run, the comparisons below would prove nothing.
    ASSERT_NE(plain.pixels, picture.pixels);

    EXPECT_EQ(denoised(picture, weights.get(), 0.f).pixels, plain.pixels);

    const RgbaImage full = denoised(picture, weights.get(), 1.f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside =
                x >= rect.x && x < rect.x + rect.width && y >= rect.y && y < rect.y + rect.height;
            // Starts one pixel beyond the first zero weight on each side; the feathered band
            // between inside and far isn't compared.
            const bool far =
                x < rect.x - kProtectFeather - 1 || x > rect.x + rect.width + kProtectFeather ||
                y < rect.y - kProtectFeather - 1 || y > rect.y + rect.height + kProtectFeather;
            for (int c = 0; c < 4; ++c) {
                if (inside) {
                    ASSERT_EQ(px(full, x, y)[c], px(picture, x, y)[c]) << x << "," << y;
                }
                if (far) {
                    ASSERT_EQ(px(full, x, y)[c], px(plain, x, y)[c]) << x << "," << y;
                }
            }
        }

    // In between, the result lies between the two, by alpha x amount.
    const std::vector<uint8_t> half = rectMask(rect, 128);
    auto halfWeights = makeProtectWeights(half.data() + 3, W, H, 4);
    const RgbaImage mixed = denoised(picture, halfWeights.get(), 0.5f);
    const int x = rect.x + 5, y = rect.y + 5;
    for (int c = 0; c < 3; ++c) {
        // 128 / 255 * 0.5 is about 0.251, so a plain value of 100 and a source value of 120 give
        // about 105.02. The tolerance of 0.51 leaves room for rounding to a whole byte.
        const float f = 128.f / 255.f * 0.5f;
        const float expected = px(plain, x, y)[c] + (px(picture, x, y)[c] - px(plain, x, y)[c]) * f;
        EXPECT_NEAR(px(mixed, x, y)[c], expected, 0.51f);
    }
}

TEST(ProtectMask, OnlyTheRegionOfAPreviewIsTouched) {
    const std::vector<uint8_t> picture = texturedPicture(W, H, 3);
    std::vector<uint8_t> result = texturedPicture(W, H, 4);
    const std::vector<uint8_t> before = result;
    // Full marks everywhere, so only the region can limit what the blend changes.
    std::vector<uint8_t> mask(size_t(W) * H * 4, 255);
    auto weights = makeProtectWeights(mask.data() + 3, W, H, 4);
    const PixelRect region{5, 6, 20, 10};
    // Blends in place, hence the copy in before; at full weight and amount the region becomes the
    // source picture.
    applyProtectMask(result.data(), picture.data(), W, region, *weights, 1.f);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const size_t i = (size_t(y) * W + x) * 4;
            const bool inside = x >= region.x && x < region.x + region.width && y >= region.y &&
                                y < region.y + region.height;
            ASSERT_EQ(result[i], inside ? picture[i] : before[i]) << x << "," << y;
        }
}

TEST(ProtectWeights, UpdatingAChangedAreaGivesTheFullComputation) {
    // Marks added, partly erased and moved to the picture's edges, one area at a time.
    std::vector<uint8_t> mask = rectMask({6, 6, 10, 8}, 166);
    auto weights = makeProtectWeights(mask.data() + 3, W, H, 4);
    std::mt19937 rng(5);
    const PixelRect areas[] = {
        {20, 10, 6, 6}, {0, 0, 5, 9}, {40, 30, 8, 10}, {8, 8, 4, 4}, {44, 0, 4, 4}};
    for (const PixelRect& a : areas) {
        for (int y = a.y; y < a.y + a.height; ++y)
            for (int x = a.x; x < a.x + a.width; ++x)
                mask[(size_t(y) * W + x) * 4 + 3] = uint8_t(rng() % 3 == 0 ? 0 : 166 + rng() % 80);
        // The mask must already hold the change. The old weights stay alive during the call, as
        // the assignment replaces them only afterwards.
        weights = updateProtectWeights(weights.get(), mask.data() + 3, W, H, 4, a);
        auto full = makeProtectWeights(mask.data() + 3, W, H, 4);
        ASSERT_TRUE(weights && full);
        // Compares the whole picture, so a soft edge left stale outside the changed area fails
        // too.
        ASSERT_EQ(weights->weight, full->weight) << a.x << "," << a.y;
    }
    // Erasing everything leaves no weights.
    for (size_t i = 3; i < mask.size(); i += 4)
        mask[i] = 0;
    EXPECT_FALSE(updateProtectWeights(weights.get(), mask.data() + 3, W, H, 4, {0, 0, W, H}));
}
