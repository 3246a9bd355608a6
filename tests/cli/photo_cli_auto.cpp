// velmora-cli denoise --preset auto against the eight presets on small crops of
// photos the calibration was not made from: within 0.3 dB of the best preset
// at sigma 10, 25 and 40.
#include "cli_test_support.h"

#include "../fixtures/NoisyPhotos.h"

#include <gtest/gtest.h>

#include <cstdio>

using CliAutoPreset = CliTest;

// Noise of a known sigma is added to a clean crop, and the program denoises that file once with
// auto and once with each preset from 1 to 8. PSNR is taken against the clean pixels, which makes
// nine runs for each of the six photo and sigma pairs.
TEST_F(CliAutoPreset, WithinAThirdOfADecibelOfTheBestPresetOnUnseenPhotos) {
    const struct {
        const char* name;
        int x, y;
    } crops[] = {{"rocket.jpg", 200, 120}, {"motorcycle_left.png", 300, 180}};
    constexpr int kSide = 128;
    std::fprintf(stderr, "%-20s %5s %7s %7s %s\n", "photo", "sigma", "auto", "best", "preset");
    for (const auto& c : crops) {
        std::string error;
        const RgbaImage photo = noisy_photos::load(VELMORA_TEST_PHOTOS, c.name, error);
        ASSERT_FALSE(photo.empty()) << error;
        const RgbaImage clean = noisy_photos::crop(photo, c.x, c.y, kSide, kSide);
        for (double sigma : {10.0, 25.0, 40.0}) {
            SCOPED_TRACE(testing::Message() << c.name << " sigma " << sigma);
            // The seed follows from sigma, 525 for 25, so a repeated test sees the same noise.
            const RgbaImage noisy = noisy_photos::withNoise(clean, sigma, 500 + uint32_t(sigma));
            const fs::path in = dir / "noisy.png";
            ASSERT_TRUE(encodeImageFile(noisy, in.string(), ImageFileType::PNG, "", error))
                << error;
            // Runs share one out.png, so each result is decoded before the next run starts.
            auto psnrWith = [&](const std::string& preset) {
                const CliResult r =
                    run({"denoise", in.string(), "--preset", preset, "-q", "-o", "out.png"});
                EXPECT_EQ(r.status, 0) << r.err;
                RgbaImage out;
                std::string e;
                EXPECT_TRUE(decodeImageFile((dir / "out.png").string(), out, e)) << e;
                return noisy_photos::psnr(out, clean);
            };
            const double autoPsnr = psnrWith("auto");
            double best = 0;
            int bestPreset = 0;
            for (int p = 1; p <= 8; ++p) {
                const double v = psnrWith(std::to_string(p));
                // The strict comparison keeps the lower preset number on a tie.
                if (v > best) {
                    best = v;
                    bestPreset = p;
                }
            }
            std::fprintf(stderr, "%-20s %5.0f %7.2f %7.2f %d\n", c.name, sigma, autoPsnr, best,
                         bestPreset);
            // With a best preset at 30.00 dB, auto passes at 29.75 and fails at 29.65.
            EXPECT_GE(autoPsnr, best - 0.3);
        }
    }
}
