// The processing host: run requests forwarded to the processing core, the
// progress displays, and the result documents of the right pane.

#include "MainWindowController.h"
#include "ProtectMaskController.h"

#include "FileList.h"
#include "MyBusyIndicator.h"
#include "PaneZoomSync.h"
#include "PictureBuffers.h"
#include "PresetPanel.h"
#include "ResultPane.h"
#include "MyFloatSlider.h"
#include "ResultSegmentControl.h"
#include "SaveBatchRunner.h"
#include "SharpeningPanel.h"
#include "SWImageDataSource.h"
#include "SWImageTools.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "StatusStripPresenter.h"

#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QPainter>
#include <QProgressBar>
#include <QProgressDialog>
#include <QFutureWatcher>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <cstring>

void NSImageRepToRGBADataArray(const QImage& bitmap, uint8_t* data, int32_t width, int32_t height) {
    if (!data || width <= 0 || height <= 0)
        return;
    std::memset(data, 0, size_t(width) * size_t(height) * 4);
    if (bitmap.isNull())
        return;
    // The buffer wrapped as a bitmap of its own; drawing over transparent black
    // leaves premultiplied values, whatever the source's format.
    QImage target(data, width, height, width * 4, QImage::Format_RGBA8888_Premultiplied);
    if (bitmap.size() == QSize(width, height) &&
        bitmap.format() == QImage::Format_RGBA8888_Premultiplied) {
        for (int y = 0; y < height; ++y)
            std::memcpy(target.scanLine(y), bitmap.constScanLine(y), size_t(width) * 4);
        return;
    }
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRect(0, 0, width, height), bitmap);
}

std::shared_ptr<RgbaImage> rgbaImageFromQImage(const QImage& bitmap) {
    if (bitmap.isNull())
        return nullptr;
    auto out = std::make_shared<RgbaImage>();
    out->width = bitmap.width();
    out->height = bitmap.height();
    out->pixels.resize(size_t(out->width) * size_t(out->height) * 4);
    NSImageRepToRGBADataArray(bitmap, out->pixels.data(), out->width, out->height);
    return out;
}

// ---- ProcessingHost ----

void MainWindowController::postToMainThread(std::function<void()> fn) {
    // Queued on this object: if the window goes first, Qt drops the call and
    // the core's guard releases the waiting run.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

std::shared_ptr<const RgbaImage> MainWindowController::documentPicture() const {
    if (!m_dataSource)
        return nullptr;
    if (m_documentPicture && m_documentPicture->width == m_dataSource->mainImage().width() &&
        m_documentPicture->height == m_dataSource->mainImage().height())
        return m_documentPicture;
    // Not made by the decoder (a document from elsewhere): convert here.
    return rgbaImageFromQImage(m_dataSource->mainImage());
}

float MainWindowController::viewScale() const {
    return m_paneSync->scaleFactor() * m_fScreenScale;
}

VisibleRect MainWindowController::visibleRect() const {
    VisibleRect r;
    if (!m_clipView)
        return r;
    const QRectF v = m_clipView->documentVisibleRect();
    r.valid = true;
    r.x = v.x();
    r.y = v.y();
    r.width = v.width();
    r.height = v.height();
    return r;
}

bool MainWindowController::currentPresetItem(DenoisePresetItem& item) const {
    const DenoisePresetItem* current = m_presets->presetItemOfType(m_presets->currentType());
    if (!current)
        return false;
    item = *current;
    return true;
}

SharpenSettings MainWindowController::sharpenSettings() const {
    return m_sharpening->settings();
}

void MainWindowController::startInpaintProgressIndicator() {
    m_inpaintProgressIndicator->show();
    m_inpaintProgressIndicator->startAnimation();
    updateProgressWindow(0);
}

void MainWindowController::stopInpaintProgressIndicator() {
    m_inpaintProgressIndicator->stopAnimation();
    m_inpaintProgressIndicator->hide();
    updateProgressWindow(0);
}

void MainWindowController::updateProgressWindow(int percent) {
    drawProgressBar(percent);
}

void MainWindowController::drawProgressBar(int percent) {
    const int width = int(float(percent) / 100.0f * m_progressViewWidth);
    QRect r = m_progressAnimationView->geometry();
    r.setWidth(std::max(0, width));
    m_progressAnimationView->setGeometry(r);
    m_progressAnimationView->setVisible(width > 0);
}

void MainWindowController::showSaveProgressWindow() {
    qInfo("ShowSaveProgressWindow");
    m_treeProgressIndicator->setValue(0);
    m_wndProgress->setValue(0);
    m_wndProgress->show();
}

void MainWindowController::updateSaveProgressWindow(int percent) {
    // Only full-image runs report here: the status strip follows them too.
    m_statusPresenter->fullImageProgress(percent);
    double x = double(percent) / 100.0;
    const int n = int(m_fileList->urls().size());
    if (m_isBatchProcessing && n > 0)
        x = x / n + double(m_fileList->currentIndex()) / n;
    m_treeProgressIndicator->setValue(int(std::lround(std::clamp(x, 0.0, 1.0) * 100.0)));
}

void MainWindowController::dismissSaveProgressWindow() {
    m_treeProgressIndicator->setValue(0);
    // reset() hides the dialog without emitting canceled().
    m_wndProgress->reset();
    m_wndProgress->hide();
    m_isSavingToDes = false;
}

void MainWindowController::setProcessStateInfo(const std::string& text) {
    // A preview's start or end: the strip says what still runs.
    if (text == "Processing" || text == "Done") {
        m_statusPresenter->runStateReported();
        return;
    }
    m_pProcessStateInfo->setText(tr(text.c_str()));
    m_pProcessStateInfo->show();
}

void MainWindowController::fullImageRunEnded() {
    m_statusPresenter->fullImageRunEnded();
}

QImage imageOfResult(const ResultRef& result) {
    if (!result || result->width <= 0 || result->height <= 0 ||
        result->desData.size() < size_t(result->width) * size_t(result->height) * 4)
        return {};
    // Wraps the shared pixels read-only; the image keeps the result alive.
    auto* keep = new ResultRef(result);
    return QImage(
        result->desData.data(), result->width, result->height, result->width * 4,
        QImage::Format_RGBA8888_Premultiplied,
        [](void* info) { delete static_cast<ResultRef*>(info); }, keep);
}

void MainWindowController::showResultImage(const ResultRef& result) {
    const QImage image = imageOfResult(result);
    if (!image.isNull() && m_pResultSegmentControl->selectedSegment() == kNoiseSegment) {
        // The Noise view stays chosen: it follows each new result.
        clickNoiseShowButton();
        return;
    }
    if (!image.isNull()) {
        m_resultPane->show(image);
        // A new combined result is what the pane shows now.
        m_pResultSegmentControl->setSelectedSegment(0);
        return;
    }
    if (m_dataSource)
        m_resultPane->show(m_dataSource->mainImage());
}

void MainWindowController::saveImageAfterBatchProcess() {
    if (m_saveRunner)
        m_saveRunner->fullImageResultFiled();
}

void MainWindowController::runDidEnd(const RunOutcome& outcome) {
    if (m_saveRunner)
        m_saveRunner->runDidEnd(outcome);
    // A failed run (out of memory, an engine error) is said where "Done" would be;
    // the window stays usable for other settings or photos.
    if (outcome.status == RunOutcome::Status::Failed &&
        (outcome.kind != RunKind::Preparation || m_dataSource))
        m_statusPresenter->setNotice(QString::fromStdString(outcome.message));
}

// ---- run requests ----

void MainWindowController::processDenoiseBasedCurrentSetting() {
    m_core->processDenoiseBasedCurrentSetting();
}

void MainWindowController::denoiseBM3DParametersChangedWithInfo(const DenoisePresetItem& item) {
    m_core->denoiseBM3DParametersChangedWithInfo(item);
}

void MainWindowController::denoiseBilateralParametersChangedWithInfo(
    const DenoisePresetItem& item) {
    m_core->denoiseBilateralParametersChangedWithInfo(item);
}

void MainWindowController::cancelAllProcessThread() {
    m_core->cancelAllProcessThread();
}
void MainWindowController::cancelAllProcessThreadBesidesFirstMake() {
    m_core->cancelAllProcessThreadBesidesFirstMake();
}
void MainWindowController::cancelAllProcessThreadBesidesFirstMakeAndFullImage() {
    m_core->cancelAllProcessThreadBesidesFirstMakeAndFullImage();
}
void MainWindowController::processFullImageInThread() {
    m_core->processFullImageInThread();
}
void MainWindowController::clearResultImageArray() {
    m_core->clearResultImageArray();
}
void MainWindowController::clearFullImageResultArray() {
    m_core->clearFullImageResultArray();
}
void MainWindowController::updateResultImage() {
    m_core->updateResultImage();
}

void MainWindowController::startSynthsisThreadForFirst() {
    m_core->startSynthsisThreadForFirst();
    // The preparation holds its own reference until it has made its copies.
    m_documentPicture.reset();
}

void MainWindowController::shutdownProcessing() {
    if (m_core)
        m_core->shutdown();
}

bool MainWindowController::waitForProcessingThreads(int timeoutMs) const {
    return m_core->threadCounter()->waitUntilNoneRunning(std::chrono::milliseconds(timeoutMs));
}
