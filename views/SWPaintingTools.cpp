/*
 * Turns mouse events into spraying, an expanding blast, colour picking, flood fill, text entry and
 * zoom requests. No handler here returns a path: results are written straight into pixels, into
 * the shared colour settings or out through signals. The spray and the blast start at a press and
 * go on from timer ticks, and text waits for an answer, so these keep raw pointers to the caller's
 * images between events. Those images must stay alive until the work ends or tieUpLooseEnds() has
 * run. The timed tools share one shape: the press stores the state, ticks use it, and finish()
 * stops the timer and drops the pointers.
 */
#include "SWPaintingTools.h"

#include "RTToolboxController.h"
#include "SWImageTools.h"
#include "SWMarkingTools.h"
#include "SWSelectionBuilder.h"
#include "SWToolboxController.h"

#include <QGuiApplication>

#include <chrono>
#include <cmath>

// ---- airbrush

SWAirbrushTool::SWAirbrushTool(RTToolboxController* controller) : SWTool(controller) {
    m_timer.setInterval(20);
    connect(&m_timer, &QTimer::timeout, this, &SWAirbrushTool::spray);
}

std::optional<QPainterPath> SWAirbrushTool::performDrawAtPoint(const QPointF& point,
                                                               QImage& mainImage,
                                                               QImage* bufferImage,
                                                               int mouseEvent) {
    addRedrawRectFromPoint(point, m_savedPoint);
    m_point = point;
    // The spray works on a full copy of the image in the scratch image, so finish() can bring
    // everything back in one step. Without a scratch image the press starts nothing.
    if (mouseEvent == MouseDown && bufferImage) {
        m_image = &mainImage;
        m_buffer = bufferImage;
        SWImageTools::drawToImage(*bufferImage, mainImage, false);
        m_random.seed(uint32_t(std::chrono::system_clock::now().time_since_epoch().count()));
        m_timer.start();
    } else if (mouseEvent == MouseUp) {
        finish();
    }
    m_savedPoint = point;
    return std::nullopt;
}

// Fills a disc of radius 2w around the latest pointer position with single-pixel dots. Since
// m_point is refreshed by each mouse event and the timer runs by itself, paint keeps building up
// while the pointer rests.
void SWAirbrushTool::spray() {
    if (!m_buffer)
        return;
    const double w = std::max(1.0, lineWidth());
    const QPointF p = m_point;
    QPainterPath dots;
    // The dot count grows with the square of the width, like the disc's area. A width of 4 gives 8
    // dots per tick, with offsets 0 to 15 that reach from 8 left of the pointer to 7 right of it.
    const int count = int(w * w / 2);
    std::uniform_int_distribution<int> offset(0, std::max(0, int(4 * w) - 1));
    for (int i = 0; i < count; ++i) {
        QPointF d;
        // Rejection sampling: points are drawn from the square and thrown away when they fall
        // outside the circle, which keeps the spread even over the disc instead of crowding the
        // centre.
        do {
            d = QPointF(p.x() - 2 * w + offset(m_random), p.y() - 2 * w + offset(m_random));
        } while (QLineF(d, p).length() > 2 * w);
        dots.addRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1));
    }
    const QColor color = strokeColor();
    drawToolStep(*m_buffer, [&](QPainter& painter) {
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.fillPath(dots, color);
    });
    // One extra unit on each side covers dots that floor() moved towards the top left.
    const QRectF area(p.x() - 2 * w - 1, p.y() - 2 * w - 1, 4 * w + 2, 4 * w + 2);
    addRectToRedrawRect(area);
    emit imageChanged(area);
}

// Copies back before clearing, or the stroke would be lost. The pointers become null at the end,
// so a later call, such as putting the tool away after a release, changes nothing.
void SWAirbrushTool::finish() {
    m_timer.stop();
    if (m_image && m_buffer) {
        SWImageTools::drawToImage(*m_image, *m_buffer, false);
        SWImageTools::clearImage(*m_buffer);
        emit imageChanged(QRectF(m_image->rect()));
    }
    m_image = m_buffer = nullptr;
}

void SWAirbrushTool::tieUpLooseEnds() {
    finish();
}

QCursor SWAirbrushTool::createCursor() const {
    return imageCursor(QStringLiteral("airbrush-cursor-2.png"), 6, 3);
}

// ---- bomb

SWBombTool::SWBombTool(RTToolboxController* controller) : SWTool(controller) {
    // Integer division makes this 16 ms.
    m_timer.setInterval(1000 / 60);
    connect(&m_timer, &QTimer::timeout, this, &SWBombTool::tick);
}

std::optional<QPainterPath> SWBombTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                           QImage* bufferImage, int mouseEvent) {
    // A running blast ignores further presses, and a release does not stop it.
    if (mouseEvent != MouseDown || m_timer.isActive())
        return std::nullopt;
    m_image = &mainImage;
    m_buffer = bufferImage;
    m_center = point;
    m_radius = 0;
    m_step = shiftDown() ? 2 : 50;
    // The colour is fixed at the press, so changing the settings during the blast has no effect on
    // it.
    m_color = optionDown() ? frontColor() : backColor();
    m_timer.start();
    return std::nullopt;
}

void SWBombTool::tick() {
    if (!m_image)
        return;
    m_radius += m_step;
    const double diagonal = std::hypot(m_image->width(), m_image->height());
    // No point of the image is farther from a centre inside it than the diagonal, so the circle
    // would now cover everything. A 300 x 400 image has diagonal 500: at step 50 nine circles are
    // drawn and the tenth tick finishes, at step 2 the 250th does.
    if (m_radius >= diagonal) {
        finish();
        return;
    }
    const QRectF circle(m_center.x() - m_radius, m_center.y() - m_radius, 2 * m_radius,
                        2 * m_radius);
    const QColor color = m_color;
    drawToolStep(*m_image, [&](QPainter& p) {
        QPainterPath path;
        path.addEllipse(circle);
        p.fillPath(path, color);
    });
    emit imageChanged(circle);
}

void SWBombTool::finish() {
    m_timer.stop();
    if (!m_image)
        return;
    const QColor color = m_color;
    drawToolStep(*m_image, [&](QPainter& p) { p.fillRect(m_image->rect(), color); });
    if (m_buffer)
        SWImageTools::clearImage(*m_buffer);
    emit imageChanged(QRectF(m_image->rect()));
    m_image = m_buffer = nullptr;
}

// Jumps straight to the final full fill, so an interrupted blast leaves the same image as a
// completed one.
void SWBombTool::tieUpLooseEnds() {
    if (m_timer.isActive())
        finish();
}

QCursor SWBombTool::createCursor() const {
    return imageCursor(QStringLiteral("bomb-cursor.png"), 8, 8);
}

// ---- eyedropper

std::optional<QPainterPath> SWEyeDropperTool::performDrawAtPoint(const QPointF& point,
                                                                 QImage& mainImage, QImage*, int) {
    // Documents store rows top-first, so the row is y itself.
    const QPoint p(int(std::floor(point.x())), int(std::floor(point.y())));
    // floor() matters for this test: x = -0.5 becomes -1 and is rejected, while plain truncation
    // would give 0 and pick from the first column.
    if (!mainImage.rect().contains(p))
        return std::nullopt;
    const QColor color = mainImage.pixelColor(p).toRgb();
    RTToolboxController* panel = SWToolboxController::sharedToolboxPanelController()->settings();
    if (optionDown())
        panel->setBackgroundColor(color);
    else
        panel->setForegroundColor(color);
    return std::nullopt;
}

QCursor SWEyeDropperTool::createCursor() const {
    return imageCursor(QStringLiteral("eyedrop-cursor.png"), 1, 15);
}

// ---- fill

std::optional<QPainterPath> SWFillTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                           QImage*, int mouseEvent) {
    if (mouseEvent != MouseDown)
        return std::nullopt;
    const QPoint p(int(std::floor(point.x())), int(std::floor(point.y())));
    if (!mainImage.rect().contains(p))
        return std::nullopt;
    const QColor fill = strokeColor().toRgb();
    // Already that colour (components x 255, rounded): nothing to do.
    const QColor have = mainImage.pixelColor(p);
    // Rounds to the 8-bit scale of red(), green() and the others, so colours that differ by less
    // than a byte step count as equal.
    auto byte = [](float v) { return qRound(v * 255); };
    // Two fully transparent colours count as the same whatever their other components are, which
    // agrees with how the mask builder compares pixels.
    const bool clear = have.alpha() == 0 && byte(fill.alphaF()) == 0;
    if (clear || (have.red() == byte(fill.redF()) && have.green() == byte(fill.greenF()) &&
                  have.blue() == byte(fill.blueF()) && have.alpha() == byte(fill.alphaF())))
        return std::nullopt;
    const SWByteMask mask = SWSelectionBuilder::buildMask(mainImage, p);
    // Pixels are replaced, not blended, so a translucent fill colour also lowers the opacity of
    // the region.
    SWSelectionBuilder::fillMask(mainImage, mask, fill);
    addRectToRedrawRect(QRectF(mainImage.rect()));
    return std::nullopt;
}

QCursor SWFillTool::createCursor() const {
    return imageCursor(QStringLiteral("bucket-cursor.png"), 14, 13);
}

// ---- text

std::optional<QPainterPath> SWTextTool::performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                           QImage*, int mouseEvent) {
    if (mouseEvent != MouseDown)
        return std::nullopt;
    m_point = point;
    m_image = &mainImage;
    m_color = frontColor();
    // Emitted last because a directly connected slot may call enterText() before this returns, and
    // that needs the point, image and colour in place.
    emit textRequested(m_color);
    return std::nullopt;
}

void SWTextTool::enterText(const QString& text) {
    // Empty text leaves the request open, so a later call can still answer it.
    if (!m_image || text.isEmpty())
        return;
    QImage& image = *m_image;
    // Closes the request before drawing, so one press yields at most one piece of text.
    m_image = nullptr;
    const QFont font = m_font;
    const QColor color = m_color;
    const QPointF at = m_point;
    QRectF bounds;
    drawToolStep(image, [&](QPainter& p) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setFont(font);
        p.setPen(color);
        // The huge box only anchors the layout at the press point and leaves it room; the result
        // shrinks to the text's real extent, which is needed after painting for the redraw area.
        bounds = p.boundingRect(QRectF(at, QSizeF(1e6, 1e6)), Qt::AlignLeft | Qt::AlignTop, text);
        p.drawText(bounds, Qt::AlignLeft | Qt::AlignTop, text);
    });
    addRectToRedrawRect(bounds);
    emit imageChanged(bounds);
}

// ---- zoom

std::optional<QPainterPath> SWZoomTool::performDrawAtPoint(const QPointF&, QImage&, QImage*,
                                                           int mouseEvent) {
    if (mouseEvent != MouseDown)
        return std::nullopt;
    // Only signals go out; the zoom itself is left to whoever is connected.
    if (optionDown())
        emit zoomOutRequested();
    else
        emit zoomInRequested();
    return std::nullopt;
}

QCursor SWZoomTool::createCursor() const {
    return imageCursor(QStringLiteral("zoom-cursor-2.png"), 1, 15);
}
