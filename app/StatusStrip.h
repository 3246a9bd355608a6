#pragma once
// The strip under the panes: the busy indicator and the run's state on the
// left, an information line on the right, and the progress bar along its top
// edge, as wide as both panes at 100 %.
//
// Rules:
// - GUI thread only. It knows nothing of runs: StatusStripPresenter writes the
//   state line, and the controller starts and stops the busy indicator and
//   paints the bar.
// - The bar is hidden at 0 % and spans barSpan() points at 100 %.
// - Made hidden and empty; the window's layout places it (layOut).

#include <QObject>
#include <QRect>

class MyBusyIndicator;
class QFrame;
class QLabel;
class QWidget;

class StatusStrip : public QObject {
    Q_OBJECT
public:
    // Builds the strip's widgets as children of the window's `content`.
    explicit StatusStrip(QWidget* content, QObject* parent = nullptr);

    QLabel* stateLabel() const { return m_state; }
    QLabel* infoLabel() const { return m_info; }
    MyBusyIndicator* busyIndicator() const { return m_busy; }
    QFrame* progressBar() const { return m_bar; }

    // The bar's width at 100 %, in points.
    float barSpan() const { return m_barSpan; }
    void setBarSpan(float span) { m_barSpan = span; }

    // Places the strip in `strip` and the bar at the top left of `bar`, at its
    // present width.
    void layOut(const QRect& strip, const QRect& bar);
    // The bar at `percent` of its span.
    void paintBar(int percent);
    // The busy indicator shown and turning, or stopped and hidden.
    void setBusy(bool busy);

private:
    QFrame* m_strip;
    QFrame* m_bar;
    MyBusyIndicator* m_busy;
    QLabel* m_state;
    QLabel* m_info;
    float m_barSpan = 0.0f;
};
