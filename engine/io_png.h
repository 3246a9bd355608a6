#pragma once
// PNG files as planar float images (the engine's standalone file utilities;
// the noise and the measures beside them are in noise_metrics.h).
// Outputs are left alone on failure.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

// Functions that can fail return false with a one-line message in `error` that
// names the file and the reason ("cannot open x.png: No such file or directory",
// "cannot read x.png: not a PNG file"); "-" is standard input or output.
// readPng refuses a header claiming more pixels than the file's bytes could
// decompress to before it allocates the picture.
[[nodiscard]] bool readPng(const std::string& path, std::vector<float>& planes, size_t& nx,
                           size_t& ny, size_t& nc, std::string& error);
[[nodiscard]] bool writePng(const std::string& path, const float* data, size_t nx, size_t ny,
                            size_t nc, std::string& error);
// A PNG as a grey (three equal planes) or colour image, alpha dropped; with a `log`
// the progress text of load_image goes there.
[[nodiscard]] bool loadPngImage(const std::string& path, std::vector<float>& img, unsigned& width,
                                unsigned& height, unsigned& chnls, std::string& error,
                                std::ostream* log = nullptr);
// Samples clamped to 0..255; an image shorter than its size is refused.
[[nodiscard]] bool savePngImage(const std::string& path, const std::vector<float>& img,
                                unsigned width, unsigned height, unsigned chnls,
                                std::string& error);

// The C-style tools on the functions above, each printing its own messages.
// "-" reads standard input. Returns a malloc'ed planar array (free with free())
// or nullptr.
float* read_png_f32(const char* fname, size_t* nx, size_t* ny, size_t* nc);
// "-" writes standard output. 0, or -1 on failure.
int write_png_f32(const char* fname, const float* data, size_t nx, size_t ny, size_t nc);

int load_image(const char* name, std::vector<float>& img, unsigned* width, unsigned* height,
               unsigned* chnls);
int save_image(const char* name, const std::vector<float>& img, unsigned width, unsigned height,
               unsigned chnls);
