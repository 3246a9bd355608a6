#pragma once
// The marking tools: a brush that paints in the foreground colour, an eraser that
// paints the background colour (transparency, with the default settings) and a
// lasso that outlines an area and fills it. They draw into the image they are
// given (the document's mask) with compositing copy; see SWTool.h for the rules
// they share. The brush and the lasso return their path after every event, so the
// paint view can add the stroke's bounds to the document's marked area.

#include "SWTool.h"

#include <QPainter>

#include <functional>

// One drawing step into `image`: a painter on it with compositing copy.
void drawToolStep(QImage& image, const std::function<void(QPainter&)>& draw);

class SWBrushTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Brush"); }
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;

protected:
    // A circle of the stroke's size at the cursor zoom, filled with the foreground.
    QCursor createCursor() const override;
};

class SWEraserTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Eraser"); }
    QColor drawingColor() const override { return backColor(); }
    // Draws without anti-aliasing, on pixel centres; always returns nothing.
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;

protected:
    // A black circle outline of the stroke's size at the cursor zoom.
    QCursor createCursor() const override;
};

class RTLassoTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Lasso"); }
    // The outline is one screen pixel wide at the cursor zoom; the release closes
    // it back to the press point and fills it (even-odd).
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;
    QPointF startPoint() const { return m_startPoint; }

protected:
    QCursor createCursor() const override;

private:
    QPointF m_startPoint;
};
