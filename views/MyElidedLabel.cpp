/*
 * Draws the text shortened in the middle to the width of the contents. The tool tip test uses the
 * same shortened string as the painting, so the tip follows what is shown at the present width.
 */
#include "MyElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

MyElidedLabel::MyElidedLabel(QWidget* parent) : QLabel(parent) {}

QString MyElidedLabel::shownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideMiddle, contentsRect().width());
}

void MyElidedLabel::paintEvent([[maybe_unused]] QPaintEvent* event) {
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

bool MyElidedLabel::event(QEvent* event) {
    // A tool tip set on the label itself wins and is left to QLabel.
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
        const auto* help = static_cast<QHelpEvent*>(event);
        if (shownText() != text())
            QToolTip::showText(help->globalPos(), text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QLabel::event(event);
}
