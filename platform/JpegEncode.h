#pragma once
// JPEG encoding through libjpeg(-turbo) on the threads of the OpenMP team.
// Internal to the platform layer.
//
// Rules:
// - The saver's settings: quality 1-100 (0 means 100), the chroma at full
//   resolution (4:4:4) from quality 90, libjpeg's 4:2:0 below, Huffman tables
//   optimised for the picture, JFIF, baseline.
// - The picture is cut into bands of whole MCU rows whose height depends on
//   the picture's width alone. Each band is compressed on its own: its
//   quantised coefficients are those one compression of the whole picture
//   gives, so the decoded pixels are the same. The Huffman tables are
//   optimised over the symbols of all bands together (every symbol keeps a
//   code), each band is coded with them, and the bands are joined with
//   restart markers, one restart interval per band. The bytes are the same for
//   any number of threads.
// - A picture of one band, or a failure on the way, is compressed in one
//   piece by libjpeg alone; its errors are the ones reported.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Rows of 8-bit grey (1 channel) or R, G, B (3 channels) samples, top first.
struct JpegInput {
    const uint8_t* data = nullptr;
    size_t stride = 0;
    int width = 0, height = 0;
    int channels = 3;
};

// The whole JFIF file in `out`. `bandRows` sets the MCU rows of a band (0:
// chosen from the width; tests ask for small bands, or for one piece with a
// negative number); `bands`, when given, receives how many the file was made
// of (1: in one piece).
[[nodiscard]] bool encodeJpegFile(const JpegInput& in, int quality, std::vector<uint8_t>& out,
                                  std::string& reason, int bandRows = 0, int* bands = nullptr);
