/*
 * Builds outlines between two points and paints them into images. The shared event handler clears
 * the scratch image, constrains the pointer, asks the subclass for a path, then draws it into the
 * scratch image while the button is down and into the main image on release. The line, rectangle
 * and ellipse classes supply geometry to that handler. The curve borrows it for its first segment,
 * then counts clicks itself and remembers both images between events, so that an unfinished curve
 * can still be put down. Colours are picked on the press, so each stroke must begin with one.
 */
#include "SWShapeTools.h"

#include "SWImageTools.h"
#include "SWMarkingTools.h"

#include <algorithm>
#include <cmath>

namespace {
// Zero counts as positive, which does no harm in squareEnd(): a zero distance makes the side zero
// too.
double sign(double v) {
    return v < 0 ? -1.0 : 1.0;
}
}  // namespace

QPointF SWShapeTool::squareEnd(const QPointF& start, const QPointF& end) {
    const double dx = end.x() - start.x(), dy = end.y() - start.y();
    // From (10, 10) to (40, -10) the distances are 30 and -20, so the side is 20 and the end
    // becomes (30, -10): the signs keep the drag's direction.
    const double side = std::min(std::abs(dx), std::abs(dy));
    return QPointF(start.x() + sign(dx) * side, start.y() + sign(dy) * side);
}

QPointF SWShapeTool::constrainedEnd(const QPointF& start, const QPointF& end) const {
    return shiftDown() ? squareEnd(start, end) : end;
}

std::optional<QPainterPath> SWShapeTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                            QImage* bufferImage, int mouseEvent) {
    // The saved point stays at the press, so this rectangle spans the whole shape. It is united
    // with the previous event's rectangle, so a preview that has just shrunk is wiped from the
    // display as well.
    addRedrawRectFromPoint(point, m_savedPoint);
    if (bufferImage)
        SWImageTools::clearImage(*bufferImage);
    if (mouseEvent == MouseDown) {
        // Kept in members for the whole stroke: pressing or letting go of Alt during the drag does
        // not swap the colours.
        m_primary = optionDown() ? backColor() : frontColor();
        m_secondary = optionDown() ? frontColor() : backColor();
    }
    QPointF a = m_savedPoint, b = constrainedEnd(m_savedPoint, point);
    if (lineWidth() <= 1) {
        a += QPointF(0.5, 0.5);
        b += QPointF(0.5, 0.5);
    }
    m_path = shapePath(a, b);
    m_pathLineWidth = lineWidth();
    if (mouseEvent == MouseUp)
        drawShape(mainImage, *m_path);
    else if (bufferImage)
        drawShape(*bufferImage, *m_path);
    return m_path;
}

void SWShapeTool::drawShape(QImage& image, const QPainterPath& path) const {
    drawToolStep(image, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing, false);
        QPen pen = toolPen(m_primary, lineWidth());
        // Replaces the round cap and join of toolPen(), which would round off the corners of
        // rectangles.
        pen.setCapStyle(Qt::SquareCap);
        pen.setJoinStyle(Qt::MiterJoin);
        const bool closed = isClosed();
        // The fill goes first because the stroke is centred on the outline and must cover the
        // fill's edge. Without a stroke the fill takes the primary colour.
        if (closed && shouldFill())
            p.fillPath(path, shouldStroke() ? m_secondary : m_primary);
        // An open path ignores the fill style: in style 1 shouldStroke() is false, and a line
        // would otherwise not be drawn at all.
        if (!closed || shouldStroke())
            p.strokePath(path, pen);
    });
}

// ---- line

QPointF SWLineTool::snappedEnd(const QPointF& start, const QPointF& end) {
    const double dx = end.x() - start.x(), dy = end.y() - start.y();
    if (dx == 0 && dy == 0)
        return end;
    // Absolute distances fold all directions into 0 to 90 degrees. From (0, 0), a pointer at (10,
    // 3) is at about 17 degrees and snaps to (10, 0); (10, 6) is at about 31 and becomes (6, 6);
    // (3, 10) is at about 73 and becomes (0, 10).
    const double angle = std::atan2(std::abs(dy), std::abs(dx)) * 180.0 / M_PI;
    // The bounds belong to the diagonal; the tolerance absorbs the rounding of
    // a pointer placed exactly on them.
    constexpr double eps = 1e-9;
    if (angle < 23.0 - eps)
        return QPointF(end.x(), start.y());
    if (angle > 67.0 + eps)
        return QPointF(start.x(), end.y());
    return squareEnd(start, end);
}

QPainterPath SWLineTool::shapePath(const QPointF& start, const QPointF& end) const {
    QPainterPath p;
    p.moveTo(start);
    p.lineTo(end);
    return p;
}

// ---- rectangles and ellipse

QPainterPath SWRectangleTool::shapePath(const QPointF& start, const QPointF& end) const {
    QPainterPath p;
    // A drag up or to the left gives a negative width or height; normalizing swaps the edges so
    // that both are positive.
    p.addRect(QRectF(start, end).normalized());
    return p;
}

QSizeF SWRoundedRectangleTool::cornerRadii(double width, double height) {
    // A 64 x 200 rectangle gets radii 12 and 15; a side shorter than 5 gets radius 0, so its
    // corners are square.
    return QSizeF(std::min(std::trunc(std::abs(width) / 5), 15.0),
                  std::min(std::trunc(std::abs(height) / 5), 15.0));
}

QPainterPath SWRoundedRectangleTool::shapePath(const QPointF& start, const QPointF& end) const {
    const QRectF r = QRectF(start, end).normalized();
    QSizeF radii = cornerRadii(r.width(), r.height());
    if (shiftDown()) {
        const double s = std::min(r.width() / 5, 15.0);
        radii = QSizeF(s, s);
    }
    QPainterPath p;
    p.addRoundedRect(r, radii.width(), radii.height());
    return p;
}

QPainterPath SWEllipseTool::shapePath(const QPointF& start, const QPointF& end) const {
    QPainterPath p;
    p.addEllipse(QRectF(start, end).normalized());
    return p;
}

// ---- curve

QPainterPath SWCurveTool::shapePath(const QPointF& start, const QPointF& end) const {
    QPainterPath p;
    p.moveTo(start);
    p.lineTo(end);
    return p;
}

QPainterPath SWCurveTool::curvePath() const {
    QPainterPath p;
    p.moveTo(m_begin);
    p.cubicTo(m_cp1, m_cp2, m_end);
    return p;
}

std::optional<QPainterPath> SWCurveTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                            QImage* bufferImage, int mouseEvent) {
    m_image = &mainImage;
    m_buffer = bufferImage;
    if (m_numberOfClicks == 0) {
        // The straight segment, drawn as a preview even on release: it is bent next.
        SWShapeTool::performDrawAtPoint(point, bufferImage ? *bufferImage : mainImage, bufferImage,
                                        mouseEvent == MouseUp ? MouseDragged : mouseEvent);
        if (mouseEvent == MouseUp) {
            m_begin = m_savedPoint;
            m_end = shiftDown() ? SWLineTool::snappedEnd(m_savedPoint, point) : point;
            // With the control points on the two ends, the cubic is still the straight segment
            // until the next clicks move them.
            m_cp1 = m_begin;
            m_cp2 = m_end;
            m_numberOfClicks = 1;
        }
        return m_path;
    }
    addRedrawRectFromPoint(point, m_savedPoint);
    if (m_numberOfClicks == 1)
        m_cp1 = point;
    if (m_numberOfClicks == 2)
        m_cp2 = point;
    // The press of the first bending click sets both control points; its later drags move the
    // first one only. With ends (0, 0) and (30, 0), a press at (15, 20) gives a symmetric arch
    // through (15, 15).
    if (mouseEvent == MouseDown && m_numberOfClicks == 1)
        m_cp2 = point;
    m_path = curvePath();
    // The whole curve may have moved: redraw all of it.
    addRectToRedrawRect(
        m_path->boundingRect().adjusted(-lineWidth(), -lineWidth(), lineWidth(), lineWidth()));
    if (bufferImage)
        SWImageTools::clearImage(*bufferImage);
    const bool finish = mouseEvent == MouseUp && m_numberOfClicks == 2;
    drawShape(finish || !bufferImage ? mainImage : *bufferImage, *m_path);
    if (mouseEvent == MouseUp) {
        if (finish) {
            m_numberOfClicks = 0;
            // Forgetting the images here keeps tieUpLooseEnds() from putting down a curve that is
            // already finished.
            m_image = m_buffer = nullptr;
        } else {
            ++m_numberOfClicks;
        }
    }
    return m_path;
}

void SWCurveTool::tieUpLooseEnds() {
    // The images are borrowed from the last event, so they must outlive a curve in progress.
    if (m_numberOfClicks > 0 && m_image && m_buffer) {
        SWImageTools::drawToImage(*m_image, *m_buffer, true);
        SWImageTools::clearImage(*m_buffer);
    }
    m_numberOfClicks = 0;
    m_image = m_buffer = nullptr;
}
