/*
 * Subtracts one picture from another channel by channel and amplifies the signed difference around
 * mid-grey.
 */
#include "RemovedNoise.h"

#include <algorithm>

QImage removedNoiseImage(const QImage& original, const QImage& result) {
    if (original.isNull() || result.isNull() || original.size() != result.size())
        return {};
    // Both accepted formats store the bytes as R, G, B, A, which the loop below relies on; any
    // other format is converted.
    const auto rgba = [](const QImage& img) {
        return img.format() == QImage::Format_RGBA8888_Premultiplied ||
                       img.format() == QImage::Format_RGBA8888
                   ? img
                   : img.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    };
    const QImage a = rgba(original), b = rgba(result);
    QImage out(a.size(), QImage::Format_RGBA8888_Premultiplied);
    const int w = a.width();
    for (int y = 0; y < a.height(); ++y) {
        const uchar* pa = a.constScanLine(y);
        const uchar* pb = b.constScanLine(y);
        uchar* po = out.scanLine(y);
        for (int x = 0; x < w * 4; x += 4) {
            // With a gain of 4, 100 against 90 gives 40 + 128 = 168, while 50 against 90 gives
            // -32, clamped to 0.
            for (int c = 0; c < 3; ++c)
                po[x + c] = uchar(std::clamp(
                    (int(pa[x + c]) - int(pb[x + c])) * kRemovedNoiseGain + 128, 0, 255));
            po[x + 3] = 255;
        }
    }
    return out;
}
