#pragma once
// The viewport of a scaling scroll view: shows its document view at a zoom and
// keeps the visible area (its bounds, in document units) inside the document.
//
// Bounds: origin in document units and size = widget size / scale. Every origin
// passes through the constraint: on an axis where the bounds are larger than the
// document, the document is centred (negative origin); otherwise the origin is
// clamped to 0 .. document - bounds; then it is rounded to whole units. The clip
// view paints the dark grey behind the (non-opaque) paint view. Main thread only.

#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class SWPaintView;

class SWCenteringClipView : public QWidget {
    Q_OBJECT
public:
    // An empty clip view at scale 1.
    explicit SWCenteringClipView(QWidget* parent = nullptr);
    ~SWCenteringClipView() override;

    // Makes `view` the document view (reparented into this clip view; not owned
    // beyond Qt's parent ownership). Null removes it.
    void setDocumentView(SWPaintView* view);
    // The document view, or null.
    SWPaintView* documentView() const;
    // The document view's frame size in document units (0 x 0 without one).
    QSizeF documentSize() const;
    // The document view's frame: origin 0, 0 and documentSize().
    QRectF documentRect() const { return QRectF(QPointF(0, 0), documentSize()); }

    // Screen pixels per document unit.
    double scale() const { return m_scale; }
    // Sets the scale and then the proposed origin (constrained); used by the
    // scaling scroll view. Non-positive or non-finite scales are refused.
    void setScale(double scale, const QPointF& proposedOrigin);

    // The visible area in document units.
    QRectF bounds() const { return QRectF(m_boundsOrigin, boundsSize()); }
    // Origin of the visible area in document units.
    QPointF boundsOrigin() const { return m_boundsOrigin; }
    // Size of the visible area in document units (widget size / scale).
    QSizeF boundsSize() const;
    // The visible part of the document: bounds() intersected with documentRect()
    // (an empty rectangle when nothing of it is visible).
    QRectF documentVisibleRect() const;

    // Moves the visible area to `origin` (document units), constrained.
    void scrollToPoint(const QPointF& origin);
    // The constrained form of `proposed` for the current document and bounds.
    QPointF constrainBoundsOrigin(const QPointF& proposed) const;
    // The constraint itself, per axis: centred when bounds > document, clamped
    // otherwise, then rounded to the nearest whole number.
    static QPointF constrainOrigin(const QPointF& proposed, const QSizeF& documentSize,
                                   const QSizeF& boundsSize);

    // Re-applies the constraint and the layout after the document view's frame changed.
    void documentViewFrameChanged();

    // The opaque grey (35, 35, 35) behind the picture.
    static QColor backgroundColor();

signals:
    // The bounds (origin or size) changed: scrolled, zoomed, resized or re-framed.
    void boundsChanged();
    // Origin, scale or document changed: the scroll bars must follow.
    void layoutChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Constrains `proposed`, stores it and lays out the document view. Emits
    // layoutChanged when the bounds moved or `sizeChanged` is set (the document or
    // the scale changed), boundsChanged only when they moved.
    void applyOrigin(const QPointF& proposed, bool sizeChanged);
    void layoutDocumentView();

    QPointer<SWPaintView> m_documentView;
    QPointF m_boundsOrigin;
    double m_scale = 1.0;
    QSizeF m_lastBoundsSize;
};
