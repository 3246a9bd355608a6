/*
 * Turns a proposed origin and a scale into the position of the child paint view. Scrolling,
 * zooming, resizing and a change of document all end in applyOrigin(), which constrains the
 * origin, stores the new bounds, moves the child and then emits signals. The bounds size is not
 * set directly but follows from the widget size and the scale, so a new scale must be stored
 * before the origin is constrained.
 */
#include "SWCenteringClipView.h"

#include "SWImageDataSource.h"
#include "SWPaintView.h"

#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

SWCenteringClipView::SWCenteringClipView(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(false);
    // Qt does not erase the widget before painting with this attribute, so paintEvent() has to
    // fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

SWCenteringClipView::~SWCenteringClipView() = default;

void SWCenteringClipView::setDocumentView(SWPaintView* view) {
    if (m_documentView == view)
        return;
    // A view that has since moved to another parent is left visible. One still here is hidden but
    // remains a child, so Qt deletes it with this widget unless it is reparented.
    if (m_documentView && m_documentView->parentWidget() == this)
        m_documentView->hide();
    m_documentView = view;
    if (view) {
        view->setParent(this);
        // setParent() hides a widget, hence the explicit show().
        view->show();
    }
    documentViewFrameChanged();
}

SWPaintView* SWCenteringClipView::documentView() const {
    return m_documentView;
}

QSizeF SWCenteringClipView::documentSize() const {
    return m_documentView ? m_documentView->documentSize() : QSizeF(0, 0);
}

QSizeF SWCenteringClipView::boundsSize() const {
    // setScale() keeps m_scale above zero, so the division is defined. A width of 800 pixels at
    // scale 2 covers 400 units.
    return QSizeF(width() / m_scale, height() / m_scale);
}

QRectF SWCenteringClipView::documentVisibleRect() const {
    const QRectF visible = bounds().intersected(documentRect());
    return visible.isValid() ? visible : QRectF();
}

void SWCenteringClipView::setScale(double scale, const QPointF& proposedOrigin) {
    // A refused scale drops the proposed origin too, leaving the view as it was.
    if (!std::isfinite(scale) || scale <= 0.0)
        return;
    m_scale = scale;
    applyOrigin(proposedOrigin, true);
}

void SWCenteringClipView::scrollToPoint(const QPointF& origin) {
    // With false, a scroll that is clamped back to the current origin emits nothing.
    applyOrigin(origin, false);
}

QPointF SWCenteringClipView::constrainBoundsOrigin(const QPointF& proposed) const {
    return constrainOrigin(proposed, documentSize(), boundsSize());
}

QPointF SWCenteringClipView::constrainOrigin(const QPointF& proposed, const QSizeF& documentSize,
                                             const QSizeF& boundsSize) {
    auto axis = [](double p, double d, double c) {
        // A non-finite proposal (e.g. from a bad delta) keeps the document in view.
        if (!std::isfinite(p))
            p = 0.0;
        // A document of 100 in bounds of 300 gives (100 - 300) / 2 = -100. A document of 1000 in
        // the same bounds clamps a proposal of 850 to 700. Rounding comes last, so a limit of
        // 700.5 becomes 701.
        const double o = c > d ? (d - c) / 2.0 : std::clamp(p, 0.0, d - c);
        return std::round(o);
    };
    return QPointF(axis(proposed.x(), documentSize.width(), boundsSize.width()),
                   axis(proposed.y(), documentSize.height(), boundsSize.height()));
}

void SWCenteringClipView::documentViewFrameChanged() {
    applyOrigin(m_boundsOrigin, true);
}

QColor SWCenteringClipView::backgroundColor() {
    return QColor(35, 35, 35);
}

void SWCenteringClipView::applyOrigin(const QPointF& proposed, bool sizeChanged) {
    const QPointF origin = constrainBoundsOrigin(proposed);
    const QSizeF size = boundsSize();
    // The size is compared as well, because a resize or zoom can change the visible area while the
    // origin stays put. The fields are stored before the signals so that slots read the new
    // bounds.
    const bool moved = origin != m_boundsOrigin || size != m_lastBoundsSize;
    m_boundsOrigin = origin;
    m_lastBoundsSize = size;
    layoutDocumentView();
    if (moved || sizeChanged)
        emit layoutChanged();
    if (moved)
        emit boundsChanged();
}

void SWCenteringClipView::layoutDocumentView() {
    if (!m_documentView)
        return;
    const QSizeF doc = documentSize();
    // Whole screen pixels, so that image pixels land on the same screen pixels as
    // the mapping in SWPaintView (origin * scale, rounded).
    const int x = static_cast<int>(std::lround(-m_boundsOrigin.x() * m_scale));
    // A centred document has a negative origin and therefore a positive offset: -100 at scale 2
    // places the view 200 pixels in.
    const int y = static_cast<int>(std::lround(-m_boundsOrigin.y() * m_scale));
    // Rounding up keeps a partly covered last pixel inside the view: 101 units at scale 1.5 make
    // 151.5, so 152 pixels.
    const int w = static_cast<int>(std::ceil(doc.width() * m_scale));
    const int h = static_cast<int>(std::ceil(doc.height() * m_scale));
    m_documentView->setGeometry(x, y, std::max(w, 0), std::max(h, 0));
    // setGeometry() with an unchanged rectangle causes no repaint, so one is requested here.
    m_documentView->update();
}

void SWCenteringClipView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), backgroundColor());
}

void SWCenteringClipView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    applyOrigin(m_boundsOrigin, true);
}
