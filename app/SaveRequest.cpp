#include "SaveRequest.h"

#include "FileNaming.h"

#include <QFileInfo>


bool imageFileTypeOfPath(const QString& path, ImageFileType& type)
{
    const std::string name = convertFileType(QFileInfo(path).suffix().toStdString());
    return imageFileTypeFromString(name, type);
}

bool writeSavedPicture(const RgbaImage& picture, const SaveRequest& request,
                       const QString& sourcePath, QString& error)
{
    if (isSameFile(request.targetPath.toStdString(), sourcePath.toStdString())) {
        error = QStringLiteral("cannot save to %1: that is the original photo, which is never replaced")
                    .arg(request.targetPath);
        return false;
    }
    std::string message;
    if (!encodeImageFile(picture, request.targetPath.toStdString(), request.format,
                         sourcePath.toStdString(), message)) {
        error = QString::fromStdString(message);
        return false;
    }
    return true;
}
