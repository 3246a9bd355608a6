#pragma once
// The floating tool-settings panel: a button for each tool, the stroke-width
// slider, the fill-style and transparency choices, and the two colour wells.
//
// The panel has its own settings (display width 3, black foreground, opaque
// white background, fill style 0, transparency off) and its own toolbox of
// every tool. Choosing a tool shows the fill-style choice only for tools that
// fill and the transparency choice only for tools that select; the panel is
// 467 high when either shows and 367 otherwise, animated, its top edge kept.
// Alt+Up / Alt+Down step the display width (never below 1). The panel never
// takes the keyboard focus from the window it serves. Made once, on first
// request; main thread only.

#include <QColor>
#include <QPointer>
#include <QToolButton>
#include <QSlider>
#include <QWidget>

#include <memory>

class QButtonGroup;
class QPropertyAnimation;
class RTToolboxController;
class SWToolbox;

// A slider that the scroll wheel steps one unit per whole unit of scrolling
// (horizontal movements count against vertical ones); the step goes to the
// panel's display width, not to the slider itself. It draws its knob from the
// image "knob".
class SWSlider : public QSlider {
    Q_OBJECT
public:
    explicit SWSlider(QWidget* parent = nullptr);
    // Accumulated scroll distance, 0 at start and after each step.
    double savedScroll() const { return m_savedScroll; }
    // One wheel movement in units (deltas as the wheel reports them / 120).
    void scrollBy(double deltaX, double deltaY);

signals:
    // The value a step asks for.
    void stepRequested(int value);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    double m_savedScroll = 0;
    QPixmap m_knobImage;
};

// A tool button with a pressed and a hover picture made from its icon over a
// background chosen by the icon's size.
class SWButtonCell : public QToolButton {
    Q_OBJECT
public:
    explicit SWButtonCell(const QPixmap& image, QWidget* parent = nullptr);
    // Background pictures by image size: 32 x 32 "small", 64 x 32 "wide", 64 x 48
    // "widetall"; other sizes none (an empty name).
    static QString backgroundName(const QSize& size, bool pressed);
    QPixmap pressedImage() const { return m_pressed; }
    QPixmap hoverImage() const { return m_hover; }
    bool isHovered() const { return m_hovered; }
    void setHovered(bool hovered);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_image, m_pressed, m_hover;
    bool m_hovered = false;
};

// A grid of button cells that marks the one under the pointer as hovered.
class SWMatrix : public QWidget {
    Q_OBJECT
public:
    explicit SWMatrix(int columns, QWidget* parent = nullptr);
    void addCell(SWButtonCell* cell);
    SWButtonCell* hoveredCell() const { return m_hovered; }
    // Marks `cell` hovered (null: none), clearing the previous one.
    void setHoveredCell(SWButtonCell* cell);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int m_columns;
    int m_count = 0;
    SWButtonCell* m_hovered = nullptr;
};

// One colour well: "pressedwell" when active, "hoveredwell" when hovered, then
// the colour in a rounded rectangle.
class SWColorWell : public QWidget {
    Q_OBJECT
public:
    explicit SWColorWell(QWidget* parent = nullptr);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    QSize sizeHint() const override { return QSize(48, 32); }

signals:
    // The colour changed ("SWColorSet").
    void colorSet(const QColor& color);
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QColor m_color = Qt::black;
    bool m_active = false;
    bool m_hovered = false;
};

// The foreground and background wells; any change redraws both.
class SWColorSelector : public QWidget {
    Q_OBJECT
public:
    explicit SWColorSelector(RTToolboxController* settings, QWidget* parent = nullptr);
    SWColorWell* foregroundWell() const { return m_front; }
    SWColorWell* backgroundWell() const { return m_back; }

private:
    SWColorWell* m_front;
    SWColorWell* m_back;
};

class SWToolboxController : public QWidget {
    Q_OBJECT
public:
    static constexpr int kTallHeight = 467;
    static constexpr int kShortHeight = 367;

    // The panel, made on first request.
    static SWToolboxController* sharedToolboxPanelController();
    ~SWToolboxController() override;

    RTToolboxController* settings() const { return m_settings.get(); }
    SWToolbox* toolbox() const;
    // Display width of the panel's settings (the stroke is 2d - 2).
    void setLineWidthDisplay(int display);
    // Chooses the tool with that label; resizes the panel for its options.
    void chooseTool(const QString& label);
    // The height the panel is heading for (the animation's end).
    int targetHeight() const { return m_targetHeight; }
    bool fillOptionsShown() const;
    bool transparencyOptionsShown() const;
    SWSlider* widthSlider() const { return m_slider; }
    SWMatrix* toolMatrix() const { return m_matrix; }
    SWColorSelector* colorSelector() const { return m_colors; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit SWToolboxController(QWidget* parent = nullptr);
    void resizeForOptions(bool animated);

    std::unique_ptr<RTToolboxController> m_settings;
    SWSlider* m_slider = nullptr;
    SWMatrix* m_matrix = nullptr;
    QWidget* m_fillOptions = nullptr;
    QWidget* m_transparencyOptions = nullptr;
    SWColorSelector* m_colors = nullptr;
    QPropertyAnimation* m_animation = nullptr;
    int m_targetHeight = kShortHeight;
};
