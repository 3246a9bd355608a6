/*
 * Hands out and drops a run's record under one mutex, so a caller gets either a counted reference
 * or null.
 */
#include "RTThreadInfo.h"

RTThreadInfo::RTThreadInfo(RunKind kind, std::shared_ptr<DenoiseParameter> record)
    : m_kind(kind), m_isForFirst(kind == RunKind::Preparation),
      m_inpaintParameters(std::move(record)) {}

std::shared_ptr<DenoiseParameter> RTThreadInfo::inpaintParameters() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_inpaintParameters;
}

void RTThreadInfo::detachRecord() {
    // Declared before the lock, so the record's last reference is dropped after the mutex is
    // unlocked.
    std::shared_ptr<DenoiseParameter> released;
    std::lock_guard<std::mutex> lock(m_recordMutex);
    released.swap(m_inpaintParameters);
}
