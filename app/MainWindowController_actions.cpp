// Actions whose behaviour comes with later work: connected now, inert for the
// moment (the processing, zoom, saving and help features fill them in).

#include "MainWindowController.h"

void MainWindowController::clickPresetTypeButton() {}
void MainWindowController::clickResetParameterButton() {}
void MainWindowController::clickBM3DShowButton() {}
void MainWindowController::clickBilateralShowButton() {}
void MainWindowController::clickCombinedShowShowButton() {}
void MainWindowController::sharpCheckButtonClicked() {}
void MainWindowController::sharpParameterResetButtonClicked() {}

void MainWindowController::deleteItemsInFileList() {}
void MainWindowController::clearItemsInFileList() {}

void MainWindowController::click200ScaleButton() {}
void MainWindowController::click100ScaleButton() {}
void MainWindowController::click50ScaleButton() {}
void MainWindowController::clickFitScaleButton() {}

void MainWindowController::saveImage() {}
void MainWindowController::batchProcessImage() {}
void MainWindowController::cancelAllTaskButtonClicked() {}

void MainWindowController::originalScrollViewDidChange() {}
void MainWindowController::resultScrollViewDidChange() {}
void MainWindowController::SWPaintViewMouseDown() {}
void MainWindowController::SWPaintViewMouseDragged(const QPointF&) {}
void MainWindowController::SWPaintViewMouseUp() {}

void MainWindowController::tableViewSelectionDidChange() {}

void MainWindowController::showHelpWindow() {}
void MainWindowController::openHelpURL() {}
void MainWindowController::openAPPForum() {}
