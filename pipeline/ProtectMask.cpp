#include "ProtectMask.h"

#include "RegionPixels.h"

#include <algorithm>

namespace {

// Below this many pixels a window is softened on one thread: a stroke's area is
// small, and waking the team costs more than the work.
constexpr int64_t kParallelPixels = 1 << 18;

bool parallelFor(int32_t w, int32_t h) {
    return int64_t(w) * h >= kParallelPixels && pipeline_detail::useParallelLoops();
}

// Box passes of radius r over a window of w x h bytes (rows `w` apart), edges
// clamped to the window, integer rounding so every machine gets the same bytes.
// Rows: a running sum along each row. Columns: running column sums down the
// rows, so every step reads and writes whole rows (12 MP, 4 threads: 650 ms
// striding down each column, 170-350 ms this way).
void rowPass(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int r) {
    const int32_t n = 2 * r + 1;
#pragma omp parallel for schedule(static) if (parallelFor(w, h))
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = in + size_t(y) * w;
        uint8_t* dst = out + size_t(y) * w;
        auto at = [&](int32_t i) { return int32_t(src[std::clamp(i, 0, w - 1)]); };
        int32_t sum = 0;
        for (int32_t i = -r; i <= r; ++i)
            sum += at(i);
        for (int32_t i = 0; i < w; ++i) {
            dst[i] = uint8_t((sum + n / 2) / n);
            sum += at(i + r + 1) - at(i - r);
        }
    }
}

void columnPass(const uint8_t* in, uint8_t* out, int32_t w, int32_t h, int r) {
    const int32_t n = 2 * r + 1;
    const int32_t bands = std::max(1, std::min(w / 64, 64));
#pragma omp parallel for schedule(static) if (parallelFor(w, h))
    for (int32_t band = 0; band < bands; ++band) {
        const int32_t x0 = int32_t(int64_t(w) * band / bands),
                      x1 = int32_t(int64_t(w) * (band + 1) / bands);
        std::vector<int32_t> sum(size_t(x1 - x0), 0);
        auto row = [&](int32_t y) { return in + size_t(std::clamp(y, 0, h - 1)) * w; };
        for (int32_t y = -r; y <= r; ++y) {
            const uint8_t* src = row(y);
            for (int32_t x = x0; x < x1; ++x)
                sum[size_t(x - x0)] += src[x];
        }
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* dst = out + size_t(y) * w;
            const uint8_t* add = row(y + r + 1);
            const uint8_t* sub = row(y - r);
            for (int32_t x = x0; x < x1; ++x) {
                int32_t& s = sum[size_t(x - x0)];
                dst[x] = uint8_t((s + n / 2) / n);
                s += int32_t(add[x]) - int32_t(sub[x]);
            }
        }
    }
}

// Softened weights of the marks inside `window` of a picture `width` wide,
// written into `out` (picture size) over `inner`, which lies inside the window
// at least kProtectFeather pixels from its edges (or at the picture's edges).
// Two box passes of radius feather / 2 in each direction give a tent-shaped
// falloff about kProtectFeather pixels wide; the maximum with the marks keeps
// every marked pixel at its own weight, so the edge grows outwards only.
void softenWindow(const uint8_t* values, int stride, int32_t width, const PixelRect& window,
                  const PixelRect& inner, uint8_t* out) {
    const int32_t w = window.width, h = window.height;
    std::vector<uint8_t> marks(size_t(w) * h), a, b(marks.size());
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = values + (size_t(window.y + y) * width + window.x) * size_t(stride);
        uint8_t* dst = &marks[size_t(y) * w];
        for (int32_t x = 0; x < w; ++x)
            dst[x] = src[size_t(x) * stride];
    }
    a = marks;
    const int r = kProtectFeather / 2;
    for (int pass = 0; pass < 2; ++pass) {
        rowPass(a.data(), b.data(), w, h, r);
        columnPass(b.data(), a.data(), w, h, r);
    }
    for (int32_t y = inner.y; y < inner.y + inner.height; ++y) {
        const size_t wy = size_t(y - window.y) * w;
        uint8_t* dst = out + size_t(y) * width;
        for (int32_t x = inner.x; x < inner.x + inner.width; ++x) {
            const size_t i = wy + size_t(x - window.x);
            dst[x] = std::max(a[i], marks[i]);
        }
    }
}

PixelRect grownInside(const PixelRect& r, int by, int32_t width, int32_t height) {
    const int32_t x0 = std::max(0, r.x - by), y0 = std::max(0, r.y - by);
    const int32_t x1 = std::min(width, r.x + r.width + by),
                  y1 = std::min(height, r.y + r.height + by);
    return PixelRect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

bool ProtectWeights::any() const {
    return std::any_of(weight.begin(), weight.end(), [](uint8_t v) { return v != 0; });
}

std::shared_ptr<const ProtectWeights> makeProtectWeights(const uint8_t* values, int32_t width,
                                                         int32_t height, int stride) {
    return updateProtectWeights(nullptr, values, width, height, stride,
                                PixelRect{0, 0, width, height});
}

std::shared_ptr<const ProtectWeights> updateProtectWeights(const ProtectWeights* previous,
                                                           const uint8_t* values, int32_t width,
                                                           int32_t height, int stride,
                                                           const PixelRect& changed) {
    if (!values || width <= 0 || height <= 0 || stride <= 0)
        return nullptr;
    auto out = std::make_shared<ProtectWeights>();
    out->width = width;
    out->height = height;
    const bool incremental = previous && previous->width == width && previous->height == height &&
                             previous->weight.size() == size_t(width) * size_t(height);
    PixelRect inner{0, 0, width, height};
    if (incremental) {
        out->weight = previous->weight;
        inner = grownInside(changed, kProtectFeather, width, height);
    } else {
        // A picture without marks (every new document) needs no softening at all.
        const size_t count = size_t(width) * size_t(height);
        bool marked = false;
        for (size_t i = 0; i < count && !marked; ++i)
            marked = values[i * size_t(stride)] != 0;
        if (!marked)
            return nullptr;
        out->weight.assign(count, 0);
    }
    if (inner.width > 0 && inner.height > 0) {
        // Each weight depends on the marks up to kProtectFeather pixels away.
        const PixelRect window = grownInside(inner, kProtectFeather, width, height);
        softenWindow(values, stride, width, window, inner, out->weight.data());
    }
    if (!out->any())
        return nullptr;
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
    for (size_t i = 0; i < count && !hasAlpha; ++i)
        hasAlpha = mask.pixels[i * 4 + 3] != 255;
    if (hasAlpha)
        return makeProtectWeights(mask.pixels.data() + 3, width, height, 4);
    std::vector<uint8_t> grey(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &mask.pixels[i * 4];
        grey[i] = uint8_t((int(p[0]) + p[1] + p[2] + 1) / 3);
    }
    return makeProtectWeights(grey.data(), width, height, 1);
}

void applyProtectMask(uint8_t* result, const uint8_t* original, int32_t width,
                      const PixelRect& region, const ProtectWeights& weights, float amount) {
    if (!(amount > 0.f) || !result || !original || weights.width != width)
        return;
    const float a = std::min(amount, 1.f);
    const int32_t y1 = std::min(region.y + region.height, weights.height);
    const int32_t x1 = std::min(region.x + region.width, width);
#pragma omp parallel for schedule(static) if (pipeline_detail::useParallelLoops())
    for (int32_t y = std::max(region.y, 0); y < y1; ++y) {
        for (int32_t x = std::max(region.x, 0); x < x1; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            const uint8_t wgt = weights.weight[i];
            if (wgt == 0)
                continue;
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
