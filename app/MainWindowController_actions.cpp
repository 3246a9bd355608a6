// The file list's delete and clear, choosing a row, the zoom steps, keeping
// the panes together while scrolling and panning, and the actions that later
// work fills in (saving, batch, help).

#include "MainWindowController.h"
#include "ProtectMaskController.h"

#include "AutoPresetPanel.h"
#include "FileList.h"
#include "PresetPanel.h"
#include "ResultPane.h"
#include "PaneZoomSync.h"
#include "StatusStripPresenter.h"
#include "SaveBatchRunner.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"

#include <QItemSelectionModel>
#include <QLabel>
#include <QTableWidget>
#include <QTimer>

#include <algorithm>
#include <set>

// ---- the file list ----

void MainWindowController::closeOpenDocument() {
    processingCore().cancelAllProcessThread();
    processingCore().clearResultImageArray();
    processingCore().clearFullImageResultArray();
    ++m_openGeneration;                     // a decode still under way is not shown any more
    m_paneSync->setScaleIsChanging(false);  // an open it interrupted cannot clear it any more
    stopInpaintProgressIndicator();
    m_statusPresenter->setOpening(false);
    m_protectMask->prepare(paintView, nullptr, nullptr);
    m_protectMask->prepare(m_pResultPaintView, nullptr, nullptr);
    m_dataSource.reset();
    m_resultPane->clear();
    m_presets->autoPreset()->clearNoise();
    m_shownOriginalDocument.reset();
    m_documentPicture.reset();
    m_shownFileName.clear();
    m_shownFilePath.clear();
    m_pImageInfoTitle->clear();
    m_pImageSizeInfo->clear();
    updateControlStatus();
}

void MainWindowController::deleteItemsInFileList() {
    m_fileList->removeSelected();
}

void MainWindowController::clearItemsInFileList() {
    m_fileList->clear();
}

// ---- zoom steps and the panes (PaneZoomSync) ----

void MainWindowController::click200ScaleButton() {
    m_paneSync->chooseStep(0);
}
void MainWindowController::click100ScaleButton() {
    m_paneSync->chooseStep(1);
}
void MainWindowController::click50ScaleButton() {
    m_paneSync->chooseStep(2);
}
void MainWindowController::clickFitScaleButton() {
    m_paneSync->chooseStep(3);
}
void MainWindowController::zoomIn() {
    m_paneSync->zoomIn();
}
void MainWindowController::zoomOut() {
    m_paneSync->zoomOut();
}

void MainWindowController::originalScrollViewDidChange() {
    m_paneSync->originalScrolled();
}
void MainWindowController::resultScrollViewDidChange() {
    m_paneSync->resultScrolled();
}

void MainWindowController::SWPaintViewMouseDown() {}
void MainWindowController::SWPaintViewMouseUp() {}

void MainWindowController::SWPaintViewMouseDragged(const QPointF& delta) {
    // With the mask on, a drag paints marks instead of panning.
    if (paintView->toolbox())
        return;
    m_paneSync->pan(delta);
}

// ---- saving and batch (SaveBatchRunner) ----

void MainWindowController::saveImage() {
    m_saveRunner->save();
}
void MainWindowController::batchProcessImage() {
    m_saveRunner->batch();
}
void MainWindowController::cancelAllTaskButtonClicked() {
    m_saveRunner->cancel();
}
