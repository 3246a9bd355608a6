#include "RunMemory.h"

#include "bm3d.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Per pixel of the picture: decoded RGBA and the decoder's own copy (8), the
// float planes and the engine's picture-sized estimates and their colour copies
// (about 48), the fine, coarse and combined results and the sharpened copy (16),
// the PNG being encoded (up to 4); rounded up.
constexpr uint64_t kBytesPerPixel = 90;
// Libraries, plans and the process itself.
constexpr uint64_t kBaseBytes = 96ull << 20;

}  // namespace

uint64_t estimateFullRunBytes(uint64_t width, uint64_t height) {
    if (width == 0 || height == 0)
        return kBaseBytes;
    const uint64_t pixels = width * height;
    const unsigned w = unsigned(std::min<uint64_t>(width, std::numeric_limits<unsigned>::max()));
    const unsigned h = unsigned(std::min<uint64_t>(height, std::numeric_limits<unsigned>::max()));
    return kBaseBytes + pixels * kBytesPerPixel + engine_work_bytes(w, h, 3);
}

uint64_t defaultRunMemoryBound() {
    const uint64_t physical = getMachineMemorySize();
    return physical ? physical / 2 : (4ull << 30);
}

bool parseMemorySize(const std::string& text, uint64_t& bytes) {
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(value) || value <= 0)
        return false;
    const std::string unit(end);
    double scale = 0;
    if (unit.empty() || unit == "M" || unit == "m" || unit == "MB")
        scale = double(1ull << 20);
    else if (unit == "G" || unit == "g" || unit == "GB")
        scale = double(1ull << 30);
    else if (unit == "K" || unit == "k" || unit == "KB")
        scale = double(1ull << 10);
    else
        return false;
    const double b = value * scale;
    if (b < 1.0 || b > 1.8e19)
        return false;
    bytes = uint64_t(b);
    return true;
}

uint64_t megabytes(uint64_t bytes) {
    return (bytes + (1ull << 20) - 1) >> 20;
}

std::function<bool(uint64_t, uint64_t, std::string&)>
admitRunsWithin(uint64_t bound, const std::string& howToChange) {
    return [bound, howToChange](uint64_t w, uint64_t h, std::string& reason) {
        const uint64_t need = estimateFullRunBytes(w, h);
        if (need <= bound)
            return true;
        reason = "denoising " + std::to_string(w) + " x " + std::to_string(h) +
                 " pixels needs about " + std::to_string(megabytes(need)) + " MB, more than the " +
                 std::to_string(megabytes(bound)) + " MB allowed (" + howToChange + ")";
        return false;
    };
}
