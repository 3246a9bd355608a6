#pragma once
// The shape tools: line, curve, rectangle, rounded rectangle and ellipse.
//
// A shape runs from the press point (savedPoint, which the drag does not move)
// to the pointer. Presses and drags draw a preview into the scratch image, which
// every event clears first; the release draws into the image itself. Drawing is
// without anti-aliasing, with a square cap and the tool's line width; with a
// width of at most 1 both corners move by 0.5 onto pixel centres. Colours are
// picked at each press: primary the foreground, secondary the background (Alt
// swaps them). Fill style: 2 fills with the secondary and strokes with the
// primary, 1 fills with the primary, 0 strokes with the primary. Shift makes a
// square (circle) whose side is the smaller distance, keeping the drag direction,
// and snaps lines.

#include "SWTool.h"

class SWShapeTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;

    // `end` moved so that the rectangle from `start` is a square of the smaller side.
    static QPointF squareEnd(const QPointF& start, const QPointF& end);

protected:
    QCursor createCursor() const override { return QCursor(Qt::CrossCursor); }
    // The outline of the shape from `start` to `end` (already squared or snapped).
    virtual QPainterPath shapePath(const QPointF& start, const QPointF& end) const = 0;
    // Closed shapes fill; lines only stroke.
    virtual bool isClosed() const { return true; }
    // The end point after Shift's rule.
    virtual QPointF constrainedEnd(const QPointF& start, const QPointF& end) const;
    // Draws the shape into `image`.
    void drawShape(QImage& image, const QPainterPath& path) const;

    QColor m_primary, m_secondary;
};

class SWLineTool : public SWShapeTool {
    Q_OBJECT
public:
    using SWShapeTool::SWShapeTool;
    QString description() const override { return QStringLiteral("Line"); }
    // Shift's rule: horizontal below 23 degrees, vertical above 67, else a 45
    // degree diagonal of the smaller distance.
    static QPointF snappedEnd(const QPointF& start, const QPointF& end);

protected:
    QPainterPath shapePath(const QPointF& start, const QPointF& end) const override;
    bool isClosed() const override { return false; }
    QPointF constrainedEnd(const QPointF& start, const QPointF& end) const override {
        return shiftDown() ? snappedEnd(start, end) : end;
    }
};

class SWRectangleTool : public SWShapeTool {
    Q_OBJECT
public:
    using SWShapeTool::SWShapeTool;
    QString description() const override { return QStringLiteral("Rectangle"); }
    bool shouldShowFillOptions() const override { return true; }

protected:
    QPainterPath shapePath(const QPointF& start, const QPointF& end) const override;
};

class SWRoundedRectangleTool : public SWShapeTool {
    Q_OBJECT
public:
    using SWShapeTool::SWShapeTool;
    QString description() const override { return QStringLiteral("Rounded Rectangle"); }
    bool shouldShowFillOptions() const override { return true; }
    // Corner radii of a width x height rectangle: a fifth of each, at most 15,
    // whole units.
    static QSizeF cornerRadii(double width, double height);

protected:
    QPainterPath shapePath(const QPointF& start, const QPointF& end) const override;
};

class SWEllipseTool : public SWShapeTool {
    Q_OBJECT
public:
    using SWShapeTool::SWShapeTool;
    QString description() const override { return QStringLiteral("Ellipse"); }
    bool shouldShowFillOptions() const override { return true; }

protected:
    QPainterPath shapePath(const QPointF& start, const QPointF& end) const override;
};

// A line bent by two control points: press-drag-release draws the line (snapped
// like the line tool with Shift), the next click sets the first control point,
// the one after the second and finishes the curve into the image.
class SWCurveTool : public SWShapeTool {
    Q_OBJECT
public:
    using SWShapeTool::SWShapeTool;
    QString description() const override { return QStringLiteral("Curve"); }
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;
    // Put away with a curve in progress: the preview goes into the image.
    void tieUpLooseEnds() override;
    int numberOfClicks() const { return m_numberOfClicks; }

protected:
    QPainterPath shapePath(const QPointF& start, const QPointF& end) const override;
    bool isClosed() const override { return false; }

private:
    QPainterPath curvePath() const;
    int m_numberOfClicks = 0;
    QPointF m_begin, m_end, m_cp1, m_cp2;
    QImage* m_image = nullptr;
    QImage* m_buffer = nullptr;
};
