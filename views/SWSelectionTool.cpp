/*
 * Lets a rectangle of pixels be lifted out of the image, dragged about and put down again. A drag
 * first stretches a band; its release copies the pixels, clears them from the image and leaves
 * them floating, with the scratch image showing them under a moving dashed outline. A press inside
 * the selection moves it, while a press elsewhere puts it down first and begins a new band. While
 * pixels float, the image has a hole and the only copy is in this object, so tieUpLooseEnds() must
 * run before the image is used as finished.
 */
#include "SWSelectionTool.h"

#include "RTToolboxController.h"
#include "SWImageTools.h"
#include "SWMarkingTools.h"

#include <cmath>
#include <cstring>

SWSelectionTool::SWSelectionTool(RTToolboxController* controller) : SWTool(controller) {
    m_transparent = controller->selectionTransparency();
    // The setting may change while pixels float; a repaint is enough, since both versions of them
    // are kept from the lift.
    connect(controller, &RTToolboxController::selectionTransparencyChanged, this, [this](bool on) {
        m_transparent = on;
        redrawScratch();
    });
    m_antsTimer.setInterval(75);
    connect(&m_antsTimer, &QTimer::timeout, this, &SWSelectionTool::advanceAnts);
}

QImage SWSelectionTool::stripImage(const QImage& image, const QColor& color) {
    QImage out = image.convertToFormat(SWImageTools::kFormat);
    const QColor c = color.toRgb();
    const uint8_t key[4] = {uint8_t(qRound(c.redF() * 255)), uint8_t(qRound(c.greenF() * 255)),
                            uint8_t(qRound(c.blueF() * 255)), uint8_t(qRound(c.alphaF() * 255))};
    for (int y = 0; y < out.height(); ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < out.width(); ++x) {
            uchar* p = row + size_t(x) * 4;
            // The match is exact, without tolerance: for opaque white, a pixel of 254, 255, 255,
            // 255 stays. With a fully transparent key the alpha byte alone decides.
            const bool match = key[3] == 0 ? p[3] == 0 : std::memcmp(p, key, 4) == 0;
            if (match)
                std::memset(p, 0, 4);
        }
    }
    return out;
}

std::optional<QPainterPath> SWSelectionTool::performDrawAtPoint(const QPointF& point,
                                                                QImage& mainImage,
                                                                QImage* bufferImage,
                                                                int mouseEvent) {
    m_image = &mainImage;
    m_buffer = bufferImage;
    const QPoint p(int(std::floor(point.x())), int(std::floor(point.y())));
    if (mouseEvent == MouseDown) {
        // Decided before tieUpLooseEnds(), which resets the selection this test reads.
        m_moving = hasSelection() && selectionRect().contains(p);
        if (!m_moving)
            tieUpLooseEnds();
        m_image = &mainImage;
        m_buffer = bufferImage;
        m_dragStart = point;
        m_offsetAtPress = m_offset;
        return std::nullopt;
    }
    if (m_moving) {
        // Measured from the press rather than from the previous event, so rounding errors cannot
        // add up. With an offset of 10 at the press, a drag of 3.4 to the right gives 13. The
        // release also ends here and leaves the pixels floating.
        m_offset = m_offsetAtPress + (point - m_dragStart).toPoint();
        redrawScratch();
        return std::nullopt;
    }
    // Both corners belong to the rectangle: from (2, 3) to (6.8, 9.2) it is 5 wide and 7 high.
    // Clipping to the image keeps the later copy free of pixels from outside.
    const QRect band = QRect(m_dragStart.toPoint(), p).normalized().intersected(mainImage.rect());
    if (mouseEvent == MouseDragged) {
        m_rect = band;
        redrawScratch();
        return std::nullopt;
    }
    // Release of a rubber band: lift the pixels under it.
    if (band.width() < 2 || band.height() < 2) {
        // A plain click or a band thinner than 2 pixels selects nothing, and its outline is wiped.
        if (bufferImage)
            SWImageTools::clearImage(*bufferImage);
        m_rect = QRect();
        return std::nullopt;
    }
    m_rect = band;
    m_offset = QPoint();
    // The copy must come before the clearing below, or it would hold only empty pixels.
    m_selected = mainImage.copy(band);
    // The background colour is read now, so changing it later does not alter what counts as
    // transparent in this selection.
    m_stripped = stripImage(m_selected, backColor());
    SWImageTools::clearImage(mainImage, QRectF(band));
    m_antsTimer.start();
    redrawScratch();
    return std::nullopt;
}

// Rebuilds the scratch image from nothing each time, so no trace of the previous position or
// outline remains.
void SWSelectionTool::redrawScratch() {
    if (!m_buffer)
        return;
    SWImageTools::clearImage(*m_buffer);
    if (m_rect.isEmpty())
        return;
    const QRect r = selectionRect();
    const QImage pixels = hasSelection() ? shownPixels() : QImage();
    const int phase = m_phase;
    drawToolStep(*m_buffer, [&](QPainter& painter) {
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        if (!pixels.isNull())
            painter.drawImage(r.topLeft(), pixels);
        painter.setRenderHint(QPainter::Antialiasing, false);
        QPen pen(Qt::darkGray, 1);
        pen.setCapStyle(Qt::SquareCap);
        // Dash and gap add up to 8, the same period at which advanceAnts() wraps the phase, so the
        // outline moves without a jump.
        pen.setDashPattern({5, 3});
        pen.setDashOffset(phase);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The half-unit inset puts the one-unit pen on pixel centres: a rectangle from 10 to 20 is
        // outlined on pixels 10 and 19, just inside its edge.
        painter.drawRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5));
    });
    addRectToRedrawRect(QRectF(r.adjusted(-2, -2, 2, 2)));
    emit imageChanged(QRectF(m_buffer->rect()));
}

void SWSelectionTool::advanceAnts() {
    m_phase = (m_phase + 1) % 8;
    redrawScratch();
}

// Puts the floating pixels down where they are now. Drawing comes first because the resets below
// discard both the pixels and their position.
void SWSelectionTool::tieUpLooseEnds() {
    m_antsTimer.stop();
    if (hasSelection() && m_image)
        SWImageTools::drawToImage(*m_image, shownPixels(), QPointF(selectionRect().topLeft()),
                                  true);
    if (m_buffer)
        SWImageTools::clearImage(*m_buffer);
    if (m_image)
        emit imageChanged(QRectF(m_image->rect()));
    m_selected = m_stripped = QImage();
    m_rect = QRect();
    m_offset = QPoint();
    m_moving = false;
}

// Throws the floating pixels away instead of drawing them back. The image needs no change, since
// the area was already cleared when they were lifted.
void SWSelectionTool::deleteKey() {
    m_antsTimer.stop();
    m_selected = m_stripped = QImage();
    m_rect = QRect();
    if (m_buffer) {
        SWImageTools::clearImage(*m_buffer);
        emit imageChanged(QRectF(m_buffer->rect()));
    }
}
