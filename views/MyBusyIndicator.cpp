/*
 * Draws a ring of twelve spokes whose brightest one moves on every 80 ms while a timer runs. The
 * timer steps m_step through 0..11 and asks for a repaint; painting only reads it. Stopping keeps
 * m_step, so a later start goes on from the same spoke.
 */
#include "MyBusyIndicator.h"

#include <QPainter>
#include <QTimer>

#include <algorithm>

MyBusyIndicator::MyBusyIndicator(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this)) {
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_step = (m_step + 1) % 12;
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MyBusyIndicator::setColor(const QColor& color) {
    m_color = color;
    update();
}

bool MyBusyIndicator::isAnimating() const {
    return m_timer->isActive();
}

void MyBusyIndicator::startAnimation() {
    m_timer->start();
}

void MyBusyIndicator::stopAnimation() {
    m_timer->stop();
    update();
}

void MyBusyIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    p.translate(width() / 2.0, height() / 2.0);
    const qreal outer = side / 2.0 - 1, inner = outer * 0.45;
    for (int i = 0; i < 12; ++i) {
        QColor c = m_color;
        // The spoke at m_step is brightest; the ones behind it fade out.
        const int age = (m_step - i + 12) % 12;
        // With m_step at 2, spoke 2 has full alpha, spoke 1 about 0.92, and spoke 3, at age 11, is
        // lifted from 0.08 to 0.15.
        c.setAlphaF(std::max(0.15, 1.0 - age / 12.0));
        p.setPen(QPen(c, std::max(1.5, side / 10.0), Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -inner), QPointF(0, -outer));
        p.rotate(30);
    }
}
