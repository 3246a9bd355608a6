#pragma once
// A toolbox: one instance of each tool class it lists, filed under the tool's
// label, and the current tool, which follows the settings' current-tool label.
//
// A label that no tool has leaves the current tool as it is. Switching tools
// first lets the previous tool finish what it was doing (tieUpLooseEnds). The
// toolbox is owned by its settings (RTToolboxController::initData) or by whoever
// makes one; its tools live as long as it does. Main thread only.

#include "RTToolboxController.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

class SWTool;

class SWToolbox : public QObject {
    Q_OBJECT
public:
    // Makes one tool of each class in `toolClasses` following `controller`, gives
    // each `document`, then brings every tool up to date (controller->updateInfo()),
    // which also picks the current tool.
    SWToolbox(RTToolboxController* controller, QObject* document = nullptr,
              const std::vector<SWToolFactory>& toolClasses = toolClassList());
    ~SWToolbox() override;

    // The marking tools, in this order: Brush, Eraser, Lasso.
    static std::vector<SWToolFactory> toolClassList();
    // Every tool: the marking tools, then the painting tools (Airbrush, Bomb,
    // Eyedropper, Fill, Selection, Text, Zoom, Curve, Line, Rectangle,
    // Rounded Rectangle, Ellipse).
    static std::vector<SWToolFactory> allToolClassList();

    // The tool filed under `label`, or null.
    SWTool* toolForLabel(const QString& label) const;
    // The labels of the tools, in the order of the class list.
    QStringList toolLabels() const { return m_labels; }

    SWTool* currentTool() const { return m_currentTool; }
    // Makes `tool` current after sending tieUpLooseEnds to the previous one.
    void setCurrentTool(SWTool* tool);
    void tieUpLooseEndsForCurrentTool();

    RTToolboxController* sharedController() const { return m_controller; }

signals:
    // The current tool changed (to `tool`).
    void currentToolChanged(SWTool* tool);

private:
    void currentToolLabelChanged(const QString& label);

    RTToolboxController* m_controller;
    std::map<QString, std::unique_ptr<SWTool>> m_toolList;
    QStringList m_labels;
    SWTool* m_currentTool = nullptr;
};
