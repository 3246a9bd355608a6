#pragma once
// The painting tools beyond the marks and shapes: airbrush, bomb, eyedropper,
// flood fill, text and zoom. Same base class and event protocol as every tool
// (SWTool.h). Timers run on the main thread; a tool that is put away
// (tieUpLooseEnds) stops its timer and finishes at once. Tools whose timers
// change the image announce the area with imageChanged().

#include "SWTool.h"

#include <QFont>
#include <QTimer>

#include <random>

class SWAirbrushTool : public SWTool {
    Q_OBJECT
public:
    explicit SWAirbrushTool(RTToolboxController* controller);
    QString description() const override { return QStringLiteral("Airbrush"); }
    // Press: the image goes into the scratch image and the spray starts (every
    // 0.02 s, seeded with the time of the press); release: the scratch image
    // goes back into the image.
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;
    void tieUpLooseEnds() override;
    bool isSpraying() const { return m_timer.isActive(); }
    // One tick of spray around the pointer (the timer calls it).
    void spray();

protected:
    QCursor createCursor() const override;

private:
    void finish();
    QTimer m_timer;
    std::mt19937 m_random;
    QPointF m_point;
    QImage* m_image = nullptr;
    QImage* m_buffer = nullptr;
};

class SWBombTool : public SWTool {
    Q_OBJECT
public:
    explicit SWBombTool(RTToolboxController* controller);
    QString description() const override { return QStringLiteral("Bomb"); }
    // Press: circles of the background colour (Alt: foreground) grow from the
    // press point by 50 units per 1/60 s (Shift: 2) until they reach the image's
    // diagonal; then the whole image takes the colour.
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;
    void tieUpLooseEnds() override;
    bool isExploding() const { return m_timer.isActive(); }

protected:
    QCursor createCursor() const override;

private:
    void tick();
    void finish();
    QTimer m_timer;
    QPointF m_center;
    double m_radius = 0;
    double m_step = 50;
    QColor m_color;
    QImage* m_image = nullptr;
    QImage* m_buffer = nullptr;
};

class SWEyeDropperTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Eyedropper"); }
    // Any event: the pixel under the pointer becomes the tool-settings panel's
    // foreground colour (Alt: background). Draws nothing, returns nothing.
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;

protected:
    QCursor createCursor() const override;
};

class SWFillTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Fill"); }
    // Press: the region of pixels equal to the clicked one takes the foreground
    // (Alt: background), unless the clicked pixel already has that colour.
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;

protected:
    QCursor createCursor() const override;
};

class SWTextTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Text"); }
    // Press: asks for text (textRequested); the answer comes to enterText().
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;
    // Font the text is drawn in (the application font unless set).
    void setFont(const QFont& font) { m_font = font; }
    void tieUpLooseEnds() override { m_image = nullptr; }

public slots:
    // Draws `text` at the last press point in the foreground colour; nothing
    // when no request is open or the text is empty.
    void enterText(const QString& text);

signals:
    // Text wanted, to be drawn in `color`.
    void textRequested(const QColor& color);

protected:
    QCursor createCursor() const override { return QCursor(Qt::IBeamCursor); }

private:
    QFont m_font;
    QPointF m_point;
    QColor m_color;
    QImage* m_image = nullptr;
};

class SWZoomTool : public SWTool {
    Q_OBJECT
public:
    using SWTool::SWTool;
    QString description() const override { return QStringLiteral("Zoom"); }
    // Press: zoomInRequested (Alt: zoomOutRequested).
    std::optional<QPainterPath> performDrawAtPoint(const QPointF& point, QImage& mainImage,
                                                   QImage* bufferImage, int mouseEvent) override;

signals:
    void zoomInRequested();
    void zoomOutRequested();

protected:
    QCursor createCursor() const override;
};
