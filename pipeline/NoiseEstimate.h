#pragma once
// Blind estimate of the noise in an 8-bit RGB picture, per plane of the YUV
// space the presets denoise in (the engine's bm3d::YUV matrix).
//
// Rules: plain functions, no Qt, nothing throws, no state between calls. The
// input is left untouched (alpha is ignored). Every picture gets a finite,
// non-negative answer: one too small or too uniform to measure gives 0 with
// `patches` telling how little there was. The result is the standard deviation
// in 0..255 units of each plane, directly comparable with the luminance and
// chrominance strengths (which the engine uses as the planes' noise levels).

#include <cstddef>
#include <cstdint>
#include <string>

struct NoiseLevels {
    float luminance = 0.f;  // Y plane
    float chromaU = 0.f;    // U plane
    float chromaV = 0.f;    // V plane
    size_t patches = 0;     // patches the estimate rests on

    // One figure for both colour planes (their root mean square).
    float colour() const;
};

// Side of the square patches whose covariance the estimate reads.
constexpr int kNoisePatchSide = 7;
// At most this many patches are read: a large photo is subsampled on a grid.
constexpr size_t kNoiseMaxPatches = 60000;

// Estimates the noise of a width x height RGBA picture (rows of 4 * width bytes).
NoiseLevels estimateNoise(const uint8_t* rgba, int width, int height);

// Noise of white Gaussian noise of standard deviation `sigma` added to each of
// R, G and B, as it shows in the three planes (the length of each row of the
// conversion matrix times sigma).
NoiseLevels noiseLevelsOfRgbSigma(float sigma);

// "luminance 24.8, colour 11.2": the two figures a user reads, one decimal each.
std::string noiseLevelsText(const NoiseLevels& noise);
