/*
 * Draws labelled segments and answers tool tip events, while the base class supplies the geometry
 * and colours. The number of labels fixes the number of segments, and the label or tip of an index
 * outside its list is an empty string.
 */
#include "ResultSegmentControl.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>

ResultSegmentControl::ResultSegmentControl(const QStringList& labels, QWidget* parent)
    : MySegmentedCell(int(labels.size()), parent), m_labels(labels) {
    setMinimumHeight(24);
    setCursor(Qt::PointingHandCursor);
}

bool ResultSegmentControl::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QString tip = segmentToolTip(segmentAt(help->pos()));
        if (!tip.isEmpty()) {
            // The frame passed last makes the tip disappear when the pointer leaves this segment,
            // so a neighbour can show its own.
            QToolTip::showText(help->globalPos(), tip, this, segmentFrame(segmentAt(help->pos())));
            return true;
        }
    }
    return MySegmentedCell::event(event);
}

void ResultSegmentControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Rounded outer shape; the segments are clipped to it.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    p.setClipPath(outline);
    p.fillRect(rect(), QColor(30, 30, 30));
    // 12 px, or smaller until every label fits its segment unclipped.
    QFont f = font();
    f.setPixelSize(12);
    // Tries 12, 11 and 10 px and keeps 10 even if a label is still too wide; the elision below
    // then shortens it. A 60 px segment leaves 54 px for text, so a label 58 px wide at 12 and 53
    // px at 11 is drawn at 11.
    for (int px = 12; px >= 10; --px) {
        f.setPixelSize(px);
        const QFontMetrics fm(f);
        bool fits = true;
        for (int i = 0; i < segmentCount(); ++i)
            fits &= fm.horizontalAdvance(label(i)) <= segmentFrame(i).width() - 6;
        if (fits)
            break;
    }
    p.setFont(f);
    for (int i = 0; i < segmentCount(); ++i) {
        p.fillRect(segmentFillRect(i), segmentColor(i));
        p.setPen(Qt::white);
        const QRect frame = segmentFrame(i);
        p.drawText(frame, Qt::AlignCenter,
                   p.fontMetrics().elidedText(label(i), Qt::ElideRight, frame.width() - 6));
        if (i > 0) {
            p.setPen(QColor(35, 35, 35));
            p.drawLine(frame.left(), frame.top(), frame.left(), frame.bottom());
        }
    }
}
