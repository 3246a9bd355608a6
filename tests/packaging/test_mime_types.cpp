// The MimeType list of the installed desktop file names the type of every
// extension the decoder accepts, so file managers offer Velmora for each
// format it opens, and names nothing it cannot open.

#include "ImageCodec.h"

#include <QFile>
#include <QMimeDatabase>
#include <QSet>
#include <QString>

#include <gtest/gtest.h>

namespace {

QString g_desktopFile;

QSet<QString> desktopMimeTypes() {
    QFile f(g_desktopFile);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QSet<QString> types;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        if (line.startsWith("MimeType="))
            for (const QString& t : line.mid(9).split(';', Qt::SkipEmptyParts))
                types.insert(t);
    }
    return types;
}

// The type shared-mime-info gives a file name with this extension, and its aliases.
QStringList typesOfExtension(const QString& ext) {
    const QMimeType t =
        QMimeDatabase().mimeTypeForFile("photo." + ext, QMimeDatabase::MatchExtension);
    return QStringList{t.name()} + t.aliases();
}

}  // namespace

TEST(DesktopFile, NamesTheTypeOfEveryAcceptedExtension) {
    if (QMimeDatabase().mimeTypeForFile("photo.png", QMimeDatabase::MatchExtension).name() !=
        "image/png")
        GTEST_SKIP() << "no MIME database (shared-mime-info) on this machine";
    const QSet<QString> listed = desktopMimeTypes();
    ASSERT_FALSE(listed.isEmpty()) << "no MimeType in " << g_desktopFile.toStdString();
    QSet<QString> needed;
    for (const std::string& ext : supportedImageExtensions()) {
        const QStringList types = typesOfExtension(QString::fromStdString(ext));
        EXPECT_NE(types.first(), "application/octet-stream") << "no MIME type known for ." << ext;
        bool found = false;
        for (const QString& t : types)
            found = found || listed.contains(t);
        EXPECT_TRUE(found) << "." << ext << " opens, but " << types.first().toStdString()
                           << " is not in the desktop file's MimeType";
        needed.insert(types.first());
    }
    for (const QString& t : listed)
        EXPECT_TRUE(needed.contains(t))
            << t.toStdString() << " is listed, but no accepted extension has it";
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s INSTALLED.desktop\n", argv[0]);
        return 2;
    }
    g_desktopFile = QString::fromLocal8Bit(argv[1]);
    return RUN_ALL_TESTS();
}
