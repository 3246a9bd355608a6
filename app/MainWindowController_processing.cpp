// The core-facing part of the controller: the requests it hands the processing
// core, the reports it follows, the progress displays, and the result documents
// of the right pane.

#include "MainWindowController.h"
#include "AppSettings.h"
#include "ProtectMaskController.h"

#include "FileList.h"
#include "MyBusyIndicator.h"
#include "PaneZoomSync.h"
#include "PictureBuffers.h"
#include "PresetPanel.h"
#include "ResultPane.h"
#include "MyFloatSlider.h"
#include "ResultSegmentControl.h"
#include "ResultVariantChooser.h"
#include "SaveBatchRunner.h"
#include "SaveProgressSheet.h"
#include "SharpeningPanel.h"
#include "SWImageDataSource.h"
#include "SWImageTools.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "StatusStrip.h"
#include "StatusStripPresenter.h"

#include <QCheckBox>
#include <QDebug>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMetaObject>
#include <QPainter>
#include <QSettings>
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
    QImage target(data, width, height, qsizetype(width) * 4, QImage::Format_RGBA8888_Premultiplied);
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

// ---- requests ----

ProcessingRequest MainWindowController::processingRequest(RunVariant variant) const {
    ProcessingRequest r;
    r.variant = variant;
    r.hasDocument = m_dataSource != nullptr;
    r.hasPreset = currentPresetItem(r.preset);
    r.visible = visibleRect();
    r.viewScale = viewScale();
    r.sharpen = sharpenSettings();
    // A batch never uses the marks: they belong to one picture.
    if (!batchRunning())
        r.protect = protectSettings();
    return r;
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
    return m_paneSync->scaleFactor() * m_paneSync->screenScale();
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

// ---- reports ----

void MainWindowController::connectProcessingReports() {
    ProcessingLink* link = m_processing.get();
    link->setRunLogToDebugOutput(
        QSettings(kSettingsOrganization, kSettingsApplication).value(kRunLogSettingKey).toBool());
    // A preview's start or end: the busy indicator, and the strip says what still runs.
    connect(link, &ProcessingLink::previewStarted, this, [this] {
        startInpaintProgressIndicator();
        m_statusPresenter->runStateReported();
    });
    connect(link, &ProcessingLink::previewEnded, this, [this] {
        m_statusPresenter->runStateReported();
        stopInpaintProgressIndicator();
    });
    connect(link, &ProcessingLink::previewProgress, this,
            &MainWindowController::updateProgressWindow);
    connect(link, &ProcessingLink::previewReady, this, &MainWindowController::showResultImage);
    connect(link, &ProcessingLink::fullImageProgress, this,
            &MainWindowController::updateSaveProgressWindow);
    connect(link, &ProcessingLink::fullImageReady, this, [this] {
        if (m_saveRunner)
            m_saveRunner->fullImageResultFiled();
    });
    connect(link, &ProcessingLink::fullImageRunEnded, this,
            [this] { m_statusPresenter->fullImageRunEnded(); });
    connect(link, &ProcessingLink::pictureReady, this, &MainWindowController::startFirstRun);
    connect(link, &ProcessingLink::runEnded, this, [this](const RunOutcome& outcome) {
        if (m_saveRunner)
            m_saveRunner->runDidEnd(outcome);
    });
    // A failed run (out of memory, an engine error) is said where "Done" would be;
    // the window stays usable for other settings or photos.
    connect(link, &ProcessingLink::runFailed, this, [this](RunKind kind, const QString& message) {
        if (kind == RunKind::Preparation)
            m_statusPresenter->setOpening(false);
        if (kind != RunKind::Preparation || m_dataSource)
            m_statusPresenter->setNotice(message);
    });
}

void MainWindowController::startFirstRun() {
    // The copies of the opened picture are ready and its previews are gone.
    if (batchRunning())
        m_processing->submit(processingRequest(RunVariant::FullImage));
    else
        processDenoiseBasedCurrentSetting();
    m_statusPresenter->setOpening(false);  // the strip now says what runs
}

void MainWindowController::startInpaintProgressIndicator() {
    m_strip->setBusy(true);
    updateProgressWindow(0);
}

void MainWindowController::stopInpaintProgressIndicator() {
    m_strip->setBusy(false);
    updateProgressWindow(0);
}

void MainWindowController::updateProgressWindow(int percent) {
    drawProgressBar(percent);
}

void MainWindowController::drawProgressBar(int percent) {
    m_strip->paintBar(percent);
}

void MainWindowController::updateSaveProgressWindow(int percent) {
    // Only full-image runs report here: the status strip follows them too.
    m_statusPresenter->fullImageProgress(percent);
    double x = double(percent) / 100.0;
    const int n = int(m_fileList->urls().size());
    if (batchRunning() && n > 0)
        x = x / n + double(m_fileList->currentIndex()) / n;
    m_saveSheet->setProgress(int(std::lround(std::clamp(x, 0.0, 1.0) * 100.0)));
}

bool MainWindowController::saveOrBatchInProgress() const {
    return m_saveSheet->isOpen();
}

bool MainWindowController::batchRunning() const {
    return m_saveRunner && m_saveRunner->isBatchRunning();
}

void MainWindowController::connectSaveRunner() {
    SaveBatchRunner* runner = m_saveRunner;
    connect(runner, &SaveBatchRunner::progressSheetOpened, m_saveSheet, &SaveProgressSheet::open);
    connect(runner, &SaveBatchRunner::progressSheetUpdated, m_saveSheet,
            &SaveProgressSheet::update);
    connect(runner, &SaveBatchRunner::progressSheetClosed, m_saveSheet, &SaveProgressSheet::close);
    // A save's own run reports as the core's full-image runs do.
    connect(runner, &SaveBatchRunner::saveRunProgress, this,
            &MainWindowController::updateSaveProgressWindow);
}

QImage imageOfResult(const ResultRef& result) {
    if (!result || result->width <= 0 || result->height <= 0 ||
        result->desData.size() < size_t(result->width) * size_t(result->height) * 4)
        return {};
    // Wraps the shared pixels read-only; the image keeps the result alive.
    auto* keep = new ResultRef(result);
    return QImage(
        result->desData.data(), result->width, result->height, qsizetype(result->width) * 4,
        QImage::Format_RGBA8888_Premultiplied,
        [](void* info) { delete static_cast<ResultRef*>(info); }, keep);
}

void MainWindowController::showResultImage(const ResultRef& result) {
    const QImage image = imageOfResult(result);
    if (!image.isNull() && m_variantChooser->variant() == kNoiseSegment) {
        // The Noise view stays chosen: it follows each new result.
        clickNoiseShowButton();
        return;
    }
    if (!image.isNull()) {
        m_resultPane->show(image);
        // A new combined result is what the pane shows now.
        m_variantChooser->select(kCombinedSegment);
        return;
    }
    if (m_dataSource)
        m_resultPane->show(m_dataSource->mainImage());
}

// ---- run requests ----

void MainWindowController::processDenoiseBasedCurrentSetting() {
    m_processing->submit(processingRequest(RunVariant::Preview));
}

void MainWindowController::denoiseBM3DParametersChangedWithInfo(const DenoisePresetItem& item) {
    processingCore().cancelAllProcessThreadBesidesFirstMake();
    ProcessingRequest r = processingRequest(RunVariant::Preview);
    r.hasPreset = true;
    r.preset = item;
    m_processing->submit(r);
}

void MainWindowController::denoiseBilateralParametersChangedWithInfo(
    const DenoisePresetItem& item) {
    processingCore().cancelAllProcessThreadBesidesFirstMake();
    ProcessingRequest r = processingRequest(RunVariant::Reuse);
    r.hasPreset = true;
    r.preset = item;
    m_processing->submit(r);
}

void MainWindowController::startSynthsisThreadForFirst() {
    processingCore().startSynthsisThreadForFirst(documentPicture());
    // The preparation holds its own reference until it has made its copies.
    m_documentPicture.reset();
}

void MainWindowController::shutdownProcessing() {
    if (m_processing)
        processingCore().shutdown();
}

bool MainWindowController::waitForProcessingThreads(int timeoutMs) const {
    return processingCore().threadCounter()->waitUntilNoneRunning(
        std::chrono::milliseconds(timeoutMs));
}
