#pragma once
// The protect mask: where the user marked the picture, the result shows the
// original through, so fine detail keeps its grain while the rest is denoised.
//
// Rules for everything here: a weight map has one byte per picture pixel (0 none,
// 255 full), rows top-first. Marks keep their exact weight and gain a soft edge
// of about kProtectFeather pixels outside them. The blend is a post-step on the
// combined result, after sharpening, so changing the amount recombines stored
// passes and never denoises again. The application's runs and velmora-cli use
// the same functions, so the same mask, amount and settings give the same pixels.
// Nothing throws; the functions are safe on any thread.

#include "ImageCodec.h"
#include "Sharpen.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Width of the soft edge around marks, in pixels.
constexpr int kProtectFeather = 4;
// The amount the application's "Protect" slider and velmora-cli start at.
constexpr float kDefaultProtectAmount = 0.8f;

struct ProtectWeights {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> weight;  // width * height, softened
    bool any() const;             // some pixel has a weight above 0
};

// Softened weights from one byte per pixel (`stride` bytes apart, e.g. 4 for the
// alpha of an RGBA buffer); null for an empty size or when nothing is marked.
std::shared_ptr<const ProtectWeights> makeProtectWeights(const uint8_t* values, int32_t width,
                                                         int32_t height, int stride);

// The same after the marks changed inside `changed` only: `previous` (the
// weights before, or null for a full computation) with that area and its soft
// edge computed again. Gives exactly what makeProtectWeights gives.
std::shared_ptr<const ProtectWeights> updateProtectWeights(const ProtectWeights* previous,
                                                           const uint8_t* values, int32_t width,
                                                           int32_t height, int stride,
                                                           const PixelRect& changed);

// Weights of a mask picture: its alpha when some pixel is not opaque, otherwise
// its grey level (the mean of R, G and B). Null with a reason in `error` when the
// mask's size is not width x height; null without an error when nothing is marked.
std::shared_ptr<const ProtectWeights> protectWeightsFromMask(const RgbaImage& mask, int32_t width,
                                                             int32_t height, std::string& error);

// result = result + (original - result) * weight / 255 * amount, rounded, over
// `region` of pictures `width` pixels wide (all four channels, premultiplied).
// An amount of 0 or less leaves the result untouched; above 1 counts as 1.
void applyProtectMask(uint8_t* result, const uint8_t* original, int32_t width,
                      const PixelRect& region, const ProtectWeights& weights, float amount);
