// The protect mask's part of the window: its controller, the undo and redo
// items, and the reuse run that follows a change of marks or amount.
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "ProtectMaskController.h"
#include "RTToolboxController.h"

#include <QAction>
#include <QLayout>
#include <QWidget>

#include <algorithm>
#include <QUndoStack>

ProtectMaskController* makeProtectMaskController(MainWindowController* owner) {
    return new ProtectMaskController(RTToolboxController::sharedToolboxController(), nullptr,
                                     owner);
}

void MainWindowController::setUpProtectMask() {
    m_protectMask->setPaintViews(paintView, m_pResultPaintView);
    // The panel's scrolling document has a fixed height; the mask section adds to it.
    if (QLayout* layout = m_presetDocumentView->layout())
        m_presetDocumentView->setFixedHeight(
            std::max(m_presetDocumentView->maximumHeight(), layout->sizeHint().height()));
    m_protectMask->setZoom(m_paneSync->scaleFactor());
    // A new mask or amount recombines the stored passes: a reuse run.
    connect(m_protectMask, &ProtectMaskController::changed, this,
            &MainWindowController::sharpeningRestart);
}

void MainWindowController::joinProtectMaskUndo(QUndoStack* stack) {
    // Strokes and parameter edits are undone in the order they were made.
    m_protectMask->setUndoStack(stack);
}

ProtectSettings MainWindowController::protectSettings() const {
    return m_protectMask->protectSettings();
}
