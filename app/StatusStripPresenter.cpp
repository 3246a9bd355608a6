/*
 * Stores what each report says, then lets refresh() work out the whole line again from the stored
 * values and a fresh activity query. The order of reports therefore matters little: opening
 * outranks a preview, a preview a full-image run, and that run the notice.
 */
#include "StatusStripPresenter.h"

#include <QLabel>

#include <algorithm>

StatusStripPresenter::StatusStripPresenter(QLabel* label, ActivityQuery activity, BarPainter bar,
                                           QObject* parent)
    : QObject(parent), m_label(label), m_activity(std::move(activity)), m_bar(std::move(bar)) {}

QString StatusStripPresenter::openingText() {
    return tr("Opening");
}
QString StatusStripPresenter::previewText() {
    return tr("Preview");
}
QString StatusStripPresenter::fullImageText(int percent) {
    return tr("Full image %1 %").arg(percent);
}
QString StatusStripPresenter::doneText() {
    return tr("Done");
}

void StatusStripPresenter::runStateReported() {
    refresh();
}

void StatusStripPresenter::fullImageProgress(int percent) {
    // Kept even while a preview hides it, so the line resumes at this figure afterwards.
    m_fullPercent = std::clamp(percent, 0, 100);
    refresh();
}

void StatusStripPresenter::fullImageRunEnded() {
    m_fullPercent = 0;
    refresh();
}

void StatusStripPresenter::setNotice(const QString& text) {
    m_notice = text;
    m_label->setToolTip(text);
    refresh();
}

void StatusStripPresenter::setOpening(bool opening) {
    m_opening = opening;
    refresh();
}

void StatusStripPresenter::refresh() {
    // Without a query, a default RunActivity stands in.
    const RunActivity now = m_activity ? m_activity() : RunActivity{};
    QString text;
    if (m_opening) {
        text = openingText();
    } else if (now.preview) {
        // The bar is left untouched here, as it is while opening.
        text = previewText();
    } else if (now.fullImage) {
        text = fullImageText(m_fullPercent);
        if (m_bar)
            m_bar(m_fullPercent);
    } else {
        text = m_notice.isEmpty() ? doneText() : m_notice;
        // Keeps the next run from starting at the last one's percentage.
        m_fullPercent = 0;
        if (m_bar)
            m_bar(0);
    }
    m_label->setText(text);
    m_label->show();
}
