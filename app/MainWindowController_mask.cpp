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
    QUndoStack* stack = m_protectMask->undoStack();
    connect(m_undoMenuItem, &QAction::triggered, stack, &QUndoStack::undo);
    connect(m_redoMenuItem, &QAction::triggered, stack, &QUndoStack::redo);
    connect(stack, &QUndoStack::canUndoChanged, m_undoMenuItem, &QAction::setEnabled);
    connect(stack, &QUndoStack::canRedoChanged, m_redoMenuItem, &QAction::setEnabled);
}

ProtectSettings MainWindowController::protectSettings() const
{
    return m_protectMask->protectSettings();
}
