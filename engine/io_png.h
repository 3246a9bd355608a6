#pragma once
// PNG files as planar float images (the engine's standalone file utilities;
// the noise and the measures beside them are in noise_metrics.h).
// Messages go to standard output; outputs are left alone on failure.

#include <cstddef>
#include <cstdint>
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
