#pragma once
// Baseline TIFF written by us, strips compressed on every thread.
//
// Rules: one image, little-endian, chunky samples; grey (1 channel), RGB (3)
// or RGBA (4, alpha marked unassociated), 8 or 16 bits per sample, unsigned.
// LZW with the horizontal predictor, as libtiff writes it, so any TIFF reader
// takes the file. Each strip is compressed on its own, so the bytes are the
// same for any number of threads. Internal to the platform layer: metadata is
// added afterwards by exiv2 like for every other format.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Pixel density as TIFF stores it: two RATIONALs and a unit (1 none, 2 inch,
// 3 centimetre). TIFF keeps these in the directory of the pixels, where the
// metadata step cannot add them, so the encoder writes them.
struct TiffResolution {
    uint32_t xNumerator = 0, xDenominator = 0;
    uint32_t yNumerator = 0, yDenominator = 0;
    uint32_t unit = 2;
    bool present() const { return xDenominator != 0 && yDenominator != 0; }
};

struct TiffPixels {
    const uint8_t* data = nullptr;  // rows top-first, samples in R, G, B, A order
    size_t stride = 0;              // bytes from one row to the next
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;                // 1, 3 or 4
    int bits = 8;                    // 8 or 16 (host order)
    TiffResolution resolution = {};  // written when present
};

// The whole file into `out`; false with the reason when the pixels cannot be
// written (unsupported layout, or more than a TIFF file's 4 GB).
[[nodiscard]] bool encodeTiff(const TiffPixels& pixels, std::vector<uint8_t>& out,
                              std::string& reason);

// Rows in each strip for a picture of rows of `rowBytes` bytes.
uint32_t tiffRowsPerStrip(size_t rowBytes);

// TIFF's LZW (MSB-first codes of 9 to 12 bits, a clear code at the start and
// when the table is full, the code width growing one code early) of `in`,
// appended to `out`. Exposed for tests.
void lzwCompressTiff(const uint8_t* in, size_t size, std::vector<uint8_t>& out);
