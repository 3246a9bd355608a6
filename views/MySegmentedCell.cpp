/*
 * Lays out, paints and hit-tests a row of near-equal segments of which at most one is selected.
 * segmentFrame computes the geometry and segmentFillRect extends it; painting and segmentAt both
 * use the fill, so a click selects the segment whose colour lies under it. A left click passes
 * through segmentAt to setSelectedSegment, which schedules a repaint and signals the change.
 * m_selected stays between -1 and m_count - 1.
 */
#include "MySegmentedCell.h"

#include "LabelFont.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace {
constexpr int kBorder = 1;
constexpr int kDivider = 1;
}  // namespace

MySegmentedCell::MySegmentedCell(int count, QWidget* parent)
    : QWidget(parent), m_count(std::max(1, count)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MySegmentedCell::setSegmentCount(int count) {
    // At least one segment must remain, because segmentFrame divides by m_count; the constructor
    // applies the same limit.
    count = std::max(1, count);
    if (count == m_count)
        return;
    m_count = count;
    // Shrinking from 4 segments to 2 while segment 3 is selected leaves no selection, and
    // listeners receive -1.
    if (m_selected >= m_count) {
        m_selected = -1;
        emit selectedSegmentChanged(m_selected);
    }
    update();
}

void MySegmentedCell::setSelectedSegment(int index) {
    // Selecting the current segment again emits nothing, so a listener that feeds the index back
    // does not start a loop.
    if (index < -1 || index >= m_count || index == m_selected)
        return;
    m_selected = index;
    update();
    emit selectedSegmentChanged(index);
}

QString MySegmentedCell::labelForSegment(int index) {
    switch (index) {
    case 0:
        return QStringLiteral("Auto");
    case 1:
        return QStringLiteral("Horizontal");
    case 2:
        return QStringLiteral("Vertical");
    case 3:
        return QStringLiteral("Skew");
    default:
        return QString();
    }
}

void MySegmentedCell::setLabels(const QStringList& labels) {
    m_labels = labels;
    // sizeHint depends on the widest label, so the surrounding layout must ask for it again.
    updateGeometry();
    update();
}

QString MySegmentedCell::segmentLabel(int index) const {
    if (m_labels.isEmpty())
        return labelForSegment(index);
    // A list shorter than the segment count leaves the remaining segments blank; the defaults do
    // not fill in.
    return m_labels.value(index);
}

QRect MySegmentedCell::segmentFrame(int index) const {
    if (index < 0 || index >= m_count)
        return QRect();
    // Equal shares of what the border and dividers leave; the first segments take
    // the remainder one unit each.
    const int available = std::max(0, width() - 2 * kBorder - (m_count - 1) * kDivider);
    // With width 100 and 4 segments, 95 units are available: the share is 23 with 3 left over, so
    // the widths are 24, 24, 24 and 23. The segments start at 1, 26, 51 and 76, and the last ends
    // one unit before the right edge.
    const int share = available / m_count;
    const int extra = available % m_count;
    int x = kBorder;
    for (int i = 0; i < index; ++i)
        x += share + (i < extra ? 1 : 0) + kDivider;
    const int w = share + (index < extra ? 1 : 0);
    return QRect(x, 0, w, height());
}

QRect MySegmentedCell::segmentFillRect(int index) const {
    QRect r = segmentFrame(index);
    if (r.isNull())
        return r;
    if (index == 0)
        return r.adjusted(-1, 0, 0, 0);
    if (index == m_count - 1)
        return r.adjusted(0, 0, 1, 0);
    return r;
}

QColor MySegmentedCell::segmentColor(int index) const {
    return index == m_selected ? selectedColor() : unselectedColor();
}

int MySegmentedCell::segmentAt(const QPoint& pos) const {
    // Dividers belong to no fill, so a click on one finds no segment and is dropped.
    for (int i = 0; i < m_count; ++i)
        if (segmentFillRect(i).contains(pos))
            return i;
    return -1;
}

QColor MySegmentedCell::selectedColor() {
    return QColor(59, 153, 252);
}

QColor MySegmentedCell::unselectedColor() {
    return QColor(113, 113, 113);
}

QSize MySegmentedCell::sizeHint() const {
    const QFontMetrics metrics(labelFont());
    int widest = 0;
    for (int i = 0; i < m_count; ++i)
        widest = std::max(widest, metrics.horizontalAdvance(segmentLabel(i)));
    // Each segment gets the widest label plus 16 units: a widest label of 60 gives 4 * 76 + 2 + 3
    // = 309 for four segments.
    return QSize(m_count * (widest + 16) + 2 * kBorder + (m_count - 1) * kDivider, 24);
}

void MySegmentedCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QFont font = labelFont();
    painter.setFont(font);
    const QFontMetrics metrics(font);
    for (int i = 0; i < m_count; ++i) {
        painter.fillRect(segmentFillRect(i), segmentColor(i));
        const QRect frame = segmentFrame(i);
        painter.setPen(Qt::white);
        painter.drawText(frame, Qt::AlignCenter,
                         metrics.elidedText(segmentLabel(i), Qt::ElideRight, frame.width()));
    }
}

void MySegmentedCell::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        // Ignoring the event passes it on to the parent widget.
        event->ignore();
        return;
    }
    const int index = segmentAt(event->position().toPoint());
    if (index < 0)
        return;
    // When the selection changes, selectedSegmentChanged goes out before segmentClicked. A click
    // on the segment already selected emits segmentClicked alone.
    setSelectedSegment(index);
    emit segmentClicked(index);
}
