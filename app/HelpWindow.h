#pragma once
// The tutorial window: the bundled help page (resources/help, read from the
// compiled-in resources, so it works offline), a "Don't show this on startup"
// box and a Close button.
//
// Rules shared by everything here:
// - GUI thread only.
// - The box is stored the moment it changes, under "HideVelmoraHelpWindow" in
//   QSettings("Velmora", "Velmora"); the box starts off every time the window
//   is built, and turning it off again stores false.
// - The window is window-modal over the main window and shown with open(): the
//   main window takes no input while it is up, but no nested event loop runs.
// - Links to http(s) pages open in the browser; everything else the page needs
//   comes from qrc:/help.

#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>

class QAction;
class QCheckBox;
class QPushButton;
class QTextBrowser;
class QWidget;
class MyTitleView;

// The settings key of the box.
inline constexpr const char* kHideHelpWindowKey = "HideVelmoraHelpWindow";

// True when the user asked not to see the tutorial at start (absent = false).
bool hideHelpWindowSetting();

// The tutorial's rectangle for a main window frame: one tenth of the frame's
// width and height in from its origin, four fifths of its size.
QRect helpWindowContentRect(const QRect& mainFrame);

// One row of the keyboard table: what it does, and the keys.
struct ShortcutRow {
    QString action;
    QString keys;
};
// An action whose text follows the state ("Undo Luminance") names itself in
// the keyboard table by this property ("Undo").
inline constexpr char kShortcutTableNameProperty[] = "velmoraShortcutTableName";
// The rows for every action of `window` (its menus included) that has a
// shortcut, in menu order, each action once.
QList<ShortcutRow> shortcutRows(const QWidget* window);
// The help page with the keyboard table filled in for `rows`.
QString helpPageHtml(const QList<ShortcutRow>& rows);

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    // Builds the window at `contentRect` (global coordinates) over `parent`;
    // the keyboard table lists the shortcuts of `parent`'s actions.
    HelpWindow(const QRect& contentRect, QWidget* parent);

    // Builds, shows and returns the tutorial over `mainWindow` (deleted when
    // closed).
    static HelpWindow* showOver(QWidget* mainWindow);

    QTextBrowser* browser() const { return m_browser; }
    QCheckBox* checkButton() const { return m_checkButton; }
    QPushButton* closeButton() const { return m_closeButton; }
    MyTitleView* titleView() const { return m_titleView; }

    // The address of the bundled page.
    static QString pageUrl() { return QStringLiteral("qrc:/help/index.html"); }

public slots:
    // Stores whether the box is on, at once.
    void setHideHelpWindow(bool hide);
    void closeHelpWindow();

private:
    void initViews(const QList<ShortcutRow>& rows);

    MyTitleView* m_titleView = nullptr;
    QTextBrowser* m_browser = nullptr;
    QCheckBox* m_checkButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
