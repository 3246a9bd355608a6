/*
 * Turns a save or batch request from the window into a job object shared with one worker thread,
 * then brings the outcome back to the GUI thread. The members m_save and m_batch name the current
 * job, and at most one of them is set. Each queued callback compares its job with them and does
 * nothing if the job has been dropped, which is how a cancel can return while the worker still
 * computes. A save either waits for the processing core's result, handed over under the job's
 * mutex, or computes its own. A batch works through its inputs one after another and collects its
 * outcomes in lists. Job data is filled in before the worker starts; later changes go through the
 * mutex or atomics.
 */
#include "SaveBatchRunner.h"

#include "AutoPreset.h"
#include "PresetPanel.h"
#include "ProtectMaskController.h"
#include "SaveOptions.h"

#include "FileNaming.h"
#include "FullImageRun.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "SWImageDataSource.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMessageBox>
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
    {ImageFileType::TIFF, "TIFF (*.tif *.tiff)"}, {ImageFileType::WEBP, "WebP (*.webp)"},
};

QStringList formatFilters() {
    QStringList out;
    for (const FormatFilter& f : kFormatFilters)
        out << QString::fromLatin1(f.filter);
    return out;
}

// Matches the whole filter string exactly, so it has to be fed strings that came from
// formatFilters(). Anything else, including an empty string, counts as PNG.
ImageFileType typeOfFilter(const QString& filter) {
    for (const FormatFilter& f : kFormatFilters)
        if (filter == QLatin1String(f.filter))
            return f.type;
    return ImageFileType::PNG;
}

// The box lives on the heap because open() returns at once, before the user has answered.
// WA_DeleteOnClose frees it afterwards, so no caller keeps a pointer to it.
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

// Puts `panel` below the file dialog's own rows (Qt's dialog lays them out on a grid).
void addOptionsPanel(QFileDialog* dialog, SaveOptionsPanel* panel) {
    // rowCount() is the index of the first row after the existing ones, and the panel spans all
    // columns there. With another kind of layout the panel is simply appended.
    if (auto* grid = qobject_cast<QGridLayout*>(dialog->layout()))
        grid->addWidget(panel, grid->rowCount(), 0, 1, grid->columnCount());
    else if (QLayout* layout = dialog->layout())
        layout->addWidget(panel);
}

// Finds the panel through the dialog's child tree, so dialogs need not carry a pointer to it.
// Returns null for a dialog without one, and the callers test for that.
SaveOptionsPanel* optionsPanelOf(const QFileDialog& dialog) {
    return dialog.findChild<SaveOptionsPanel*>();
}

}  // namespace

// ---- jobs: state shared by the GUI thread and one worker ----

struct SaveBatchRunner::SaveJob {
    SaveRequest request;
    QString source;
    SaveRunSettings settings;  // for a run of the save's own
    std::mutex mutex;
    std::condition_variable wake;
    // Guarded by mutex; the worker sleeps until one of them is set.
    ResultRef result;
    bool failed = false;
    // The full text for the user, target path included; it is set together with failed and read by
    // the worker under the same lock.
    QString failure;
    bool cancelled = false;
    bool encoding = false;  // the worker took the result; no later word changes it
    // The processing core's full-image result serves (an 8-bit RGB source, one
    // pass): set once the worker has decoded the source and asked for it.
    bool wantsCoreResult = false;
    // Cancelled after the worker took the result: a file it puts at a name that
    // was free is removed again.
    std::atomic<bool> abandoned{false};
    // Recorded when the save starts, before anything is written. It decides whether an abandoned
    // file may be deleted: one that replaced an existing file stays.
    bool targetExisted = false;

    // Takes the mutex itself, and std::mutex is not recursive, so it must not be called with the
    // lock held or from a change passed to settle().
    bool isCancelled() {
        std::lock_guard<std::mutex> lock(mutex);
        return cancelled;
    }

    // Applies a change to the job and wakes the worker, unless the job is already cancelled or its
    // result taken. A cancel can still follow a result that the worker has not picked up yet. The
    // change runs at once on the calling thread with the mutex held, so it may capture locals by
    // reference but must not lock again.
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

// Everything except the cancel flag and the three lists is filled in before the worker starts and
// only read afterwards, so it needs no lock.
struct SaveBatchRunner::BatchJob {
    QString folder;
    QStringList inputs;
    SaveRunSettings settings;
    // Auto chosen: each photo takes the strengths for its own noise, as
    // opening it would give.
    bool autoStrengths = false;
    SaveOptions options;
    QString maskNotice;  // the open photo's marks are not used: said in the summary
    std::atomic<bool> cancelled{false};
    std::mutex mutex;  // guards the three lists
    QStringList written;
    QStringList failures;
    QStringList notices;  // of saved sources that opened damaged or with more pages
};

// ---- the runner ----

SaveBatchRunner::SaveBatchRunner(MainWindowController& controller)
    : QObject(&controller), m_c(controller) {
    setObjectName("saveBatchRunner");
}

// The save has to be woken through settle(): a worker asleep in waitForCoreResult() would
// otherwise never end and join() would block for good. Every thread is joined, since destroying a
// joinable std::thread terminates the program.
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
    // The options follow the format: the chosen filter, or the extension typed.
    auto* panel = new SaveOptionsPanel(SaveOptionsPanel::Kind::Save, SaveOptions::load(), dialog);
    addOptionsPanel(dialog, panel);
    panel->setFormat(ImageFileType::PNG);
    connect(dialog, &QFileDialog::filterSelected, panel,
            [panel](const QString& filter) { panel->setFormat(typeOfFilter(filter)); });
    // The name field is looked up by the object name it has inside Qt's own dialog. If it is not
    // found, the panel follows the filter alone.
    if (auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit"))
        connect(edit, &QLineEdit::textChanged, panel, [panel, dialog](const QString& name) {
            // While a name is typed its extension wins: with the PNG filter selected, "a.jpg"
            // shows the JPEG rows, and a name without a known extension goes back to the PNG rows.
            ImageFileType typed;
            panel->setFormat(imageFileTypeOfPath(name, typed)
                                 ? typed
                                 : typeOfFilter(dialog->selectedNameFilter()));
        });
    return dialog;
}

SaveRequest SaveBatchRunner::requestFromDialog(const QFileDialog& dialog) {
    SaveRequest request;
    request.targetPath = QFileInfo(dialog.selectedFiles().value(0)).absoluteFilePath();
    // A path whose extension names a format keeps its name and sets the format. Otherwise
    // "holiday" with the TIFF filter becomes a TIFF request, and that format's extension is added
    // after a dot.
    if (!imageFileTypeOfPath(request.targetPath, request.format)) {
        request.format = typeOfFilter(dialog.selectedNameFilter());
        request.targetPath += "." + QString::fromLatin1(imageFileTypeExtension(request.format));
    }
    // The format has to be settled by now, because applyTo() derives quality and depth from it.
    if (const SaveOptionsPanel* panel = optionsPanelOf(dialog))
        panel->options().applyTo(request);
    return request;
}

QFileDialog* SaveBatchRunner::createBatchDialog(QWidget* parent) {
    auto* dialog = new QFileDialog(parent, tr("Choose the destination to save"));
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setLabelText(QFileDialog::Accept, tr("Save Here"));
    addOptionsPanel(
        dialog, new SaveOptionsPanel(SaveOptionsPanel::Kind::Batch, SaveOptions::load(), dialog));
    return dialog;
}

void SaveBatchRunner::save() {
    if (m_save || m_batch || !m_c.dataSource())
        return;
    const QString source = m_c.openFilePath();
    const QString proposed =
        QString::fromStdString(denoisedFilePath(source.toStdString(), ImageFileType::PNG));
    std::optional<SaveRequest> request;
    // An installed chooser replaces the dialog entirely; in that case no options are stored here,
    // since there is no panel to read them from.
    if (m_chooseTarget) {
        request = m_chooseTarget(m_c.window(), proposed);
    } else {
        std::unique_ptr<QFileDialog> dialog(createSaveDialog(m_c.window(), proposed));
        // exec() runs a nested event loop, so the window's state may change while the dialog is
        // up. That is why startSave() repeats the checks made at the top. Options are remembered
        // only when the dialog is accepted.
        if (dialog->exec() == QDialog::Accepted) {
            request = requestFromDialog(*dialog);
            if (const SaveOptionsPanel* panel = optionsPanelOf(*dialog))
                panel->options().store();
        }
    }
    if (request)
        startSave(*request);
}

bool SaveBatchRunner::startSave(const SaveRequest& request) {
    if (m_save || m_batch || !m_c.dataSource())
        return false;
    const QString source = m_c.openFilePath();
    // Refused before a job exists, so m_save stays null and no progress sheet has to be closed.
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
    // Without a current preset item the factory default is used, so the worker always has
    // strengths to work with.
    if (!m_c.currentPresetItem(job->settings.item))
        job->settings.item = factoryPresetItem(kDefaultPresetIndex);
    job->settings.sharpen = m_c.sharpenSettings();
    job->settings.protect = m_c.protectSettings();
    // Set before the signal goes out, so isSaving() is already true for whoever reacts to the
    // sheet opening.
    m_save = job;

    emit progressSheetOpened(tr("Saving, please wait for a moment..."));
    startWorker([this, job] { saveBody(job); });
    return true;
}

// Runs on the worker thread: obtains the picture, writes it and posts the outcome to finishSave().
// Errors travel as text in the posted call, and no member that belongs to the GUI thread is
// touched here.
void SaveBatchRunner::saveBody(const std::shared_ptr<SaveJob>& job) {
    QString error;
    SourcePicture result;
    bool ok = takeSaveResult(job, result, error);
    // No finishSave() is posted for a cancelled job: cancel() has already closed the sheet and
    // emitted saveFinished.
    if (job->isCancelled())
        return;
    if (ok) {
        QString written;
        QStringList warnings;
        ok = writeSavedPicture(result, job->request, job->source, ExistingTarget::Replace, written,
                               warnings, error);
        // Reached when the cancel came too late to stop the writing. The new file goes away again
        // only if no file stood at the target when the save began.
        if (ok && job->abandoned && !job->targetExisted)
            QFile::remove(written);
        for (const QString& w : warnings)
            qWarning("%s", qPrintable(w));
    }
    QMetaObject::invokeMethod(
        this, [this, job, ok, error] { finishSave(job, ok, error); }, Qt::QueuedConnection);
}

// Decodes first, because the route depends on what the source turns out to be. One pass over an
// 8-bit picture waits for the processing core; everything else is computed on this thread.
bool SaveBatchRunner::takeSaveResult(const std::shared_ptr<SaveJob>& job, SourcePicture& result,
                                     QString& error) {
    SourcePicture picture;
    const int passes = job->request.passes;
    if (!decodeSourceForSave(job->source, passes, picture, error))
        return false;
    if (passes == 1 && picture.eightBit()) {
        // The background run computes exactly this (denoiseForOutput takes the
        // 8-bit run for such a source) and may have done so already; the
        // decoded picture gives its description and metadata.
        picture.rgba = RgbaImage{};
        // The decoded pixels were dropped just above, so they take up no memory while this thread
        // sleeps; the core's result supplies the pixels.
        return waitForCoreResult(job, picture, result, error);
    }
    // 16 bits, alpha, grey or the second pass: a run of the save's own, as the CLI's.
    const auto progress = [this, job](int percent) {
        if (job->isCancelled())
            return false;
        QMetaObject::invokeMethod(
            this,
            [this, job, percent] {
                // Reports queued before a cancel can arrive after it, even when another save has
                // begun. Comparing the jobs keeps them off the new sheet.
                if (job == m_save)
                    emit saveRunProgress(percent);
            },
            Qt::QueuedConnection);
        return true;
    };
    return denoiseForSave(picture, job->source, job->settings, passes, progress, result, error);
}

bool SaveBatchRunner::waitForCoreResult(const std::shared_ptr<SaveJob>& job,
                                        const SourcePicture& source, SourcePicture& result,
                                        QString& error) {
    // The core is used from the GUI thread, so the request is posted there. It may be answered
    // before the wait below begins; nothing is lost, because wait() tests its condition under the
    // lock before sleeping.
    QMetaObject::invokeMethod(
        this, [this, job] { requestCoreResult(job); }, Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(job->mutex);
    job->wake.wait(lock, [&] { return job->result || job->failed || job->cancelled; });
    // Tested before the result, so a cancel wins when both are set by the time the worker wakes.
    if (job->cancelled)
        return false;
    // From here on settle() changes nothing, not even for a cancel; cancel() then reaches this job
    // only through the abandoned flag.
    job->encoding = true;
    const ResultRef core = job->result;
    error = job->failure;
    lock.unlock();
    // Awake, not cancelled and without a result means the run failed; error already holds the
    // reason.
    if (!core)
        return false;
    // A full-size picture may not fit in memory. An exception leaving a std::thread's function
    // would end the program, so it becomes an ordinary failed save.
    try {
        RgbaImage pixels;
        pixels.width = core->width;
        pixels.height = core->height;
        pixels.pixels = core->desData;
        result = eightBitResultOf(source, std::move(pixels));
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("cannot save %1: not enough memory").arg(job->request.targetPath);
        return false;
    }
    return true;
}

void SaveBatchRunner::requestCoreResult(const std::shared_ptr<SaveJob>& job) {
    if (job != m_save)
        return;  // cancelled meanwhile
    {
        // The flag goes up before the core is asked for anything, since fullImageResultFiled() and
        // runDidEnd() ignore a save that has not raised it.
        std::lock_guard<std::mutex> lock(job->mutex);
        job->wantsCoreResult = true;
    }
    // A full-image result filed before the last change of settings is stale.
    ProcessingCore& core = m_c.processingCore();
    // Settings changed since the preview rule out a stored result, even if one is there; the save
    // then needs a new run.
    const bool stale = core.changesSincePreview().settings;
    ResultRef ready = stale ? nullptr : core.lastResult(ResultFullCombined);
    if (ready) {
        // Capturing ready by reference is fine because settle() calls the lambda before it
        // returns.
        job->settle([j = job.get(), &ready] { j->result = std::move(ready); });
        return;
    }
    // Stale results are removed before the new run: fullImageResultFiled() takes whatever
    // lastResult() returns and does not test its age.
    if (stale)
        core.clearFullImageResultArray();
    core.processFullImageInThread(m_c.processingRequest(RunVariant::FullImage));
}

// True between the worker's request and its result. The lock is released on return, so the answer
// can age, but settle() checks the job again before it changes anything.
bool SaveBatchRunner::waitsForCoreResult() const {
    if (!m_save)
        return false;
    std::lock_guard<std::mutex> lock(m_save->mutex);
    return m_save->wantsCoreResult && !m_save->result && !m_save->encoding;
}

void SaveBatchRunner::fullImageResultFiled() {
    if (!waitsForCoreResult())
        return;
    // A null result leaves the job as it is, and the worker goes on sleeping until a later result,
    // a failure or a cancel.
    ResultRef result = m_c.processingCore().lastResult(ResultFullCombined);
    if (result)
        m_save->settle([job = m_save.get(), &result] { job->result = std::move(result); });
}

// Handles only the endings that bring no result: a failure ends the save and a cancelled
// full-image run is started again. A successful run needs nothing here, as its result arrives
// through fullImageResultFiled().
void SaveBatchRunner::runDidEnd(const RunOutcome& outcome) {
    if (outcome.kind == RunKind::Preview || outcome.kind == RunKind::Reuse || !waitsForCoreResult())
        return;
    // The failure of any run other than a preview or reuse ends the waiting save, whereas the
    // restart below is limited to full-image runs.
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
    // Cleared before the signals and the message, so a listener that starts the next save or batch
    // is not refused as busy.
    m_save.reset();
    emit progressSheetClosed();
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
        folder = m_chooseFolder(m_c.window());
    } else {
        std::unique_ptr<QFileDialog> dialog(createBatchDialog(m_c.window()));
        if (dialog->exec() == QDialog::Accepted) {
            folder = dialog->selectedFiles().value(0);
            if (const SaveOptionsPanel* panel = optionsPanelOf(*dialog))
                panel->options().store();
        }
    }
    if (!folder.isEmpty())
        startBatch(folder);
}

bool SaveBatchRunner::startBatch(const QString& folder) {
    return startBatch(folder, SaveOptions::load());
}

bool SaveBatchRunner::startBatch(const QString& folder, const SaveOptions& options) {
    if (m_save || m_batch || m_c.fileList()->urls().isEmpty())
        return false;
    // Checked once before any work, so a bad destination gives one message and not a failure for
    // every photo.
    if (!QFileInfo(folder).isDir()) {
        report(true, tr("Nothing was saved."), tr("“%1” is not a folder.").arg(folder));
        return false;
    }
    auto job = std::make_shared<BatchJob>();
    job->folder = QFileInfo(folder).absoluteFilePath();
    for (const QUrl& url : m_c.fileList()->urls())
        job->inputs << url.toLocalFile();
    if (!m_c.currentPresetItem(job->settings.item))
        job->settings.item = factoryPresetItem(kDefaultPresetIndex);
    job->autoStrengths = m_c.presets()->currentType() == kAutoPresetType;
    job->settings.sharpen = m_c.sharpenSettings();
    job->options = options;
    job->maskNotice = m_c.protectMask()->batchNotice();
    // Has to come before batchProgress() below, which ignores a job that is not the current one.
    m_batch = job;

    m_c.processingCore().cancelAllProcessThread();
    m_c.processingCore().clearResultImageArray();
    m_c.processingCore().clearFullImageResultArray();
    emit progressSheetOpened(entryTitle(job, 0));
    batchProgress(job, 0, 0);

    startWorker([this, job] {
        // A failed entry does not stop the loop; only a cancel does, and it is tested before each
        // entry.
        for (int i = 0; i < job->inputs.size() && !job->cancelled; ++i) {
            QMetaObject::invokeMethod(
                this, [this, job, i] { batchProgress(job, i, 0); }, Qt::QueuedConnection);
            batchEntry(job, i);
        }
        // Posted after a cancel too. finishBatch() then finds that the job is no longer current
        // and only joins finished threads.
        QMetaObject::invokeMethod(
            this, [this, job] { finishBatch(job); }, Qt::QueuedConnection);
    });
    return true;
}

// Takes one input from decoding to the written file, on the batch thread. The first step that
// fails skips the rest, and its error text becomes the entry's failure.
void SaveBatchRunner::batchEntry(const std::shared_ptr<BatchJob>& job, int index) {
    const QString input = job->inputs[index];
    SaveRequest request;
    request.targetPath = QString::fromStdString(batchOutputPath(
        input.toStdString(), job->folder.toStdString(), job->options.batchFormat, request.format));
    // Must follow the naming call above, which is given request.format to settle; quality and
    // depth depend on that format.
    job->options.applyTo(request);
    // Progress goes to the sheet; a cancel reaches the engine at its next report.
    const auto progress = [this, job, index](int percent) {
        if (job->cancelled)
            return false;
        QMetaObject::invokeMethod(
            this, [this, job, index, percent] { batchProgress(job, index, percent); },
            Qt::QueuedConnection);
        return true;
    };
    SourcePicture result;
    QString error, written;
    QStringList notices;
    QStringList warnings;
    bool ok = false;
    {
        // This block ends before the encoding, so the decoded source is freed and does not share
        // memory with the writing of the result.
        SourcePicture picture;
        // A copy for each entry, so that the strengths Auto picks for one photo do not carry over
        // to the next.
        SaveRunSettings settings = job->settings;
        ok = decodeSourceForSave(input, request.passes, picture, error, &notices);
        if (ok && job->autoStrengths)
            settings.item = autoPresetItemFor(picture);
        ok =
            ok && denoiseForSave(picture, input, settings, request.passes, progress, result, error);
    }
    if (job->cancelled)
        return;
    if (ok) {
        // Unlike a single save, a batch never asks about names, so a taken name leads to the next
        // numbered one and the existing file stays.
        ok = writeSavedPicture(result, request, input, ExistingTarget::NextNumbered, written,
                               warnings, error);
        // Cancelled while encoding: this output is not wanted any more, and its
        // name was free, so nothing of the user's goes with it.
        if (ok && job->cancelled) {
            QFile::remove(written);
            return;
        }
    }
    for (const QString& w : warnings)
        qWarning("%s", qPrintable(w));
    // The lock is needed because cancel() may be copying the lists on the GUI thread at this
    // moment.
    std::lock_guard<std::mutex> lock(job->mutex);
    if (ok)
        job->written << written;
    else
        job->failures << error;
    if (ok)
        job->notices << notices;
}

void SaveBatchRunner::batchProgress(const std::shared_ptr<BatchJob>& job, int index, int percent) {
    if (job != m_batch)
        return;
    const int n = int(job->inputs.size());
    // Each entry counts as an equal share of the bar: entry index 2 of 4 at 50 percent gives (200
    // + 50) / 4 = 62. The qint64 keeps the product from overflowing on long lists, and max()
    // avoids a division by zero.
    const int combined = int((qint64(index) * 100 + std::clamp(percent, 0, 100)) / std::max(1, n));
    emit progressSheetUpdated(entryTitle(job, index), combined);
}

QString SaveBatchRunner::entryTitle(const std::shared_ptr<BatchJob>& job, int index) {
    return tr("Denoising %1 of %2: %3")
        .arg(index + 1)
        .arg(job->inputs.size())
        .arg(QFileInfo(job->inputs.value(index)).fileName());
}

void SaveBatchRunner::finishBatch(const std::shared_ptr<BatchJob>& job) {
    joinFinished();
    if (job != m_batch)
        return;  // cancelled meanwhile
    m_batch.reset();
    emit progressSheetClosed();

    QStringList written, failures, notices;
    {
        std::lock_guard<std::mutex> lock(job->mutex);
        written = job->written;
        failures = job->failures;
        notices = job->notices;
    }
    const int total = int(job->inputs.size());
    QString notice = job->maskNotice.isEmpty() ? QString() : "\n\n" + job->maskNotice;
    if (!notices.isEmpty())
        notice += "\n\n" + notices.join('\n');
    if (!failures.isEmpty()) {
        constexpr int kListed = 10;
        // With 13 failures the message lists the first 10 and adds "… and 3 more"; the details
        // hold all 13.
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

// Detaches the running job and tells its worker to stop, without waiting for it. The worker keeps
// its own reference, so the job outlives the reset here.
void SaveBatchRunner::cancel() {
    QStringList written, failures;
    const bool wasBatch = m_batch != nullptr;
    const bool wasSave = m_save != nullptr;
    if (m_batch) {
        // Set before the lists are copied. The copy takes the lock because the worker may still be
        // adding an entry.
        m_batch->cancelled = true;
        std::lock_guard<std::mutex> lock(m_batch->mutex);
        written = m_batch->written;
        failures = m_batch->failures;
    }
    std::shared_ptr<SaveJob> save = std::move(m_save);
    if (save) {
        // Comes in addition to cancelled, because settle() does nothing once the worker has taken
        // the core's result; this flag still reaches the check after the writing.
        save->abandoned = true;
        save->settle([job = save.get()] { job->cancelled = true; });
    }
    m_batch.reset();
    // m_save is already null at this point. Were it still set, runDidEnd() could take the
    // cancelled full-image run for one the save waits for and start it again.
    m_c.processingCore().cancelAllProcessThread();
    m_c.processingCore().clearResultImageArray();
    m_c.processingCore().clearFullImageResultArray();
    emit progressSheetClosed();
    reopenSelectedFile();
    if (wasSave)
        emit saveFinished(save->request.targetPath, false, true, {});
    if (wasBatch)
        emit batchFinished(written, failures, true);
}

void SaveBatchRunner::report(bool problem, const QString& text, const QString& informative,
                             const QString& details) {
    if (m_report)
        m_report(m_c.window(), problem, text, informative, details);
    else
        showMessage(m_c.window(), problem, text, informative, details);
}

void SaveBatchRunner::reopenSelectedFile() {
    m_c.fileList()->reopenSelected();
}

void SaveBatchRunner::startWorker(std::function<void()> body) {
    joinFinished();
    // Shared by the thread and its Worker entry, so the flag stays valid while the entry moves
    // around inside the vector.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), done] {
        body();
        // Set after the body has posted its final call, so finishSave() or finishBatch() may run
        // before it. The thread then stays in the list until the next joinFinished() or the
        // destructor.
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
