#pragma once
// One request to write a denoised picture: where, in which format and how. The
// save dialog and the batch fill it; the single save and every entry of a batch
// denoise and write through the functions here, the same decoder
// (decodeSourcePicture), run (denoiseForOutput) and encoder
// (encodeSourcePicture) as `velmora-cli denoise`, so a file saved by the
// application equals the CLI's output for the same source and settings. 8-bit
// opaque colour stays RGBA bytes from decoder to file, and the source's
// metadata is read once, beside its pixels.
//
// Rules: the source is denoised at its own precision (16 bits, alpha and grey
// kept); a run that would need more memory than the MaxMemoryMB setting allows
// is refused before it starts. The write is atomic (a temporary file beside the
// target, then a rename), carries the source file's metadata with orientation 1,
// and never replaces the source itself. On failure nothing is left at the
// target and the error names the file and the reason. Safe on any thread.

#include "FullImageRun.h"
#include "ImageCodec.h"
#include "PlanarImage.h"
#include "ProcessingCore.h"

#include <QString>
#include <QStringList>

#include <functional>

struct SaveRequest {
    QString targetPath;  // absolute
    ImageFileType format = ImageFileType::PNG;
    // The defaults write what `velmora-cli denoise` writes with no options.
    int quality = 0;  // 1-100 for JPEG and WebP; 0: JPEG 100, WebP lossless (--quality)
    int depth = 0;    // 8 or 16 for PNG and TIFF; 0: the source's (--depth)
    int passes = 1;   // 2: "Best quality", the engine's second pass (--passes)
};

// The settings of one full-image run for a save: what the controls said when
// the save or batch started.
struct SaveRunSettings {
    DenoisePresetItem item;
    SharpenSettings sharpen;
    ProtectSettings protect;  // the open photo's marks; none in a batch
};

// The output format named by a path's extension ("beach-d.JPG" -> JPEG); false
// when the extension names none of the output formats.
bool imageFileTypeOfPath(const QString& path, ImageFileType& type);

// Decodes `sourcePath` at its own precision with its metadata, refusing a
// picture whose run with `passes` would not fit the MaxMemoryMB setting
// (MemorySetting.h). False with the reason.
// `notices`, when given, gets decodeNotices() of the file as it opened.
bool decodeSourceForSave(const QString& sourcePath, int passes, SourcePicture& picture,
                         QString& error, QStringList* notices = nullptr);

// "beach.jpg is damaged; the result may show artefacts": what the window and
// the batch summary say of a file that opened with corrupt data filled in.
QString damagedFileNotice(const QString& sourcePath);

// "scan.tif has 2 more pages; only the first is denoised": what they say of a
// multi-page file, whose other pages a save does not carry.
QString otherPagesNotice(const QString& sourcePath, int otherPages);

// Both of the above that hold for a file that opened with `notes`, in that
// order; empty when it opened whole.
QStringList decodeNotices(const QString& sourcePath, const DecodeNotes& notes);

// Denoises a decoded source as denoiseForOutput does; `progress` gets the
// percentages and returns false to cancel. False with the reason (nothing in
// `error` when cancelled).
bool denoiseForSave(const SourcePicture& picture, const QString& sourcePath,
                    const SaveRunSettings& settings, int passes,
                    const std::function<bool(int percent)>& progress, SourcePicture& result,
                    QString& error);

// The 8-bit full-image result of `source` (opaque RGB, as eightBit() holds)
// that another run computed, e.g. the window's: written as denoiseForSave's
// result would be, with the source's metadata.
SourcePicture eightBitResultOf(const SourcePicture& source, RgbaImage pixels);

// Encodes `result` (its sourceBits those of the source) as the request says
// with the metadata of `sourcePath`, read again only when `result` does not
// carry it. Refuses a target that is the source file
// itself. `existing` says what a taken name means: the dialog's choice replaces
// it, a batch name is numbered. On success `writtenPath` is where the file went;
// what the format could not keep of the metadata is in `warnings`.
bool writeSavedPicture(const SourcePicture& result, const SaveRequest& request,
                       const QString& sourcePath, ExistingTarget existing, QString& writtenPath,
                       QStringList& warnings, QString& error);
