// The protect mask's part of the window: its controller, the undo and redo
// items, and the reuse run that follows a change of marks or amount.
#include "MainWindowController.h"
#include "ProtectMaskController.h"
#include "RTToolboxController.h"

#include <QAction>
#include <QUndoStack>

ProtectMaskController* makeProtectMaskController(MainWindowController* owner)
{
    return new ProtectMaskController(RTToolboxController::sharedToolboxController(), nullptr, owner);
}

void MainWindowController::setUpProtectMask()
{
    m_protectMask->setPaintViews(paintView, m_pResultPaintView);
    m_protectMask->setZoom(m_fScaleFactor);
    // A new mask or amount recombines the stored passes: a reuse run.
    connect(m_protectMask, &ProtectMaskController::changed, this,
            &MainWindowController::sharpeningRestart);
}

void MainWindowController::joinProtectMaskUndo(QUndoStack* stack)
{
    // Strokes and parameter edits are undone in the order they were made.
    m_protectMask->setUndoStack(stack);
}

ProtectSettings MainWindowController::protectSettings() const
{
    return m_protectMask->protectSettings();
}
