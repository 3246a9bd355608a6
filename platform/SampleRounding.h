#pragma once
// Float samples on the 0-255 scale to 8 and 16 bits, as every encoder and the
// 8-bit views round them: to the nearest value, halves away from zero (as
// std::lround), NaN and negatives to 0, values past the top to the top.
// Internal to the platform layer.
//
// long(d + 0.5) equals std::lround(d) for every positive float sample, plain or
// times 257 (checked over all of them), and lets the row loops run without a
// library call per sample.

#include <cstdint>

inline uint8_t sampleToByte(float v) {
    const double d = double(v);
    return d > 0.0 ? (d < 255.0 ? uint8_t(long(d + 0.5)) : uint8_t(255)) : uint8_t(0);
}

inline uint16_t sampleToWord(float v) {
    const double d = double(v) * 257.0;
    return d > 0.0 ? (d < 65535.0 ? uint16_t(long(d + 0.5)) : uint16_t(65535)) : uint16_t(0);
}
