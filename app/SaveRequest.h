#pragma once
// One request to write a denoised picture: where, in which format, and (for
// later encoder settings) how. The save dialog fills it, the single save and
// every entry of a batch write through writeSavedPicture(), the same encoder
// and metadata path as `velmora-cli denoise`.
//
// Rules: the write is atomic (a temporary file beside the target, then a
// rename), carries the source file's metadata with orientation 1, and never
// replaces the source itself. On failure nothing is left at the target and the
// error names the file and the reason. Safe on any thread.

#include "ImageCodec.h"

#include <QString>
#include <QStringList>

struct SaveRequest {
    QString targetPath;  // absolute
    ImageFileType format = ImageFileType::PNG;
    // Encoder settings go here as they are added; the defaults write what
    // `velmora-cli denoise` writes with no options.
};

// The output format named by a path's extension ("beach-d.JPG" -> JPEG); false
// when the extension names none of the five.
bool imageFileTypeOfPath(const QString& path, ImageFileType& type);

// Encodes `picture` as the request says with the metadata of `sourcePath`.
// Refuses a target that is the source file itself. `existing` says what a taken
// name means: the dialog's choice replaces it, a batch name is numbered. On
// success `writtenPath` is where the file went; what the format could not keep
// of the metadata is in `warnings`.
bool writeSavedPicture(const RgbaImage& picture, const SaveRequest& request,
                       const QString& sourcePath, ExistingTarget existing, QString& writtenPath,
                       QStringList& warnings, QString& error);
