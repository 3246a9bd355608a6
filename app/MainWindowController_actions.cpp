// The file list's delete and clear, choosing a row, the zoom steps, keeping
// the panes together while scrolling and panning, and the actions that later
// work fills in (saving, batch, help).

#include "MainWindowController.h"
#include "ProtectMaskController.h"

#include "AutoPresetPanel.h"
#include "PaneZoomSync.h"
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
    ++m_openGeneration;  // a decode still under way is not shown any more
    ++m_resultGeneration;
    m_scaleIsChanging = false;  // an open it interrupted cannot clear it any more
    stopInpaintProgressIndicator();
    m_protectMask->prepare(paintView, nullptr, nullptr);
    m_protectMask->prepare(m_pResultPaintView, nullptr, nullptr);
    m_dataSource.reset();
    m_pResultDataSource.reset();
    m_autoPreset->clearNoise();
    m_shownOriginalDocument.reset();
    m_documentPicture.reset();
    m_shownFileName.clear();
    m_shownFilePath.clear();
    m_pImageInfoTitle->clear();
    m_pImageSizeInfo->clear();
    updateControlStatus();
}

void MainWindowController::deleteItemsInFileList() {
    std::set<int, std::greater<int>> rows;
    for (const QModelIndex& index : m_pFileListTableView->selectionModel()->selectedRows())
        rows.insert(index.row());
    if (rows.empty())
        return;
    int current = m_currentFileIndex;
    const bool currentGoes = rows.count(current) > 0;
    for (int row : rows) {
        if (row < 0 || row >= m_fileUrlsArray.size())
            continue;
        m_fileUrlsArray.removeAt(row);
        if (row < current)
            --current;
    }
    const int last = std::max(0, int(m_fileUrlsArray.size()) - 1);
    m_currentFileIndex = std::clamp(current, 0, last);
    m_lastFileIndex = std::clamp(m_lastFileIndex, 0, last);

    m_isReloadFileListView = true;
    m_pFileListTableView->clearSelection();
    reloadFileList();
    if (m_fileUrlsArray.isEmpty()) {
        m_isReloadFileListView = false;
        closeOpenDocument();
        return;
    }
    // The open image's row stays selected; when it went, the row that took its
    // place (or the new last one) opens, so the screen always shows a listed file.
    if (m_dataSource || currentGoes)
        m_pFileListTableView->selectRow(m_currentFileIndex);
    m_isReloadFileListView = false;
    if (currentGoes) {
        m_lastFileIndex = m_currentFileIndex;
        m_currentFilePath = m_fileUrlsArray[m_currentFileIndex].toLocalFile();
        openFileWithURL(m_fileUrlsArray[m_currentFileIndex]);
    }
}

void MainWindowController::clearItemsInFileList() {
    m_fileUrlsArray.clear();
    m_currentFileIndex = m_lastFileIndex = 0;
    m_isReloadFileListView = true;
    m_pFileListTableView->clearSelection();
    reloadFileList();
    m_isReloadFileListView = false;
    closeOpenDocument();
}

void MainWindowController::tableViewSelectionDidChange() {
    if (m_isReloadFileListView)
        return;
    QItemSelectionModel* selection = m_pFileListTableView->selectionModel();
    const QModelIndexList selected = selection->selectedRows();
    if (selected.isEmpty())
        return;
    // The row just clicked; otherwise the last selected one.
    int row = m_pFileListTableView->currentIndex().row();
    if (!selection->isRowSelected(row, QModelIndex())) {
        row = -1;
        for (const QModelIndex& index : selected)
            row = std::max(row, index.row());
    }
    if (row < 0 || row >= m_fileUrlsArray.size())
        return;
    // Extending a selection by the open row does not reopen it.
    if (row == m_currentFileIndex && m_dataSource &&
        m_currentFilePath == m_fileUrlsArray[row].toLocalFile())
        return;
    m_lastFileIndex = m_currentFileIndex;
    m_currentFileIndex = row;
    m_currentFilePath = m_fileUrlsArray[row].toLocalFile();
    openFileWithURL(m_fileUrlsArray[row]);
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
