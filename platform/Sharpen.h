#pragma once
// The two sharpening filters, applied in place to a rectangle of a premultiplied
// RGBA picture (rows top-first, 4 * width bytes per row). Pixels outside the
// rectangle are never touched; zero strength is the identity.

#include <cstdint>

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Adds sharpness x the high-frequency detail of luminance only (no colour fringes).
// sharpness 0 ... 4 (default 0.3).
void sharpenLuminance(uint8_t* rgba, int width, int height, PixelRect region, float sharpness);

// out = in + intensity * (in - GaussianBlur_radius(in)); radius 0 ... 50 (default 2),
// intensity 0 ... 3 (default 0.3).
void unsharpMask(uint8_t* rgba, int width, int height, PixelRect region, float radius,
                 float intensity);
