/*
 * Each URL is sorted in a single pass and ends up as accepted URLs or as a ready-made refusal
 * line. refusalMessage() condenses such lines into one alert. The caller supplies the format test,
 * so no list of extensions is kept here.
 */
#include "IncomingFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("IncomingFiles", text);
}

QString refusalReason(const QString& path) {
    // Only the part after the last dot counts: "scan.tar.GZ" gives "gz", while "scan" and "scan."
    // both give an empty suffix.
    const QString ext = QFileInfo(path).suffix().toLower();
    if (ext.isEmpty())
        return tr("the file name has no extension");
    return tr("%1 files are not supported").arg(ext);
}

}  // namespace

IncomingFiles sortIncomingFiles(const QList<QUrl>& urls,
                                const std::function<bool(const QString& path)>& isAccepted) {
    IncomingFiles out;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            out.refused << tr("%1: not a local file").arg(url.toDisplayString());
            continue;
        }
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (info.isDir()) {
            const QFileInfoList entries = QDir(path).entryInfoList(QDir::Files | QDir::Readable,
                                                                   QDir::Name | QDir::IgnoreCase);
            // Counted per folder, because out.accepted may already hold files from earlier URLs.
            qsizetype added = 0;
            for (const QFileInfo& entry : entries)
                if (isAccepted(entry.filePath())) {
                    // The listing of a relative folder yields relative paths; the absolute one
                    // stays valid if the working directory changes.
                    out.accepted << QUrl::fromLocalFile(entry.absoluteFilePath());
                    ++added;
                }
            // A folder that is empty or cannot be read lists nothing, so it is refused here too.
            if (added == 0)
                out.refused
                    << tr("%1: the folder holds no supported images").arg(QDir(path).dirName());
            continue;
        }
        if (isAccepted(path))
            out.accepted << url;
        else
            out.refused << QStringLiteral("%1: %2").arg(info.fileName(), refusalReason(path));
    }
    return out;
}

RefusalMessage refusalMessage(const QStringList& refused, int maxLines) {
    RefusalMessage m;
    if (refused.isEmpty())
        return m;
    m.text = refused.size() == 1 ? tr("One item was not added.")
                                 : tr("%1 items were not added.").arg(refused.size());
    // At least one line is shown, even for a zero or negative maxLines. With 15 refusals and
    // maxLines 12, twelve lines are followed by "… and 3 more".
    const int shown = int(std::min<qsizetype>(refused.size(), std::max(1, maxLines)));
    QStringList lines = refused.mid(0, shown);
    if (refused.size() > shown)
        lines << tr("… and %1 more").arg(refused.size() - shown);
    m.detail = lines.join('\n');
    return m;
}
