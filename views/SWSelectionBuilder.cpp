#include "SWSelectionBuilder.h"

#include <QColor>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr uint8_t kOutside = 255, kInside = 0, kExamined = 1;

struct Segment {
    int y, x0, x1;
};

// A scan-line flood fill of one RGBA picture into a mask: the pixels equal to
// the seed's (any fully clear pixel when the seed is clear) that connect to it.
class Flood {
public:
    Flood(const QImage& image, SWByteMask& m) : m_image(image), m_m(m) {}

    void from(const QPoint& seed) {
        m_ref = pixel(seed.x(), seed.y());
        m_refClear = (m_ref >> 24) == 0;  // little-endian RGBA bytes: alpha is the top byte
        std::vector<Segment> stack;
        examine(seed.x(), seed.y());
        stack.push_back(run(seed.x(), seed.y()));
        while (!stack.empty()) {
            const Segment s = stack.back();
            stack.pop_back();
            for (int ny : {s.y - 1, s.y + 1})
                if (ny >= 0 && ny < m_m.height)
                    pushRunsBeside(s, ny, stack);
        }
    }

private:
    uint32_t pixel(int x, int y) const {
        uint32_t v;
        std::memcpy(&v, m_image.constScanLine(y) + size_t(x) * 4, 4);
        return v;
    }
    bool same(uint32_t v) const { return v == m_ref || (m_refClear && (v >> 24) == 0); }
    uint8_t& cell(int x, int y) { return m_m.bytes[size_t(y) * m_m.bytesPerRow + x]; }

    // Examines an unexamined pixel: marks it inside or examined; true when inside.
    bool examine(int x, int y) {
        ++m_m.examined;
        const bool in = same(pixel(x, y));
        cell(x, y) = in ? kInside : kExamined;
        return in;
    }

    // The run of matching pixels through (x, y), which is known to match.
    Segment run(int x, int y) {
        int l = x, r = x;
        while (l > 0 && cell(l - 1, y) == kOutside && examine(l - 1, y))
            --l;
        while (r + 1 < m_m.width && cell(r + 1, y) == kOutside && examine(r + 1, y))
            ++r;
        return Segment{y, l, r};
    }

    // The runs of row `ny` that touch segment `s` and are not yet examined.
    void pushRunsBeside(const Segment& s, int ny, std::vector<Segment>& stack) {
        for (int x = s.x0; x <= s.x1; ++x) {
            if (cell(x, ny) != kOutside || !examine(x, ny))
                continue;
            const Segment found = run(x, ny);
            stack.push_back(found);
            x = found.x1;
        }
    }

    const QImage& m_image;
    SWByteMask& m_m;
    uint32_t m_ref = 0;
    bool m_refClear = false;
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
    Flood(image, m).from(seed);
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
