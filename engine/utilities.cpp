#include "utilities.h"

#include "DenoiseParameter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iostream>

namespace {

// One RGB <-> colour-space matrix pair; rows give channels 0, 1, 2.
struct ColorMatrix {
    float m[3][3];
};

// Forward (RGB -> Y, U, V) and inverse (Y, U, V -> RGB) coefficients per code.
// OPP keeps the rounded 0.333 / 0.666 / 1.333, so its round trip is close to,
// but not exactly, the identity.
constexpr ColorMatrix kForward[3] = {
    {{{0.299f, 0.587f, 0.114f}, {-0.14713f, -0.28886f, 0.436f}, {0.615f, -0.51498f, -0.10001f}}},
    {{{0.299f, 0.587f, 0.114f}, {-0.169f, -0.331f, 0.5f}, {0.5f, -0.419f, -0.081f}}},
    {{{0.333f, 0.333f, 0.333f}, {0.5f, 0.f, -0.5f}, {0.25f, -0.5f, 0.25f}}},
};
constexpr ColorMatrix kInverse[3] = {
    {{{1.f, 0.f, 1.13983f}, {1.f, -0.39465f, -0.5806f}, {1.f, 2.03211f, 0.f}}},
    {{{1.f, 0.f, 1.402f}, {1.f, -0.344f, -0.714f}, {1.f, 1.772f, 0.f}}},
    {{{1.f, 1.f, 0.666f}, {1.f, 0.f, -1.333f}, {1.f, -1.f, 0.666f}}},
};

// Per-channel noise factors: the length of each row of the forward matrix.
constexpr float kSigmaFactor[4][3] = {
    {0.6685552f, 0.543307781f, 0.80835104f},
    {0.6685552f, 0.622994423f, 0.657359898f},
    {0.576772928f, 0.707106769f, 0.612372458f},
    {1.f, 1.f, 1.f},
};

}  // namespace

const float (*color_matrix(unsigned color_space, bool rgb2yuv))[3] {
    if (color_space > bm3d::OPP)
        return nullptr;
    return (rgb2yuv ? kForward[color_space] : kInverse[color_space]).m;
}

PartGrid part_grid(unsigned width, unsigned height, size_t parts) {
    PartGrid g{width, height, width, height, 1, 1};
    for (size_t p = parts; p >= 2; p >>= 1) {
        if (g.wb > g.hb) {
            g.wb /= 2;
            g.nw *= 2;
        } else {
            g.hb /= 2;
            g.nh *= 2;
        }
    }
    return g;
}

int color_space_transform(std::vector<float>& img, unsigned color_space, unsigned width,
                          unsigned height, unsigned chnls, bool rgb2yuv) {
    // Fewer than three planes hold no colour to convert.
    if (chnls < 3 || color_space == bm3d::NONE)
        return 0;
    if (color_space > bm3d::OPP) {
        std::cout << "Wrong type of transform. Must be OPP, YUV, or YCbCr!!" << std::endl;
        return 1;
    }

    const ColorMatrix& mat = rgb2yuv ? kForward[color_space] : kInverse[color_space];
    const size_t wh = size_t(width) * height;
    // Only the three colour planes are converted; any further plane (alpha) is
    // left as it is.
    if (img.size() < 3 * wh)
        return 1;  // not a W x H x C image

    // In place: each pixel's three samples are read before any is written.
    float* const d = img.data();
    const std::ptrdiff_t npix = std::ptrdiff_t(wh);
#pragma omp parallel for schedule(static)
    for (std::ptrdiff_t p = 0; p < npix; p++) {
        const float a = d[p], b = d[p + wh], c = d[p + 2 * wh];
        for (int r = 0; r < 3; r++)
            d[p + r * wh] = mat.m[r][0] * a + mat.m[r][1] * b + mat.m[r][2] * c;
    }

    return 0;
}

int estimate_sigma(float sigma, std::vector<float>& sigma_table, unsigned chnls,
                   unsigned color_space) {
    if (chnls == 1) {
        if (sigma_table.empty())
            sigma_table.resize(1);
        sigma_table[0] = sigma;
        return 0;
    }
    if (color_space > bm3d::NONE)
        return 1;

    if (sigma_table.size() < chnls)
        sigma_table.resize(chnls);
    // Planes the colour conversion leaves alone (C = 2, or beyond the third)
    // keep the plain noise level.
    for (unsigned c = 0; c < chnls; c++)
        sigma_table[c] = (chnls >= 3 && c < 3) ? sigma * kSigmaFactor[color_space][c] : sigma;
    return 0;
}

void symetrize(const std::vector<float>& img, std::vector<float>& img_sym, unsigned width,
               unsigned height, unsigned chnls, unsigned N) {
    const size_t w = size_t(width) + 2 * size_t(N);
    const size_t h = size_t(height) + 2 * size_t(N);
    const size_t wh = w * h;
    const size_t WH = size_t(width) * height;

    if (img_sym.size() != wh * chnls) {
        img_sym.assign(wh * chnls, 0.f);
    } else if (N > width || N > height) {
        // A border wider than the image reads band samples not yet written in
        // this call; start from zeros so the result does not depend on what the
        // buffer held before.
        std::fill(img_sym.begin(), img_sym.end(), 0.f);
    }

    for (unsigned c = 0; c < chnls; c++) {
        float* dst = img_sym.data() + c * wh;
        const float* src = img.data() + c * WH;

        for (size_t y = 0; y < height; y++)
            std::copy(src + y * width, src + (y + 1) * width, dst + (N + y) * w + N);

        // Rows first, column by column; top before bottom for each k.
        for (size_t x = 0; x < w; x++) {
            for (size_t k = 0; k < N; k++) {
                dst[k * w + x] = dst[(2 * N - 1 - k) * w + x];
                dst[(h - 1 - k) * w + x] = dst[(height + k) * w + x];
            }
        }

        // Then columns over every row (bands included), so corners mirror both ways.
        for (size_t y = 0; y < h; y++) {
            float* row = dst + y * w;
            for (size_t k = 0; k < N; k++) {
                row[k] = row[2 * N - 1 - k];
                row[w - 1 - k] = row[width + k];
            }
        }
    }
}

namespace {

// Cuts the mirrored picture into the grid's parts, each with an N-sample border.
void cut_parts(const std::vector<float>& img, std::vector<std::vector<float>>& sub_img,
               std::vector<unsigned>& w_table, std::vector<unsigned>& h_table, const PartGrid& g,
               unsigned width, unsigned height, unsigned chnls, unsigned N) {
    std::vector<float> img_sym;
    symetrize(img, img_sym, width, height, chnls, N);
    const size_t ws = size_t(width) + 2 * size_t(N);
    const size_t whs = ws * (size_t(height) + 2 * size_t(N));

    w_table.resize(sub_img.size());
    h_table.resize(sub_img.size());
    for (unsigned n = 0; n < g.nh; n++) {
        for (unsigned m = 0; m < g.nw; m++) {
            const size_t u = m + size_t(n) * g.nw;
            const size_t wu = g.interiorWidth(m) + 2 * size_t(N);
            const size_t hu = g.interiorHeight(n) + 2 * size_t(N);
            w_table[u] = unsigned(wu);
            h_table[u] = unsigned(hu);
            std::vector<float>& part = sub_img[u];
            part.resize(wu * hu * chnls);
            const size_t x0 = size_t(m) * g.wb, y0 = size_t(n) * g.hb;
            for (unsigned c = 0; c < chnls; c++) {
                const float* src = img_sym.data() + c * whs;
                float* dst = part.data() + c * wu * hu;
                for (size_t r = 0; r < hu; r++) {
                    const float* s = src + (y0 + r) * ws + x0;
                    std::copy(s, s + wu, dst + r * wu);
                }
            }
        }
    }
}

// Pastes each part's interior back into the picture; a part of the wrong size
// is left out.
void paste_parts(std::vector<float>& img, const std::vector<std::vector<float>>& sub_img,
                 const PartGrid& g, unsigned width, unsigned height, unsigned chnls, unsigned N) {
    const size_t WH = size_t(width) * height;
    if (img.size() < WH * chnls)
        return;
    const size_t parts = size_t(g.nw) * g.nh;  // == sub_img.size() for a power of two
    for (unsigned n = 0; n < g.nh; n++) {
        for (unsigned m = 0; m < g.nw; m++) {
            const size_t u = m + size_t(n) * g.nw;
            if (u >= parts)
                continue;
            const size_t iw = g.interiorWidth(m), ih = g.interiorHeight(n);
            const size_t wu = iw + 2 * size_t(N), hu = ih + 2 * size_t(N);
            const std::vector<float>& part = sub_img[u];
            // A part of the wrong size cannot be pasted safely.
            if (part.size() != wu * hu * chnls)
                continue;
            const size_t x0 = size_t(m) * g.wb, y0 = size_t(n) * g.hb;
            for (unsigned c = 0; c < chnls; c++) {
                const float* src = part.data() + c * wu * hu;
                float* dst = img.data() + c * WH;
                for (size_t r = 0; r < ih; r++) {
                    const float* s = src + (r + N) * wu + N;
                    std::copy(s, s + iw, dst + (y0 + r) * width + x0);
                }
            }
        }
    }
}

}  // namespace

void sub_divide(std::vector<float>& img, std::vector<std::vector<float>>& sub_img,
                std::vector<unsigned>& w_table, std::vector<unsigned>& h_table, unsigned width,
                unsigned height, unsigned chnls, unsigned N, bool divide) {
    if (sub_img.empty())
        return;
    const PartGrid g = part_grid(width, height, sub_img.size());
    if (divide)
        cut_parts(img, sub_img, w_table, h_table, g, width, height, chnls, N);
    else
        paste_parts(img, sub_img, g, width, height, chnls, N);
}

void ind_initialize(std::vector<unsigned>& ind_set, unsigned max_size, unsigned N, unsigned step) {
    ind_set.clear();
    if (uint64_t(max_size) <= 2 * uint64_t(N))
        return;  // no position keeps the window inside
    const uint64_t end = max_size - N;
    const uint64_t p = step ? step : 1;
    for (uint64_t v = N; v < end; v += p)
        ind_set.push_back(unsigned(v));
    if (ind_set.back() < end - 1)
        ind_set.push_back(unsigned(end - 1));
}

unsigned ind_size(unsigned max_size, unsigned N, unsigned step) {
    if (uint64_t(max_size) <= 2 * uint64_t(N))
        return 0;
    const uint64_t span = max_size - 2 * uint64_t(N);  // values N + k*p below max_size - N
    const uint64_t p = step ? step : 1;
    const uint64_t count = (span + p - 1) / p;
    const uint64_t last = N + (count - 1) * p;
    return unsigned(count + (last < max_size - uint64_t(N) - 1 ? 1 : 0));
}

unsigned closest_power_of_2(unsigned n) {
    unsigned r = 1;
    while (r <= n / 2)
        r *= 2;  // r * 2 <= n without overflowing near 2^32
    return r;
}

bool power_of_2(unsigned n) {
    return n != 0 && (n & (n - 1)) == 0;
}
