#pragma once
// The two panes at one zoom and one scroll origin: the four zoom steps with
// their 0.2-second transition, each pane following the other without echo, the
// preview restarted once scrolling has rested, panning by dragging, and the
// mouse wheel.
//
// Rules:
// - GUI thread only. This object owns the zoom state (m_fScaleFactor,
//   m_fLastScaleFactor, the bounds, m_scaleIndex, m_scaleIsChanging, the moving
//   guards), the screen scale, the picture size and its bounds, the left clip
//   view's size, the transition and the restart timer; others read the state
//   and it asks the controller for runs. It borrows the two panes' views and the
//   four step buttons from the window (the controller builds and lays them out).
// - stepChosen() follows every change of the chosen step (the buttons' images
//   follow it); panesRescaled() follows every scale applied to both panes.
// - While scaleIsChanging() holds, the panes' scroll notifications are not
//   scrolling (a resize, an open, a result document handed to a pane).
// - Factors are points per picture pixel; a step's percentage counts device
//   pixels, so on a screen of scale 2 the 100 % step is 0.5.
// - Choosing the step already chosen does nothing. A newer step during a
//   transition starts from the previous target, not from the scale on screen.
//   The transition applies its scale at the progress marks 0.2, 0.4, ... 1.0;
//   only its end starts a preview. An open that sets its own scale meanwhile
//   stops it.
// - Any movement of the left pane (scroll bar, wheel, drag, the right pane
//   leading) discards the preview result at once and restarts the preview once,
//   0.2 s after the last movement, and never while a scroll bar is held.
// - The wheel scrolls a pane through the same path; Ctrl+wheel zooms one step
//   per notch.

#include <QObject>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include <array>

class MainWindowController;
class QToolButton;
class QVariantAnimation;
class QTimer;
class SWCenteringClipView;
class SWPaintView;
class SWScalingScrollView;

// One pane: the scaling scroll view, its centring clip view and the paint view
// inside it.
struct PaneViews {
    SWScalingScrollView* scroll = nullptr;
    SWCenteringClipView* clip = nullptr;
    SWPaintView* paint = nullptr;
};

class PaneZoomSync : public QObject {
    Q_OBJECT
public:
    static constexpr int kTransitionMs = 200;
    static constexpr int kScrollRestMs = 200;

    // The buttons are 200 %, 100 %, 50 % and fit, in step order.
    PaneZoomSync(MainWindowController& controller, PaneViews original, PaneViews result,
                 std::array<QToolButton*, 4> stepButtons);
    ~PaneZoomSync() override;

    // The left (original) and right (result) panes.
    const PaneViews& original() const { return m_original; }
    const PaneViews& result() const { return m_result; }
    // The button of step `index` (null for another index).
    QToolButton* stepButton(int index) const;

    // Device pixels per point of the primary screen when this object was made;
    // a caller may set another (a test of a scale-2 screen).
    float screenScale() const { return m_screenScale; }
    void setScreenScale(float scale) { m_screenScale = scale; }
    static float primaryScreenScale();
    // The left clip view's size, as the fit step reads it: taken when the view
    // reports a change of its bounds and after each resize of the window.
    QSizeF clipSize() const { return m_clipSize; }
    void takeClipSize();
    // The open picture's size in pixels, and its sizes at 5 % and 400 %
    // (rounded down); all empty before the first open.
    QSize pictureSize() const { return m_pictureSize; }
    QSize minPictureSize() const;
    QSize maxPictureSize() const;
    void setPictureSize(const QSize& size) { m_pictureSize = size; }

    // The factor of step `index` (0 = 200 %, 1 = 100 %, 2 = 50 %, 3 = fit) on a
    // screen of `screenScale` device pixels per point. Fit is the smaller of
    // clip width / picture width and clip height / picture height; 1 for a
    // picture without pixels. Other indices give 0.
    static float stepFactor(int index, float screenScale, const QSizeF& clipSize, int pictureWidth,
                            int pictureHeight);

    // The four step actions.
    void chooseStep(int index);
    // One step to the next larger / smaller factor, from the current target.
    void zoomIn();
    void zoomOut();

    // Notifications of the two clip views.
    void originalScrolled();
    void resultScrolled();
    // A drag inside either pane by `delta` screen points.
    void pan(const QPointF& delta);

    // The running transition, or null.
    QVariantAnimation* transition() const { return m_transition; }

    // ---- the zoom state ----
    float scaleFactor() const { return m_fScaleFactor; }
    float lastScaleFactor() const { return m_fLastScaleFactor; }
    float minScaleFactor() const { return m_fMinScaleFactor; }
    float maxScaleFactor() const { return m_fMaxScaleFactor; }
    // 0 = 200 %, 1 = 100 %, 2 = 50 %, 3 = fit.
    int scaleIndex() const { return m_scaleIndex; }
    bool scaleIsChanging() const { return m_scaleIsChanging; }
    void setScaleIsChanging(bool changing) { m_scaleIsChanging = changing; }
    // An opened picture: the 200 % step at once, both panes at its scale, no
    // transition (a running one stops at its next mark).
    void startAtTwoHundredPercent();
    // Both panes take the current factor again (after a resize).
    void reapplyScale();

signals:
    // The transition applied `factor` to both panes (at a progress mark).
    void scaleApplied(float factor);
    // A transition reached its end (not one stopped by a newer step).
    void transitionFinished();
    // The chosen step is `index` now.
    void stepChosen(int index);
    // Both panes have taken a new scale.
    void panesRescaled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int stepFrom(int direction) const;
    void processEventAfterChangeScale();
    void progressMark(float progress);
    void transitionDidEnd();
    void stopTransition();
    bool transitionOverridden() const;
    void scrollRested();
    bool scrollBarHeld() const;

    MainWindowController& m_c;
    PaneViews m_original;
    PaneViews m_result;
    std::array<QToolButton*, 4> m_stepButtons;
    float m_screenScale = 1.0f;
    QSizeF m_clipSize;
    QSize m_pictureSize;
    float m_fScaleFactor = 1.0f;
    float m_fMinScaleFactor = 0.05f;
    float m_fMaxScaleFactor = 4.0f;
    float m_fLastScaleFactor = 1.0f;
    int m_scaleIndex = 0;
    bool m_scaleIsChanging = false;
    bool m_originalViewIsMoving = false;
    bool m_resultViewIsMoving = false;
    QVariantAnimation* m_transition = nullptr;
    int m_lastMark = 0;    // marks of the running transition already applied (0..5)
    float m_target = 0.f;  // the running transition's target and step
    int m_targetIndex = -1;
    QTimer* m_restart = nullptr;
    bool m_restartPending = false;  // a movement waits for its preview
    int m_wheelZoom = 0;            // Ctrl+wheel angle not yet turned into a step
};
