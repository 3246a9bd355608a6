/*
 * Holds the current tool settings and broadcasts them. Each setter writes its field before it
 * emits, so a slot that reads the controller during the signal gets the new value. initData() and
 * updateInfo() go through the setters instead of the fields, which is how defaults and repeated
 * values reach connected objects.
 */
#include "RTToolboxController.h"

#include "SWToolbox.h"

RTToolboxController::RTToolboxController(QObject* parent)
    : QObject(parent), m_foregroundColor(QColor::fromRgbF(0, 0, 0, 1)),
      m_backgroundColor(QColor::fromRgbF(1, 1, 1, 0)), m_currentTool(QStringLiteral("Brush")) {}

RTToolboxController::~RTToolboxController() {
    // The tools observe this object; they go first.
    m_toolbox.reset();
}

RTToolboxController* RTToolboxController::sharedToolboxController() {
    // The lambda runs initData() while the static is still being initialised. Code run by the
    // toolbox or tool factories at that point must use the controller handed to it, because
    // calling sharedToolboxController() there would re-enter the initialisation.
    static RTToolboxController* shared = [] {
        auto* c = new RTToolboxController();
        c->initData();
        return c;
    }();
    return shared;
}

void RTToolboxController::initData(const std::vector<SWToolFactory>& toolClasses) {
    // Assignment alone would build the new toolbox before destroying the old one, leaving two sets
    // of tools on this controller for a moment.
    m_toolbox.reset();
    m_toolbox = std::make_unique<SWToolbox>(
        this, nullptr, toolClasses.empty() ? SWToolbox::toolClassList() : toolClasses);
    // Stores 2 * 10 - 2 = 18, which reads back as (18 + 1) / 2 + 1 = 10.
    setLineWidthDisplay(10);
    setForegroundColor(QColor::fromRgbF(0, 0, 0, 1));
    setBackgroundColor(QColor::fromRgbF(1, 1, 1, 0));
    setFillStyle(0);
    setSelectionTransparency(false);
}

void RTToolboxController::updateInfo() {
    setLineWidth(m_lineWidth);
    setForegroundColor(m_foregroundColor);
    setBackgroundColor(m_backgroundColor);
    setFillStyle(m_fillStyle);
    setSelectionTransparency(m_selectionTransparency);
    setCurrentTool(m_currentTool);
    setCursorScaleFactor(m_cursorScaleFactor);
}

void RTToolboxController::setForegroundColor(const QColor& color) {
    m_foregroundColor = color;
    emit foregroundColorChanged(color);
}

void RTToolboxController::setBackgroundColor(const QColor& color) {
    m_backgroundColor = color;
    emit backgroundColorChanged(color);
}

void RTToolboxController::setCurrentTool(const QString& label) {
    m_currentTool = label;
    emit currentToolChanged(label);
}

void RTToolboxController::setLineWidth(int width) {
    m_lineWidth = width;
    emit lineWidthChanged(width);
}

void RTToolboxController::setFillStyle(int style) {
    m_fillStyle = style;
    emit fillStyleChanged(style);
}

void RTToolboxController::setSelectionTransparency(bool on) {
    m_selectionTransparency = on;
    emit selectionTransparencyChanged(on);
}

void RTToolboxController::setCursorScaleFactor(float scale) {
    m_cursorScaleFactor = scale;
    emit cursorScaleFactorChanged(scale);
}
