// The tutorial at start, the Help menu's links and the rating prompt; the
// windows themselves are HelpWindow and RatingPrompt.

#include "MainWindowController.h"

#include "BuildSettings.h"
#include "HelpWindow.h"
#include "RatingPrompt.h"

#include <QDesktopServices>
#include <QMainWindow>
#include <QPointer>
#include <QUrl>

// At start the tutorial appears only while m_tutorialAtStart is set and the hide setting is off;
// showTutorial itself tests neither. The links go to the system's URL handler, and promptForRating
// only configures the shared prompt.
void MainWindowController::showHelpWindow() {
    if (m_tutorialAtStart && !hideHelpWindowSetting())
        showTutorial();
}

void MainWindowController::showTutorial() {
    HelpWindow::showOver(m_window);
}

void MainWindowController::openHelpURL() {
    QDesktopServices::openUrl(QUrl(QStringLiteral(VELMORA_HELP_URL)));
}

void MainWindowController::openAPPForum() {
    QDesktopServices::openUrl(QUrl(QStringLiteral(VELMORA_FORUM_URL)));
}

void MainWindowController::promptForRating() {
    RatingPrompt& prompt = RatingPrompt::sharedInstance();
    prompt.setWindow(m_window);
    QPointer<MainWindowController> self(this);
    // Should the controller be gone when the check runs, the QPointer reads null and the answer is
    // "not busy".
    prompt.setBusyCheck([self] { return self && self->saveOrBatchInProgress(); });
    prompt.setRatingWebPage(QUrl(QStringLiteral(VELMORA_RATING_URL)));
    prompt.setStoreIdentifier(QStringLiteral(VELMORA_APP_ID));
}
