#pragma once
// The main window's controls as a user finds them: a button by its title or
// its tip, a menu item by its shortcut, a widget by its name or its kind. Each
// finder gives null unless exactly one control matches.

#include "DropViews.h"
#include "MainWindowController.h"
#include "MyBusyIndicator.h"
#include "MyTitleView.h"
#include "StatusStrip.h"

#include <QAbstractButton>
#include <QAction>
#include <QFrame>
#include <QKeySequence>
#include <QLabel>
#include <QList>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

template <class W, class Match>
W* uniqueWidget(const MainWindowController& c, Match matches) {
    W* found = nullptr;
    for (W* w : c.window()->centralWidget()->findChildren<W*>()) {
        if (!matches(w))
            continue;
        if (found)
            return nullptr;
        found = w;
    }
    return found;
}
template <class W = QWidget>
W* widgetNamed(const MainWindowController& c, const QString& objectName) {
    return uniqueWidget<W>(c, [&](const W* w) { return w->objectName() == objectName; });
}
template <class W>
W* onlyWidget(const MainWindowController& c) {
    return uniqueWidget<W>(c, [](const W*) { return true; });
}
template <class B = QAbstractButton>
B* buttonTitled(const MainWindowController& c, const QString& title) {
    return uniqueWidget<B>(c, [&](const B* b) { return b->text() == title; });
}
template <class B = QAbstractButton>
B* buttonTipped(const MainWindowController& c, const QString& tip) {
    return uniqueWidget<B>(c, [&](const B* b) { return b->toolTip() == tip; });
}
inline QAction* menuItem(const MainWindowController& c, const QKeySequence& shortcut) {
    QList<QAction*> found;
    for (QAction* menu : c.window()->menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->shortcuts().contains(shortcut))
                    found << a;
    return found.size() == 1 ? found.first() : nullptr;
}
