#pragma once
// Small fixtures shared by the view tests.

#include "SWImageDataSource.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QList>
#include <QMouseEvent>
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

// Sends one mouse event at `pos` (widget coordinates).
inline void sendMouseAt(QWidget* w, QEvent::Type type, Qt::MouseButton button,
                        Qt::MouseButtons buttons, const QPointF& pos,
                        Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QMouseEvent event(type, pos, pos, w->mapToGlobal(pos), button, buttons, mods);
    QApplication::sendEvent(w, &event);
}

// A press at the first point, drags through the rest, a release at the last.
inline void mouseStroke(QWidget* w, const QList<QPointF>& points,
                        Qt::MouseButton button = Qt::LeftButton,
                        Qt::KeyboardModifiers mods = Qt::NoModifier) {
    sendMouseAt(w, QEvent::MouseButtonPress, button, button, points.first(), mods);
    for (const QPointF& p : points.mid(1))
        sendMouseAt(w, QEvent::MouseMove, Qt::NoButton, button, p, mods);
    sendMouseAt(w, QEvent::MouseButtonRelease, button, Qt::NoButton, points.last(), mods);
}
