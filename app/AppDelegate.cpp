#include "AppDelegate.h"

#include "BuildSettings.h"
#include "DarkStyle.h"
#include "MainWindowController.h"
#include "RememberedState.h"

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>

// Q_INIT_RESOURCE must be used outside any namespace; the resources live in a
// static library, so nothing else would pull them into the executable.
static void initVelmoraResources() {
    Q_INIT_RESOURCE(velmora);
}

QString missingDisplayMessage(const QProcessEnvironment& env) {
    const QString platform = env.value("QT_QPA_PLATFORM").trimmed();
    const bool hasX = !env.value("DISPLAY").isEmpty();
    const bool hasWayland = !env.value("WAYLAND_DISPLAY").isEmpty();
    const QString hint = QStringLiteral(
        " Start it from a graphical session, or use velmora-cli to denoise without a display.");
    if (platform.isEmpty()) {
        if (hasX || hasWayland)
            return {};
        return QStringLiteral(
                   "velmora: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).") +
               hint;
    }
    if (platform.startsWith("xcb") && !hasX)
        return QStringLiteral("velmora: QT_QPA_PLATFORM is xcb but DISPLAY is not set.") + hint;
    if (platform.startsWith("wayland") && !hasWayland)
        return QStringLiteral(
                   "velmora: QT_QPA_PLATFORM is wayland but WAYLAND_DISPLAY is not set.") +
               hint;
    return {};
}

QList<QUrl> urlsFromArguments(const QStringList& arguments) {
    QList<QUrl> urls;
    for (int i = 1; i < arguments.size(); ++i)
        if (!arguments[i].isEmpty())
            urls.append(QUrl::fromLocalFile(QFileInfo(arguments[i]).absoluteFilePath()));
    return urls;
}

void setUpApplication(QApplication& app) {
    initVelmoraResources();
    QCoreApplication::setOrganizationName("Velmora");
    QCoreApplication::setOrganizationDomain("velmora.org");
    QCoreApplication::setApplicationName("Velmora");
    QGuiApplication::setApplicationDisplayName("Velmora");
    // The installed desktop file's name, so the window system finds its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
    QIcon icon;
    icon.addFile(":/images/velmora.png");
    icon.addFile(":/images/velmora@2x.png");
    app.setWindowIcon(icon);
    applyDarkStyle(app);
    // Closing the one window quits the application.
    app.setQuitOnLastWindowClosed(true);
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), m_controller(new MainWindowController(this)) {}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    QMainWindow* window = m_controller->window();
    // The last run's parameters, zoom choice, recent files and window place.
    auto* remembered = new RememberedState(*m_controller);
    remembered->restore();
    if (remembered->restoreGeometry()) {
        window->show();
        return;
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    // On a small screen the window still fits.
    window->setMinimumSize(window->minimumSize().boundedTo(avail.size()));
    window->resize(avail.size().expandedTo(window->minimumSize()));
    window->move(avail.topLeft());
    window->show();
    // Decorations are known only once the window is mapped: shrink the client
    // area so the frame fits the available area, then centre the frame.
    QTimer::singleShot(0, window, [window, avail] {
        const QRect frame = window->frameGeometry();
        const QSize extra = frame.size() - window->geometry().size();
        window->resize((avail.size() - extra).expandedTo(window->minimumSize()));
        QRect f = window->frameGeometry();
        f.moveCenter(avail.center());
        window->move(f.topLeft());
    });
}
