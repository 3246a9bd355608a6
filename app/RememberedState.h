#pragma once
// What the window remembers from one run to the next, in QSettings.
//
// Rules:
// - Remembered: the chosen preset with its three slider values, the two
//   sharpening filters (on / off and their values), the zoom step with the
//   "Keep zoom when switching files" choice, the window geometry, and the last
//   10 files opened (newest first, each once).
// - restore() puts them back at start; values outside a control's range, an
//   unknown preset or zoom step are ignored. save() writes them; it runs when
//   the application quits and the recent files also after every open.
// - Zoom: with "Keep zoom when switching files" off (the default) every open
//   starts at 200 %, as always; with it on, an open keeps the step in use (at
//   start, the remembered one).
// - File › Open Recent lists the files; one that no longer exists is greyed,
//   with its path (and that it is missing) in its tip. "Clear Menu" empties it.
// - Only the application's own delegate makes one: a controller without it
//   (tests, benches) neither reads nor writes settings.

#include <QObject>
#include <QSettings>
#include <QStringList>

#include <memory>

class MainWindowController;
class QAction;
class QMenu;

class RememberedState : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentFileCount = 10;

    // Uses `settings` (the application's store when null).
    RememberedState(MainWindowController& controller,
                    std::unique_ptr<QSettings> settings = nullptr);
    ~RememberedState() override;

    // Puts back everything except the geometry.
    void restore();
    // The window's remembered geometry; false when there is none.
    bool restoreGeometry();
    void save();

    QStringList recentFiles() const { return m_recent; }
    void addRecentFile(const QString& path);
    QMenu* recentMenu() const { return m_recentMenu; }
    QAction* keepZoomAction() const { return m_keepZoom; }

private:
    void rebuildRecentMenu();
    void fileOpened(const QString& path, bool ok);
    void applyZoomStep(int step);
    void restoreSharpening(QSettings& s);

    MainWindowController& m_c;
    std::unique_ptr<QSettings> m_settings;
    QStringList m_recent;
    QMenu* m_recentMenu = nullptr;
    QAction* m_keepZoom = nullptr;
    int m_keepStep = 0;  // the zoom step an open keeps
};
