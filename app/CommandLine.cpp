/*
 * Declares the options, parses the list and answers with the first case that applies: a usage
 * error, then help, then version, then a normal start. So "--help --version" gives the help, and
 * an unknown option beside either gives the error. Only the last case fills in the options and the
 * images.
 */
#include "CommandLine.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "0"
#endif

QString applicationVersionLine() {
    return QStringLiteral("velmora %1\n").arg(QStringLiteral(VELMORA_VERSION));
}

CommandLineParse parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Velmora, a photo denoiser. The images named are added to the file list "
                       "and the first one is opened."));
    // "-platform" is reported as one unknown word, not as seven letters.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption noTutorial(
        QStringLiteral("no-tutorial"),
        QStringLiteral("Do not show the start-up tutorial this time."));
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(noTutorial);
    parser.addPositionalArgument(QStringLiteral("images"), QStringLiteral("Images to open."),
                                 QStringLiteral("[IMAGE...]"));

    // Starts as "run, exit code 0", so the help and version branches need to change only `run` and
    // the output.
    CommandLineParse result;
    // parse() just reports failure, where process() would print and exit by itself. It skips the
    // first item as the program name, so a list without one would lose its first argument.
    if (!parser.parse(arguments)) {
        result.run = false;
        result.exitCode = 2;
        result.error = QStringLiteral("velmora: %1\nTry 'velmora --help' for the options.\n")
                           .arg(parser.errorText());
        return result;
    }
    if (parser.isSet(help)) {
        result.run = false;
        // helpText() names the executable from qApp, which does not exist yet.
        QString text = parser.helpText();
        // Only the first line is swapped; the description and the option list below it stay as Qt
        // wrote them.
        const int firstLineEnd = text.indexOf('\n');
        text.replace(0, firstLineEnd, QStringLiteral("Usage: velmora [options] [IMAGE...]"));
        result.output = text;
        return result;
    }
    if (parser.isSet(version)) {
        result.run = false;
        result.output = applicationVersionLine();
        return result;
    }
    result.options.showTutorial = !parser.isSet(noTutorial);
    // Empty arguments are dropped: with "" and "a.png" only "a.png" is kept.
    for (const QString& file : parser.positionalArguments())
        if (!file.isEmpty())
            result.options.files.append(file);
    return result;
}
