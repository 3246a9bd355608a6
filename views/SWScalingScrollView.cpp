#include "SWScalingScrollView.h"

#include "MyScrollers.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

SWScalingScrollView::SWScalingScrollView(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    installDarkScrollers(this);
    m_clipView = new SWCenteringClipView;
    setViewport(m_clipView);  // the scroll area owns it from here
    connect(m_clipView, &SWCenteringClipView::layoutChanged, this,
            &SWScalingScrollView::updateScrollBars);
    updateScrollBars();
}

SWScalingScrollView::~SWScalingScrollView() = default;

void SWScalingScrollView::setDocumentView(SWPaintView* view) {
    m_clipView->setDocumentView(view);
}

SWPaintView* SWScalingScrollView::documentView() const {
    return m_clipView->documentView();
}

double SWScalingScrollView::scaleFactor() const {
    return m_clipView->scale();
}

void SWScalingScrollView::setScaleFactor(double s, bool /*adjustPopup*/) {
    if (!std::isfinite(s) || s <= 0.0 || s == m_clipView->scale())
        return;
    // Keep the centre of the visible area where it was: the new bounds are
    // (frame / s) around the old centre.
    const QSizeF frame(m_clipView->width(), m_clipView->height());
    const QRectF old = m_clipView->bounds();
    const QSizeF newSize(frame.width() / s, frame.height() / s);
    const QPointF origin(old.x() + (old.width() - newSize.width()) / 2.0,
                         old.y() + (old.height() - newSize.height()) / 2.0);
    m_clipView->setScale(s, origin);
}

void SWScalingScrollView::scrollContentsBy(int, int) {
    if (m_syncingBars)
        return;
    // The bars moved (user or wheel): their values are screen pixels of the zoomed
    // document; an axis without range keeps its origin (it is centred anyway).
    const double s = m_clipView->scale();
    QPointF origin = m_clipView->boundsOrigin();
    if (horizontalScrollBar()->maximum() > 0)
        origin.setX(horizontalScrollBar()->value() / s);
    if (verticalScrollBar()->maximum() > 0)
        origin.setY(verticalScrollBar()->value() / s);
    m_clipView->scrollToPoint(origin);
    // The constraint may have rounded the origin: show where it really is.
    updateScrollBars();
}

bool SWScalingScrollView::viewportEvent(QEvent* event) {
    // The clip view paints and lays itself out; by default a scroll area would
    // take these events from its viewport and handle them itself.
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Paint:
        return false;
    default:
        return QScrollArea::viewportEvent(event);
    }
}

void SWScalingScrollView::updateScrollBars() {
    if (m_syncingBars)
        return;
    m_syncingBars = true;
    const double s = m_clipView->scale();
    const QSizeF doc = m_clipView->documentSize();
    const QPointF origin = m_clipView->boundsOrigin();
    const QSize frame = m_clipView->size();
    auto sync = [](QScrollBar* bar, double docLength, double originPos, int frameLength, double s) {
        const int content = static_cast<int>(std::ceil(docLength * s));
        const int maximum = std::max(0, content - frameLength);
        bar->setRange(0, maximum);
        bar->setPageStep(std::max(1, frameLength));
        bar->setSingleStep(std::max(1, static_cast<int>(std::lround(20 * std::max(1.0, s)))));
        bar->setValue(std::clamp(static_cast<int>(std::lround(originPos * s)), 0, maximum));
    };
    sync(horizontalScrollBar(), doc.width(), origin.x(), frame.width(), s);
    sync(verticalScrollBar(), doc.height(), origin.y(), frame.height(), s);
    m_syncingBars = false;
}
