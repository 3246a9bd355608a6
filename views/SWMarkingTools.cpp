/*
 * Turns press, drag and release events into strokes painted straight into the image passed in. The
 * tools share one pattern: record the area to repaint, extend m_path from m_savedPoint, stroke the
 * whole path through drawToolStep, then move m_savedPoint on. The caller must set m_savedPoint to
 * the press position before sending MouseDown. Brush and lasso leave their path in place after
 * release, and the next press clears it.
 */
#include "SWMarkingTools.h"

#include "SWImageTools.h"

void drawToolStep(QImage& image, const std::function<void(QPainter&)>& draw) {
    if (image.isNull())
        return;
    SWLockFocus focus(image);
    if (!focus.isActive())
        return;
    QPainter& p = focus.painter();
    p.save();
    // Source mode replaces pixels instead of blending, so a transparent colour erases, and
    // restroking a growing path does not build up a translucent colour inside the stroke.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::Antialiasing, true);
    draw(p);
    p.restore();
    SWUnlockFocus(focus);
}

// ---- brush

std::optional<QPainterPath> SWBrushTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                            QImage*, int mouseEvent) {
    // Must run before m_savedPoint moves, or the stretch between the two positions would not be
    // repainted.
    addRedrawRectFromPoint(point, m_savedPoint);
    if (mouseEvent == MouseUp)
        return m_path;
    if (mouseEvent == MouseDown)
        clearPath();
    const QColor color = strokeColor();
    pathFromPoint(m_savedPoint, point);
    const QPainterPath path = *m_path;
    const double width = pathLineWidth();
    drawToolStep(mainImage, [&](QPainter& p) { p.strokePath(path, toolPen(color, width)); });
    m_savedPoint = point;
    return m_path;
}

QCursor SWBrushTool::createCursor() const {
    // A 10-pixel line at factor 2 gives a 20-pixel circle.
    return circleCursor(double(cursorScaleFactor()) * lineWidth(), frontColor());
}

// ---- eraser

std::optional<QPainterPath>
SWEraserTool::performDrawAtPoint(const QPointF& point, QImage& mainImage, QImage*, int mouseEvent) {
    addRedrawRectFromPoint(point, m_savedPoint);
    if (mouseEvent == MouseUp) {
        clearPath();
        return std::nullopt;
    }
    if (mouseEvent == MouseDown)
        clearPath();
    const QColor color = optionDown() ? frontColor() : backColor();
    const QPointF half(0.5, 0.5);
    pathFromPoint(m_savedPoint + half, point + half);
    const QPainterPath path = *m_path;
    const double width = pathLineWidth();
    drawToolStep(mainImage, [&](QPainter& p) {
        // Overrides the smoothing set by drawToolStep, so no half-erased pixels remain along the
        // edge.
        p.setRenderHint(QPainter::Antialiasing, false);
        p.strokePath(path, toolPen(color, width));
    });
    // Saved without the half-pixel shift, which is added afresh on each event: (3, 7) is drawn at
    // (3.5, 7.5).
    m_savedPoint = point;
    return std::nullopt;
}

QCursor SWEraserTool::createCursor() const {
    return circleCursor(double(cursorScaleFactor()) * lineWidth(), QColor());
}

// ---- lasso

std::optional<QPainterPath> RTLassoTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                            QImage* bufferImage, int mouseEvent) {
    addRedrawRectFromPoint(point, m_savedPoint);
    const QColor stroke = strokeColor();
    // The fill follows the same swap, so Alt with the lasso erases an area as
    // it marks one without.
    const QColor fill = strokeColor();
    if (mouseEvent == MouseDown) {
        clearPath();
        m_startPoint = point;
    }
    if (mouseEvent == MouseDown || mouseEvent == MouseDragged) {
        if (!m_path) {
            // One screen pixel at the zoom in force; 1 before a zoom is known.
            const float zoom = cursorScaleFactor();
            // At zoom 4 the width is 0.25 image pixels.
            ensurePath(zoom > 0 ? 1.0 / zoom : 1.0).moveTo(m_savedPoint);
        }
        m_path->lineTo(point);
        const QPainterPath path = *m_path;
        const double width = pathLineWidth();
        drawToolStep(mainImage, [&](QPainter& p) { p.strokePath(path, toolPen(stroke, width)); });
        m_savedPoint = point;
        return m_path;
    }
    // Release.
    m_savedPoint = point;
    // The closing edge runs back to the press point, so that span needs repainting too.
    addRedrawRectFromPoint(point, m_startPoint);
    if (bufferImage)
        SWImageTools::clearImage(*bufferImage);
    // A release with no path still gets a starting point, so m_path can be dereferenced below.
    if (!m_path) {
        ensurePath(1.0).moveTo(point);
    }
    m_path->lineTo(m_startPoint);
    m_path->closeSubpath();
    const QPainterPath path = *m_path;
    const double width = pathLineWidth();
    drawToolStep(mainImage, [&](QPainter& p) {
        p.strokePath(path, toolPen(stroke, width));
        p.fillPath(path, fill);
    });
    return m_path;
}

QCursor RTLassoTool::createCursor() const {
    return imageCursor(QStringLiteral("lasso_cursor.png"), 0, 15);
}
