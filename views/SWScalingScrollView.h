#pragma once
// A scroll area that owns the zoom of its pane.
//
// Its viewport is an SWCenteringClipView holding an SWPaintView; the zoom is the
// clip view's scale, and the scroll bars mirror the clip view's bounds (the clip
// view is the truth, QScrollArea's own widget management is not used). Zooming
// keeps the centre of the visible area in place where the constraint allows. The
// scroll bars are the dark scrollers. Main thread only.

#include <QScrollArea>

class SWCenteringClipView;
class SWPaintView;

class SWScalingScrollView : public QScrollArea {
    Q_OBJECT
public:
    // A scroll view with a new centring clip view as viewport, dark scrollers and scale 1.
    explicit SWScalingScrollView(QWidget* parent = nullptr);
    ~SWScalingScrollView() override;

    // The centring clip view (the viewport).
    SWCenteringClipView* clipView() const { return m_clipView; }
    // Puts `view` into the clip view as its document view.
    void setDocumentView(SWPaintView* view);
    // The document view, or null.
    SWPaintView* documentView() const;

    // Sets the zoom (screen pixels per image pixel) keeping the visible centre;
    // equal, non-positive or non-finite factors change nothing. `adjustPopup` is
    // accepted for callers with a zoom pop-up and has no effect here.
    void setScaleFactor(double scaleFactor, bool adjustPopup = false);
    // The current zoom.
    double scaleFactor() const;

protected:
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;

private:
    void updateScrollBars();

    SWCenteringClipView* m_clipView = nullptr;
    bool m_syncingBars = false;
};
