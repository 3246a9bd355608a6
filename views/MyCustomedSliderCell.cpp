/*
 * Paints a horizontal slider in layers: the grey track, the orange part over it, and the style's
 * handle on top. The track and the orange part use the same inset, so at the maximum they cover
 * the same area. Vertical sliders are left wholly to QSlider.
 */
#include "MyCustomedSliderCell.h"

#include <QPainter>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {
constexpr double kTrackHeight = 5.0;
constexpr double kTrackRadius = 2.5;
constexpr double kTrackInset = 4.0;  // each end; the orange part spans width - 8 at most
}  // namespace

MyCustomedSliderCell::MyCustomedSliderCell(QWidget* parent)
    : MyCustomedSliderCell(Qt::Horizontal, parent) {}

MyCustomedSliderCell::MyCustomedSliderCell(Qt::Orientation orientation, QWidget* parent)
    : QSlider(orientation, parent) {}

double MyCustomedSliderCell::fraction() const {
    // Subtracting as double keeps a very wide int range from overflowing.
    const double range = static_cast<double>(maximum()) - minimum();
    if (range <= 0)
        return 0.0;
    return std::clamp((static_cast<double>(value()) - minimum()) / range, 0.0, 1.0);
}

QRectF MyCustomedSliderCell::trackRect() const {
    return QRectF(kTrackInset, (height() - kTrackHeight) / 2.0,
                  std::max(0.0, width() - 2 * kTrackInset), kTrackHeight);
}

double MyCustomedSliderCell::filledWidth() const {
    // At a width of 108 there are 100 units to fill, so a fraction of 0.25 gives 25. Below a width
    // of 8 the result is 0.
    return fraction() * std::max(0.0, width() - 2 * kTrackInset);
}

QRectF MyCustomedSliderCell::filledRect() const {
    const QRectF track = trackRect();
    return QRectF(track.x(), track.y(), filledWidth(), kTrackHeight);
}

QColor MyCustomedSliderCell::fillColor() {
    return QColor(255, 127, 0);
}

QColor MyCustomedSliderCell::trackColor() {
    return QColor(128, 128, 128);
}

void MyCustomedSliderCell::paintEvent(QPaintEvent* event) {
    if (orientation() != Qt::Horizontal) {
        QSlider::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(trackColor());
    painter.drawRoundedRect(trackRect(), kTrackRadius, kTrackRadius);
    const QRectF filled = filledRect();
    if (filled.width() > 0) {
        painter.setBrush(fillColor());
        // The x radius is at most half the width, so a part 2 wide gets 1.
        painter.drawRoundedRect(filled, std::min(kTrackRadius, filled.width() / 2), kTrackRadius);
    }
    // The knob stays the style's.
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Limited to the handle, so that the style does not draw its own groove over the track.
    option.subControls = QStyle::SC_SliderHandle;
    style()->drawComplexControl(QStyle::CC_Slider, &option, &painter, this);
}
