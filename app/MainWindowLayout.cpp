/*
 * Splits the content width into two equal whole-number panes plus a divider, then places the other
 * rectangles from that pane width.
 */
#include "MainWindowLayout.h"

#include <algorithm>
#include <cmath>

MainWindowLayout computeMainWindowLayout(QSize contentSize, float settingTabViewWidth) {
    MainWindowLayout l;
    const int W = contentSize.width();
    const int H = contentSize.height();

    // std::round rounds halves away from zero: 354.5 -> 355.
    const float p = std::max(0.0f, std::round((float(W) - 1.0f - settingTabViewWidth) * 0.5f));
    const int pi = int(p);
    l.paneWidth = p;
    l.progressViewWidth = 2.0f * p + 1.0f;

    const int top = MainWindowLayout::kHeaderHeight;
    // The clamps keep heights from going negative in a short window: H = 60 gives paneBottom 50,
    // pane height 0 and a status bar of 10.
    const int paneBottom = std::max(top, H - MainWindowLayout::kStatusHeight);
    const int paneHeight = paneBottom - top;

    l.header = QRect(0, 0, W, top);
    l.leftPane = QRect(0, top, pi, paneHeight);
    l.rightPane = QRect(pi + 1, top, pi, paneHeight);
    // With W = 1000 and 290 reserved, pi is 355, so x is 703 and the width 306, ending at 1009.
    l.tabView = QRect(2 * pi + 1 - MainWindowLayout::kTabViewLeftMargin, top, W - 1 - 2 * pi + 17,
                      std::max(0, H - top));
    l.sidePanel = QRect(2 * pi + 1, top, std::max(0, W - (2 * pi + 1)), std::max(0, H - top));
    l.statusBar = QRect(0, paneBottom, 2 * pi + 1, std::max(0, H - paneBottom));
    l.progressBar = QRect(0, paneBottom, 2 * pi + 1, MainWindowLayout::kProgressBarHeight);
    l.tabButtons = QRect(2 * pi + 1, 0, std::max(0, W - (2 * pi + 1)), top);
    l.paneHeader = QRect(0, 0, 2 * pi + 1, top);
    return l;
}
