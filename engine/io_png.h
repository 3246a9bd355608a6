#pragma once
// PNG files as planar float images, and the engine's standalone file utilities.
// Messages go to standard output; outputs are left alone on failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// "-" reads standard input. Returns a malloc'ed planar array (free with free())
// or nullptr.
float* read_png_f32(const char* fname, size_t* nx, size_t* ny, size_t* nc);
// "-" writes standard output. 0, or -1 on failure.
int write_png_f32(const char* fname, const float* data, size_t nx, size_t ny, size_t nc);

int load_image(const char* name, std::vector<float>& img, unsigned* width, unsigned* height,
               unsigned* chnls);
int save_image(const char* name, const std::vector<float>& img, unsigned width, unsigned height,
               unsigned chnls);

// White Gaussian noise of std dev sigma; seeded from time and pid unless a seed is given.
void add_noise(const std::vector<float>& img, std::vector<float>& img_noisy, float sigma,
               std::optional<uint32_t> seed = std::nullopt);
int compute_psnr(const std::vector<float>& img_1, const std::vector<float>& img_2, float* psnr,
                 float* rmse);
int compute_diff(const std::vector<float>& img_1, const std::vector<float>& img_2,
                 std::vector<float>& img_diff, float sigma);
