#pragma once
// The window's side of the processing core: owns the core, hands it the
// requests the controller builds, and turns its reports into Qt signals.
//
// One direction each way: requests go in through submit() (and the core's
// cancel / clear operations), reports come out as the signals below. The core
// never asks the window for anything. Everything runs on the GUI thread; the
// run threads reach it only through functions queued on this object, so when
// it goes first Qt drops them and the core's guard releases the waiting run.

#include "ProcessingCore.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class ProcessingLink : public QObject {
    Q_OBJECT
public:
    // `physicalMemory` replaces the system query (tests); null uses the system's.
    explicit ProcessingLink(QObject* parent, std::function<uint64_t()> physicalMemory = nullptr);
    ~ProcessingLink() override;

    ProcessingCore& core() { return *m_core; }
    const ProcessingCore& core() const { return *m_core; }

    // Starts the run the request asks for; runRequested tells who watches.
    void submit(const ProcessingRequest& request);
    // Sends the log of the runs started from now on to qDebug(), or drops it.
    void setRunLogToDebugOutput(bool on);

signals:
    // A request with a document and a preset was handed to the core.
    void runRequested(RunVariant variant);
    void previewStarted();
    void previewProgress(int percent);
    void previewEnded();
    // The right pane shows `result` from now on.
    void previewReady(const ResultRef& result);
    void fullImageProgress(int percent);
    void fullImageReady(const ResultRef& result);
    void fullImageRunEnded();
    // The opened picture is prepared: the first run may start.
    void pictureReady();
    // Every run's end (after everything it reported); a failed run also
    // reports what went wrong, to be said to the user.
    void runEnded(const RunOutcome& outcome);
    void runFailed(RunKind kind, const QString& message);

private:
    class Relay;
    std::unique_ptr<Relay> m_relay;  // the core's listener; emits the signals above
    std::unique_ptr<ProcessingCore> m_core;
};
