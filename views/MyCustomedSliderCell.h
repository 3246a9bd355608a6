#pragma once
// A horizontal slider with a thin grey track and an orange part up to the value;
// the knob is the style's.

#include <QColor>
#include <QRectF>
#include <QSlider>

class MyCustomedSliderCell : public QSlider {
    Q_OBJECT
public:
    // A horizontal slider.
    explicit MyCustomedSliderCell(QWidget* parent = nullptr);
    // A slider of `orientation`; vertical ones draw as plain sliders.
    explicit MyCustomedSliderCell(Qt::Orientation orientation, QWidget* parent = nullptr);

    // (value - minimum) / (maximum - minimum); 0 for an empty range.
    double fraction() const;
    // The track: 5 units high, 4 units in from each end, centred vertically.
    QRectF trackRect() const;
    // Width of the orange part: fraction() * (width - 8).
    double filledWidth() const;
    // The orange part: the track's start, filledWidth() wide.
    QRectF filledRect() const;

    // Orange (255, 127, 0).
    static QColor fillColor();
    // Track grey.
    static QColor trackColor();

protected:
    void paintEvent(QPaintEvent* event) override;
};
