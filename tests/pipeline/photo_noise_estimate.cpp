// Accuracy of the noise estimate on whole photos with generated noise: within 10 %
// of the true level of each plane for sigma 5 to 50, under 2 on the clean photos.
#include "NoiseEstimate.h"

#include "../fixtures/NoisyPhotos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

struct Photo {
    const char* dir;
    const char* name;
};

// Every entry runs through both tests, so a new photo has to meet the 10 % bound at all six levels
// and the clean bound too.
const Photo kPhotos[] = {
    {VELMORA_SAMPLES, "sample-clean.png"},        {VELMORA_TEST_PHOTOS, "chelsea.png"},
    {VELMORA_TEST_PHOTOS, "coffee.png"},          {VELMORA_TEST_PHOTOS, "rocket.jpg"},
    {VELMORA_TEST_PHOTOS, "motorcycle_left.png"},
};

// A load failure is recorded here and an empty image returned, because ASSERT macros cannot be
// used in a function with a return value. Callers must therefore assert that the image is not
// empty before using it.
RgbaImage photoCrop(const Photo& p) {
    std::string error;
    const RgbaImage img = noisy_photos::load(p.dir, p.name, error);
    EXPECT_FALSE(img.empty()) << error;
    return img;
}

}  // namespace

TEST(NoiseEstimatePhotos, WithinTenPercentOfTheTrueLevel) {
    const float sigmas[] = {5, 10, 15, 25, 35, 50};
    std::fprintf(stderr, "%-20s %5s %18s %18s %18s\n", "photo", "sigma", "Y est (err %)",
                 "U est (err %)", "V est (err %)");
    for (const Photo& p : kPhotos) {
        const RgbaImage clean = photoCrop(p);
        ASSERT_FALSE(clean.empty());
        for (float sigma : sigmas) {
            SCOPED_TRACE(testing::Message() << p.name << " sigma " << sigma);
            // The seed depends only on sigma, 1005 to 1050, so each run sees the same noise and
            // the printed figures can be compared between runs.
            const RgbaImage noisy = noisy_photos::withNoise(clean, sigma, 1000 + uint32_t(sigma));
            const NoiseLevels est = estimateNoise(noisy.pixels.data(), noisy.width, noisy.height);
            // Sigma is given per RGB channel, while the estimate is per plane, so the truth has to
            // be converted before comparing.
            const NoiseLevels truth = noiseLevelsOfRgbSigma(sigma);
            const float e[3] = {est.luminance, est.chromaU, est.chromaV};
            const float t[3] = {truth.luminance, truth.chromaU, truth.chromaV};
            std::fprintf(stderr, "%-20s %5.0f", p.name, double(sigma));
            for (int k = 0; k < 3; ++k) {
                std::fprintf(stderr, "   %6.2f (%+5.1f)", double(e[k]),
                             100.0 * (e[k] - t[k]) / t[k]);
                // EXPECT rather than ASSERT lets the table row and the remaining levels finish
                // after a miss.
                EXPECT_NEAR(e[k], t[k], 0.1f * t[k]) << "plane " << k;
            }
            std::fprintf(stderr, "\n");
        }
    }
}

TEST(NoiseEstimatePhotos, CleanPhotosMeasureUnderTwo) {
    for (const Photo& p : kPhotos) {
        SCOPED_TRACE(p.name);
        const RgbaImage clean = photoCrop(p);
        ASSERT_FALSE(clean.empty());
        const NoiseLevels est = estimateNoise(clean.pixels.data(), clean.width, clean.height);
        std::fprintf(stderr, "%-20s clean: Y %.2f U %.2f V %.2f\n", p.name, double(est.luminance),
                     double(est.chromaU), double(est.chromaV));
        // An absolute bound, as no noise was added and there is no true level to take a percentage
        // of.
        EXPECT_LT(est.luminance, 2.f);
        EXPECT_LT(est.chromaU, 2.f);
        EXPECT_LT(est.chromaV, 2.f);
    }
}
