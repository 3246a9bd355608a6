/*
 * Creates the strip's widgets, places them by fixed offsets and turns a percentage into a bar
 * width. paintBar owns the bar's width and layOut its position, so either can run again without
 * undoing the other. The span starts at 0, so paintBar keeps the bar hidden until setBarSpan has
 * been called.
 */
#include "StatusStrip.h"

#include "MyBusyIndicator.h"

#include <QFrame>
#include <QLabel>

#include <algorithm>

StatusStrip::StatusStrip(QWidget* content, QObject* parent)
    : QObject(parent), m_strip(new QFrame(content)), m_bar(new QFrame(content)),
      m_busy(new MyBusyIndicator(content)), m_state(new QLabel(content)),
      m_info(new QLabel(content)) {
    m_strip->setObjectName("statusStrip");
    m_bar->setObjectName("progressBar");
    m_state->setObjectName("statusText");
    m_info->setObjectName("statusText");
    m_info->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_state->clear();
    m_state->hide();
    m_busy->setColor(Qt::white);
    m_busy->stopAnimation();
    m_busy->hide();
    m_info->hide();
}

void StatusStrip::layOut(const QRect& strip, const QRect& bar) {
    const int sy = strip.top();
    m_strip->setGeometry(strip);
    m_busy->setGeometry(12, sy + (strip.height() - 16) / 2 + 1, 16, 16);
    // The state line reaches the information line: a notice ("beach.jpg is
    // damaged; ...") is longer than the states.
    const int infoLeft = strip.right() - 312;
    // For a strip 1000 wide from 0, infoLeft is 687 and this width 639, a gap of 12; below 240 the
    // minimum wins and the labels can overlap.
    m_state->setGeometry(36, sy + 2, std::max(240, infoLeft - 12 - 36), strip.height() - 2);
    m_info->setGeometry(infoLeft, sy + 2, 300, strip.height() - 2);
    QRect r = bar;
    r.setWidth(m_bar->width());
    m_bar->setGeometry(r);
    m_bar->raise();
}

void StatusStrip::paintBar(int percent) {
    // Truncated: 1 % of a span of 50 gives 0, which hides the bar.
    const int width = int(float(percent) / 100.0f * m_barSpan);
    QRect r = m_bar->geometry();
    r.setWidth(std::max(0, width));
    m_bar->setGeometry(r);
    m_bar->setVisible(width > 0);
}

void StatusStrip::setBusy(bool busy) {
    if (busy) {
        m_busy->show();
        m_busy->startAnimation();
    } else {
        m_busy->stopAnimation();
        m_busy->hide();
    }
}
