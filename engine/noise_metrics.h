#pragma once
// Synthetic noise and the measures of a result against its reference (PSNR,
// RMSE, a difference image), for judging the engine on its own. Images are
// planar floats on the 0-255 scale; messages go to standard output and outputs
// are left alone on failure.

#include <cstdint>
#include <optional>
#include <vector>

// White Gaussian noise of std dev sigma; seeded from time and pid unless a seed is given.
void add_noise(const std::vector<float>& img, std::vector<float>& img_noisy, float sigma,
               std::optional<uint32_t> seed = std::nullopt);
int compute_psnr(const std::vector<float>& img_1, const std::vector<float>& img_2, float* psnr,
                 float* rmse);
int compute_diff(const std::vector<float>& img_1, const std::vector<float>& img_2,
                 std::vector<float>& img_diff, float sigma);
