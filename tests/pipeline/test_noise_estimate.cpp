// The noise estimate on pictures that need no photo: degenerate sizes, flat
// pictures and generated noise on a synthetic scene.
#include "NoiseEstimate.h"

#include "../fixtures/NoisyPhotos.h"
#include "AutoPreset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>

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

namespace {

// LC_NUMERIC set to a locale that writes a decimal comma while it lives (the
// application sets the user's locale); made with localedef when the machine
// has none. `active` is false when neither works.
class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        m_before = std::setlocale(LC_NUMERIC, nullptr);
        active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
        if (!active) {
            m_dir = std::filesystem::temp_directory_path() /
                    ("velmora-locale-" + std::to_string(::getpid()));
            std::filesystem::create_directories(m_dir);
            const std::string make =
                "localedef -i de_DE -f UTF-8 '" + m_dir.string() + "/de_DE.UTF-8' >/dev/null 2>&1";
            if (std::system(make.c_str()) == 0) {
                setenv("LOCPATH", m_dir.c_str(), 1);
                active = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
            }
        }
    }
    ~DecimalCommaLocale() {
        std::setlocale(LC_NUMERIC, m_before.c_str());
        unsetenv("LOCPATH");
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    bool active = false;

private:
    std::string m_before;
    std::filesystem::path m_dir;
};

}  // namespace

TEST(NoiseEstimate, TextsWriteADecimalDotInEveryLocale) {
    const DecimalCommaLocale comma;
    if (!comma.active)
        GTEST_SKIP() << "no de_DE locale and localedef cannot make one";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 16.5);
    ASSERT_STREQ(probe, "16,5") << "the locale must write a decimal comma";

    NoiseLevels noise;
    noise.luminance = 16.5f;
    noise.chromaU = noise.chromaV = 17.f;
    EXPECT_EQ(noiseLevelsText(noise), "luminance 16.5, colour 17.0");
    DenoisePresetItem item;
    item.luminance = 9.25f;
    item.chrominance = 6.4f;
    item.threshold = 12.f;
    EXPECT_EQ(strengthsText(item), "luminance 9.2, chrominance 6.4, threshold 12.0");
}
