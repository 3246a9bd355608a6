#pragma once
// The dark scroll bars: the track merges with the window's grey, the knob is a
// lighter rounded bar, and there are no arrow buttons.

#include <QProxyStyle>
#include <QScrollBar>

class QAbstractScrollArea;

// Proxy style that lays out and draws scroll bars the dark way; everything else
// is left to the base style.
class MyScrollerStyle : public QProxyStyle {
    Q_OBJECT
public:
    // A proxy over the application style.
    MyScrollerStyle();

    // Track colour (35, 35, 35).
    static QColor slotColor();
    // Knob colour (63, 63, 63).
    static QColor knobColor();
    // The knob rectangle drawn for the base knob rectangle `knob`: moved by 2, 2 and 4 smaller.
    static QRectF knobDrawRect(const QRectF& knob);

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};

// Vertical dark scroll bar.
class MyVerticalScroller : public QScrollBar {
    Q_OBJECT
public:
    // A vertical scroll bar drawn with its own MyScrollerStyle.
    explicit MyVerticalScroller(QWidget* parent = nullptr);
};

// Horizontal dark scroll bar.
class MyHorizontalScroller : public QScrollBar {
    Q_OBJECT
public:
    // A horizontal scroll bar drawn with its own MyScrollerStyle.
    explicit MyHorizontalScroller(QWidget* parent = nullptr);
};

// Gives `area` a dark vertical and horizontal scroll bar.
void installDarkScrollers(QAbstractScrollArea* area);
