/*
 * Holds what the drawing tools share: a private copy of the settings, the stroke's path, pens,
 * cursors and the area to redisplay. The constructor reads the settings once and then follows the
 * controller's change signals, so drawing code reads members and does not ask the controller. The
 * redraw area chains from event to event, each rectangle being united with the one before it,
 * until resetRedrawRect() breaks the chain.
 */
#include "SWTool.h"

#include "RTToolboxController.h"
#include "SWImageDataSource.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>
#include <cmath>
#include <typeinfo>

SWTool::SWTool(RTToolboxController* controller) : m_toolboxController(controller) {
    resetRedrawRect();
    m_frontColor = controller->foregroundColor();
    m_backColor = controller->backgroundColor();
    m_lineWidth = controller->lineWidth();
    m_fCursorScaleFactor = controller->cursorScaleFactor();
    const int style = controller->fillStyle();
    // Style 0 strokes, 1 fills, 2 does both; another value sets neither flag.
    setShouldFill(style == 1 || style == 2, style == 0 || style == 2);
    // Passing this as the context ends the connection with the tool, so the lambda cannot run on a
    // destroyed one.
    connect(controller, &RTToolboxController::lineWidthChanged, this,
            [this](int w) { m_lineWidth = w; });
    connect(controller, &RTToolboxController::foregroundColorChanged, this,
            [this](const QColor& c) { m_frontColor = c; });
    connect(controller, &RTToolboxController::backgroundColorChanged, this,
            [this](const QColor& c) { m_backColor = c; });
    connect(controller, &RTToolboxController::fillStyleChanged, this,
            [this](int s) { setShouldFill(s == 1 || s == 2, s == 0 || s == 2); });
    connect(controller, &RTToolboxController::cursorScaleFactorChanged, this,
            [this](float s) { m_fCursorScaleFactor = s; });
}

SWTool::~SWTool() = default;

void SWTool::pathFromPoint(const QPointF& begin, const QPointF& end) {
    QPainterPath& p = ensurePath(m_lineWidth);
    p.moveTo(begin);
    p.lineTo(end);
}

QPainterPath& SWTool::ensurePath(double width) {
    // The width is recorded only when a path starts; a later change of the setting leaves the
    // recorded width alone.
    if (!m_path) {
        m_path.emplace();
        m_path->setFillRule(Qt::OddEvenFill);
        m_pathLineWidth = width;
    }
    return *m_path;
}

const QCursor& SWTool::cursor() {
    // Built lazily because createCursor() is virtual: called from the base constructor, it would
    // not reach the subclass's version.
    if (!m_customCursor)
        m_customCursor = createCursor();
    return *m_customCursor;
}

QCursor SWTool::createCursor() const {
    return QCursor(Qt::ArrowCursor);
}

QRectF SWTool::addRedrawRectFromPoint(const QPointF& point, const QPointF& previous) {
    const double w = m_lineWidth;
    // Half the line width plus 1 is added on each side. From (10, 10) to (20, 14) with width 4,
    // the rectangle starts at (7, 7) and measures 16 x 10.
    const double x = std::round(std::min(point.x(), previous.x()) - w / 2 - 1);
    const double y = std::round(std::min(point.y(), previous.y()) - w / 2 - 1);
    const double width = std::abs(std::trunc(point.x() - previous.x())) + w + 2;
    const double height = std::abs(std::trunc(point.y() - previous.y())) + w + 2;
    return addRectToRedrawRect(QRectF(x, y, width, height));
}

QRectF SWTool::addRectToRedrawRect(const QRectF& rect) {
    m_redrawRect = SWImageDataSource::unionRect(rect, m_savedRect).adjusted(-1, -1, 1, 1);
    // The rectangle is saved without the margin of 1, so the margin does not build up from event
    // to event.
    m_savedRect = rect;
    return m_redrawRect;
}

void SWTool::resetRedrawRect() {
    m_redrawRect = SWImageDataSource::emptyRect();
    m_savedRect = SWImageDataSource::emptyRect();
}

bool SWTool::isEqualToTool(const SWTool* other) const {
    // Compares the exact dynamic class: a subclass differs from its base, and null equals nothing.
    return other && typeid(*this) == typeid(*other);
}

void SWTool::setShouldFill(bool fill, bool stroke) {
    m_shouldFill = fill;
    m_shouldStroke = stroke;
}

QPen SWTool::toolPen(const QColor& color, double width) {
    QPen pen(color);
    pen.setWidthF(width);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    return pen;
}

QCursor SWTool::circleCursor(double side, const QColor& fill) {
    // A cursor of no size would make the pointer vanish.
    const int s = std::max(1, int(std::lround(side)));
    QPixmap pixmap(s, s);
    pixmap.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixmap is handed to the cursor.
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(fill.isValid() ? QBrush(fill) : Qt::NoBrush);
        // The inset of half a pixel keeps the outline inside: for a side of 16 the ellipse runs
        // from 0.5 to 15.5, and its pen of 1 covers 0 to 16.
        p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    }
    return QCursor(pixmap, s / 2, s / 2);
}

QCursor SWTool::imageCursor(const QString& name, int hotX, int hotY) {
    QPixmap pixmap(QStringLiteral(":/images/") + name);
    // A missing resource gives a null pixmap; the arrow stands in for it.
    if (pixmap.isNull())
        return QCursor(Qt::ArrowCursor);
    return QCursor(pixmap, hotX, hotY);
}
