/*
 * Turns a list of factories into live tools filed by label, and keeps one of them current. A label
 * announced by the settings is looked up among the tools; if it names a different tool, the old
 * one finishes its work, the new one takes its place and currentToolChanged tells the listeners.
 * The toolbox owns the tools through its map, and the current tool is a plain pointer into it.
 */
#include "SWToolbox.h"

#include "SWMarkingTools.h"
#include "SWPaintingTools.h"
#include "SWSelectionTool.h"
#include "SWShapeTools.h"
#include "SWTool.h"

namespace {
// Each instantiation yields a function that builds one tool class; no tool exists until it is
// called with a controller.
template <class Tool>
SWToolFactory factory() {
    return
        [](RTToolboxController* c) -> std::unique_ptr<SWTool> { return std::make_unique<Tool>(c); };
}
}  // namespace

SWToolbox::SWToolbox(RTToolboxController* controller, QObject* document,
                     const std::vector<SWToolFactory>& toolClasses)
    : m_controller(controller) {
    for (const SWToolFactory& make : toolClasses) {
        std::unique_ptr<SWTool> tool = make(controller);
        if (!tool)
            continue;
        tool->setDocument(document);
        const QString label = tool->description();
        // When two tools share a label the later one replaces the earlier, and the label is still
        // listed once.
        if (!m_toolList.count(label))
            m_labels.append(label);
        m_toolList[label] = std::move(tool);
    }
    // Must come before updateInfo(), whose announcement of the current label is what selects the
    // first tool.
    connect(controller, &RTToolboxController::currentToolChanged, this,
            &SWToolbox::currentToolLabelChanged);
    controller->updateInfo();
}

SWToolbox::~SWToolbox() {
    // Let a tool in the middle of something (a timer, a curve) finish first.
    if (m_currentTool)
        m_currentTool->tieUpLooseEnds();
    m_currentTool = nullptr;
}

std::vector<SWToolFactory> SWToolbox::toolClassList() {
    return {factory<SWBrushTool>(), factory<SWEraserTool>(), factory<RTLassoTool>()};
}

std::vector<SWToolFactory> SWToolbox::allToolClassList() {
    std::vector<SWToolFactory> all = toolClassList();
    for (SWToolFactory f :
         {factory<SWAirbrushTool>(), factory<SWBombTool>(), factory<SWEyeDropperTool>(),
          factory<SWFillTool>(), factory<SWSelectionTool>(), factory<SWTextTool>(),
          factory<SWZoomTool>(), factory<SWCurveTool>(), factory<SWLineTool>(),
          factory<SWRectangleTool>(), factory<SWRoundedRectangleTool>(), factory<SWEllipseTool>()})
        all.push_back(std::move(f));
    return all;
}

SWTool* SWToolbox::toolForLabel(const QString& label) const {
    auto it = m_toolList.find(label);
    return it == m_toolList.end() ? nullptr : it->second.get();
}

void SWToolbox::setCurrentTool(SWTool* tool) {
    // The old tool finishes while it is still current, before listeners hear of the new one. A
    // null tool is accepted and leaves none current.
    if (m_currentTool)
        m_currentTool->tieUpLooseEnds();
    m_currentTool = tool;
    emit currentToolChanged(tool);
}

void SWToolbox::tieUpLooseEndsForCurrentTool() {
    if (m_currentTool)
        m_currentTool->tieUpLooseEnds();
}

void SWToolbox::currentToolLabelChanged(const QString& label) {
    // The settings re-announce the same label (updateInfo); that must not
    // interrupt the tool at work.
    SWTool* tool = toolForLabel(label);
    if (tool && tool != m_currentTool)
        setCurrentTool(tool);
}
