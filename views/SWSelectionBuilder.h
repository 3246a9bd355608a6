#pragma once
// Flood fill's region finder: the pixels connected (left, right, up, down) to a
// clicked pixel that equal it, found by a scan-line search.
//
// The result is a byte mask with rows padded to a multiple of 16 bytes: 0 where
// the region is, 255 elsewhere. Pixels are equal when all four bytes are, or
// when both are fully transparent. Each pixel is examined at most once. Safe on
// any thread for images nobody writes meanwhile.

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <vector>

struct SWByteMask {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;         // width rounded up to a multiple of 16
    std::vector<uint8_t> bytes;  // bytesPerRow * height
    long long examined = 0;      // pixels compared with the reference
    bool inRegion(int x, int y) const { return bytes[size_t(y) * bytesPerRow + x] == 0; }
};

class SWSelectionBuilder {
public:
    // The region of `image` (document format) around `seed`; an all-255 mask
    // when the seed lies outside the image.
    static SWByteMask buildMask(const QImage& image, const QPoint& seed);
    // Writes `color` (premultiplied, compositing copy) into every pixel of the region.
    static void fillMask(QImage& image, const SWByteMask& mask, const QColor& color);
};
