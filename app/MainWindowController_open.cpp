// Adding files to the list and opening an image.
//
// Decoding runs on the global thread pool; its outcome comes back to the GUI
// thread through a QFutureWatcher. Only the newest request's outcome is applied,
// so opening B while A still decodes shows B whatever finishes first.

#include "MainWindowController.h"

#include "AppSettings.h"
#include "MemorySetting.h"
#include "AutoPresetPanel.h"
#include "NoiseEstimate.h"
#include "PaneZoomSync.h"
#include "ParameterUndo.h"
#include "DropViews.h"
#include "FileList.h"
#include "PresetPanel.h"
#include "ResultPane.h"
#include "ImageCodec.h"
#include "IncomingFiles.h"
#include "RunMemory.h"
#include "SaveRequest.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "StatusStripPresenter.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QSettings>
#include <QTableWidget>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

// QFuture results must be copyable; the holder carries the move-only document.
struct DocumentHolder {
    std::unique_ptr<SWImageDataSource> document;
    std::unique_ptr<SWImageDataSource> resultCopy;  // what the right pane starts with
};
struct DecodeOutcome {
    std::shared_ptr<DocumentHolder> holder = std::make_shared<DocumentHolder>();
    std::shared_ptr<const RgbaImage> picture;  // the main image for the preparation run
    NoiseLevels noise;                         // measured here too, off the GUI thread
    QString error;
    QString warning;  // the file opened, but damaged or with pages left out
};

// The most a picture's full-image run may need: the "MaxMemoryMB" setting.
DecodeOptions openingOptions() {
    return admittingDecodeOptions();
}

QString openPanelFilter() {
    QStringList patterns;
    for (const std::string& ext : supportedImageExtensions()) {
        const QString e = QString::fromStdString(ext);
        patterns << "*." + e << "*." + e.toUpper();
    }
    return QCoreApplication::translate("MainWindowController", "Images (%1)")
        .arg(patterns.join(' '));
}

}  // namespace

bool MainWindowController::isAcceptedImagePath(const QString& path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext.isEmpty())
        return false;
    const auto& list = supportedImageExtensions();
    return std::find(list.begin(), list.end(), ext.toStdString()) != list.end();
}

bool MainWindowController::judgeWhetherAcceptDrop(const QStringList& paths) const {
    // Any local file or folder: what cannot be added is then explained in the
    // window instead of a silent no-entry cursor.
    return !paths.isEmpty();
}

void MainWindowController::selectFile() {
    // Files only, several at once, no new folders; it starts in the folder of
    // the photo on screen, where the next one most likely is.
    const QString open = openFilePath();
    QFileDialog panel(m_window, tr("Open Images"),
                      open.isEmpty() ? QString() : QFileInfo(open).absolutePath(),
                      openPanelFilter());
    panel.setFileMode(QFileDialog::ExistingFiles);
    panel.setAcceptMode(QFileDialog::AcceptOpen);
    panel.setOption(QFileDialog::ReadOnly, true);
    if (panel.exec() != QDialog::Accepted)
        return;
    const QList<QUrl> urls = panel.selectedUrls();
    if (!urls.isEmpty())
        openFilesWithURLArray(urls);
}

void MainWindowController::addItemsInFileList() {
    selectFile();
}

void MainWindowController::openFilesWithURLArray(const QList<QUrl>& urls) {
    const IncomingFiles incoming =
        sortIncomingFiles(urls, &MainWindowController::isAcceptedImagePath);
    if (!incoming.refused.isEmpty()) {
        // After the open has started, and outside a drop's event handler.
        const RefusalMessage message = refusalMessage(incoming.refused);
        QMetaObject::invokeMethod(
            this, [this, message] { showAlert(message.text, message.detail); },
            Qt::QueuedConnection);
    }
    // The first one added opens (FileList::openRequested).
    m_fileList->append(incoming.accepted);
}

bool MainWindowController::openFileWithURL(const QUrl& url) {
    if (!url.isLocalFile())
        return false;
    const QString path = url.toLocalFile();

    m_currentFilePath = path;
    m_paneSync->setScaleIsChanging(true);
    processingCore().settingsChanged(SettingsChange::Blend);

    m_dragDropView->hide();
    m_pImageInfoTitle->setText(QFileInfo(path).fileName());

    processingCore().cancelAllProcessThread();
    processingCore().clearResultImageArray();
    processingCore().clearFullImageResultArray();
    m_resultPane->discardPending();  // nor is a result document still being made shown
    // From here on the previous image is no longer the open document (no run
    // may start on it while the new one decodes); the panes keep showing it
    // until the new one is shown.
    if (m_dataSource)
        m_shownOriginalDocument = std::move(m_dataSource);
    m_documentPicture.reset();
    // Without a picture this only marks the copies stale.
    processingCore().startSynthsisThreadForFirst(nullptr);
    updateControlStatus();

    const quint64 generation = ++m_openGeneration;
    m_statusPresenter->setNotice(QString());
    m_statusPresenter->setOpening(true);
    startInpaintProgressIndicator();
    QThread* guiThread = thread();
    auto* watcher = new QFutureWatcher<DecodeOutcome>(this);
    connect(watcher, &QFutureWatcher<DecodeOutcome>::finished, this,
            [this, watcher, generation, path] {
                const DecodeOutcome outcome = watcher->result();
                watcher->deleteLater();
                if (generation == m_openGeneration) {
                    m_documentPicture = outcome.picture;
                    if (outcome.picture)
                        m_presets->autoPreset()->setNoise(outcome.noise);
                }
                const bool opened = outcome.holder->document != nullptr;
                finishOpen(generation, path, std::move(outcome.holder->document),
                           std::move(outcome.holder->resultCopy), outcome.error);
                if (opened && generation == m_openGeneration && !outcome.warning.isEmpty())
                    m_statusPresenter->setNotice(outcome.warning);
            });
    watcher->setFuture(QtConcurrent::run([path, guiThread, options = openingOptions()] {
        DecodeOutcome outcome;
        DecodeNotes notes;
        std::unique_ptr<SWImageDataSource> doc =
            SWImageDataSource::createWithFile(path, &outcome.error, options, &notes);
        if (doc) {
            outcome.warning = decodeNotices(path, notes).join(QStringLiteral(". "));
            // The picture's RGBA copy is made here too, not on the GUI thread.
            outcome.picture = rgbaImageFromQImage(doc->mainImage());
            if (outcome.picture)
                outcome.noise = estimateNoise(outcome.picture->pixels.data(),
                                              outcome.picture->width, outcome.picture->height);
            std::unique_ptr<SWImageDataSource> copy =
                SWImageDataSource::createWithImage(doc->mainImage());
            doc->moveToThread(guiThread);  // made here, live on the GUI thread
            if (copy)
                copy->moveToThread(guiThread);
            outcome.holder->resultCopy = std::move(copy);
        }
        outcome.holder->document = std::move(doc);
        return outcome;
    }));
    return true;
}

void MainWindowController::finishOpen(quint64 generation, const QString& path,
                                      std::unique_ptr<SWImageDataSource> doc,
                                      std::unique_ptr<SWImageDataSource> resultCopy,
                                      const QString& error) {
    if (generation != m_openGeneration)
        return;  // a newer open took over
    stopInpaintProgressIndicator();

    if (!doc) {
        m_statusPresenter->setOpening(false);
        // Never a half state: the photo still on screen becomes the open one
        // again, with its row selected, or, when there is none (or its row has
        // gone), the window shows nothing.
        m_documentPicture.reset();
        m_paneSync->setScaleIsChanging(false);
        if (!restoreShownDocument()) {
            closeOpenDocument();
            m_fileList->clearSelection();
        }
        showOpenAlert(path, error);
        emit fileOpenFinished(path, false);
        return;
    }

    // Left pane and size bounds.
    scrollViewOriginal->show();
    const QSizeF size = doc->size();
    m_paneSync->setPictureSize(QSize(int(size.width()), int(size.height())));

    // The 200 % step: two device pixels per image pixel.
    m_paneSync->startAtTwoHundredPercent();

    // Both panes; the previous documents go only after the views hold the new ones.
    std::unique_ptr<SWImageDataSource> previous = std::move(m_dataSource);
    m_dataSource = std::move(doc);
    setUpPaintView(std::move(resultCopy));

    // Centre both panes on the picture.
    const QSizeF visible = m_clipView->boundsSize();
    const QPointF origin(size.width() * 0.5 - visible.width() * 0.5,
                         size.height() * 0.5 - visible.height() * 0.5);
    m_clipView->scrollToPoint(origin);
    m_pResultClipView->scrollToPoint(origin);

    // Release the previous documents and start preparing the new picture.
    previous.reset();
    m_shownOriginalDocument.reset();
    m_shownFileName = QFileInfo(path).fileName();
    m_shownFilePath = path;
    m_pImageInfoTitle->setText(m_shownFileName);
    m_pImageSizeInfo->setText(QStringLiteral("%1 × %2")
                                  .arg(m_paneSync->pictureSize().width())
                                  .arg(m_paneSync->pictureSize().height()));
    applyLayout();
    // The Auto preset takes this photo's values; chosen when the setting says so
    // or when it was already the current preset.
    if (m_presets->autoPreset()->startWithAuto() || m_presets->currentType() == kAutoPresetType)
        selectAutoPreset();
    // Undo comes back to what the photo opened with, the Auto values measured
    // for it included, not to the choice before the open.
    if (m_parameterUndo)
        m_parameterUndo->reset();
    startSynthsisThreadForFirst();
    updateControlStatus();
    m_paneSync->setScaleIsChanging(false);
    emit fileOpenFinished(path, true);
}

bool MainWindowController::restoreShownDocument() {
    if (!m_shownOriginalDocument)
        return false;
    if (!m_fileList->restoreCurrent(m_shownFilePath))
        return false;  // removed from the list meanwhile
    m_dataSource = std::move(m_shownOriginalDocument);
    m_currentFilePath = m_shownFilePath;
    m_pImageInfoTitle->setText(m_shownFileName);
    // Its runs were cancelled when the failed open began: prepare it again.
    startSynthsisThreadForFirst();
    updateControlStatus();
    return true;
}

void MainWindowController::showOpenAlert(const QString& path, const QString& error) {
    const QString text = tr("The file can not be opened.");
    const QString detail = error.isEmpty() ? QDir::toNativeSeparators(path) : error;
    showAlert(text, detail);
}

void MainWindowController::showAlert(const QString& text, const QString& detail) {
    if (m_alertPresenter) {
        m_alertPresenter(m_window, text, detail);
        return;
    }
    QMessageBox box(QMessageBox::Warning, tr("Velmora"), text, QMessageBox::Ok, m_window);
    box.setInformativeText(detail);
    box.exec();
}
