/*
 * Gives scroll bars a flat dark look by overriding their metrics, geometry and painting in a proxy
 * style. subControlRect alone decides where the knob and the track parts lie, and
 * drawComplexControl asks it for the knob, so the painted knob follows the same geometry that
 * mouse handling uses. Both bar classes install a style instance of their own, owned by the bar.
 * installDarkScrollers then fits a pair of these bars and a matching corner to a scroll area.
 * Controls other than scroll bars go to the base style.
 */
#include "MyScrollers.h"

#include <QAbstractScrollArea>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionSlider>

#include <algorithm>

namespace {
constexpr int kScrollerExtent = 12;
constexpr int kMinimumKnobLength = 24;
}  // namespace

MyScrollerStyle::MyScrollerStyle() : QProxyStyle() {}

QColor MyScrollerStyle::slotColor() {
    return QColor(35, 35, 35);
}

QColor MyScrollerStyle::knobColor() {
    return QColor(63, 63, 63);
}

// A bar 12 units thick gives a knob 8 units thick, inset by 2 on both sides. An input of 4 units
// or less in one dimension gives a zero or negative size, so the caller has to test the result
// before painting it.
QRectF MyScrollerStyle::knobDrawRect(const QRectF& knob) {
    return QRectF(knob.x() + 2, knob.y() + 2, knob.width() - 4, knob.height() - 4);
}

int MyScrollerStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                                 const QWidget* widget) const {
    if (metric == PM_ScrollBarExtent)
        return kScrollerExtent;
    if (metric == PM_ScrollBarSliderMin)
        return kMinimumKnobLength;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int MyScrollerStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                               QStyleHintReturn* returnData) const {
    // Clicking the track jumps there, which is what the slim dark bars suggest.
    if (hint == SH_ScrollBar_LeftClickAbsolutePosition)
        return 1;
    // Answering 0 keeps a right click on the bar from opening its built-in scroll menu.
    if (hint == SH_ScrollBar_ContextMenu)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QRect MyScrollerStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                      SubControl subControl, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    // The cast yields null for a missing option as well as for one of another type, so this test
    // guards every use of bar below.
    if (control != CC_ScrollBar || !bar)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    // No arrow buttons: the groove is the whole bar.
    const QRect whole = bar->rect;
    const bool horizontal = bar->orientation == Qt::Horizontal;
    const int length = horizontal ? whole.width() : whole.height();
    const int range = bar->maximum - bar->minimum;
    int knobLength = length;
    if (range > 0) {
        // The sum and the product are taken in 64 bits because a large range times a length can
        // exceed an int. With a range of 300, a page step of 100 and a length of 200, the knob
        // gets 200 * 100 / 400 = 50.
        const qint64 total = static_cast<qint64>(range) + bar->pageStep;
        knobLength = total > 0
                         ? static_cast<int>(static_cast<qint64>(length) * bar->pageStep / total)
                         : length;
        // A long document can push the quotient down to 0, so the knob is held at 24 or more. The
        // lower bound shrinks with the bar because std::clamp needs its low limit not to exceed
        // the high one: a bar 10 long gets a knob of 10.
        knobLength = std::clamp(knobLength, std::min(kMinimumKnobLength, length), length);
    }
    // The knob travels over the length it does not cover, so at the maximum its end meets the
    // bar's end. With length 200, knob 50, range 0 to 300 and position 150, it starts at 75.
    const int knobStart = QStyle::sliderPositionFromValue(
        bar->minimum, bar->maximum, bar->sliderPosition, length - knobLength, bar->upsideDown);
    auto along = [&](int start, int len) {
        return horizontal ? QRect(whole.x() + start, whole.y(), len, whole.height())
                          : QRect(whole.x(), whole.y() + start, whole.width(), len);
    };
    switch (subControl) {
    case SC_ScrollBarGroove:
        return whole;
    case SC_ScrollBarSlider:
        return along(knobStart, knobLength);
    // The page areas and the knob tile the bar without gaps: in the example above they cover 0 to
    // 75, 75 to 125 and 125 to 200.
    case SC_ScrollBarSubPage:
        return along(0, knobStart);
    case SC_ScrollBarAddPage:
        return along(knobStart + knobLength, length - knobStart - knobLength);
    // Empty rectangles leave these parts no area that a click could hit.
    case SC_ScrollBarAddLine:
    case SC_ScrollBarSubLine:
    case SC_ScrollBarFirst:
    case SC_ScrollBarLast:
        return QRect();
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void MyScrollerStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                         QPainter* painter, const QWidget* widget) const {
    const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option);
    if (control != CC_ScrollBar || !bar) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    // The slot is filled a little beyond the bar so no light edge of the base
    // style survives around it.
    painter->fillRect(QRectF(bar->rect).adjusted(-10, -10, 10, 10), slotColor());
    if (bar->maximum > bar->minimum) {
        // Going through proxy() lets a style wrapped around this one change the geometry and still
        // have the painting follow it.
        const QRect knob = proxy()->subControlRect(CC_ScrollBar, bar, SC_ScrollBarSlider, widget);
        const QRectF drawn = knobDrawRect(QRectF(knob));
        if (drawn.width() > 0 && drawn.height() > 0) {
            painter->setRenderHint(QPainter::Antialiasing, true);
            painter->setPen(Qt::NoPen);
            painter->setBrush(knobColor());
            // The radius never exceeds half the shorter side: a knob drawn 8 units thick gets 4
            // instead of 5.
            const double radius = std::min({5.0, drawn.width() / 2, drawn.height() / 2});
            painter->drawRoundedRect(drawn, radius, radius);
        }
    }
    painter->restore();
}

namespace {
void makeDark(QScrollBar* bar) {
    auto* style = new MyScrollerStyle;
    style->setParent(bar);  // QWidget::setStyle does not take ownership
    bar->setStyle(style);
}
}  // namespace

MyVerticalScroller::MyVerticalScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    makeDark(this);
}

MyHorizontalScroller::MyHorizontalScroller(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {
    makeDark(this);
}

void installDarkScrollers(QAbstractScrollArea* area) {
    if (!area)
        return;
    // The scroll area takes over the new bars and deletes the ones they replace, so pointers to
    // the old bars and connections made on them do not survive this call.
    area->setVerticalScrollBar(new MyVerticalScroller);
    area->setHorizontalScrollBar(new MyHorizontalScroller);
    // The corner between the bars takes the same grey.
    auto* corner = new QWidget;
    // A plain QWidget does not paint its palette background by itself; without this the colour set
    // below would not show.
    corner->setAutoFillBackground(true);
    QPalette palette = corner->palette();
    palette.setColor(QPalette::Window, MyScrollerStyle::slotColor());
    corner->setPalette(palette);
    area->setCornerWidget(corner);
}
