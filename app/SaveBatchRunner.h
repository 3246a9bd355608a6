#pragma once
// Saving the open photo and batch processing of the file list, behind the
// window-modal save progress sheet (SaveProgressSheet), which follows this
// runner's progressSheet* signals.
//
// Rules:
// - Both always write a full-resolution result of the source at its own
//   precision through SaveRequest's functions, the run and encoder of
//   `velmora-cli denoise`, never a preview. A single save of an 8-bit RGB source
//   in one pass writes the processing core's full-image result (the same run):
//   its saving thread sleeps on a condition variable until that result is filed,
//   the run fails, or the user cancels, and it starts a full-image run when none
//   exists. Any other single save (16 bits, alpha, grey, "Best quality") runs
//   denoiseForOutput on its own thread. A batch denoises each entry of the file
//   list on a thread of its own with the settings and options of the moment it
//   started, exactly as `velmora-cli batch` does, and names the outputs by the
//   same rule.
// - Nothing is lost silently: a failed save shows a message naming the file and
//   the reason; a batch entry that cannot be opened, decoded or written is
//   skipped and listed, with its reason, in the summary at the end.
// - Cancel returns at once: no thread is waited for. A cancelled save writes
//   nothing and a cancelled batch nothing more: a file being encoded at that
//   moment is removed again when it lands, unless it replaced a file the user
//   chose to overwrite (the write is atomic; the old file cannot come back).
//   Then the selected file is opened again.
// - The source of a save is never replaced: choosing it as the target is
//   refused with a message.
// - Everything here runs on the GUI thread except the two worker bodies, which
//   touch no widget and report by queued calls; those calls are dropped once the
//   runner is gone, and the destructor cancels and joins its threads.

#include "ProcessingCore.h"
#include "SaveOptions.h"
#include "SaveRequest.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

class MainWindowController;
class QFileDialog;
class QWidget;

class SaveBatchRunner : public QObject {
    Q_OBJECT
public:
    // Asks where to save; nullopt when the user cancels. The default shows the
    // save dialog of createSaveDialog().
    using TargetChooser =
        std::function<std::optional<SaveRequest>(QWidget* parent, const QString& proposedPath)>;
    // Asks for the batch's destination folder; empty when the user cancels.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    // Tells the user something (a failed save, a batch summary; `problem` when
    // something was not saved); the default is a window-modal QMessageBox that
    // does not block the caller.
    using Reporter = std::function<void(QWidget* parent, bool problem, const QString& text,
                                        const QString& informativeText, const QString& details)>;

    explicit SaveBatchRunner(MainWindowController& controller);
    ~SaveBatchRunner() override;

    void setTargetChooser(TargetChooser chooser) { m_chooseTarget = std::move(chooser); }
    void setFolderChooser(FolderChooser chooser) { m_chooseFolder = std::move(chooser); }
    void setReporter(Reporter reporter) { m_report = std::move(reporter); }

    // The save dialog: file filters PNG, JPEG, GIF, BMP, TIFF, WebP (PNG
    // selected), the proposed name and the remembered options (SaveOptionsPanel)
    // below them, showing the rows of the chosen format; choosing a filter gives
    // the name that filter's extension (Qt's own dialog does so). Not shown; the
    // caller opens it.
    static QFileDialog* createSaveDialog(QWidget* parent, const QString& proposedPath);
    // The request for what the dialog returned: the path's own extension when it
    // names an output format, else the selected filter's, appended; quality,
    // depth and passes from the dialog's options.
    static SaveRequest requestFromDialog(const QFileDialog& dialog);
    // The batch's folder dialog, with the batch options (format, quality, depth,
    // "Best quality") below it.
    static QFileDialog* createBatchDialog(QWidget* parent);

    // Save: asks for the target and starts the save. Does nothing while a save or
    // a batch runs, or without an open photo.
    void save();
    // Starts saving to `request` (the dialog's choice). False when refused (busy,
    // nothing open, the source itself: the last is reported).
    bool startSave(const SaveRequest& request);
    // Batch: asks for the destination folder and starts the batch.
    void batch();
    // Starts the batch into `folder` over the file list, with the remembered
    // options or the given ones. False when busy or the list is empty.
    bool startBatch(const QString& folder);
    bool startBatch(const QString& folder, const SaveOptions& options);
    // Cancel button of the progress sheet.
    void cancel();

    bool isSaving() const { return m_save != nullptr; }
    bool isBatchRunning() const { return m_batch != nullptr; }

    // From the processing core, on the GUI thread: a full-image combined result
    // has been filed, and how each run ended.
    void fullImageResultFiled();
    void runDidEnd(const RunOutcome& outcome);

signals:
    // The sheet opens with `title` (a save or a batch starts), a batch entry's
    // title and the list's progress so far (0..100, never down), it closes.
    void progressSheetOpened(const QString& title);
    void progressSheetUpdated(const QString& title, int percent);
    void progressSheetClosed();
    // A save's own run (not the processing core's) has done `percent` of the picture.
    void saveRunProgress(int percent);
    // A save ended: written (`ok`), failed (with the reason) or cancelled.
    void saveFinished(const QString& path, bool ok, bool cancelled, const QString& error);
    // A batch ended: what was written, and "name: reason" for each skipped entry.
    void batchFinished(const QStringList& written, const QStringList& failures, bool cancelled);

private:
    struct SaveJob;
    struct BatchJob;
    // The saving thread: the result, then the file.
    void saveBody(const std::shared_ptr<SaveJob>& job);
    bool takeSaveResult(const std::shared_ptr<SaveJob>& job, SourcePicture& result, QString& error);
    bool waitForCoreResult(const std::shared_ptr<SaveJob>& job, const SourcePicture& source,
                           SourcePicture& result, QString& error);
    // GUI thread: hands the save the core's result, or starts the run for it.
    void requestCoreResult(const std::shared_ptr<SaveJob>& job);
    bool waitsForCoreResult() const;
    void finishSave(const std::shared_ptr<SaveJob>& job, bool ok, const QString& error);
    // The batch thread's work on one entry of the list.
    void batchEntry(const std::shared_ptr<BatchJob>& job, int index);
    void batchProgress(const std::shared_ptr<BatchJob>& job, int index, int percent);
    void finishBatch(const std::shared_ptr<BatchJob>& job);
    static QString entryTitle(const std::shared_ptr<BatchJob>& job, int index);
    void reopenSelectedFile();
    void report(bool problem, const QString& text, const QString& informative,
                const QString& details = {});
    // Runs `body` on a worker thread of its own.
    void startWorker(std::function<void()> body);
    // Joins the workers that have ended.
    void joinFinished();

    MainWindowController& m_c;
    TargetChooser m_chooseTarget;
    FolderChooser m_chooseFolder;
    Reporter m_report;
    std::shared_ptr<SaveJob> m_save;
    std::shared_ptr<BatchJob> m_batch;
    // Worker threads not yet joined (a cancelled one may still be finishing).
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Worker> m_workers;
};
