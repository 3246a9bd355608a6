/*
 * Takes a photo from file to saved picture in three steps that hand on a SourcePicture:
 * decodeSourceForSave, then denoiseForSave (or eightBitResultOf for pixels already computed), then
 * writeSavedPicture. A step that can fail returns false with the reason in `error`, and nothing is
 * kept here between calls. Progress and cancellation pass through a small sink between the run and
 * the caller's function.
 */
#include "SaveRequest.h"

#include "FileNaming.h"
#include "MemorySetting.h"
#include "PlanarFullImageRun.h"
#include "RunMemory.h"
#include "bm3d.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <atomic>
#include <new>

namespace {

// Percentages to the caller, who may cancel the run at any report.
class ProgressSink final : public ResultSink {
public:
    explicit ProgressSink(const std::function<bool(int)>& progress) : m_progress(progress) {}
    // An empty function means that nobody cancels. A false answer is remembered here, for
    // denoiseForSave to read after the run, and also raised in the run's own flag when `param` is
    // given.
    void postProgress(int percent, DenoiseParameter* param) override {
        if (m_progress && !m_progress(percent)) {
            m_cancelled = true;
            if (param)
                param->cancelRequested.store(1);
        }
    }
    void postResult(std::unique_ptr<ParameterObject>) override {}
    bool keepsResult(int32_t) const override { return false; }
    bool cancelled() const { return m_cancelled; }

private:
    // A reference: the caller's function has to outlive the sink, as it does within
    // denoiseForSave.
    const std::function<bool(int)>& m_progress;
    std::atomic<bool> m_cancelled{false};
};

}  // namespace

bool imageFileTypeOfPath(const QString& path, ImageFileType& type) {
    return imageFileTypeForPath(path.toStdString(), type);
}

QString damagedFileNotice(const QString& sourcePath) {
    return QCoreApplication::translate("MainWindowController",
                                       "%1 is damaged; the result may show artefacts")
        .arg(QFileInfo(sourcePath).fileName());
}

QString otherPagesNotice(const QString& sourcePath, int otherPages) {
    const QString name = QFileInfo(sourcePath).fileName();
    // `otherPages` leaves out the first page, so a three-page file gives 2. decodeNotices asks for
    // this text only above 0.
    if (otherPages == 1)
        return QCoreApplication::translate("MainWindowController",
                                           "%1 has 1 more page; only the first is denoised")
            .arg(name);
    return QCoreApplication::translate("MainWindowController",
                                       "%1 has %2 more pages; only the first is denoised")
        .arg(name)
        .arg(otherPages);
}

QStringList decodeNotices(const QString& sourcePath, const DecodeNotes& notes) {
    QStringList notices;
    if (notes.damaged)
        notices << damagedFileNotice(sourcePath);
    if (notes.otherPages > 0)
        notices << otherPagesNotice(sourcePath, notes.otherPages);
    return notices;
}

bool decodeSourceForSave(const QString& sourcePath, int passes, SourcePicture& picture,
                         QString& error, QStringList* notices) {
    const DecodeOptions options = admittingDecodeOptions();
    std::string message;
    DecodeNotes notes;
    if (!decodeSourcePicture(sourcePath.toStdString(), picture, message, options, notes)) {
        error = QString::fromStdString(message);
        return false;
    }
    // Set before the memory check, so a picture refused there still delivers its notices; after a
    // failed decode `*notices` is untouched.
    if (notices)
        *notices = decodeNotices(sourcePath, notes);
    // The check needs the decoded planes, so it cannot come earlier. On refusal the picture is
    // emptied, so the caller is not left holding pixels it cannot use.
    if (!runFitsWithin(picture.planes, passes, maxRunMemoryBytes(), maxRunMemoryName(), message)) {
        picture = SourcePicture{};
        error = QStringLiteral("cannot denoise %1: %2")
                    .arg(sourcePath, QString::fromStdString(message));
        return false;
    }
    return true;
}

bool denoiseForSave(const SourcePicture& picture, const QString& sourcePath,
                    const SaveRunSettings& settings, int passes,
                    const std::function<bool(int percent)>& progress, SourcePicture& result,
                    QString& error) {
    ProgressSink sink(progress);
    RunFailure failure{sourcePath.toStdString(), {}, 0};
    const bool ok =
        denoiseForOutput(picture, settings.item, settings.sharpen, passes, &sink, result, &failure,
                         settings.protect.weights.get(), settings.protect.amount);
    // Cancelling wins over success: if the caller returns false at the last report and the run
    // still completes, the result is dropped.
    if (ok && !sink.cancelled())
        return true;
    result = SourcePicture{};
    // False with an empty `error` is how a caller tells a cancelled run from a failed one.
    if (sink.cancelled())
        error.clear();
    else
        error = QString::fromStdString(failure.message);
    return false;
}

SourcePicture eightBitResultOf(const SourcePicture& source, RgbaImage pixels) {
    SourcePicture result;
    // Needed although the pixels are in `rgba`: writeSavedPicture reads planes.sourceBits when it
    // chooses the output options.
    result.planes = source.planes;  // the description; it holds no samples
    result.planes.samples.clear();
    result.rgba = std::move(pixels);
    result.metadata = source.metadata;
    result.metadataPath = source.metadataPath;
    return result;
}

bool writeSavedPicture(const SourcePicture& result, const SaveRequest& request,
                       const QString& sourcePath, ExistingTarget existing, QString& writtenPath,
                       QStringList& warnings, QString& error) {
    // Checked before encoding and whatever `existing` says, so a choice to replace the target does
    // not extend to the source.
    if (isSameFile(request.targetPath.toStdString(), sourcePath.toStdString())) {
        error =
            QStringLiteral("cannot save %1: that is the original photo, which is never replaced")
                .arg(request.targetPath);
        return false;
    }
    std::string message;
    EncodeOutcome outcome;
    const EncodeOptions options = outputEncodeOptions(result.planes.sourceBits, request.format,
                                                      request.depth, request.quality);
    // Running out of memory while encoding becomes an ordinary error; other exceptions pass on to
    // the caller.
    try {
        if (!encodeSourcePicture(result, request.targetPath.toStdString(), request.format,
                                 sourcePath.toStdString(), existing, outcome, message, options)) {
            error = QString::fromStdString(message);
            return false;
        }
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("cannot save %1: not enough memory").arg(request.targetPath);
        return false;
    }
    writtenPath = QString::fromStdString(outcome.writtenPath);
    // Appended, so warnings already in the list stay.
    for (const std::string& w : outcome.warnings)
        warnings << QString::fromStdString(w);
    return true;
}
