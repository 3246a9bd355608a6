#pragma once
// The thread descriptor of one run: its kind, its cancel mark and its record.
//
// Threads: held by the core's list (main thread, while listed) and by the run's
// own thread (until it ends). The cancel mark is an atomic; whoever sets it
// holds the core's state mutex, so a run waiting on the state condition sees
// it. The record pointer is guarded by the descriptor's own mutex.

#include "DenoiseParameter.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

enum class RunKind { Preparation, Preview, Reuse, FullImage };

class RTThreadInfo {
public:
    RTThreadInfo(RunKind kind, std::shared_ptr<DenoiseParameter> record);

    RunKind kind() const { return m_kind; }
    bool isForFirst() const { return m_isForFirst; }
    bool isCancelled() const { return m_bCancel.load(); }
    void markCancelled() { m_bCancel.store(true); }
    std::thread::id threadId() const { return m_threadId; }
    void setThreadId(std::thread::id id) { m_threadId = id; }

    // The run's record, or null for the preparation run and once the run has
    // released it. The returned reference keeps the record alive while the
    // caller writes its cancel / pause flags.
    std::shared_ptr<DenoiseParameter> inpaintParameters() const;
    // The run lets its record go (it has ended or no longer needs it).
    void detachRecord();

private:
    const RunKind m_kind;
    const bool m_isForFirst;
    std::atomic<bool> m_bCancel{false};
    std::thread::id m_threadId;
    mutable std::mutex m_recordMutex;
    std::shared_ptr<DenoiseParameter> m_inpaintParameters;
};
