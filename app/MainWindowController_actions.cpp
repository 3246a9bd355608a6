// The file list's delete and clear, choosing a row, the zoom steps, keeping
// the panes together while scrolling and panning, and the actions that later
// work fills in (saving, batch, help).

#include "MainWindowController.h"
#include "ProtectMaskController.h"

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

void MainWindowController::closeOpenDocument()
{
    cancelAllProcessThread();
    clearResultImageArray();
    clearFullImageResultArray();
    ++m_openGeneration;  // a decode still under way is not shown any more
    ++m_resultGeneration;
    m_scaleIsChanging = false;  // an open it interrupted cannot clear it any more
    stopInpaintProgressIndicator();
    m_protectMask->prepare(paintView, nullptr, nullptr);
    m_protectMask->prepare(m_pResultPaintView, nullptr, nullptr);
    m_dataSource.reset();
    m_pResultDataSource.reset();
    m_shownOriginalDocument.reset();
    m_documentPicture.reset();
    m_shownFileName.clear();
    m_shownFilePath.clear();
    m_pImageInfoTitle->clear();
    m_pImageSizeInfo->clear();
    updateControlStatus();
}

void MainWindowController::deleteItemsInFileList()
{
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

void MainWindowController::clearItemsInFileList()
{
    m_fileUrlsArray.clear();
    m_currentFileIndex = m_lastFileIndex = 0;
    m_isReloadFileListView = true;
    m_pFileListTableView->clearSelection();
    reloadFileList();
    m_isReloadFileListView = false;
    closeOpenDocument();
}

void MainWindowController::tableViewSelectionDidChange()
{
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

// ---- zoom steps ----

void MainWindowController::applyZoomStep(int index, float factor)
{
    if (m_scaleIndex == index)
        return;
    m_scaleIndex = index;
    m_fLastScaleFactor = m_fScaleFactor;
    m_fScaleFactor = factor;
    changeScaleButtonState();
    cancelAllProcessThreadBesidesFirstMakeAndFullImage();
    if (!m_dataSource)
        return;
    m_scaleIsChanging = true;
    scrollViewOriginal->setScaleFactor(m_fScaleFactor);
    m_pResultScrollView->setScaleFactor(m_fScaleFactor);
    // Both panes at the same origin, as after any scroll.
    m_pResultClipView->scrollToPoint(m_clipView->boundsOrigin());
    updateOriginalScrollView();
    m_scaleIsChanging = false;
    m_hasChangedBlock = true;
    clearResultImageArray();
    processDenoiseBasedCurrentSetting();
}

void MainWindowController::click200ScaleButton() { applyZoomStep(0, 2.0f / m_fScreenScale); }
void MainWindowController::click100ScaleButton() { applyZoomStep(1, 1.0f / m_fScreenScale); }
void MainWindowController::click50ScaleButton() { applyZoomStep(2, 0.5f / m_fScreenScale); }

void MainWindowController::clickFitScaleButton()
{
    float factor = 1.0f;
    if (m_nOriginalWidth > 0 && m_nOriginalHeight > 0)
        factor = float(std::min(m_clipViewSize.width() / m_nOriginalWidth,
                                m_clipViewSize.height() / m_nOriginalHeight));
    applyZoomStep(3, factor);
}

// ---- keeping the panes together ----

void MainWindowController::originalScrollViewDidChange()
{
    if (!m_dataSource || m_scaleIsChanging)
        return;
    m_hasChangedBlock = true;
    cancelAllProcessThreadBesidesFirstMakeAndFullImage();
    clearResultImageArray();
    // One preview once scrolling has rested for 0.2 s.
    m_scrollDidEndTimer->start();
    if (m_resultViewIsMoving)
        return;
    m_originalViewIsMoving = true;
    m_pResultClipView->scrollToPoint(m_clipView->boundsOrigin());
    m_originalViewIsMoving = false;
}

void MainWindowController::resultScrollViewDidChange()
{
    if (!m_dataSource || m_scaleIsChanging || m_originalViewIsMoving)
        return;
    m_resultViewIsMoving = true;
    m_clipView->scrollToPoint(m_pResultClipView->boundsOrigin());
    m_resultViewIsMoving = false;
}

void MainWindowController::SWPaintViewMouseDown() {}
void MainWindowController::SWPaintViewMouseUp() {}

void MainWindowController::SWPaintViewMouseDragged(const QPointF& delta)
{
    // With the mask on, a drag paints marks instead of panning.
    if (paintView->toolbox())
        return;
    const QSizeF d = m_clipView->documentSize();
    const QRectF v = m_clipView->bounds();
    if (v.width() > d.width() && v.height() > d.height())
        return;
    float x = float(v.x()), y = float(v.y());
    if (d.width() >= v.width())
        x = std::clamp(float(v.x()) - float(delta.x()), 0.0f, std::max(float(d.width() - v.width()), 0.0f));
    if (d.height() >= v.height())
        y = std::clamp(float(v.y()) - float(delta.y()), 0.0f, std::max(float(d.height() - v.height()), 0.0f));
    m_clipView->scrollToPoint(QPointF(x, y));
}

// ---- saving, batch and help come with later work ----

void MainWindowController::saveImage() {}
void MainWindowController::batchProcessImage() {}
void MainWindowController::cancelAllTaskButtonClicked() {}
