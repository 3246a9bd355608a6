#pragma once
// What a pane puts on the screen: the picture converted from the colour space
// of its file to sRGB. The documents keep the file's own pixel values (the
// denoiser and the saved files work on those); only drawing converts.
//
// Rules: a space that is invalid, or sRGB itself, draws the pixels unchanged.
// The converted picture is cached by the image's cacheKey, so a pane converts
// each picture (each new result) once, not on every paint. Main thread only.

#include <QColorSpace>
#include <QImage>
#include <QRectF>

class QPainter;

class SWDisplayColour {
public:
    // The colour space of the pictures to come; invalid means sRGB.
    void setSourceColorSpace(const QColorSpace& space);
    QColorSpace sourceColorSpace() const { return m_source; }
    // True when pictures are drawn as they are.
    bool isIdentity() const { return m_identity; }

    // `picture` as sRGB: itself when isIdentity(), else a converted copy.
    const QImage& displayImage(const QImage& picture);
    // Draws the whole pixels of `picture` inside `frame` (document units) at the
    // origin, unscaled and without interpolation, converted to sRGB.
    void render(QPainter& painter, const QImage& picture, const QRectF& frame);

private:
    QColorSpace m_source;
    bool m_identity = true;
    qint64 m_cachedKey = 0;
    QImage m_cached;
};
