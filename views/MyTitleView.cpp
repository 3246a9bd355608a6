/*
 * Paints one band with a centred title, clipped so that its top corners are round. The title lives
 * in m_windowTitle, and setting a different one schedules a repaint.
 */
#include "MyTitleView.h"

#include "LabelFont.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace {
constexpr int kBandHeight = 22;
constexpr double kCornerRadius = 4.0;
}  // namespace

MyTitleView::MyTitleView(QWidget* parent)
    : QWidget(parent), m_windowTitle(QStringLiteral("Velmora")) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor MyTitleView::bandColor() {
    return QColor::fromRgbF(0.25f, 0.25f, 0.25f, 1.0f);
}

QSize MyTitleView::sizeHint() const {
    return QSize(200, kBandHeight);
}

void MyTitleView::setWindowTitleText(const QString& title) {
    if (title == m_windowTitle)
        return;
    m_windowTitle = title;
    update();
}

void MyTitleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // Round the top corners only, like a window's title bar.
    const QRectF band(rect());
    QPainterPath clip;
    // The rounded shape reaches 4 units below the band, which puts its lower curves outside.
    // Intersecting it with the band then leaves the bottom corners square: on a band 22 high, the
    // curves lying between 22 and 26 are cut off.
    clip.addRoundedRect(band.adjusted(0, 0, 0, kCornerRadius), kCornerRadius, kCornerRadius);
    painter.setClipPath(clip.intersected([&] {
        QPainterPath p;
        p.addRect(band);
        return p;
    }()));
    painter.fillRect(band, bandColor());
    painter.setPen(Qt::white);
    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    // Eliding to 8 units less than the width keeps about 4 units free on both sides of a long
    // title.
    const QString text = metrics.elidedText(m_windowTitle, Qt::ElideRight, width() - 8);
    painter.drawText(band, Qt::AlignCenter, text);
}
