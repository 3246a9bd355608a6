#pragma once
// The base of every tool that draws into a document's images.
//
// A tool copies the settings it follows (colours, stroke width, fill style,
// cursor zoom) whenever they change, and draws one step of a stroke per mouse
// event: performDrawAtPoint() with a press (0), drags (1) and a release (2).
// Points are in image pixels, y down, as the paint view reports them. Every
// drawing step paints with compositing copy (QPainter::CompositionMode_Source)
// unless a tool says otherwise, so painting over a mark replaces its pixels and
// a mark stays at exactly the colour's alpha. Alt swaps the two colours for the
// stroke. Paths use round caps and joins and the even-odd fill rule.
// Rectangles use the empty sentinel of SWImageDataSource. Main thread only.

#include <QColor>
#include <QCursor>
#include <QImage>
#include <QObject>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>

class RTToolboxController;

class SWTool : public QObject {
    Q_OBJECT
public:
    enum MouseEvent { MouseDown = 0, MouseDragged = 1, MouseUp = 2 };

    // Follows `controller` (which must outlive the tool) from now on.
    explicit SWTool(RTToolboxController* controller);
    ~SWTool() override;

    // The tool's label, under which a toolbox files it.
    virtual QString description() const = 0;
    // Draws one step of the stroke at `point` into `mainImage` (the document's
    // mask for the marking tools), with `bufferImage` as scratch (may be null);
    // returns the stroke's path, or nothing.
    virtual std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                           QImage* bufferImage, int mouseEvent) = 0;
    // Extends the stroke's path from `begin` to `end`.
    virtual void pathFromPoint(const QPointF& begin, const QPointF& end);

    // The cursor, built on first request and kept as it was built.
    const QCursor& cursor();
    // Drops the built cursor, so the next request builds it for the settings
    // then in force (the window does this when the brush size or zoom changes).
    void invalidateCursor() { m_customCursor.reset(); }
    // The colour the tool paints with: the foreground (the eraser: the background).
    virtual QColor drawingColor() const { return m_frontColor; }

    // Area to redisplay after the last event (image pixels).
    QRectF invalidRect() const { return m_redrawRect; }
    // Adds the area of the segment from `previous` to `point` to the redraw area.
    QRectF addRedrawRectFromPoint(const QPointF& point, const QPointF& previous);
    // redrawRect = rect united with the previous segment's rect, grown by 1;
    // the previous segment's rect becomes `rect`.
    QRectF addRectToRedrawRect(const QRectF& rect);
    // Resets both redraw rectangles to the empty sentinel.
    void resetRedrawRect();

    // Finishes whatever is in progress (timers, a curve); called before the
    // toolbox switches to another tool.
    virtual void tieUpLooseEnds() {}
    virtual void deleteKey() {}
    // The pointer moved without a press; `point` is the pixel centre.
    virtual void mouseHasMoved(const QPointF& point) { Q_UNUSED(point); }
    virtual bool shouldShowContextualMenu() const { return false; }
    virtual bool shouldShowFillOptions() const { return false; }
    virtual bool shouldShowTransparencyOptions() const { return false; }
    // Same class.
    bool isEqualToTool(const SWTool* other) const;

    QPointF savedPoint() const { return m_savedPoint; }
    void setSavedPoint(const QPointF& point) { m_savedPoint = point; }
    Qt::KeyboardModifiers flags() const { return m_flags; }
    void setFlags(Qt::KeyboardModifiers flags) { m_flags = flags; }
    // The stroke built since the last press, or nothing.
    const std::optional<QPainterPath>& path() const { return m_path; }
    QObject* document() const { return m_document; }
    void setDocument(QObject* document) { m_document = document; }
    QObject* mainWindowController() const { return m_mainWindowController; }
    void setMainWindowController(QObject* controller) { m_mainWindowController = controller; }

    QColor frontColor() const { return m_frontColor; }
    QColor backColor() const { return m_backColor; }
    double lineWidth() const { return m_lineWidth; }
    bool shouldFill() const { return m_shouldFill; }
    bool shouldStroke() const { return m_shouldStroke; }
    float cursorScaleFactor() const { return m_fCursorScaleFactor; }
    // From a fill style: fill for styles 1 and 2, stroke for 0 and 2.
    void setShouldFill(bool fill, bool stroke);
    RTToolboxController* toolboxController() const { return m_toolboxController; }

    // Alt held (the colour swap).
    bool optionDown() const { return m_flags.testFlag(Qt::AltModifier); }
    // Shift held (squares, snapped lines).
    bool shiftDown() const { return m_flags.testFlag(Qt::ShiftModifier); }

protected:
    virtual QCursor createCursor() const;
    // The foreground, or the background with Alt.
    QColor strokeColor() const { return optionDown() ? m_backColor : m_frontColor; }
    // A pen of `color` and `width` with the tools' round cap and join.
    static QPen toolPen(const QColor& color, double width);
    // A cursor image of side `side`: a circle of that diameter, filled with
    // `fill` (none when invalid) and outlined in black; hot spot at the centre.
    static QCursor circleCursor(double side, const QColor& fill);
    // A cursor from the resource image `name` with its hot spot.
    static QCursor imageCursor(const QString& name, int hotX, int hotY);
    // Drops the path.
    void clearPath() {
        m_path.reset();
        m_pathLineWidth = 0;
    }
    // Line width the current path was made with.
    double pathLineWidth() const { return m_pathLineWidth; }
    // Starts a path when there is none, with `width` as its line width.
    QPainterPath& ensurePath(double width);

signals:
    // A timer or an answer changed `rect` (image pixels) outside a mouse event.
    void imageChanged(const QRectF& rect);

protected:
    std::optional<QPainterPath> m_path;
    double m_pathLineWidth = 0;
    QPointF m_savedPoint;
    Qt::KeyboardModifiers m_flags;
    QRectF m_redrawRect;
    QRectF m_savedRect;

private:
    RTToolboxController* m_toolboxController;
    QColor m_frontColor;
    QColor m_backColor;
    double m_lineWidth = 0;
    bool m_shouldFill = false;
    bool m_shouldStroke = true;
    float m_fCursorScaleFactor = 0;
    std::optional<QCursor> m_customCursor;
    QPointer<QObject> m_document;
    QPointer<QObject> m_mainWindowController;
};
