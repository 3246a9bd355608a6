#pragma once
// Application start-up: the display check made before any QApplication exists,
// the process-wide set-up (names for QSettings, style, icon, resources) and the
// framing of the main window once the event loop is about to run.

#include "CommandLine.h"

#include <QObject>
#include <QProcessEnvironment>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

class QApplication;
class MainWindowController;

// Empty when a window system can be reached with this environment; otherwise a
// one-line message for stderr. Qt aborts the process when it cannot connect to
// a display, so main() asks this first.
QString missingDisplayMessage(const QProcessEnvironment& env);

// File URLs for the image arguments of the command line (the program name
// excluded); relative paths are taken from the current directory, and names are
// used as they are (a '#' or '?' is part of the name, not a URL fragment).
QList<QUrl> urlsFromArguments(const QStringList& arguments);

// Organisation and application names, the dark style, the application icon and
// the compiled-in resources. Call once, right after constructing QApplication.
void setUpApplication(QApplication& app);

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    MainWindowController* windowController() const { return m_controller; }

    // What the command line asked for this run (main() sets it before launching).
    void setCommandLineOptions(const CommandLineOptions& options) { m_options = options; }
    const CommandLineOptions& commandLineOptions() const { return m_options; }

    // Frames the main window over the primary screen's available area, centres
    // it and shows it.
    void applicationDidFinishLaunching();

private:
    MainWindowController* m_controller = nullptr;
    CommandLineOptions m_options;
};
