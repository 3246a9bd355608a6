// velmora [--no-tutorial] [IMAGE...]: the desktop application. Images named on
// the command line are added to the file list and the first one is opened.

#include "AppDelegate.h"
#include "CommandLine.h"
#include "MainWindowController.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    // Before the display check: --help, --version and usage errors need none.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLineParse parsed = parseCommandLine(arguments);
    if (!parsed.output.isEmpty())
        std::fputs(parsed.output.toLocal8Bit().constData(), stdout);
    if (!parsed.error.isEmpty())
        std::fputs(parsed.error.toLocal8Bit().constData(), stderr);
    if (!parsed.run)
        return parsed.exitCode;

    const QString problem = missingDisplayMessage(QProcessEnvironment::systemEnvironment());
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return 1;
    }

    QApplication app(argc, argv);
    setUpApplication(app);

    AppDelegate delegate;
    delegate.setCommandLineOptions(parsed.options);
    delegate.windowController()->setTutorialAtStart(parsed.options.showTutorial);
    delegate.applicationDidFinishLaunching();
    delegate.windowController()->promptForRating();

    const QList<QUrl> urls =
        urlsFromArguments(QStringList{arguments.value(0)} + parsed.options.files);
    // Queued behind the window's framing, so the picture is centred in the final panes.
    if (!urls.isEmpty())
        QTimer::singleShot(0, delegate.windowController(), [&delegate, urls] {
            delegate.windowController()->openFilesWithURLArray(urls);
        });

    const int status = app.exec();
    // Runs still computing are cancelled and end at their next check; wait for
    // them so that none is left inside the engine while the process tears down.
    MainWindowController* controller = delegate.windowController();
    controller->shutdownProcessing();
    if (!controller->waitForProcessingThreads(10000)) {
        // A run that does not stop in time must not meet the static destructors.
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
