// velmora [IMAGE...]: the desktop application. Images named on the command line
// are added to the file list and the first one is opened.

#include "AppDelegate.h"
#include "MainWindowController.h"

#include <QApplication>
#include <QProcessEnvironment>
#include <QTimer>
#include <QUrl>

#include <cstdio>

int main(int argc, char* argv[])
{
    const QString problem = missingDisplayMessage(QProcessEnvironment::systemEnvironment());
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
        return 1;
    }

    QApplication app(argc, argv);
    setUpApplication(app);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();

    const QList<QUrl> urls = urlsFromArguments(app.arguments());
    // Queued behind the window's framing, so the picture is centred in the final panes.
    if (!urls.isEmpty())
        QTimer::singleShot(0, delegate.windowController(),
                           [&delegate, urls] { delegate.windowController()->openFilesWithURLArray(urls); });

    return app.exec();
}
