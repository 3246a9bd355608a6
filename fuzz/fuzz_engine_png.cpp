// libFuzzer target: the engine's own PNG reader on any bytes.
#include "io_png.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string file = "/tmp/velmora-fuzz-png-" + std::to_string(::getpid()) + ".png";
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    size_t nx = 0, ny = 0, nc = 0;
    float* pixels = read_png_f32(file.c_str(), &nx, &ny, &nc);
    if (pixels) {
        // Touch every sample: a short buffer shows up under ASan.
        volatile float sum = 0.f;
        for (size_t i = 0; i < nx * ny * nc; ++i)
            sum = sum + pixels[i];
        std::free(pixels);
    }
    std::remove(file.c_str());
    return 0;
}
