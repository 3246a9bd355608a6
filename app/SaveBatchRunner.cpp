#include "SaveBatchRunner.h"

#include "ProtectMaskController.h"

#include "FileNaming.h"
#include "FullImageRun.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "SWImageDataSource.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QTableWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

struct FormatFilter {
    ImageFileType type;
    const char* filter;
};
// The order of the dialog's filters; PNG first, the default.
const FormatFilter kFormatFilters[] = {
    {ImageFileType::PNG, "PNG (*.png)"},          {ImageFileType::JPEG, "JPEG (*.jpg *.jpeg)"},
    {ImageFileType::GIF, "GIF (*.gif)"},          {ImageFileType::BMP, "BMP (*.bmp)"},
    {ImageFileType::TIFF, "TIFF (*.tif *.tiff)"},
};

QStringList formatFilters() {
    QStringList out;
    for (const FormatFilter& f : kFormatFilters)
        out << QString::fromLatin1(f.filter);
    return out;
}

ImageFileType typeOfFilter(const QString& filter) {
    for (const FormatFilter& f : kFormatFilters)
        if (filter == QLatin1String(f.filter))
            return f.type;
    return ImageFileType::PNG;
}

void showMessage(QWidget* parent, bool problem, const QString& text, const QString& informative,
                 const QString& details) {
    auto* box = new QMessageBox(problem ? QMessageBox::Warning : QMessageBox::Information,
                                QObject::tr("Velmora"), text, QMessageBox::Ok, parent);
    box->setInformativeText(informative);
    if (!details.isEmpty())
        box->setDetailedText(details);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

RgbaImage pictureOf(const ParameterObject& result) {
    RgbaImage picture;
    picture.width = result.width;
    picture.height = result.height;
    picture.pixels = result.desData;
    return picture;
}

}  // namespace

// ---- jobs: state shared by the GUI thread and one worker ----

struct SaveBatchRunner::SaveJob {
    SaveRequest request;
    QString source;
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex; the worker sleeps until one of them is set.
    ResultRef result;
    bool failed = false;
    QString failure;
    bool cancelled = false;
    bool encoding = false;  // the worker took the result; no later word changes it
    // Cancelled after the worker took the result: a file it puts at a name that
    // was free is removed again.
    std::atomic<bool> abandoned{false};
    bool targetExisted = false;

    void settle(const std::function<void()>& change) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (encoding || cancelled)
                return;
            change();
        }
        wake.notify_all();
    }
};

struct SaveBatchRunner::BatchJob {
    QString folder;
    QStringList inputs;
    DenoisePresetItem item;
    SharpenSettings sharpen;
    QString maskNotice;  // the open photo's marks are not used: said in the summary
    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards the two lists
    QStringList written;
    QStringList failures;
};

// ---- the runner ----

SaveBatchRunner::SaveBatchRunner(MainWindowController& controller)
    : QObject(&controller), m_c(controller) {
    setObjectName("saveBatchRunner");
}

SaveBatchRunner::~SaveBatchRunner() {
    if (m_save)
        m_save->settle([job = m_save.get()] { job->cancelled = true; });
    if (m_batch)
        m_batch->cancelled = true;
    for (Worker& w : m_workers)
        w.thread.join();
}

QFileDialog* SaveBatchRunner::createSaveDialog(QWidget* parent, const QString& proposedPath) {
    auto* dialog = new QFileDialog(parent, tr("Save the Denoised Photo"));
    // Qt's own dialog on every desktop: the filters and the name behave the same.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters(formatFilters());
    dialog->selectNameFilter(formatFilters().first());
    const QFileInfo proposed(proposedPath);
    dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.fileName());
    return dialog;
}

SaveRequest SaveBatchRunner::requestFromDialog(const QFileDialog& dialog) {
    SaveRequest request;
    request.targetPath = QFileInfo(dialog.selectedFiles().value(0)).absoluteFilePath();
    if (!imageFileTypeOfPath(request.targetPath, request.format)) {
        request.format = typeOfFilter(dialog.selectedNameFilter());
        request.targetPath += "." + QString::fromLatin1(imageFileTypeExtension(request.format));
    }
    return request;
}

void SaveBatchRunner::save() {
    if (m_save || m_batch || !m_c.dataSource())
        return;
    const QString source = m_c.m_currentFilePath;
    const QString proposed =
        QString::fromStdString(denoisedFilePath(source.toStdString(), ImageFileType::PNG));
    std::optional<SaveRequest> request;
    if (m_chooseTarget) {
        request = m_chooseTarget(m_c.m_window, proposed);
    } else {
        std::unique_ptr<QFileDialog> dialog(createSaveDialog(m_c.m_window, proposed));
        if (dialog->exec() == QDialog::Accepted)
            request = requestFromDialog(*dialog);
    }
    if (request)
        startSave(*request);
}

bool SaveBatchRunner::startSave(const SaveRequest& request) {
    if (m_save || m_batch || !m_c.dataSource())
        return false;
    const QString source = m_c.m_currentFilePath;
    if (isSameFile(request.targetPath.toStdString(), source.toStdString())) {
        report(true, tr("The original photo is never replaced."),
               tr("“%1” is the open photo. Choose another name for the denoised copy.")
                   .arg(QFileInfo(source).fileName()),
               {});
        return false;
    }
    auto job = std::make_shared<SaveJob>();
    job->request = request;
    job->source = source;
    job->targetExisted = QFileInfo::exists(request.targetPath);
    m_save = job;

    m_c.m_isSavingToDes = true;
    m_c.m_wndProgressTitle->setText(tr("Saving, please wait for a moment..."));
    m_c.showSaveProgressWindow();

    // A full-image result filed before the last change of settings is stale.
    ProcessingCore& core = m_c.processingCore();
    const bool stale = core.changesSincePreview().settings;
    ResultRef ready = stale ? nullptr : core.lastResult(ResultFullCombined);
    if (ready) {
        job->result = std::move(ready);
    } else {
        if (stale)
            core.clearFullImageResultArray();
        core.processFullImageInThread(m_c.processingRequest(RunVariant::FullImage));
    }

    startWorker([this, job] {
        std::unique_lock<std::mutex> lock(job->mutex);
        job->wake.wait(lock, [&] { return job->result || job->failed || job->cancelled; });
        if (job->cancelled)
            return;
        job->encoding = true;
        const ResultRef result = job->result;
        const QString failure = job->failure;
        lock.unlock();
        bool ok = false;
        QString error = failure;
        if (result) {
            try {
                QString written;
                QStringList warnings;
                ok = writeSavedPicture(pictureOf(*result), job->request, job->source,
                                       ExistingTarget::Replace, written, warnings, error);
                if (ok && job->abandoned && !job->targetExisted)
                    QFile::remove(written);
                for (const QString& w : warnings)
                    qWarning("%s", qPrintable(w));
            } catch (const std::bad_alloc&) {
                error = QStringLiteral("cannot save %1: not enough memory")
                            .arg(job->request.targetPath);
            }
        }
        QMetaObject::invokeMethod(
            this, [this, job, ok, error] { finishSave(job, ok, error); }, Qt::QueuedConnection);
    });
    return true;
}

void SaveBatchRunner::fullImageResultFiled() {
    if (!m_save)
        return;
    ResultRef result = m_c.processingCore().lastResult(ResultFullCombined);
    if (result)
        m_save->settle([job = m_save.get(), &result] { job->result = std::move(result); });
}

void SaveBatchRunner::runDidEnd(const RunOutcome& outcome) {
    if (!m_save || outcome.kind == RunKind::Preview || outcome.kind == RunKind::Reuse)
        return;
    {
        std::lock_guard<std::mutex> lock(m_save->mutex);
        if (m_save->result || m_save->encoding)
            return;
    }
    if (outcome.status == RunOutcome::Status::Failed) {
        const QString reason = QString::fromStdString(outcome.message);
        m_save->settle([job = m_save.get(), &reason] {
            job->failed = true;
            job->failure =
                QStringLiteral("cannot save %1: %2").arg(job->request.targetPath, reason);
        });
    } else if (outcome.status == RunOutcome::Status::Cancelled &&
               outcome.kind == RunKind::FullImage) {
        // Something else (a preparation finishing, a settings change) dropped the
        // run this save waits for: ask again.
        m_c.processingCore().processFullImageInThread(m_c.processingRequest(RunVariant::FullImage));
    }
}

void SaveBatchRunner::finishSave(const std::shared_ptr<SaveJob>& job, bool ok,
                                 const QString& error) {
    joinFinished();
    if (job != m_save)
        return;  // cancelled meanwhile
    m_save.reset();
    m_c.dismissSaveProgressWindow();
    if (!ok)
        report(true,
               tr("“%1” could not be saved.").arg(QFileInfo(job->request.targetPath).fileName()),
               error);
    emit saveFinished(job->request.targetPath, ok, false, ok ? QString() : error);
}

void SaveBatchRunner::batch() {
    if (m_save || m_batch || m_c.fileList()->urls().isEmpty())
        return;
    QString folder;
    if (m_chooseFolder) {
        folder = m_chooseFolder(m_c.m_window);
    } else {
        QFileDialog dialog(m_c.m_window, tr("Choose the destination to save"));
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly, true);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setLabelText(QFileDialog::Accept, tr("Save Here"));
        if (dialog.exec() == QDialog::Accepted)
            folder = dialog.selectedFiles().value(0);
    }
    if (!folder.isEmpty())
        startBatch(folder);
}

bool SaveBatchRunner::startBatch(const QString& folder) {
    if (m_save || m_batch || m_c.fileList()->urls().isEmpty())
        return false;
    if (!QFileInfo(folder).isDir()) {
        report(true, tr("Nothing was saved."), tr("“%1” is not a folder.").arg(folder));
        return false;
    }
    auto job = std::make_shared<BatchJob>();
    job->folder = QFileInfo(folder).absoluteFilePath();
    for (const QUrl& url : m_c.fileList()->urls())
        job->inputs << url.toLocalFile();
    if (!m_c.currentPresetItem(job->item))
        job->item = factoryPresetItem(kDefaultPresetIndex);
    job->sharpen = m_c.sharpenSettings();
    job->maskNotice = m_c.protectMask()->batchNotice();
    m_batch = job;

    m_c.m_isBatchProcessing = true;
    m_c.processingCore().cancelAllProcessThread();
    m_c.processingCore().clearResultImageArray();
    m_c.processingCore().clearFullImageResultArray();
    m_c.showSaveProgressWindow();
    batchProgress(job, 0, 0);

    startWorker([this, job] {
        // Progress goes to the sheet; a cancel reaches the engine at its next report.
        class Sink final : public ResultSink {
        public:
            Sink(SaveBatchRunner* runner, std::shared_ptr<BatchJob> job, int index)
                : m_runner(runner), m_job(std::move(job)), m_index(index) {}
            void postProgress(int percent, DenoiseParameter* param) override {
                if (m_job->cancelled) {
                    param->cancelRequested.store(1);
                    return;
                }
                QMetaObject::invokeMethod(
                    m_runner,
                    [r = m_runner, j = m_job, i = m_index, percent] {
                        r->batchProgress(j, i, percent);
                    },
                    Qt::QueuedConnection);
            }
            void postResult(std::unique_ptr<ParameterObject>) override {}

        private:
            SaveBatchRunner* m_runner;
            std::shared_ptr<BatchJob> m_job;
            int m_index;
        };

        for (int i = 0; i < job->inputs.size() && !job->cancelled; ++i) {
            const QString input = job->inputs[i];
            QMetaObject::invokeMethod(
                this, [this, job, i] { batchProgress(job, i, 0); }, Qt::QueuedConnection);
            RgbaImage picture, result;
            std::string message;
            QString error;
            bool ok = false;
            try {
                ok = decodeImageFile(input.toStdString(), picture, message);
                if (!ok) {
                    error = QString::fromStdString(message);
                } else {
                    Sink sink(this, job, i);
                    int status = 0;
                    ok =
                        denoiseFullImage(picture, job->item, job->sharpen, &sink, &result, &status);
                    if (!ok)
                        error = QStringLiteral("%1: denoising failed (engine status %2)")
                                    .arg(QFileInfo(input).fileName())
                                    .arg(status);
                }
            } catch (const std::bad_alloc&) {
                ok = false;
                error = QStringLiteral("%1: not enough memory").arg(QFileInfo(input).fileName());
            }
            picture = RgbaImage();
            if (job->cancelled)
                break;
            QString written;
            QStringList warnings;
            if (ok) {
                SaveRequest request;
                request.targetPath = QString::fromStdString(batchOutputPath(
                    input.toStdString(), job->folder.toStdString(), std::nullopt, request.format));
                ok = writeSavedPicture(result, request, input, ExistingTarget::NextNumbered,
                                       written, warnings, error);
                // Cancelled while encoding: this output is not wanted any more, and
                // its name was free, so nothing of the user's goes with it.
                if (ok && job->cancelled) {
                    QFile::remove(written);
                    break;
                }
            }
            for (const QString& w : warnings)
                qWarning("%s", qPrintable(w));
            std::lock_guard<std::mutex> lock(job->mutex);
            if (ok)
                job->written << written;
            else
                job->failures << error;
        }
        QMetaObject::invokeMethod(
            this, [this, job] { finishBatch(job); }, Qt::QueuedConnection);
    });
    return true;
}

void SaveBatchRunner::batchProgress(const std::shared_ptr<BatchJob>& job, int index, int percent) {
    if (job != m_batch)
        return;
    const int n = int(job->inputs.size());
    m_c.m_wndProgressTitle->setText(tr("Denoising %1 of %2: %3")
                                        .arg(index + 1)
                                        .arg(n)
                                        .arg(QFileInfo(job->inputs.value(index)).fileName()));
    const int combined = int((qint64(index) * 100 + std::clamp(percent, 0, 100)) / std::max(1, n));
    m_c.m_treeProgressIndicator->setValue(std::max(m_c.m_treeProgressIndicator->value(), combined));
}

void SaveBatchRunner::finishBatch(const std::shared_ptr<BatchJob>& job) {
    joinFinished();
    if (job != m_batch)
        return;  // cancelled meanwhile
    m_batch.reset();
    m_c.m_isBatchProcessing = false;
    m_c.dismissSaveProgressWindow();
    m_c.m_wndProgressTitle->setText(tr("Saving, please wait for a moment..."));

    QStringList written, failures;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        written = job->written;
        failures = job->failures;
    }
    const int total = int(job->inputs.size());
    const QString notice = job->maskNotice.isEmpty() ? QString() : "\n\n" + job->maskNotice;
    if (!failures.isEmpty()) {
        constexpr int kListed = 10;
        QStringList shown = failures.mid(0, kListed);
        if (failures.size() > kListed)
            shown << tr("… and %1 more (see the details).").arg(failures.size() - kListed);
        QString details = tr("Not saved:") + "\n" + failures.join('\n');
        if (!written.isEmpty())
            details += "\n\n" + tr("Saved:") + "\n" + written.join('\n');
        report(true, tr("Saved %1 of %2 photos.").arg(written.size()).arg(total),
               tr("Into “%1”.").arg(job->folder) + "\n\n" + tr("These could not be saved:") + "\n" +
                   shown.join('\n') + notice,
               details);
    } else {
        report(false, tr("Saved all %1 photos.").arg(total),
               tr("Into “%1”.").arg(job->folder) + notice,
               tr("Saved:") + "\n" + written.join('\n'));
    }
    reopenSelectedFile();
    emit batchFinished(written, failures, false);
}

void SaveBatchRunner::cancel() {
    QStringList written, failures;
    const bool wasBatch = m_batch != nullptr;
    const bool wasSave = m_save != nullptr;
    if (m_batch) {
        m_batch->cancelled = true;
        std::lock_guard<std::mutex> lock(m_batch->mutex);
        written = m_batch->written;
        failures = m_batch->failures;
    }
    std::shared_ptr<SaveJob> save = std::move(m_save);
    if (save) {
        save->abandoned = true;
        save->settle([job = save.get()] { job->cancelled = true; });
    }
    m_batch.reset();
    m_c.m_isBatchProcessing = false;
    m_c.processingCore().cancelAllProcessThread();
    m_c.processingCore().clearResultImageArray();
    m_c.processingCore().clearFullImageResultArray();
    m_c.dismissSaveProgressWindow();
    m_c.m_wndProgressTitle->setText(tr("Saving, please wait for a moment..."));
    reopenSelectedFile();
    if (wasSave)
        emit saveFinished(save->request.targetPath, false, true, {});
    if (wasBatch)
        emit batchFinished(written, failures, true);
}

void SaveBatchRunner::report(bool problem, const QString& text, const QString& informative,
                             const QString& details) {
    if (m_report)
        m_report(m_c.m_window, problem, text, informative, details);
    else
        showMessage(m_c.m_window, problem, text, informative, details);
}

void SaveBatchRunner::reopenSelectedFile() {
    m_c.fileList()->reopenSelected();
}

void SaveBatchRunner::startWorker(std::function<void()> body) {
    joinFinished();
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        body();
        done->store(true);
    });
    m_workers.push_back({std::move(thread), std::move(done)});
}

void SaveBatchRunner::joinFinished() {
    // A worker that has ended is past its last statement: joining it is immediate.
    // Threads of cancelled jobs that still compute stay until they end.
    std::erase_if(m_workers, [](Worker& w) {
        if (!w.done->load())
            return false;
        w.thread.join();
        return true;
    });
}
