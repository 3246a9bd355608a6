#include "SaveRequest.h"

#include "FileNaming.h"

#include <QFileInfo>

bool imageFileTypeOfPath(const QString& path, ImageFileType& type) {
    const std::string name = convertFileType(QFileInfo(path).suffix().toStdString());
    return imageFileTypeFromString(name, type);
}

bool writeSavedPicture(const RgbaImage& picture, const SaveRequest& request,
                       const QString& sourcePath, ExistingTarget existing, QString& writtenPath,
                       QStringList& warnings, QString& error) {
    if (isSameFile(request.targetPath.toStdString(), sourcePath.toStdString())) {
        error =
            QStringLiteral("cannot save to %1: that is the original photo, which is never replaced")
                .arg(request.targetPath);
        return false;
    }
    std::string message;
    EncodeOutcome outcome;
    if (!encodeImageFile(picture, request.targetPath.toStdString(), request.format,
                         sourcePath.toStdString(), existing, outcome, message)) {
        error = QString::fromStdString(message);
        return false;
    }
    writtenPath = QString::fromStdString(outcome.writtenPath);
    for (const std::string& w : outcome.warnings)
        warnings << QString::fromStdString(w);
    return true;
}
