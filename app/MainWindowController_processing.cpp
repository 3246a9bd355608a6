// Run requests and the progress displays. The requests are placeholders until
// the processing threads exist; the displays are complete.

#include "MainWindowController.h"

#include "MyBusyIndicator.h"

#include <QFrame>
#include <QLabel>

void MainWindowController::processDenoiseBasedCurrentSetting() {}
void MainWindowController::cancelAllProcessThread() {}
void MainWindowController::cancelAllProcessThreadBesidesFirstMakeAndFullImage() {}
void MainWindowController::clearResultImageArray()
{
    m_pResultImageArray.clear();
    m_pBM3DResultImageArray.clear();
    m_pBilateralResultImageArray.clear();
}

void MainWindowController::clearFullImageResultArray()
{
    m_pFullImageResultArray.clear();
    m_pFullImageBM3DResultArray.clear();
    m_pFullImageBilateralResultArray.clear();
}
void MainWindowController::startSynthsisThreadForFirst() {}

void MainWindowController::startInpaintProgressIndicator()
{
    m_inpaintProgressIndicator->show();
    m_inpaintProgressIndicator->startAnimation();
    updateProgressWindow(0);
}

void MainWindowController::stopInpaintProgressIndicator()
{
    m_inpaintProgressIndicator->stopAnimation();
    m_inpaintProgressIndicator->hide();
    updateProgressWindow(0);
}

void MainWindowController::updateProgressWindow(int percent)
{
    const int width = int(float(percent) / 100.0f * m_progressViewWidth);
    QRect r = m_progressAnimationView->geometry();
    r.setWidth(std::max(0, width));
    m_progressAnimationView->setGeometry(r);
    m_progressAnimationView->setVisible(width > 0);
}
