#pragma once
// Draws one image document at the zoom of its clip view and reports mouse input.
//
// The view's own coordinates are screen pixels; mapToDocument / mapFromDocument
// convert to and from document units (image pixels), the only place that knows
// about the zoom besides the clip view that positions it. The document is
// borrowed: the view keeps a QPointer, never ownership. Mouse presses, drags and
// releases go out as signals (right button counts as left); drags and releases
// before any press or preparation are ignored. Main thread only.
//
// With a toolbox, presses, drags and releases also go to its current tool, which
// draws into the document's mask (right button = Alt, the colour swap); the view
// then shows the mask and the tool's scratch image over the picture and uses the
// tool's cursor. After a brush or lasso stroke the stroke's bounds join the
// document's marked area.

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QVector>
#include <QWidget>
#include <QPainterPath>

#include <optional>

class QMenu;
class SWImageDataSource;
class SWCenteringClipView;
#include "SWDisplayColour.h"
#include "SWToolbox.h"

class SWTool;

class SWPaintView : public QWidget {
    Q_OBJECT
public:
    // An empty view; shows nothing until prepared with a document.
    explicit SWPaintView(QWidget* parent = nullptr);
    ~SWPaintView() override;

    // Shows `dataSource` (borrowed; null blanks the view) with `toolbox` (may be
    // null), at one document unit per image pixel; resets the grid to off,
    // spacing 1 and the default grid colour; starts paying attention to drags.
    void preparePaintView(SWImageDataSource* dataSource, SWToolbox* toolbox = nullptr);
    // The document shown, or null (also once its owner destroyed it).
    SWImageDataSource* dataSource() const;
    // The toolbox given at preparation, or null.
    SWToolbox* toolbox() const { return m_toolbox.data(); }

    // Frame size in document units: the document's pixel size, or 0 x 0.
    QSizeF documentSize() const { return m_frameSize; }
    // Last mouse position in document units, rounded down to whole pixels.
    QPointF currentPoint() const { return m_currentPoint; }
    // True once prepared or pressed; drags and releases count only then.
    bool isPayingAttention() const { return m_isPayingAttention; }

    // The colour space of the pictures shown (invalid: sRGB); they are drawn
    // converted to sRGB. Kept across preparePaintView.
    void setSourceColorSpace(const QColorSpace& space);
    QColorSpace sourceColorSpace() const { return m_displayColour.sourceColorSpace(); }

    // Switches the pixel grid on or off (drawn only above a zoom of 2).
    void setShowsGrid(bool shows);
    // Whether the grid is switched on.
    bool showsGrid() const { return m_showsGrid; }
    // Sets the grid spacing in image pixels (values <= 0 are refused).
    void setGridSpacing(double spacing);
    // The grid spacing in image pixels.
    double gridSpacing() const { return m_gridSpacing; }
    // Sets the grid colour; always repaints.
    void setGridColor(const QColor& color);
    // The grid colour.
    QColor gridColor() const { return m_gridColor; }
    // The default grid colour.
    static QColor defaultGridColor();
    // True when the grid is on and the zoom is above 2, i.e. when it is drawn.
    bool isGridVisible() const;

    // Screen pixels per image pixel: the enclosing clip view's scale, 1 without one.
    double scaleFactor() const;
    // Widget position to document units.
    QPointF mapToDocument(const QPointF& widgetPos) const;
    // Document units to widget position.
    QPointF mapFromDocument(const QPointF& documentPos) const;
    // The part of the document visible in the enclosing clip view (document units);
    // the whole frame when the view is not inside one.
    QRectF visibleRect() const;

    // Grid lines (document units) over `rect` at `spacing`: interior lines only,
    // vertical ones first, each spanning the rectangle.
    static QVector<QLineF> gridLines(const QRectF& rect, double spacing);

    // A new contextual menu with the items Cut, Copy, Paste, a separator, Zoom In,
    // Zoom Out, Actual Size, all disabled (object names "cut", "copy", "paste",
    // "zoomIn", "zoomOut", "actualSize"); the caller owns it.
    static QMenu* defaultMenu(QWidget* parent = nullptr);
    // defaultMenu() wired to this view: Copy copies the document's image, the zoom
    // items emit the zoom signals (enabled only when something is connected).
    QMenu* createContextMenu(QWidget* parent = nullptr);

public slots:
    // Puts the document's main image on the clipboard (nothing without a document).
    void copy();
    // Takes the current tool's cursor (the default cursor without a toolbox).
    void updateToolCursor();

signals:
    // A press (left or right button) inside the view.
    void paintViewMouseDown();
    // A drag after a press; `delta` is the movement since the previous mouse event
    // in screen pixels (x right, y down).
    void paintViewMouseDragged(const QPointF& delta);
    // The release that ends a press.
    void paintViewMouseUp();
    // The contextual menu's "Zoom In".
    void zoomInRequested();
    // The contextual menu's "Zoom Out".
    void zoomOutRequested();
    // The contextual menu's "Actual Size".
    void actualSizeRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    SWCenteringClipView* clipView() const;
    void storeCurrentPoint(const QPointF& widgetPos);
    // The toolbox's current tool when there is a document to draw into, else null.
    SWTool* activeTool() const;
    // One mouse event for the current tool; returns what the tool returned.
    std::optional<QPainterPath> routeToTool(SWTool* tool, int mouseEvent,
                                            Qt::KeyboardModifiers modifiers);
    // Repaints `rect` (document units) widened to whole screen pixels.
    void updateDocumentRect(const QRectF& rect);

    QPointer<SWImageDataSource> m_dataSource;
    SWDisplayColour m_displayColour;
    QPointer<SWToolbox> m_toolbox;
    QMetaObject::Connection m_toolboxConnection;
    QList<QMetaObject::Connection> m_toolConnections;
    // The press's modifiers when a right button drives a tool.
    Qt::KeyboardModifiers m_extraModifiers;
    QSizeF m_frameSize;
    QPointF m_currentPoint;
    QPointF m_lastGlobalPos;
    QPointF m_pressGlobalPos;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    bool m_movedSincePress = false;
    bool m_isPayingAttention = false;
    bool m_showsGrid = false;
    double m_gridSpacing = 1.0;
    QColor m_gridColor;
};
