/*
 * Each watched slider maps to its own single-shot timer, which schedule() starts, restarts or
 * stops and whose timeout runs the action from the event loop.
 */
#include "DeferredSliderRestart.h"

#include "SidePanelKeys.h"

#include <QSlider>
#include <QTimer>

DeferredSliderRestart::DeferredSliderRestart(QObject* parent) : QObject(parent) {}

void DeferredSliderRestart::watch(QSlider* slider, std::function<void()> action) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, std::move(action));
    // Let go after a drag: one restart with the final value.
    connect(slider, &QSlider::sliderReleased, timer, [timer] { timer->start(0); });
    m_timers.insert(slider, timer);
}

void DeferredSliderRestart::schedule(QSlider* slider) {
    QTimer* timer = m_timers.value(slider);
    if (!timer)
        return;
    // Stopping here loses nothing, because sliderReleased starts the same timer again.
    if (slider->isSliderDown())
        timer->stop();
    else if (SidePanelKeys::steppedByKeys(slider))
        timer->start(SidePanelKeys::kKeyRestDelayMs);
    else
        timer->start(0);
}
