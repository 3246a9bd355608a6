/*
 * Gathers the library lines, puts them into an HTML template and shows the result in a modal
 * message box. aboutLibraryLines() yields plain text, aboutText() escapes each line before setting
 * it into the list, and showAboutBox() hands the finished text to the box. Nothing is kept between
 * calls, so the text is built anew at each opening.
 */
#include "AboutBox.h"

#include "LibraryVersions.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QRegularExpression>

#include <fftw3.h>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("AboutBox", text);
}

QString fftwVersion() {
    // "fftw-3.3.10-sse2-avx": the number is what a user asks for.
    const QString full = QString::fromLatin1(fftwf_version);
    // Finds the first number with at least one dotted part: "fftw-3.3.10-sse2-avx" gives "3.3.10",
    // while the 2 of "sse2" alone could not match. Without such a number the whole string is
    // shown.
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("(\\d+(\\.\\d+)+)")).match(full);
    return m.hasMatch() ? m.captured(1) : full;
}

}  // namespace

QStringList aboutLibraryLines() {
    struct Line {
        QString name, version, licence;
    };
    QList<Line> lines{
        {QStringLiteral("Qt"), QString::fromLatin1(qVersion()), QStringLiteral("LGPL-3.0-only")}};
    const std::vector<LibraryVersion> platform = platformLibraryVersions();
    for (const LibraryVersion& v : platform) {
        lines << Line{QString::fromStdString(v.name), QString::fromStdString(v.version),
                      QString::fromStdString(v.licence)};
        // FFTW's line is tied to OpenCV's entry and follows it directly; if the platform list has
        // no "OpenCV", FFTW is not listed.
        if (v.name == "OpenCV")
            lines << Line{QStringLiteral("FFTW"), fftwVersion(),
                          QStringLiteral("GPL-2.0-or-later")};
    }
    QStringList out;
    // The three values go in with one arg() call, so a "%1" inside a name or version is not filled
    // in again.
    for (const Line& l : lines)
        out << QStringLiteral("%1 %2 (%3)").arg(l.name, l.version, l.licence);
    return out;
}

QString aboutText() {
    QString libraries;
    for (const QString& line : aboutLibraryLines())
        libraries += QStringLiteral("<li>%1</li>").arg(line.toHtmlEscaped());
    return tr("<h3>Velmora %1</h3>"
              "<p>A photo denoiser: block matching and 3-D transform filtering, previewed "
              "where you look and saved at full resolution.</p>"
              "<p>Built with:</p><ul>%2</ul>"
              "<p>Licence: proprietary, all rights reserved. The libraries above keep "
              "their own licences.</p>")
        .arg(QStringLiteral(VELMORA_VERSION), libraries);
}

void showAboutBox(QWidget* parent) {
    QMessageBox box(parent);
    box.setWindowTitle(tr("About Velmora"));
    box.setTextFormat(Qt::RichText);
    box.setText(aboutText());
    box.setIconPixmap(QPixmap(QStringLiteral(":/images/velmora.png"))
                          .scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    box.setStandardButtons(QMessageBox::Close);
    // The box sizes itself before the style sheet's label font applies: give
    // the text room so that no line is cut.
    box.setStyleSheet(
        QStringLiteral("QLabel#qt_msgbox_label { min-width: 460px; font-weight: normal; }"));
    // Blocks until the box is closed, which is why the box can live on the stack.
    box.exec();
}
