#pragma once
// The application's dark look: Fusion under a dark palette, plus a style sheet
// for the few containers and flat buttons the palette cannot describe. Custom
// drawn controls (sliders, segments, rows, title band) paint themselves.

#include <QColor>

class QApplication;

namespace DarkStyle {
inline const QColor window(35, 35, 35);   // main window and pane background
inline const QColor panel(43, 43, 43);    // side panel
inline const QColor header(64, 64, 64);   // title band (white 0.25)
inline const QColor orange(255, 127, 0);  // slider bars, selections, highlights
inline const QColor text(222, 222, 222);
inline const QColor dimText(150, 150, 150);
inline const QColor divider(20, 20, 20);
}  // namespace DarkStyle

void applyDarkStyle(QApplication& app);
