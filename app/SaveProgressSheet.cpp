/*
 * Wraps a QProgressDialog whose label and bar are replaced by the ones held here, so progress is
 * written straight to them. open() starts a run, update() or setProgress() moves the bar, and
 * close() restores the idle state. Qt hides the dialog on Cancel, yet isOpen() stays true until
 * close().
 */
#include "SaveProgressSheet.h"

#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>

#include <algorithm>

// The dialog belongs to `window` and takes ownership of the label and bar below.
SaveProgressSheet::SaveProgressSheet(QWidget* window, QObject* parent)
    : QObject(parent), m_dialog(new QProgressDialog(window)), m_title(new QLabel),
      m_bar(new QProgressBar) {
    m_dialog->setWindowTitle(tr("Saving"));
    m_dialog->setWindowModality(Qt::WindowModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setLabel(m_title);
    m_bar->setRange(0, 100);
    m_bar->setTextVisible(false);
    m_dialog->setBar(m_bar);
    m_dialog->setCancelButtonText(tr("Cancel"));
    m_dialog->setMinimumWidth(360);
    m_title->setText(savingTitle());
    // QProgressDialog shows itself after a few seconds unless reset.
    m_dialog->reset();
    m_dialog->hide();
    connect(m_dialog, &QProgressDialog::canceled, this, &SaveProgressSheet::cancelRequested);
}

QString SaveProgressSheet::savingTitle() {
    return tr("Saving, please wait for a moment...");
}

QString SaveProgressSheet::title() const {
    return m_title->text();
}

int SaveProgressSheet::progress() const {
    // A reset bar holds minimum - 1: it shows nothing.
    return std::max(0, m_bar->value());
}

void SaveProgressSheet::open(const QString& title) {
    m_open = true;
    m_title->setText(title);
    m_bar->setValue(0);
    m_dialog->setValue(0);
    m_dialog->show();
}

void SaveProgressSheet::update(const QString& title, int percent) {
    m_title->setText(title);
    // With the bar at 45, a percent of 30 leaves it at 45 and 140 gives 100.
    m_bar->setValue(std::max(m_bar->value(), std::clamp(percent, 0, 100)));
}

void SaveProgressSheet::setProgress(int percent) {
    m_bar->setValue(std::clamp(percent, 0, 100));
}

void SaveProgressSheet::close() {
    m_open = false;
    m_bar->setValue(0);
    // reset() hides the dialog without emitting canceled().
    m_dialog->reset();
    // Auto-close is off, so reset() alone would leave the dialog on screen.
    m_dialog->hide();
    m_title->setText(savingTitle());
}
