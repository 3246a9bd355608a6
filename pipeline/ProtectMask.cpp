#include "ProtectMask.h"

#include "PixelLoops.h"

#include <algorithm>

namespace {

// One box pass of radius r along rows (horizontal) or columns, edges clamped,
// integer rounding so every machine gets the same bytes.
void boxPass(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, int32_t w, int32_t h,
             int r, bool horizontal) {
    const int32_t lines = horizontal ? h : w;
    const int32_t length = horizontal ? w : h;
    const int64_t step = horizontal ? 1 : w;
    const int32_t n = 2 * r + 1;
#pragma omp parallel for schedule(static) if (pipeline_detail::useParallelLoops())
    for (int32_t line = 0; line < lines; ++line) {
        const int64_t base = horizontal ? int64_t(line) * w : line;
        auto at = [&](int32_t i) { return in[size_t(base + int64_t(std::clamp(i, 0, length - 1)) * step)]; };
        int32_t sum = 0;
        for (int32_t i = -r; i <= r; ++i) sum += at(i);
        for (int32_t i = 0; i < length; ++i) {
            out[size_t(base + int64_t(i) * step)] = uint8_t((sum + n / 2) / n);
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

}  // namespace

bool ProtectWeights::any() const {
    return std::any_of(weight.begin(), weight.end(), [](uint8_t v) { return v != 0; });
}

std::shared_ptr<const ProtectWeights> makeProtectWeights(const uint8_t* values, int32_t width,
                                                         int32_t height, int stride) {
    if (!values || width <= 0 || height <= 0 || stride <= 0) return nullptr;
    auto out = std::make_shared<ProtectWeights>();
    out->width = width;
    out->height = height;
    const size_t count = size_t(width) * size_t(height);
    std::vector<uint8_t> marks(count);
    bool any = false;
    for (size_t i = 0; i < count; ++i) {
        marks[i] = values[i * size_t(stride)];
        any |= marks[i] != 0;
    }
    if (!any) return nullptr;
    // Two box passes of radius feather / 2 in each direction give a tent-shaped
    // falloff about kProtectFeather pixels wide; taking the maximum with the marks
    // keeps every marked pixel at its own weight, so the edge grows outwards only.
    std::vector<uint8_t> a = marks, b(count);
    const int r = kProtectFeather / 2;
    for (int pass = 0; pass < 2; ++pass) {
        boxPass(a, b, width, height, r, true);
        boxPass(b, a, width, height, r, false);
    }
    for (size_t i = 0; i < count; ++i) a[i] = std::max(a[i], marks[i]);
    out->weight = std::move(a);
    return out;
}

std::shared_ptr<const ProtectWeights> protectWeightsFromMask(const RgbaImage& mask, int32_t width,
                                                             int32_t height, std::string& error) {
    if (mask.width != width || mask.height != height) {
        error = "the mask is " + std::to_string(mask.width) + " x " + std::to_string(mask.height) +
                " pixels, the photo " + std::to_string(width) + " x " + std::to_string(height);
        return nullptr;
    }
    const size_t count = size_t(width) * size_t(height);
    if (mask.pixels.size() < count * 4) {
        error = "the mask has no pixels";
        return nullptr;
    }
    bool hasAlpha = false;
    for (size_t i = 0; i < count && !hasAlpha; ++i) hasAlpha = mask.pixels[i * 4 + 3] != 255;
    if (hasAlpha) return makeProtectWeights(mask.pixels.data() + 3, width, height, 4);
    std::vector<uint8_t> grey(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &mask.pixels[i * 4];
        grey[i] = uint8_t((int(p[0]) + p[1] + p[2] + 1) / 3);
    }
    return makeProtectWeights(grey.data(), width, height, 1);
}

void applyProtectMask(uint8_t* result, const uint8_t* original, int32_t width,
                      const PixelRect& region, const ProtectWeights& weights, float amount) {
    if (!(amount > 0.f) || !result || !original || weights.width != width) return;
    const float a = std::min(amount, 1.f);
    const int32_t y1 = std::min(region.y + region.height, weights.height);
    const int32_t x1 = std::min(region.x + region.width, width);
#pragma omp parallel for schedule(static) if (pipeline_detail::useParallelLoops())
    for (int32_t y = std::max(region.y, 0); y < y1; ++y) {
        for (int32_t x = std::max(region.x, 0); x < x1; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const uint8_t wgt = weights.weight[i];
            if (wgt == 0) continue;
            const float f = float(wgt) / 255.f * a;
            uint8_t* r = result + i * 4;
            const uint8_t* o = original + i * 4;
            for (int c = 0; c < 4; ++c) {
                // f == 1 gives o exactly: r + (o - r) is exact in float for bytes.
                const float v = float(r[c]) + (float(o[c]) - float(r[c])) * f;
                r[c] = uint8_t(v + 0.5f);
            }
        }
    }
}
