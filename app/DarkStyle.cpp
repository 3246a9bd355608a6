/*
 * Gives the application its dark look in three layers: the Fusion style, a palette and a style
 * sheet. Fusion draws the controls with the palette's colours, and the sheet overrides both for
 * the widgets it names. Many of its rules go by object name, so the code that builds a widget must
 * set that exact name, "imageButton" or "paramLabel" for instance, or the widget falls back to the
 * general look. All three are set on the application, so widgets made later get them too.
 */
#include "DarkStyle.h"

#include <QApplication>
#include <QPalette>
#include <QStyleFactory>

namespace {

// A name after # is matched against objectName(), and a misspelt one fails without a message.
// Between equally specific rules the later one wins, so order counts: the accent button first
// shares the flat button's block and then replaces its colours, and the disabled block follows the
// hover and pressed ones. In a QMessageBox the plain :hover rule comes after :default and would
// turn the orange button grey, hence the extra :default:hover rule. The qt_msgbox names belong to
// Qt's own labels inside the box.
const char* kStyleSheet = R"(
QToolTip { color: #f0f0f0; background: #3a3a3a; border: 1px solid #555; padding: 3px; }
QMenuBar { background: #2b2b2b; color: #dedede; border-bottom: 1px solid #1a1a1a; }
QMenuBar::item { padding: 4px 10px; background: transparent; }
QMenuBar::item:selected { background: #404040; border-radius: 3px; }
QMenu { background: #2e2e2e; color: #dedede; border: 1px solid #1a1a1a; padding: 4px 0; }
QMenu::item { padding: 5px 26px 5px 22px; }
QMenu::item:selected { background: #ff7f00; color: white; }
QMenu::item:disabled { color: #6a6a6a; }
QMenu::separator { height: 1px; background: #444; margin: 4px 8px; }

#sidePanelPage { background: #2b2b2b; border-left: 1px solid #141414; }
#presetDocument { background: #2b2b2b; }
QScrollArea#presetScrollView { background: #2b2b2b; border: none; }
QLabel#sectionTitle { color: #8f8f8f; font-weight: bold; font-size: 10px; letter-spacing: 1px; }
QLabel#paramLabel { color: #d0d0d0; }
QLabel#valueLabel { color: #ffffff; font-weight: bold; }
QLabel#imageInfoTitle { color: #f2f2f2; font-size: 13px; font-weight: bold; }
QLabel#statusText, QLabel#imageSizeInfo { color: #a8a8a8; }
QLabel#paneCaption { color: rgba(255,255,255,210); background: rgba(20,20,20,150);
                     border-radius: 3px; padding: 2px 6px; font-size: 11px; }
QFrame#sectionRule { background: #3a3a3a; max-height: 1px; min-height: 1px; border: none; }
QFrame#progressBar { background: #ff7f00; border: none; }
QFrame#paneDivider { background: #141414; }
QFrame#statusStrip { background: #1f1f1f; border-top: 1px solid #151515; }

QPushButton#flatButton, QPushButton#accentButton {
    color: #e6e6e6; background: #383838; border: 1px solid #4a4a4a; border-radius: 5px;
    padding: 4px 12px; min-height: 18px; }
QPushButton#flatButton:hover, QPushButton#accentButton:hover { background: #434343; }
QPushButton#flatButton:pressed { background: #2c2c2c; }
QPushButton#accentButton { background: #ff7f00; border-color: #ff9633; color: white; font-weight: bold; }
QPushButton#accentButton:hover { background: #ff8c1a; }
QPushButton#accentButton:pressed { background: #e67300; }
QPushButton#flatButton:disabled, QPushButton#accentButton:disabled {
    color: #6e6e6e; background: #303030; border-color: #3c3c3c; }

QToolButton#imageButton { border: none; background: transparent; padding: 0; }
QToolButton#imageButton:hover { background: rgba(255,255,255,18); border-radius: 6px; }

QCheckBox { color: #dedede; spacing: 7px; }
QCheckBox::indicator { width: 14px; height: 14px; border-radius: 3px; border: 1px solid #5a5a5a; background: #262626; }
QCheckBox::indicator:checked { background: #ff7f00; border-color: #ff9633;
    image: url(:/images/check.png); }

QTableView#fileList { background: #424242; color: #e8e8e8; border: 1px solid #1c1c1c;
    gridline-color: #4a4a4a; selection-background-color: #ff7f00; selection-color: white; }
QHeaderView::section { background: #333; color: #bdbdbd; border: none; border-right: 1px solid #262626;
    border-bottom: 1px solid #262626; padding: 4px 6px; }
QTableCornerButton::section { background: #333; border: none; }

QScrollBar:vertical { background: #232323; width: 11px; margin: 0; }
QScrollBar:horizontal { background: #232323; height: 11px; margin: 0; }
QScrollBar::handle:vertical { background: #3f3f3f; border-radius: 4px; min-height: 24px; margin: 2px; }
QScrollBar::handle:horizontal { background: #3f3f3f; border-radius: 4px; min-width: 24px; margin: 2px; }
QScrollBar::handle:hover { background: #4c4c4c; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QProgressDialog { background: #2e2e2e; }
QProgressBar { background: #262626; border: 1px solid #1a1a1a; border-radius: 3px; color: transparent; height: 8px; }
QProgressBar::chunk { background: #ff7f00; border-radius: 2px; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QMessageBox { background: #2e2e2e; }
QMessageBox QLabel#qt_msgbox_label { font-weight: bold; font-size: 14px; color: #f0f0f0; min-width: 300px; }
QMessageBox QLabel#qt_msgbox_informativelabel { color: #c8c8c8; min-width: 300px; }
QMessageBox QPushButton { color: #e6e6e6; background: #3a3a3a; border: 1px solid #4c4c4c; border-radius: 5px;
                          padding: 4px 16px; min-width: 64px; min-height: 18px; }
QMessageBox QPushButton:default { background: #ff7f00; border-color: #ff9633; color: white; font-weight: bold; }
QMessageBox QPushButton:hover { background: #464646; }
QMessageBox QPushButton:default:hover { background: #ff8c1a; }
)";

}  // namespace

// Needs a constructed QApplication. The check mark's picture comes from the compiled-in resources,
// so these must be registered for a ticked box to show it.
void applyDarkStyle(QApplication& app) {
    // Comes before the palette because switching the style resets the application's palette.
    // Fusion follows the palette on every platform, which native styles do only in part. The
    // application takes ownership of the style object.
    app.setStyle(QStyleFactory::create("Fusion"));

    QPalette pal;
    const QColor disabledText(110, 110, 110);
    // The two-argument setColor() fills the active, inactive and disabled groups alike. Colours
    // named in DarkStyle are shared through its header, but the sheet has its own literals: a new
    // DarkStyle::orange would leave every #ff7f00 in the sheet as it is.
    pal.setColor(QPalette::Window, DarkStyle::window);
    pal.setColor(QPalette::WindowText, DarkStyle::text);
    // Base lies behind text fields and lists; at 30 it is darker than the buttons at 56, so entry
    // areas look sunken.
    pal.setColor(QPalette::Base, QColor(30, 30, 30));
    pal.setColor(QPalette::AlternateBase, QColor(40, 40, 40));
    pal.setColor(QPalette::ToolTipBase, QColor(58, 58, 58));
    pal.setColor(QPalette::ToolTipText, QColor(240, 240, 240));
    pal.setColor(QPalette::PlaceholderText, DarkStyle::dimText);
    pal.setColor(QPalette::Text, DarkStyle::text);
    pal.setColor(QPalette::Button, QColor(56, 56, 56));
    pal.setColor(QPalette::ButtonText, DarkStyle::text);
    pal.setColor(QPalette::BrightText, Qt::white);
    // These five shade the edges of controls and should run from bright to dark around the button
    // colour: 80 and 66 lie above its 56, then 46, 24 and 0 below. Out of that order, raised edges
    // would look pressed in.
    pal.setColor(QPalette::Light, QColor(80, 80, 80));
    pal.setColor(QPalette::Midlight, QColor(66, 66, 66));
    pal.setColor(QPalette::Mid, QColor(46, 46, 46));
    pal.setColor(QPalette::Dark, QColor(24, 24, 24));
    pal.setColor(QPalette::Shadow, QColor(0, 0, 0));
    pal.setColor(QPalette::Highlight, DarkStyle::orange);
    pal.setColor(QPalette::HighlightedText, Qt::white);
    pal.setColor(QPalette::Link, QColor(59, 153, 252));
    // The group argument limits these calls to disabled widgets. They must follow the calls above,
    // which would otherwise overwrite them with the normal colours.
    pal.setColor(QPalette::Disabled, QPalette::WindowText, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::Text, disabledText);
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, disabledText);
    // Grey in place of orange, so a selection in a disabled widget does not look active.
    pal.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    app.setPalette(pal);

    // Latin-1 decoding takes one byte per character, so the sheet has to stay plain ASCII; a UTF-8
    // "é" would arrive as two wrong characters.
    app.setStyleSheet(QString::fromLatin1(kStyleSheet));
}
