#include "SWSelectionBuilder.h"

#include <QColor>

#include <cstring>

namespace {

constexpr uint8_t kOutside = 255, kInside = 0, kExamined = 1;

struct Segment {
    int y, x0, x1;
};

}  // namespace

SWByteMask SWSelectionBuilder::buildMask(const QImage& source, const QPoint& seed) {
    SWByteMask m;
    const QImage image = source.format() == QImage::Format_RGBA8888_Premultiplied
                             ? source
                             : source.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    m.width = image.width();
    m.height = image.height();
    m.bytesPerRow = (m.width + 15) / 16 * 16;
    m.bytes.assign(size_t(m.bytesPerRow) * size_t(std::max(m.height, 0)), kOutside);
    if (!image.rect().contains(seed))
        return m;

    auto pixel = [&](int x, int y) {
        uint32_t v;
        std::memcpy(&v, image.constScanLine(y) + size_t(x) * 4, 4);
        return v;
    };
    const uint32_t ref = pixel(seed.x(), seed.y());
    const bool refClear = (ref >> 24) == 0;  // little-endian RGBA bytes: alpha is the top byte
    auto same = [&](uint32_t v) {
        if (v == ref)
            return true;
        return refClear && (v >> 24) == 0;
    };
    auto cell = [&](int x, int y) -> uint8_t& { return m.bytes[size_t(y) * m.bytesPerRow + x]; };
    // Examines an unexamined pixel: marks it inside or examined; true when inside.
    auto examine = [&](int x, int y) {
        ++m.examined;
        const bool in = same(pixel(x, y));
        cell(x, y) = in ? kInside : kExamined;
        return in;
    };
    // The run of matching pixels through (x, y), which is known to match.
    auto run = [&](int x, int y) {
        int l = x, r = x;
        while (l > 0 && cell(l - 1, y) == kOutside && examine(l - 1, y))
            --l;
        while (r + 1 < m.width && cell(r + 1, y) == kOutside && examine(r + 1, y))
            ++r;
        return Segment{y, l, r};
    };

    std::vector<Segment> stack;
    examine(seed.x(), seed.y());
    stack.push_back(run(seed.x(), seed.y()));
    while (!stack.empty()) {
        const Segment s = stack.back();
        stack.pop_back();
        for (int ny : {s.y - 1, s.y + 1}) {
            if (ny < 0 || ny >= m.height)
                continue;
            for (int x = s.x0; x <= s.x1; ++x) {
                if (cell(x, ny) != kOutside)
                    continue;
                if (!examine(x, ny))
                    continue;
                const Segment found = run(x, ny);
                stack.push_back(found);
                x = found.x1;
            }
        }
    }
    for (uint8_t& b : m.bytes)
        if (b == kExamined)
            b = kOutside;
    return m;
}

void SWSelectionBuilder::fillMask(QImage& image, const SWByteMask& mask, const QColor& color) {
    if (image.width() != mask.width || image.height() != mask.height)
        return;
    const QColor c = color.toRgb();
    const float a = c.alphaF();
    const uint8_t px[4] = {uint8_t(qRound(c.redF() * a * 255)),
                           uint8_t(qRound(c.greenF() * a * 255)),
                           uint8_t(qRound(c.blueF() * a * 255)), uint8_t(qRound(a * 255))};
    for (int y = 0; y < mask.height; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < mask.width; ++x)
            if (mask.inRegion(x, y))
                std::memcpy(row + size_t(x) * 4, px, 4);
    }
}
