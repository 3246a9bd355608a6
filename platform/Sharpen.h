#pragma once
// The two sharpening filters, applied in place to a rectangle of a premultiplied
// RGBA picture (rows top-first, 4 * width bytes per row). Pixels outside the
// rectangle are never touched; zero strength is the identity.

#include "PixelRect.h"

#include <cstdint>

// Adds sharpness x the high-frequency detail of luminance only (no colour fringes).
// sharpness 0 ... 4 (default 0.3).
void sharpenLuminance(uint8_t* rgba, int width, int height, PixelRect region, float sharpness);

// out = in + intensity * (in - GaussianBlur_radius(in)); radius 0 ... 50 (default 2),
// intensity 0 ... 3 (default 0.3).
void unsharpMask(uint8_t* rgba, int width, int height, PixelRect region, float radius,
                 float intensity);

// How far (pixels) the two filters, the luminance one first and the unsharp mask
// on its output, read around a pixel they change: a rectangle sharpened on its
// own equals the whole picture's sharpening there when it carries this much of
// the picture around it. 0 when both are off or of zero strength.
int sharpenReach(bool luminanceOn, float sharpness, bool unsharpOn, float radius, float intensity);

// The same two filters on whole float planes (0-255 scale, straight colour,
// `colourPlanes` 1 grey or 3 RGB, width * height samples each), for pictures kept
// at full precision; results are clamped to 0..255.
void sharpenLuminancePlanes(float* planes, int colourPlanes, int width, int height,
                            float sharpness);
void unsharpMaskPlanes(float* planes, int colourPlanes, int width, int height, float radius,
                       float intensity);
