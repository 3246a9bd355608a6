/*
 * Simulates Gaussian noise on an image and scores one image against another, by RMSE and PSNR or
 * as a viewable difference picture. The functions share no state and treat the image as a flat run
 * of samples, so its dimensions and channel layout play no part. Both comparisons check the sizes
 * first and return 1 on a mismatch, 0 otherwise.
 */
#include "noise_metrics.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <iostream>
#include <numbers>
#include <random>

void add_noise(const std::vector<float>& img, std::vector<float>& img_noisy, float sigma,
               std::optional<uint32_t> seed) {
    if (img_noisy.size() != img.size())
        img_noisy.resize(img.size());

    std::mt19937 gen(seed ? *seed : uint32_t(uint64_t(std::time(nullptr)) + uint64_t(::getpid())));
    // Uniform double in [0, 1) with 53-bit resolution from two 32-bit draws.
    auto res53 = [&gen] {
        // Keeps the top 27 and 26 bits; a is shifted up by 2^26 and the sum divided by 2^53, so
        // the largest result is 1 - 2^-53.
        const uint32_t a = gen() >> 5, b = gen() >> 6;
        return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
    };

    const double two_pi = 2.0 * std::numbers::pi;
    for (size_t k = 0; k < img.size(); k++) {
        // Box-Muller, cosine branch only: each sample normally takes four 32-bit draws, so a fixed
        // seed repeats the noise only while this draw order stays.
        double a = res53();
        while (a == 0.0)
            a = res53();  // log(0) would make an infinite sample
        const double b = res53();
        // The sum is not clamped, so noisy samples may leave 0-255.
        img_noisy[k] =
            img[k] + float(std::cos(two_pi * b) * (std::sqrt(-2.0 * std::log(a)) * sigma));
    }
}

int compute_psnr(const std::vector<float>& img_1, const std::vector<float>& img_2, float* psnr,
                 float* rmse) {
    if (img_1.size() != img_2.size()) {
        std::cout << "Can't compute PSNR & RMSE: images have different sizes: " << std::endl
                  << "img_1 : " << img_1.size() << std::endl
                  << "img_2 : " << img_2.size() << std::endl;
        return 1;
    }
    // Summed in double: a float sum stops growing long before 12 MP of squares.
    double sum = 0.0;
    for (size_t k = 0; k < img_1.size(); k++) {
        const double d = double(img_1[k]) - img_2[k];
        sum += d * d;
    }
    // Empty images give RMSE 0 and therefore infinite PSNR; a constant difference of 25.5 gives
    // RMSE 25.5 and 20 dB.
    const float r = img_1.empty() ? 0.f : float(std::sqrt(sum / double(img_1.size())));
    *rmse = r;
    *psnr = r == 0.f ? INFINITY : float(20.0 * std::log10(255.0 / r));
    return 0;
}

int compute_diff(const std::vector<float>& img_1, const std::vector<float>& img_2,
                 std::vector<float>& img_diff, float sigma) {
    if (img_1.size() != img_2.size()) {
        std::cout << "Can't compute difference, img_1 and img_2 don't have the same size"
                  << std::endl
                  << "img_1 : " << img_1.size() << std::endl
                  << "img_2 : " << img_2.size() << std::endl;
        return 1;
    }
    if (img_diff.size() != img_1.size())
        img_diff.resize(img_1.size());
    for (size_t k = 0; k < img_1.size(); k++) {
        const float d = img_1[k] - img_2[k];
        float v;
        if (sigma > 0.f) {
            // Maps -4 sigma .. 4 sigma onto 0 .. 255: with sigma 10, a difference of 0 gives 127.5
            // and 20 gives 191.25.
            v = ((d + 4.f * sigma) * 255.f) / (8.f * sigma);
        } else {
            // No scale to spread over: only the sign of the difference shows.
            v = d > 0.f ? 255.f : (d < 0.f ? 0.f : 127.5f);
        }
        // Differences beyond 4 sigma saturate to black or white.
        img_diff[k] = std::min(255.f, std::max(0.f, v));
    }
    return 0;
}
