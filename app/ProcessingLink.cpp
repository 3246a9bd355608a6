/*
 * Owns the processing core and passes its reports on as Qt signals. Relay is the core's listener
 * and turns each callback into the signal of the same name, while submit() sends requests the
 * other way. Functions the core posts are queued on this object, so they run later from its
 * thread's event loop and not inside the caller.
 */
#include "ProcessingLink.h"

#include "ProcessingListener.h"

#include <QDebug>
#include <QMetaObject>

class ProcessingLink::Relay final : public ProcessingListener {
public:
    explicit Relay(ProcessingLink& link) : m_link(link) {}
    void previewStarted() override { emit m_link.previewStarted(); }
    void previewProgress(int percent) override { emit m_link.previewProgress(percent); }
    void previewEnded() override { emit m_link.previewEnded(); }
    void previewReady(const ResultRef& result) override { emit m_link.previewReady(result); }
    void fullImageProgress(int percent) override { emit m_link.fullImageProgress(percent); }
    void fullImageReady(const ResultRef& result) override { emit m_link.fullImageReady(result); }
    void fullImageRunEnded() override { emit m_link.fullImageRunEnded(); }
    void pictureReady() override { emit m_link.pictureReady(); }
    void runEnded(const RunOutcome& outcome) override {
        emit m_link.runEnded(outcome);
        // A failed run emits both signals, runEnded first, so listeners have closed the run before
        // its message arrives.
        if (outcome.status == RunOutcome::Status::Failed)
            emit m_link.runFailed(outcome.kind, QString::fromStdString(outcome.message));
    }

private:
    ProcessingLink& m_link;
};

ProcessingLink::ProcessingLink(QObject* parent, std::function<uint64_t()> physicalMemory)
    : QObject(parent), m_relay(std::make_unique<Relay>(*this)) {
    auto post = [this](std::function<void()> fn) {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    };
    // The core holds a plain pointer to the relay, so the relay is made first and, by member
    // order, destroyed last.
    m_core = std::make_unique<ProcessingCore>(post, m_relay.get(), std::move(physicalMemory));
}

ProcessingLink::~ProcessingLink() {
    // Nothing reaches the relay once the core is shut down.
    m_core->shutdown();
}

void ProcessingLink::submit(const ProcessingRequest& request) {
    // Emitted before start(), so watchers know the variant before the run's first report.
    if (request.hasDocument && request.hasPreset)
        emit runRequested(request.variant);
    m_core->start(request);
}

void ProcessingLink::setRunLogToDebugOutput(bool on) {
    if (!on) {
        m_core->setRunLog(nullptr);
        return;
    }
    // qDebug is safe from any thread; two runs' lines may interleave, never mix.
    m_core->setRunLog([](const char* line) { qDebug().noquote() << line; });
}
