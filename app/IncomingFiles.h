#pragma once
// What a drop, the open panel or the command line hands the window, sorted
// into the images to add and the entries refused, each with its reason.
//
// Rules:
// - A file whose lower-case extension is accepted is added, in the order given
//   (whether it exists is found out when it is opened).
// - A folder adds the accepted files directly inside it (not below), sorted by
//   name ignoring case; its other files are passed over quietly. A folder with
//   no accepted file in it is refused.
// - Anything else (another extension, no extension, not a local file) is
//   refused. All refusals of one hand-over make one message.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

struct IncomingFiles {
    QList<QUrl> accepted;
    // One line per refused entry: "phone.heic: heic files are not supported".
    QStringList refused;
};

IncomingFiles sortIncomingFiles(const QList<QUrl>& urls,
                                const std::function<bool(const QString& path)>& isAccepted);

// The alert's text and detail for refused entries; the detail lists at most
// `maxLines` of them and counts the rest.
struct RefusalMessage {
    QString text;
    QString detail;
};
RefusalMessage refusalMessage(const QStringList& refused, int maxLines = 12);
