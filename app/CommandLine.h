#pragma once
// The application's command line, read before any QApplication exists so that
// --help, --version and a mistyped option are answered without a display.
//
// Rules:
// - parseCommandLine() never prints and never exits; main() does both with what
//   it returns, so the parse is a pure function of the argument list.
// - An unknown option (or one given a value it does not take) is a usage error:
//   exit status 2 and a message on stderr. --help and --version print on stdout
//   and exit 0.
// - Everything that is not an option is an image to open, in the order given;
//   "--" ends the options, so a file whose name starts with '-' can be named.

#include <QString>
#include <QStringList>

// What one run of the application was asked for.
struct CommandLineOptions {
    // False with --no-tutorial: the start-up tutorial is skipped for this run.
    bool showTutorial = true;
    // The image arguments, as typed (relative names are resolved by the caller).
    QStringList files;
};

struct CommandLineParse {
    // True when the application should start; otherwise print and exit.
    bool run = true;
    int exitCode = 0;
    // For stdout (help, version) and for stderr (usage errors); each may be empty.
    QString output;
    QString error;
    CommandLineOptions options;
};

// `arguments` as QCoreApplication::arguments() would give them: the program
// name first.
CommandLineParse parseCommandLine(const QStringList& arguments);

// "velmora 0.1.0": what --version prints.
QString applicationVersionLine();
