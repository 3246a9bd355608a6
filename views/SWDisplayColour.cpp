/*
 * Converts a picture to sRGB for drawing and keeps the last converted copy. render() gets its
 * pixels from displayImage(), which converts again when the picture's cache key differs or the
 * source space has been set anew.
 */
#include "SWDisplayColour.h"

#include <QPainter>

void SWDisplayColour::setSourceColorSpace(const QColorSpace& space) {
    const QColorSpace srgb(QColorSpace::SRgb);
    m_source = space.isValid() ? space : srgb;
    m_identity = m_source == srgb;
    // The key identifies the picture but not the source space, so a copy made with the previous
    // space would still match.
    m_cached = QImage();
    m_cachedKey = 0;
}

const QImage& SWDisplayColour::displayImage(const QImage& picture) {
    // This returns a reference to the argument, so the result must not outlive `picture`. The
    // converted result refers to m_cached, which a later call can replace.
    if (m_identity || picture.isNull())
        return picture;
    if (m_cached.isNull() || m_cachedKey != picture.cacheKey()) {
        QImage tagged = picture;  // shares the pixels; only the tag differs
        tagged.setColorSpace(m_source);
        m_cached = tagged.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
        // The key comes from `picture`, because tagging the copy detaches it and gives it another
        // key.
        m_cachedKey = picture.cacheKey();
    }
    return m_cached;
}

void SWDisplayColour::render(QPainter& painter, const QImage& picture, const QRectF& frame) {
    const QImage& shown = displayImage(picture);
    if (shown.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRectF whole(shown.rect());
    // Only whole pixels: a fractional source rectangle would resample.
    const QRectF source = frame.isNull() ? whole : whole.intersected(QRectF(frame.toAlignedRect()));
    if (!source.isEmpty())
        painter.drawImage(source, shown, source);
    painter.restore();
}
