#pragma once
// Geometry of the main window's content, as one pure function of its size, so
// the numbers can be checked without a window.
//
// Horizontally the two panes share what the side panel leaves, with a one-point
// divider between them; the side panel's frame reaches 8 points under the right
// pane and 9 beyond the window edge (its page margins), so its visible part
// starts exactly where the right pane ends. Vertically: header strip, panes,
// status strip with the progress bar along its top edge.

#include <QRect>
#include <QSize>

struct MainWindowLayout {
    static constexpr int kHeaderHeight = 50;
    static constexpr int kStatusHeight = 28;
    static constexpr int kTabViewLeftMargin = 8;   // hidden under the right pane
    static constexpr int kTabViewRightMargin = 9;  // beyond the window edge
    static constexpr int kProgressBarHeight = 3;

    float paneWidth = 0;          // p
    float progressViewWidth = 0;  // 2p + 1: full width of the progress bar
    QRect header;                 // whole width
    QRect leftPane;               // x 0, width p
    QRect rightPane;              // x p + 1, width p
    QRect tabView;                // x 2p + 1 - 8, width W - 1 - 2p + 17
    QRect sidePanel;              // the visible part of the tab view (2p + 1 ... W)
    QRect statusBar;              // under both panes
    QRect progressBar;            // at full width; callers set the width they need
    QRect tabButtons;             // header area above the side panel
    QRect paneHeader;             // header area above the panes
};

// `contentSize` is the window's content size (the frame width on this platform),
// `settingTabViewWidth` the width reserved for the side panel (290).
MainWindowLayout computeMainWindowLayout(QSize contentSize, float settingTabViewWidth);
