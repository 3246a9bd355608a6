#pragma once
// What the status strip says: the run that is going on, never "Done" while
// one still runs.
//
// Rules:
// - A file is being opened (decoded, then prepared for the runs): "Opening".
// - A preview (or reuse) run is going on: "Preview"; the progress bar is the
//   preview's own (the processing core draws it).
// - Otherwise a full-image run is going on (computing or paused): "Full image
//   N %", and the bar shows that run's progress.
// - Nothing runs: "Done", the bar empty; or, when a notice is set (a failed
//   run, a damaged file), the notice instead, until the next file opens.
// The core's reports ("Processing", "Done", full-image progress, a full-image
// run's end) only make the presenter look again at what is still running.

#include "ProcessingCore.h"

#include <QObject>
#include <QString>

#include <functional>

class QLabel;

class StatusStripPresenter : public QObject {
    Q_OBJECT
public:
    using ActivityQuery = std::function<RunActivity()>;
    using BarPainter = std::function<void(int percent)>;

    StatusStripPresenter(QLabel* label, ActivityQuery activity, BarPainter bar,
                         QObject* parent = nullptr);

    // The core reported a preview's start or end ("Processing" / "Done").
    void runStateReported();
    // A full-image run's progress, 0..100.
    void fullImageProgress(int percent);
    // A full-image run ended, finished or cancelled.
    void fullImageRunEnded();
    // What to say instead of "Done"; an empty text clears it.
    void setNotice(const QString& text);
    // Opening a file started (true), or it is over (false): the picture is
    // prepared, or its decoding or preparation failed, or it was dropped.
    void setOpening(bool opening);

    static QString openingText();
    static QString previewText();
    static QString fullImageText(int percent);
    static QString doneText();

private:
    void refresh();

    QLabel* m_label;
    ActivityQuery m_activity;
    BarPainter m_bar;
    int m_fullPercent = 0;
    QString m_notice;
    bool m_opening = false;
};
