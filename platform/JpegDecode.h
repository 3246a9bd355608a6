#pragma once
// JPEG decoding through libjpeg(-turbo), on the threads of the OpenMP team where
// that gives the serial decode's pixels. Internal to the platform layer.
//
// Rules:
// - A sequential (single-scan) file is cut into bands of whole MCU rows. Each
//   band has a decompressor of its own over the same bytes in memory: it
//   entropy-decodes the rows above it without reconstructing them
//   (jpeg_skip_scanlines) and decodes its own rows in full. Entropy decoding
//   cannot start in the middle of a scan, so the bands are sized for equal
//   time: the first is the tallest.
// - Where the scan has restart markers at the start of MCU rows (camera files,
//   our own large JPEGs), each band is instead a file of its own: the header
//   with the band's height and the band's restart intervals, renumbered, with
//   one restart row above and below it whose rows are dropped (the chroma
//   upsampling reads its neighbour rows). Its entropy decoding starts at its
//   own rows, so equal bands take equal time. Markers out of their cycle or in
//   another number than the picture's intervals send the file to the bands
//   above.
// - The pixels equal the serial decode's. Any band that meets a warning
//   (damaged data) or an error drops the banded result and the file is decoded
//   again serially from the start, so the pixels, the damage note and the
//   error message are the serial decode's. Progressive and other multi-scan
//   files are decoded serially: every band would entropy-decode the whole file
//   and hold all of its coefficients.
// - Grey stays one channel; colour comes as BGR, OpenCV's order, or as opaque
//   RGBA bytes in a vector the caller gives (`decoded` then views them).
// - CMYK and YCCK are not handled here: false with `handled` unset, for OpenCV.

#include <cstdint>
#include <string>
#include <vector>

namespace cv {
class Mat;
}
struct DecodeNotes;

// How to cut the decode: `bands` 0 picks one band per thread of the team (none
// for small pictures or inside a parallel region), 1 decodes serially, more
// asks for that many (fewer when the picture has fewer MCU rows). `used`, when
// given, receives the number of bands the result came from (1: serial).
struct JpegBanding {
    int bands = 0;
    int* used = nullptr;
    bool* fromRestarts = nullptr;  // when given: whether the bands began at restart markers
};

// Decodes the JPEG file at `path` into `decoded`; on failure the reason (the
// file's own, or libjpeg's message) is in `reason`. Warnings about damaged data
// set `notes`. With `rgba`, colour goes there as R, G, B, 255 and `decoded` is
// a view of it.
[[nodiscard]] bool decodeJpegFile(const std::string& path, cv::Mat& decoded, DecodeNotes& notes,
                                  bool& handled, std::string& reason,
                                  const JpegBanding& banding = {},
                                  std::vector<uint8_t>* rgba = nullptr);
