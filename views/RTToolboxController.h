#pragma once
// The tool settings: colours, stroke width, fill style, the current tool's label
// and the zoom at which tool cursors are drawn, with the toolbox whose tools
// follow them.
//
// Every setter stores the value and emits its changed signal, also when the
// value is the same (updateInfo() relies on that to bring observers up to date).
// The shared instance lives for the whole process; tests and the tool-settings
// panel may make their own. Main thread only.

#include <QColor>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class SWTool;
class SWToolbox;

// Makes one tool that follows `controller`.
using SWToolFactory = std::function<std::unique_ptr<SWTool>(class RTToolboxController* controller)>;

class RTToolboxController : public QObject {
    Q_OBJECT
public:
    // Settings before initData(): black foreground, transparent white background,
    // current tool "Brush", stroke width 0, fill style 0, no toolbox.
    explicit RTToolboxController(QObject* parent = nullptr);
    ~RTToolboxController() override;

    // The process-wide settings, made (and set up with initData()) on first request.
    static RTToolboxController* sharedToolboxController();

    // Makes the toolbox of `toolClasses` (the marking tools when empty), then sets
    // display width 10, black foreground, transparent white background, fill
    // style 0 and selection transparency off. A second call replaces the toolbox.
    void initData(const std::vector<SWToolFactory>& toolClasses = {});
    // Sets every property again to its own value, re-notifying every observer.
    void updateInfo();

    QColor foregroundColor() const { return m_foregroundColor; }
    void setForegroundColor(const QColor& color);
    QColor backgroundColor() const { return m_backgroundColor; }
    void setBackgroundColor(const QColor& color);
    QString currentTool() const { return m_currentTool; }
    // Stores the label; the toolbox makes the tool of that label current, if any.
    void setCurrentTool(const QString& label);
    // Stroke width in image pixels.
    int lineWidth() const { return m_lineWidth; }
    void setLineWidth(int width);
    // The width shown to the user: d stores a stroke width of 2d - 2 and reads back d.
    int lineWidthDisplay() const { return (m_lineWidth + 1) / 2 + 1; }
    void setLineWidthDisplay(int display) { setLineWidth(2 * display - 2); }
    // 0 stroke only, 1 fill only, 2 fill and stroke.
    int fillStyle() const { return m_fillStyle; }
    void setFillStyle(int style);
    bool selectionTransparency() const { return m_selectionTransparency; }
    void setSelectionTransparency(bool on);
    // Zoom at which cursors are drawn; 0 until the window sets it.
    float cursorScaleFactor() const { return m_cursorScaleFactor; }
    void setCursorScaleFactor(float scale);

    // The toolbox made by initData(), or null before it.
    SWToolbox* toolbox() const { return m_toolbox.get(); }

signals:
    void foregroundColorChanged(const QColor& color);
    void backgroundColorChanged(const QColor& color);
    void currentToolChanged(const QString& label);
    void lineWidthChanged(int width);
    void fillStyleChanged(int style);
    void selectionTransparencyChanged(bool on);
    void cursorScaleFactorChanged(float scale);

private:
    QColor m_foregroundColor;
    QColor m_backgroundColor;
    QString m_currentTool;
    int m_lineWidth = 0;
    int m_fillStyle = 0;
    bool m_selectionTransparency = false;
    float m_cursorScaleFactor = 0.0f;
    std::unique_ptr<SWToolbox> m_toolbox;
};
