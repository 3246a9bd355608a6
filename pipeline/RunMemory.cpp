#include "RunMemory.h"

#include "PlanarImage.h"
#include "bm3d.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace {

// Per pixel, bytes held at the peak of a run (the sums below, rounded up).
// The 8-bit run of an RGB picture: decoded planes and RGBA (16), the float
// copy and the engine's picture-sized estimates and colour copies (about 48),
// the fine, coarse and combined results and the sharpened copy (16), the
// planes and the file being encoded (up to 16); rounded up (measured peak RSS
// at 4 MP with 15 workers: 630 MB, estimated 670 MB).
constexpr uint64_t kEightBitBytesPerPixel = 100;
// The full-precision run, per float plane it denoises: the decoded picture, its
// colour copy, the engine's input and basic estimate, the fine and the
// resampled coarse pass, the result copy and the 16-bit samples being encoded,
// not all at once: 10 planes' worth (measured peak RSS of 16-bit RGB: 1 MP
// 220 MB, 4 MP 411 MB with 4 workers, 64 bytes a pixel; with 15 workers 4 MP
// 671 MB, estimated 777 MB, and 12 MP 1022 MB, estimated 1754 MB).
constexpr uint64_t kPlanarBytesPerPlanePixel = 10 * sizeof(float);
// The two contrast maps of the blend, whatever the planes.
constexpr uint64_t kContrastBytesPerPixel = 2 * sizeof(float);
// An alpha plane is carried: the decoded one, the result's and the encoded one.
constexpr uint64_t kAlphaBytesPerPixel = 3 * sizeof(float);
// The Wiener pass keeps its estimate beside the basic one, per denoised plane
// (measured with 4 workers: 16-bit RGB 270 and 501 MB, 8-bit 275 and 462 MB at
// 1 and 4 MP; 16-bit with 15 workers: 4 MP 889 MB, estimated 1061 MB, and
// 12 MP 1399 MB, estimated 2220 MB).
constexpr uint64_t kWienerBytesPerPlanePixel = 2 * sizeof(float);
// The Wiener pass's workers hold the basic estimate's tiles beside the noisy
// ones (the measured offset grows by about 60 MB with 4 workers).
constexpr uint64_t kWienerWorkFactor = 2;
// Libraries, plans and the process itself.
constexpr uint64_t kBaseBytes = 96ull << 20;

uint64_t bytesPerPixel(const RunShape& s) {
    const uint64_t planes = uint64_t(std::clamp(s.colourPlanes, 1, 3));
    uint64_t b = s.fullPrecision ? planes * kPlanarBytesPerPlanePixel + kContrastBytesPerPixel
                                 : kEightBitBytesPerPixel;
    if (s.alpha)
        b += kAlphaBytesPerPixel;
    if (s.passes >= 2)
        b += planes * kWienerBytesPerPlanePixel;
    return b;
}

}  // namespace

RunShape runShapeOf(const PlanarImage& picture, int passes) {
    RunShape s;
    s.fullPrecision = !picture.fitsEightBitRgb();
    s.colourPlanes = picture.colourPlanes;
    s.alpha = picture.hasAlpha;
    s.passes = passes;
    return s;
}

uint64_t estimateFullRunBytes(uint64_t width, uint64_t height, const RunShape& shape) {
    if (width == 0 || height == 0)
        return kBaseBytes;
    const uint64_t pixels = width * height;
    const unsigned w = unsigned(std::min<uint64_t>(width, std::numeric_limits<unsigned>::max()));
    const unsigned h = unsigned(std::min<uint64_t>(height, std::numeric_limits<unsigned>::max()));
    const unsigned planes = unsigned(std::clamp(shape.colourPlanes, 1, 3));
    const uint64_t work = engine_work_bytes(w, h, shape.fullPrecision ? planes : 3);
    return kBaseBytes + pixels * bytesPerPixel(shape) +
           work * (shape.passes >= 2 ? kWienerWorkFactor : 1);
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

namespace {

std::string refusal(uint64_t w, uint64_t h, uint64_t need, uint64_t bound, const std::string& what,
                    const std::string& howToChange) {
    return "denoising " + std::to_string(w) + " x " + std::to_string(h) + " pixels" + what +
           " needs about " + std::to_string(megabytes(need)) + " MB, more than the " +
           std::to_string(megabytes(bound)) + " MB allowed (" + howToChange + ")";
}

}  // namespace

std::function<bool(uint64_t, uint64_t, std::string&)>
admitRunsWithin(uint64_t bound, const std::string& howToChange) {
    return [bound, howToChange](uint64_t w, uint64_t h, std::string& reason) {
        const uint64_t need = estimateFullRunBytes(w, h);
        if (need <= bound)
            return true;
        reason = refusal(w, h, need, bound, "", howToChange);
        return false;
    };
}

bool runFitsWithin(const PlanarImage& picture, int passes, uint64_t bound,
                   const std::string& howToChange, std::string& reason) {
    const RunShape shape = runShapeOf(picture, passes);
    const uint64_t w = uint64_t(std::max(picture.width, 0)),
                   h = uint64_t(std::max(picture.height, 0));
    const uint64_t need = estimateFullRunBytes(w, h, shape);
    if (need <= bound)
        return true;
    std::string what;
    if (shape.fullPrecision)
        what += " at full precision";
    if (passes >= 2)
        what += " with the second pass";
    reason = refusal(w, h, need, bound, what, howToChange);
    return false;
}
