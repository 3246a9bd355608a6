/*
 * Drives the zoom and the scroll origin of both panes from one shared state. A chosen step stores
 * its target factor at once, and an animation then brings the panes to it in marks; the end of the
 * animation asks the controller for a new preview. Scrolling takes a second path: the left pane's
 * notification discards the old preview, arms a single-shot timer and copies the origin to the
 * right pane. m_scaleIsChanging shuts that path while a transition applies its scales, and the two
 * moving flags stop one pane's copy from being sent back by the other.
 */
#include "PaneZoomSync.h"

#include "MainWindowController.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWScalingScrollView.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kMarks = 5;  // progress marks at 0.2, 0.4, 0.6, 0.8 and 1.0
}

PaneZoomSync::PaneZoomSync(MainWindowController& controller, PaneViews original, PaneViews result,
                           std::array<QToolButton*, 4> stepButtons)
    : QObject(&controller), m_c(controller), m_original(original), m_result(result),
      m_stepButtons(stepButtons), m_screenScale(primaryScreenScale()) {
    setObjectName("paneZoomSync");
    takeClipSize();
    // The viewport takes its new size only once the scroll view has laid it
    // out, which can be after the window's own resize event.
    connect(m_original.clip, &SWCenteringClipView::boundsChanged, this,
            &PaneZoomSync::takeClipSize);
    m_restart = new QTimer(this);
    m_restart->setSingleShot(true);
    m_restart->setInterval(kScrollRestMs);
    connect(m_restart, &QTimer::timeout, this, &PaneZoomSync::scrollRested);
    for (SWScalingScrollView* pane : {m_original.scroll, m_result.scroll}) {
        pane->clipView()->installEventFilter(this);
        // A held scroll bar postpones the restart until it is let go.
        for (QScrollBar* bar : {pane->horizontalScrollBar(), pane->verticalScrollBar()})
            connect(bar, &QScrollBar::sliderReleased, this, [this] {
                if (m_restartPending)
                    m_restart->start();
            });
    }
}

PaneZoomSync::~PaneZoomSync() = default;

float PaneZoomSync::primaryScreenScale() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? float(screen->devicePixelRatio()) : 1.0f;
}

QToolButton* PaneZoomSync::stepButton(int index) const {
    return index >= 0 && index < int(m_stepButtons.size()) ? m_stepButtons[size_t(index)] : nullptr;
}

void PaneZoomSync::takeClipSize() {
    m_clipSize = m_original.clip->size();
}

QSize PaneZoomSync::minPictureSize() const {
    return {int(float(m_pictureSize.width()) * 0.05f), int(float(m_pictureSize.height()) * 0.05f)};
}

QSize PaneZoomSync::maxPictureSize() const {
    return {int(float(m_pictureSize.width()) * 4.0f), int(float(m_pictureSize.height()) * 4.0f)};
}

// On a screen of scale 2 the fixed steps give 1, 0.5 and 0.25. Fit for a 3000 x 1000 picture in a
// 600 x 400 clip is min(0.2, 0.4) = 0.2, so the whole picture shows.
float PaneZoomSync::stepFactor(int index, float screenScale, const QSizeF& clip, int width,
                               int height) {
    switch (index) {
    case 0:
        return 2.0f / screenScale;
    case 1:
        return 1.0f / screenScale;
    case 2:
        return 0.5f / screenScale;
    case 3:
        if (width <= 0 || height <= 0)
            return 1.0f;
        return float(std::min(clip.width() / width, clip.height() / height));
    default:
        return 0.0f;
    }
}

// ---- steps ----

void PaneZoomSync::chooseStep(int index) {
    // The -1 that stepFrom() returns when there is no further step ends here, so zooming past the
    // last step does nothing.
    if (index < 0 || index > 3 || m_scaleIndex == index)
        return;
    m_scaleIndex = index;
    // The old target must be saved before the next statement overwrites it, because progressMark()
    // interpolates from it.
    m_fLastScaleFactor = m_fScaleFactor;
    m_fScaleFactor =
        stepFactor(index, m_screenScale, m_clipSize, m_pictureSize.width(), m_pictureSize.height());
    emit stepChosen(m_scaleIndex);
    processEventAfterChangeScale();
}

int PaneZoomSync::stepFrom(int direction) const {
    // The steps ordered by factor; fit lands wherever its factor puts it.
    const float current = m_fScaleFactor;
    int best = -1;
    float bestFactor = 0.f;
    // Keeps the nearest factor beyond the current one. On a scale-1 screen with fit at 0.2, going
    // down from 100 % finds 0.5 and 0.2 and picks 0.5.
    for (int i = 0; i < 4; ++i) {
        // The fit factor of the moment may differ from the one chosen (the
        // scroll bars come and go): the chosen step is never its own neighbour.
        if (i == m_scaleIndex)
            continue;
        const float f =
            stepFactor(i, m_screenScale, m_clipSize, m_pictureSize.width(), m_pictureSize.height());
        // The margin of 0.01 % stops a step of practically equal factor from counting as a move: a
        // fit of 1.00005 is not larger than 1.
        const bool beyond = direction > 0 ? f > current * 1.0001f : f < current * 0.9999f;
        if (!beyond)
            continue;
        if (best < 0 || (direction > 0 ? f < bestFactor : f > bestFactor)) {
            best = i;
            bestFactor = f;
        }
    }
    return best;
}

void PaneZoomSync::zoomIn() {
    chooseStep(stepFrom(+1));
}
void PaneZoomSync::zoomOut() {
    chooseStep(stepFrom(-1));
}

// Step 0 ignores clip and picture, so empty sizes will do. A transition running towards another
// step sees the changed index in transitionOverridden() and gives way at its next mark.
void PaneZoomSync::startAtTwoHundredPercent() {
    m_scaleIndex = 0;
    emit stepChosen(m_scaleIndex);
    m_fScaleFactor = stepFactor(0, m_screenScale, {}, 0, 0);
    m_fMaxScaleFactor = std::max(m_fScaleFactor, 4.0f);
    reapplyScale();
}

void PaneZoomSync::reapplyScale() {
    m_original.scroll->setScaleFactor(m_fScaleFactor);
    m_result.scroll->setScaleFactor(m_fScaleFactor);
}

// ---- the transition ----

void PaneZoomSync::stopTransition() {
    if (!m_transition)
        return;
    // This can run inside the animation's own signal, so the object is deleted later, not here.
    // Disconnecting before stop() keeps a late signal from entering the handlers again.
    QVariantAnimation* old = m_transition;
    m_transition = nullptr;
    old->disconnect(this);
    old->stop();
    old->deleteLater();
}

void PaneZoomSync::processEventAfterChangeScale() {
    stopTransition();
    // The snapshot of target and step lets later marks detect that the state was changed without a
    // new transition.
    m_target = m_fScaleFactor;
    m_targetIndex = m_scaleIndex;
    m_lastMark = 0;
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(kTransitionMs);
    animation->setEasingCurve(QEasingCurve::Linear);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // Frames do not fall exactly on the marks. A frame at 0.65 gives floor(3.25) = 3 and
        // applies 0.6, skipping marks passed since the last frame; the small addend protects a
        // product that lands just under a whole number.
        const int mark = int(std::floor(value.toDouble() * kMarks + 1e-6));
        if (mark > m_lastMark) {
            m_lastMark = mark;
            progressMark(float(mark) / kMarks);
        }
    });
    connect(animation, &QVariantAnimation::finished, this, [this] {
        // Applies the full target if the last frame did not reach mark 5, so the panes do not stay
        // at an intermediate scale.
        if (m_lastMark < kMarks) {
            m_lastMark = kMarks;
            progressMark(1.0f);
        }
        transitionDidEnd();
    });
    m_transition = animation;
    animation->start();
    m_c.processingCore().cancelAllProcessThreadBesidesFirstMakeAndFullImage();
}

// Exact float comparison is enough, since m_target is a plain copy of m_fScaleFactor.
bool PaneZoomSync::transitionOverridden() const {
    // An open sets the 200 % step itself, without a transition.
    return m_scaleIndex != m_targetIndex || m_fScaleFactor != m_target;
}

void PaneZoomSync::progressMark(float p) {
    if (!m_c.dataSource())
        return;
    if (transitionOverridden()) {
        stopTransition();
        return;
    }
    // Set before the panes are scaled, so the scroll notifications this causes do not count as
    // movement. From factor 2 to 1, the mark 0.2 applies 2 + (1 - 2) * 0.2 = 1.8.
    m_scaleIsChanging = true;
    const float scale = m_fLastScaleFactor + (m_fScaleFactor - m_fLastScaleFactor) * p;
    m_original.scroll->setScaleFactor(scale);
    m_result.scroll->setScaleFactor(scale);
    // Both panes at one origin: notifications are ignored while the scale changes.
    m_result.clip->scrollToPoint(m_original.clip->boundsOrigin());
    emit panesRescaled();
    emit scaleApplied(scale);
}

void PaneZoomSync::transitionDidEnd() {
    const bool overridden = transitionOverridden();
    stopTransition();
    if (overridden)
        return;
    // Cleared before the signals and the new run, so that scrolling from here on restarts the
    // preview again.
    m_scaleIsChanging = false;
    emit panesRescaled();
    m_c.processingCore().settingsChanged(SettingsChange::Region);
    m_c.processingCore().clearResultImageArray();
    m_c.processDenoiseBasedCurrentSetting();
    emit transitionFinished();
}

// ---- keeping the panes together ----

void PaneZoomSync::originalScrolled() {
    if (!m_c.dataSource() || m_scaleIsChanging)
        return;
    // Discarding and rearming come before the m_resultViewIsMoving check, because a movement led
    // by the right pane needs them too; that check skips just the copy back. Each call starts the
    // timer afresh, so a burst of movements ends in one run.
    m_c.processingCore().settingsChanged(SettingsChange::Region);
    m_c.processingCore().cancelAllProcessThreadBesidesFirstMakeAndFullImage();
    m_c.processingCore().clearResultImageArray();
    m_restartPending = true;
    m_restart->start();
    if (m_resultViewIsMoving)
        return;
    m_originalViewIsMoving = true;
    m_result.clip->scrollToPoint(m_original.clip->boundsOrigin());
    m_originalViewIsMoving = false;
}

// Asks for no preview itself: moving the left pane brings its own notification, and
// originalScrolled() does that work.
void PaneZoomSync::resultScrolled() {
    if (!m_c.dataSource() || m_scaleIsChanging || m_originalViewIsMoving)
        return;
    m_resultViewIsMoving = true;
    m_original.clip->scrollToPoint(m_result.clip->boundsOrigin());
    m_resultViewIsMoving = false;
}

bool PaneZoomSync::scrollBarHeld() const {
    for (SWScalingScrollView* pane : {m_original.scroll, m_result.scroll})
        if (pane->horizontalScrollBar()->isSliderDown() ||
            pane->verticalScrollBar()->isSliderDown())
            return true;
    return false;
}

// While a scroll bar is held the pending flag stays set, and the sliderReleased handler tests it
// before starting the timer again.
void PaneZoomSync::scrollRested() {
    if (!m_restartPending || scrollBarHeld())
        return;  // the slider's release restarts the timer
    m_restartPending = false;
    m_c.processDenoiseBasedCurrentSetting();
}

// Moves the left pane and leaves the right one to originalScrolled(). An axis on which the picture
// is smaller than the view keeps its origin. Dragging right by 10 takes x from 100 to 90; with a
// picture 1000 wide in a view of 400, x stays within 0 to 600.
void PaneZoomSync::pan(const QPointF& delta) {
    SWCenteringClipView* clip = m_original.clip;
    const QSizeF d = clip->documentSize();
    const QRectF v = clip->bounds();
    if (v.width() > d.width() && v.height() > d.height())
        return;
    // The deltas are screen points taken as picture pixels: the picture moves
    // with the zoom's speed under the mouse.
    float x = float(v.x()), y = float(v.y());
    if (d.width() >= v.width())
        x = std::clamp(x - float(delta.x()), 0.0f, std::max(float(d.width() - v.width()), 0.0f));
    if (d.height() >= v.height())
        y = std::clamp(y - float(delta.y()), 0.0f, std::max(float(d.height() - v.height()), 0.0f));
    clip->scrollToPoint(QPointF(x, y));
}

bool PaneZoomSync::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        if (wheel->modifiers() & Qt::ControlModifier) {
            // One step per notch (120); small trackpad deltas add up.
            m_wheelZoom += wheel->angleDelta().y();
            while (m_wheelZoom >= 120) {
                m_wheelZoom -= 120;
                zoomIn();
            }
            while (m_wheelZoom <= -120) {
                m_wheelZoom += 120;
                zoomOut();
            }
            wheel->accept();
            return true;
        }
        m_wheelZoom = 0;
    }
    return QObject::eventFilter(watched, event);
}
