// The noise estimate on pictures that need no photo: degenerate sizes, flat
// pictures and generated noise on a synthetic scene.
#include "NoiseEstimate.h"

#include "../fixtures/NoisyPhotos.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

RgbaImage flatPicture(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (size_t i = 0; i < img.pixels.size(); i += 4) {
        img.pixels[i] = r;
        img.pixels[i + 1] = g;
        img.pixels[i + 2] = b;
        img.pixels[i + 3] = 255;
    }
    return img;
}

void expectDefined(const NoiseLevels& n) {
    for (float v : {n.luminance, n.chromaU, n.chromaV, n.colour()}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.f);
    }
}

}  // namespace

TEST(NoiseEstimate, DegeneratePicturesGiveZeroNeverNaN) {
    const struct { int w, h; } sizes[] = {{1, 1}, {7, 5}, {5, 7}, {7, 7}, {8, 8}, {300, 1}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(testing::Message() << s.w << " x " << s.h);
        // Even pure noise is too little to measure at these sizes.
        const NoiseLevels n = estimateNoise(
            noisy_photos::withNoise(flatPicture(s.w, s.h, 128, 128, 128), 30, 7).pixels.data(), s.w,
            s.h);
        expectDefined(n);
        EXPECT_EQ(n.luminance, 0.f);
        EXPECT_EQ(n.colour(), 0.f);
    }
    expectDefined(estimateNoise(nullptr, 10, 10));
}

TEST(NoiseEstimate, FlatPicturesHaveNoNoise) {
    // Black, white (fully clipped) and a mid colour, big enough to be subsampled.
    const uint8_t colours[][3] = {{0, 0, 0}, {255, 255, 255}, {90, 140, 200}};
    for (const auto& c : colours) {
        const RgbaImage img = flatPicture(700, 500, c[0], c[1], c[2]);
        const NoiseLevels n = estimateNoise(img.pixels.data(), img.width, img.height);
        expectDefined(n);
        EXPECT_EQ(n.luminance, 0.f);
        EXPECT_EQ(n.colour(), 0.f);
        EXPECT_GT(n.patches, 1000u);
    }
}

TEST(NoiseEstimate, GreyNoiseShowsNoColour) {
    // The same noise on R, G and B is luminance noise only.
    RgbaImage img = noisy_photos::withNoise(flatPicture(200, 200, 120, 120, 120), 20, 3);
    for (size_t i = 0; i < img.pixels.size(); i += 4)
        img.pixels[i + 1] = img.pixels[i + 2] = img.pixels[i];
    const NoiseLevels n = estimateNoise(img.pixels.data(), img.width, img.height);
    EXPECT_NEAR(n.luminance, 20.f, 1.5f);
    EXPECT_LT(n.colour(), 0.5f);
}

TEST(NoiseEstimate, LevelsOfRgbSigmaFollowTheColourMatrix) {
    const NoiseLevels n = noiseLevelsOfRgbSigma(10.f);
    EXPECT_NEAR(n.luminance, 6.686f, 0.01f);
    EXPECT_NEAR(n.chromaU, 5.433f, 0.01f);
    EXPECT_NEAR(n.chromaV, 8.084f, 0.01f);
}

TEST(NoiseEstimate, ColourNoiseSurvivesJpegChromaSubsampling) {
    // The bundled sample as PNG and as JPEG (colour kept at half resolution):
    // the same noise must show in both, not vanish from the JPEG's colour.
    std::string error;
    const RgbaImage png = noisy_photos::load(VELMORA_SAMPLES, "sample.png", error);
    const RgbaImage jpg = noisy_photos::load(VELMORA_SAMPLES, "sample.jpg", error);
    ASSERT_FALSE(png.empty() || jpg.empty()) << error;
    const NoiseLevels p = estimateNoise(png.pixels.data(), png.width, png.height);
    const NoiseLevels j = estimateNoise(jpg.pixels.data(), jpg.width, jpg.height);
    EXPECT_NEAR(j.luminance, p.luminance, 0.1f * p.luminance);
    EXPECT_GT(j.colour(), 0.4f * p.colour());
}
