#include "SWPaintView.h"

#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWTool.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDebug>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMenu>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// The zoom above which the pixel grid is drawn: below it the lines would cover
// most of the picture.
constexpr double kGridMinimumScale = 2.0;

bool isTrackedButton(Qt::MouseButton b) {
    return b == Qt::LeftButton || b == Qt::RightButton;
}

// First and last k of the grid lines k * spacing strictly inside
// [start, start + length]; with a finite window [from, to], narrowed to the
// lines near it (a superset of those inside it: callers test the position).
std::pair<long long, long long> gridRange(double start, double length, double spacing,
                                          double from = -INFINITY, double to = INFINITY) {
    long long first = static_cast<long long>(std::ceil(start / spacing)) + 1;
    long long last = static_cast<long long>(std::ceil((start + length) / spacing)) - 1;
    if (std::isfinite(from))
        first = std::max(first, static_cast<long long>(std::floor(from / spacing)) - 1);
    if (std::isfinite(to))
        last = std::min(last, static_cast<long long>(std::ceil(to / spacing)) + 1);
    return {first, last};
}
}  // namespace

SWPaintView::SWPaintView(QWidget* parent) : QWidget(parent), m_gridColor(defaultGridColor()) {
    // Not opaque: the clip view's grey shows through transparent pixels.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    resize(0, 0);
}

SWPaintView::~SWPaintView() = default;

void SWPaintView::preparePaintView(SWImageDataSource* dataSource, SWToolbox* toolbox) {
    m_dataSource = dataSource;
    if (m_toolbox != toolbox) {
        disconnect(m_toolboxConnection);
        for (const QMetaObject::Connection& c : m_toolConnections)
            disconnect(c);
        m_toolConnections.clear();
        m_toolbox = toolbox;
        if (toolbox) {
            m_toolboxConnection = connect(toolbox, &SWToolbox::currentToolChanged, this,
                                          &SWPaintView::updateToolCursor);
            // Timers and answers draw outside mouse events.
            for (const QString& label : toolbox->toolLabels())
                m_toolConnections << connect(toolbox->toolForLabel(label), &SWTool::imageChanged,
                                             this, &SWPaintView::updateDocumentRect);
        }
    }
    // Tools follow the pointer between presses (cursor, mouseHasMoved).
    setMouseTracking(toolbox != nullptr);
    updateToolCursor();
    m_frameSize = dataSource ? dataSource->size() : QSizeF(0, 0);
    m_isPayingAttention = true;
    m_showsGrid = false;
    m_gridSpacing = 1.0;
    m_gridColor = defaultGridColor();
    if (auto* clip = clipView()) {
        clip->documentViewFrameChanged();
    } else {
        resize(static_cast<int>(std::ceil(m_frameSize.width())),
               static_cast<int>(std::ceil(m_frameSize.height())));
    }
    update();
}

SWImageDataSource* SWPaintView::dataSource() const {
    return m_dataSource.data();
}

void SWPaintView::setShowsGrid(bool shows) {
    if (shows == m_showsGrid)
        return;
    m_showsGrid = shows;
    update();
}

void SWPaintView::setGridSpacing(double spacing) {
    if (!(spacing > 0.0) || !std::isfinite(spacing) || spacing == m_gridSpacing)
        return;
    m_gridSpacing = spacing;
    update();
}

void SWPaintView::setGridColor(const QColor& color) {
    m_gridColor = color;
    update();
}

void SWPaintView::setSourceColorSpace(const QColorSpace& space) {
    if (space == m_displayColour.sourceColorSpace())
        return;
    m_displayColour.setSourceColorSpace(space);
    update();
}

QColor SWPaintView::defaultGridColor() {
    return QColor(204, 204, 204);
}

bool SWPaintView::isGridVisible() const {
    return m_showsGrid && scaleFactor() > kGridMinimumScale;
}

SWCenteringClipView* SWPaintView::clipView() const {
    return qobject_cast<SWCenteringClipView*>(parentWidget());
}

double SWPaintView::scaleFactor() const {
    const auto* clip = clipView();
    return clip ? clip->scale() : 1.0;
}

QPointF SWPaintView::mapToDocument(const QPointF& widgetPos) const {
    return widgetPos / scaleFactor();
}

QPointF SWPaintView::mapFromDocument(const QPointF& documentPos) const {
    return documentPos * scaleFactor();
}

QRectF SWPaintView::visibleRect() const {
    if (const auto* clip = clipView())
        return clip->documentVisibleRect();
    return QRectF(QPointF(0, 0), m_frameSize);
}

QVector<QLineF> SWPaintView::gridLines(const QRectF& rect, double spacing) {
    QVector<QLineF> lines;
    if (!(spacing > 0.0) || rect.isEmpty())
        return lines;
    const auto [firstX, lastX] = gridRange(rect.x(), rect.width(), spacing);
    const auto [firstY, lastY] = gridRange(rect.y(), rect.height(), spacing);
    for (long long k = firstX; k <= lastX; ++k)
        lines.append(QLineF(k * spacing, rect.top(), k * spacing, rect.bottom()));
    for (long long k = firstY; k <= lastY; ++k)
        lines.append(QLineF(rect.left(), k * spacing, rect.right(), k * spacing));
    return lines;
}

namespace {

// The document's pixels that touch `dirty` (widget pixels) at scale `s`, in its
// display colours, with the marks and the tool's preview over them when
// `withMarks`. The painter is left as it came.
void drawDocument(QPainter& painter, const SWImageDataSource& doc, SWDisplayColour& colour,
                  bool withMarks, const QRect& dirty, double s) {
    painter.save();
    painter.scale(s, s);
    // Pixels that touch the dirty area, in document units.
    const QRectF frame = QRectF(dirty).adjusted(-1, -1, 1, 1);
    const QRectF docFrame(frame.topLeft() / s, frame.size() / s);
    if (colour.isIdentity())
        doc.renderToPainter(painter, docFrame, true);
    else
        colour.render(painter, doc.mainImage(), docFrame);
    if (withMarks) {
        const QRectF source =
            QRectF(docFrame.toAlignedRect()).intersected(QRectF(QPointF(0, 0), doc.size()));
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (const QImage* layer : {&doc.maskImage(), &doc.bufferImage()})
            if (!layer->isNull() && !source.isEmpty())
                painter.drawImage(source, *layer, source);
    }
    painter.restore();
}

// The lines of SWPaintView::gridLines(whole, g) near `dirty` (widget pixels) at
// scale `s`, in screen pixels: at high zoom of a large image most lie outside
// it, so they are not built at all. A line at image x = k sits on the first
// screen column of pixel k.
QVector<QLineF> gridNear(const QRectF& whole, double g, const QRect& dirty, double s) {
    QVector<QLineF> screen;
    if (whole.isEmpty() || !(g > 0.0))
        return screen;
    const QRectF visibleDoc(QRectF(dirty).topLeft() / s, QRectF(dirty).size() / s);
    const double left = visibleDoc.left() - 1, right = visibleDoc.right() + 1;
    const double top = visibleDoc.top() - 1, bottom = visibleDoc.bottom() + 1;
    auto onScreen = [s](double x1, double y1, double x2, double y2) {
        return QLineF(QPointF(std::round(x1 * s), std::round(y1 * s)),
                      QPointF(std::round(x2 * s), std::round(y2 * s)));
    };
    const auto [firstX, lastX] = gridRange(whole.x(), whole.width(), g, left, right);
    const auto [firstY, lastY] = gridRange(whole.y(), whole.height(), g, top, bottom);
    for (long long k = firstX; k <= lastX; ++k) {
        const double x = k * g;
        if (x >= left && x <= right)
            screen.append(onScreen(x, whole.top(), x, whole.bottom()));
    }
    for (long long k = firstY; k <= lastY; ++k) {
        const double y = k * g;
        if (y >= top && y <= bottom)
            screen.append(onScreen(whole.left(), y, whole.right(), y));
    }
    return screen;
}

}  // namespace

void SWPaintView::paintEvent(QPaintEvent* event) {
    const QRect dirty = event->rect();
    if (dirty.width() == 0 || dirty.height() == 0)
        return;
    QPainter painter(this);
    if (!painter.isActive()) {
        qWarning() << "drawRect cgContext";
        return;
    }
    const double s = scaleFactor();
    const SWImageDataSource* doc = m_dataSource.data();
    if (!doc)
        return;
    drawDocument(painter, *doc, m_displayColour, m_toolbox != nullptr, dirty, s);
    if (m_showsGrid && s > kGridMinimumScale) {
        // Lines are placed in document units but stroked with a cosmetic pen in
        // screen space, so each is one screen pixel wide at any zoom.
        painter.setRenderHint(QPainter::Antialiasing, false);
        QPen pen(m_gridColor);
        pen.setCosmetic(true);
        pen.setWidth(1);
        painter.setPen(pen);
        painter.drawLines(gridNear(QRectF(QPointF(0, 0), m_frameSize), m_gridSpacing, dirty, s));
    }
}

void SWPaintView::storeCurrentPoint(const QPointF& widgetPos) {
    const QPointF p = mapToDocument(widgetPos);
    m_currentPoint = QPointF(std::floor(p.x()), std::floor(p.y()));
}

SWTool* SWPaintView::activeTool() const {
    if (!m_toolbox || !m_dataSource || m_dataSource->maskImage().isNull())
        return nullptr;
    return m_toolbox->currentTool();
}

std::optional<QPainterPath> SWPaintView::routeToTool(SWTool* tool, int mouseEvent,
                                                     Qt::KeyboardModifiers modifiers) {
    SWImageDataSource* doc = m_dataSource.data();
    tool->setFlags(modifiers | m_extraModifiers);
    std::optional<QPainterPath> path = tool->performDrawAtPoint(
        m_currentPoint, doc->maskImage(), &doc->toolBufferImage(), mouseEvent);
    updateDocumentRect(tool->invalidRect());
    return path;
}

void SWPaintView::updateDocumentRect(const QRectF& rect) {
    if (SWImageDataSource::isEmptyRect(rect) || rect.isEmpty())
        return;
    const double s = scaleFactor();
    update(QRectF(rect.topLeft() * s, rect.size() * s).toAlignedRect().adjusted(-1, -1, 1, 1));
}

void SWPaintView::updateToolCursor() {
    SWTool* tool = m_toolbox ? m_toolbox->currentTool() : nullptr;
    if (tool)
        setCursor(tool->cursor());
    else
        unsetCursor();
}

void SWPaintView::mousePressEvent(QMouseEvent* event) {
    // Right presses act as left ones, so a right drag pans like a left drag.
    if (!isTrackedButton(event->button())) {
        event->ignore();
        return;
    }
    if (m_pressButton != Qt::NoButton) {  // a second button while one is down
        event->accept();
        return;
    }
    emit paintViewMouseDown();
    m_isPayingAttention = true;
    m_pressButton = event->button();
    m_movedSincePress = false;
    m_pressGlobalPos = event->globalPosition();
    m_lastGlobalPos = event->globalPosition();
    storeCurrentPoint(event->position());
    if (SWTool* tool = activeTool()) {
        // The right button drives the tool with Alt (Control for a tool that has
        // a contextual menu of its own).
        m_extraModifiers = Qt::NoModifier;
        if (event->button() == Qt::RightButton)
            m_extraModifiers =
                tool->shouldShowContextualMenu() ? Qt::ControlModifier : Qt::AltModifier;
        tool->setSavedPoint(m_currentPoint);
        routeToTool(tool, SWTool::MouseDown, event->modifiers());
    }
    event->accept();
}

void SWPaintView::mouseMoveEvent(QMouseEvent* event) {
    if (m_pressButton == Qt::NoButton) {
        if (SWTool* tool = activeTool()) {
            const QPointF p = mapToDocument(event->position());
            tool->mouseHasMoved(QPointF(std::floor(p.x()) + 0.5, std::floor(p.y()) + 0.5));
        }
    }
    // Only drags of a press of ours count: without one there is no previous
    // position to measure the movement from.
    if (!m_isPayingAttention || m_pressButton == Qt::NoButton) {
        event->ignore();
        return;
    }
    storeCurrentPoint(event->position());
    const QPointF delta = event->globalPosition() - m_lastGlobalPos;
    m_lastGlobalPos = event->globalPosition();
    if ((event->globalPosition() - m_pressGlobalPos).manhattanLength() >=
        QApplication::startDragDistance())
        m_movedSincePress = true;
    if (SWTool* tool = activeTool())
        routeToTool(tool, SWTool::MouseDragged, event->modifiers());
    emit paintViewMouseDragged(delta);
    event->accept();
}

void SWPaintView::mouseReleaseEvent(QMouseEvent* event) {
    if (!isTrackedButton(event->button()) || !m_isPayingAttention ||
        m_pressButton == Qt::NoButton) {
        event->ignore();
        return;
    }
    // Only the release of the button that pressed ends the press.
    if (event->button() != m_pressButton) {
        event->accept();
        return;
    }
    // With a tool the right button draws, so it brings no menu.
    const bool rightClick =
        event->button() == Qt::RightButton && !m_movedSincePress && !activeTool();
    m_pressButton = Qt::NoButton;
    storeCurrentPoint(event->position());
    if (SWTool* tool = activeTool()) {
        const std::optional<QPainterPath> path =
            routeToTool(tool, SWTool::MouseUp, event->modifiers());
        m_extraModifiers = Qt::NoModifier;
        const QString label = tool->description();
        if (label == QLatin1String("Brush") || label == QLatin1String("Lasso")) {
            // Computed in single precision, as the marked area always was.
            const QRectF b = path ? path->boundingRect() : QRectF();
            const float half = float(tool->lineWidth()) / 2.0f;
            const QRectF grown(float(b.x()) - half, float(b.y()) - half,
                               float(b.width()) + 2 * half, float(b.height()) + 2 * half);
            m_dataSource->addRectToSelectionRect(grown);
        }
    }
    update();
    emit paintViewMouseUp();
    event->accept();
    // The right button pans, so the menu comes with a right click that did not move.
    if (rightClick) {
        QMenu* menu = createContextMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPosition().toPoint());
    }
}

void SWPaintView::wheelEvent(QWheelEvent* event) {
    // The wheel scrolls the pane: hand it to the clip view, whose scroll area
    // moves its bars, rather than relying on propagation.
    if (auto* clip = clipView()) {
        QApplication::sendEvent(clip, event);
        return;
    }
    event->ignore();
}

void SWPaintView::keyPressEvent(QKeyEvent* event) {
    event->accept();
}

void SWPaintView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
}

void SWPaintView::contextMenuEvent(QContextMenuEvent* event) {
    // Mouse-triggered menus are shown on release of an unmoved right click instead.
    if (event->reason() == QContextMenuEvent::Mouse) {
        event->accept();
        return;
    }
    QMenu* menu = createContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
    event->accept();
}

QMenu* SWPaintView::defaultMenu(QWidget* parent) {
    auto* menu = new QMenu(QString(), parent);
    auto add = [menu](const char* text, const char* name) {
        QAction* action = menu->addAction(QMenu::tr(text));
        action->setObjectName(QString::fromLatin1(name));
        action->setEnabled(false);
        return action;
    };
    add("Cut", "cut");
    add("Copy", "copy");
    add("Paste", "paste");
    menu->addSeparator();
    add("Zoom In", "zoomIn");
    add("Zoom Out", "zoomOut");
    add("Actual Size", "actualSize");
    return menu;
}

QMenu* SWPaintView::createContextMenu(QWidget* parent) {
    QMenu* menu = defaultMenu(parent);
    auto find = [menu](const char* name) {
        return menu->findChild<QAction*>(QString::fromLatin1(name), Qt::FindDirectChildrenOnly);
    };
    // Views only display: Cut and Paste stay disabled.
    if (QAction* copyAction = find("copy")) {
        copyAction->setEnabled(m_dataSource && !m_dataSource->mainImage().isNull());
        connect(copyAction, &QAction::triggered, this, &SWPaintView::copy);
    }
    auto wire = [this, &find](const char* name, void (SWPaintView::*signal)()) {
        QAction* action = find(name);
        if (!action)
            return;
        action->setEnabled(isSignalConnected(QMetaMethod::fromSignal(signal)));
        connect(action, &QAction::triggered, this, signal);
    };
    wire("zoomIn", &SWPaintView::zoomInRequested);
    wire("zoomOut", &SWPaintView::zoomOutRequested);
    wire("actualSize", &SWPaintView::actualSizeRequested);
    return menu;
}

void SWPaintView::copy() {
    if (!m_dataSource || m_dataSource->mainImage().isNull())
        return;
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        clipboard->setImage(m_dataSource->mainImage());
}
