#pragma once
// The selection tool: a rubber-band rectangle lifts the pixels under it, which
// then move with further drags inside it, framed by marching ants (dashes 5 on,
// 3 off, advancing every 0.075 s). Two copies of the selected pixels are kept,
// with and without the pixels of the background colour; the settings'
// selection transparency picks the one shown and put down. Putting the tool
// away puts the selection down; the delete key drops it.

#include "SWTool.h"

#include <QTimer>

class SWSelectionTool : public SWTool {
    Q_OBJECT
public:
    explicit SWSelectionTool(RTToolboxController* controller);
    QString description() const override { return QStringLiteral("Selection"); }
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;
    void tieUpLooseEnds() override;
    void deleteKey() override;
    bool shouldShowContextualMenu() const override { return true; }
    bool shouldShowTransparencyOptions() const override { return true; }

    // `image` with every pixel of `color` made transparent: all four bytes equal
    // to the colour x 255, or alpha 0 when the colour's alpha is 0.
    static QImage stripImage(const QImage& image, const QColor& color);

    bool hasSelection() const { return !m_selected.isNull(); }
    // Where the selection is now (image pixels).
    QRect selectionRect() const { return m_rect.translated(m_offset); }
    int dashPhase() const { return m_phase; }

protected:
    QCursor createCursor() const override { return QCursor(Qt::CrossCursor); }

private:
    void redrawScratch();
    void advanceAnts();
    const QImage& shownPixels() const { return m_transparent ? m_stripped : m_selected; }

    QTimer m_antsTimer;
    int m_phase = 0;
    bool m_transparent = false;
    bool m_moving = false;
    QPointF m_dragStart;
    QPoint m_offset, m_offsetAtPress;
    QRect m_rect;
    QImage m_selected, m_stripped;
    QImage* m_image = nullptr;
    QImage* m_buffer = nullptr;
};
