// Resize layout, the deferred end of a resize, and the quit confirmation.

#include "MainWindowController.h"

#include "DropViews.h"
#include "MainWindowLayout.h"
#include "MyBusyIndicator.h"
#include "MyNORespondTextField.h"
#include "MyElidedLabel.h"
#include "MyTitleView.h"
#include "PaneZoomSync.h"
#include "StatusStrip.h"
#include "SWCenteringClipView.h"
#include "SWScalingScrollView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QIcon>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>

// Places the window's widgets by hand from the rectangles computeMainWindowLayout returns, and
// decides whether the window may close. A resize of the content view reaches windowDidResize
// through the event filter; it marks the scale as changing, lays everything out, reapplies the
// zoom and restarts a timer. When the burst is over, windowResizeDidEnd clears that mark and
// starts a new run, unless a save or batch is in progress.
bool MainWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Close) {
        auto* close = static_cast<QCloseEvent*>(event);
        if (windowShouldClose())
            close->accept();
        else
            close->ignore();
        // Consumes the event, so the accept or ignore set above is the final answer and the
        // window's own close handling does not run.
        return true;
    }
    if (watched == m_contentView && event->type() == QEvent::Resize)
        windowDidResize();
    return QObject::eventFilter(watched, event);
}

void MainWindowController::applyLayout() {
    const MainWindowLayout l =
        computeMainWindowLayout(m_contentView->size(), m_settingTabViewWidth);

    scrollViewOriginal->setGeometry(l.leftPane);
    m_pResultScrollView->setGeometry(l.rightPane);
    // QRect::right() is the last column inside the rectangle: a pane at x 0 and 600 wide ends at
    // 599, and the divider takes 600.
    m_paneDivider->setGeometry(l.leftPane.right() + 1, l.leftPane.top(), 1, l.leftPane.height());
    m_pParameterSetTabView->setGeometry(l.tabView);
    m_pParameterSetTabView->lower();

    // Header.
    m_titleView->setGeometry(l.header);
    m_titleView->lower();
    const int bh = 28, by = (l.header.height() - bh) / 2;
    m_btnOpen->setGeometry(12, by, 72, bh);
    m_btnSave->setGeometry(90, by, 72, bh);
    QToolButton* zoom[] = {m_p200ScaleButton, m_p100ScaleButton, m_p50ScaleButton,
                           m_pFitScaleButton};
    const int zw = 48, zh = 26, zgap = 4;
    // Four 48 px buttons and three 4 px gaps take 204 px. With the pane header's right at 999 the
    // buttons start at 783, 835, 887 and 939.
    int zx = l.paneHeader.right() - 12 - (4 * zw + 3 * zgap);
    for (QToolButton* b : zoom) {
        b->setGeometry(zx, (l.header.height() - zh) / 2, zw, zh);
        zx += zw + zgap;
    }
    const int titleX = 178;
    // Reads the position the loop above has just set, so the zoom buttons must be placed before
    // the title.
    const int titleRight = m_p200ScaleButton->x() - 16;
    const int sizeW = 110;
    // Room for the size label is held back first; in a narrow window the width stops at 0 instead
    // of going negative.
    m_pImageInfoTitle->setGeometry(titleX, 0, std::max(0, titleRight - titleX - sizeW),
                                   l.header.height());
    // The name is shortened to its label; the size follows what is shown.
    const int textW =
        m_pImageInfoTitle->fontMetrics().horizontalAdvance(m_pImageInfoTitle->shownText());
    // With a 300 px title label, a 120 px name puts the size at 178 + 120 + 10 = 308; it never
    // starts beyond 488.
    m_pImageSizeInfo->setGeometry(titleX + std::min(textW, m_pImageInfoTitle->width()) + 10, 0,
                                  sizeW, l.header.height());
    // The band's centred title only where it clears the header's controls.
    {
        QFont f(QStringLiteral("Helvetica"));
        f.setPixelSize(12);
        const int half = QFontMetrics(f).horizontalAdvance(QStringLiteral("Velmora")) / 2 + 12;
        const int leftEnd =
            m_pImageSizeInfo->text().isEmpty()
                ? m_btnSave->geometry().right()
                : m_pImageSizeInfo->x() +
                      m_pImageSizeInfo->fontMetrics().horizontalAdvance(m_pImageSizeInfo->text());
        const int centre = l.header.width() / 2;
        // half includes 12 px of clearance: a 44 px title in a 1000 px header gives 34, so the
        // controls must leave 466 to 534 free.
        const bool fits = leftEnd < centre - half && m_p200ScaleButton->x() > centre + half;
        m_titleView->setWindowTitleText(fits ? QStringLiteral("Velmora") : QString());
    }
    const int tw = 44, th = 30, tgap = 6;
    const int tx = l.tabButtons.left() + (l.tabButtons.width() - (2 * tw + tgap)) / 2;
    m_pPresetButton->setGeometry(tx, (l.header.height() - th) / 2, tw, th);
    m_pFileListButton->setGeometry(tx + tw + tgap, (l.header.height() - th) / 2, tw, th);

    // Pane captions and the first-run drop target.
    m_originalCaption->adjustSize();
    m_resultCaption->adjustSize();
    m_originalCaption->move(l.leftPane.left() + 10, l.leftPane.top() + 10);
    m_resultCaption->move(l.rightPane.left() + 10, l.rightPane.top() + 10);
    m_originalCaption->raise();
    m_resultCaption->raise();
    const QRect panes = l.leftPane.united(l.rightPane);
    // At most 520 by 280, and 80 px less than the panes when they are small: panes 500 px wide
    // give 420.
    const QSize drop(std::min(520, panes.width() - 80), std::min(280, panes.height() - 80));
    m_dragDropView->setGeometry(
        QRect(panes.center() - QPoint(drop.width() / 2, drop.height() / 2), drop));
    m_dragDropView->raise();

    m_strip->layOut(l.statusBar, l.progressBar);
}

void MainWindowController::windowDidResize() {
    processingCore().settingsChanged(SettingsChange::Region);
    m_paneSync->setScaleIsChanging(true);

    applyLayout();
    // The same inputs as in applyLayout give the same rectangles; computed again here only for
    // progressViewWidth.
    const MainWindowLayout l =
        computeMainWindowLayout(m_contentView->size(), m_settingTabViewWidth);

    // Comes after applyLayout, when the scroll views already have their new geometry.
    m_paneSync->reapplyScale();
    if (m_clipView)
        m_paneSync->takeClipSize();
    m_strip->setBarSpan(l.progressViewWidth);

    updateOriginalScrollView();

    // Restarted on every resize event: one windowResizeDidEnd per burst.
    m_resizeDidEndTimer->start();
}

void MainWindowController::windowResizeDidEnd() {
    m_paneSync->setScaleIsChanging(false);
    // Emitted before the busy test, so listeners hear of the end during a save or batch too.
    emit windowResizeEnded();
    if (saveOrBatchInProgress())
        return;
    processingCore().cancelAllProcessThreadBesidesFirstMakeAndFullImage();
    processDenoiseBasedCurrentSetting();
}

bool MainWindowController::windowShouldClose() {
    // An installed confirmer replaces the dialog, and its answer is final.
    if (m_quitConfirmer)
        return m_quitConfirmer(m_window);
    QMessageBox box(m_window);
    const QIcon appIcon = QApplication::windowIcon();
    if (appIcon.isNull())
        box.setIcon(QMessageBox::Question);
    else
        box.setIconPixmap(appIcon.pixmap(QSize(56, 56), m_window->devicePixelRatio()));
    box.setWindowTitle(tr("Velmora"));
    box.setText(tr("Quit the app?"));
    box.setInformativeText(tr("Are you sure you want to quit the app?"));
    QPushButton* quit = box.addButton(tr("Quit"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(quit);
    // Escape counts as Cancel, so it leaves the window open, while Enter takes the default, Quit.
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == quit;
}
