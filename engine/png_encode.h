#pragma once
// PNG encoding on every thread of the team, for the engine's writer and the
// saved files alike.
//
// Rules: the file is non-interlaced, deflated at level 1 with run-length
// matches, one filter type per row chosen by the usual smallest-sum rule. The rows are cut into bands of a
// fixed number of bytes; each band is filtered and deflated on its own and
// ends on a byte boundary (a sync flush), so the bands concatenate into one
// zlib stream whose Adler-32 is combined from theirs. The bands depend on the
// picture's size alone: the bytes are the same for any number of threads.
// Functions return false with the reason in `reason`; nothing throws.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Interleaved samples, rows top-first: 8-bit bytes, or 16-bit values in the
// machine's byte order (written big-endian, as the file holds them).
struct PngPixels {
    const void* data = nullptr;
    size_t stride = 0;  // bytes from one row to the next
    uint32_t width = 0, height = 0;
    int channels = 0;  // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    int bitDepth = 8;  // 8 or 16
    // Bytes from one pixel to the next; 0 for the pixel's own samples. More
    // leaves the bytes after them out (RGB written from RGBA pixels).
    size_t pixelBytes = 0;
};

// The whole PNG file (signature, IHDR, IDAT chunks, IEND) in `out`.
[[nodiscard]] bool encodePng(const PngPixels& pixels, std::vector<uint8_t>& out,
                             std::string& reason);

// The file in two parts, for writers that add chunks behind the header and
// write while the bands are being deflated. The head is the signature and
// IHDR; the body, everything after them, goes to `sink` piece by piece in file
// order as soon as the bands before are done (from any thread of the team, one
// piece at a time). A sink that returns false stops the encode: false, with
// `reason` left to the sink. head + body equal encodePng's file.
using PngSink = std::function<bool(const uint8_t* data, size_t n)>;
[[nodiscard]] bool pngHead(const PngPixels& pixels, std::vector<uint8_t>& head,
                           std::string& reason);
[[nodiscard]] bool encodePngBody(const PngPixels& pixels, const PngSink& sink, std::string& reason);
