#pragma once
// One deferred restart per slider, so that a drag or a burst of key steps
// yields one run with the final value.
//
// Rules:
// - GUI thread only. Each watched slider has a single-shot timer of its own;
//   the action runs when that timer fires, never inside the slider's signal.
// - schedule() replaces a pending request: while the slider is held it only
//   stops the timer and the release starts it; a click on the bar restarts at
//   once (delay 0); keys or the wheel restart once they rest
//   (SidePanelKeys::kKeyRestDelayMs).
// - A slider that was never watched is ignored.

#include <QHash>
#include <QObject>

#include <functional>

class QSlider;
class QTimer;

class DeferredSliderRestart : public QObject {
    Q_OBJECT
public:
    explicit DeferredSliderRestart(QObject* parent);

    // Runs `action` after each scheduled change of `slider` and on its release.
    void watch(QSlider* slider, std::function<void()> action);
    // A value change of `slider` asks for its deferred restart.
    void schedule(QSlider* slider);

private:
    QHash<QSlider*, QTimer*> m_timers;
};
