#pragma once
// Small fixtures shared by the view tests.

#include "SWImageDataSource.h"

#include <QColor>
#include <QImage>
#include <QWidget>

#include <memory>

// A document of one colour.
inline std::unique_ptr<SWImageDataSource> solidDocument(int w, int h, const QColor& color) {
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    return SWImageDataSource::createWithImage(image);
}

// What `widget` paints, in a format whose pixels compare directly.
inline QImage screenshot(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}
