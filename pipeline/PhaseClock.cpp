/*
 * Logs the wall time between successive marks on a steady clock, each mark starting the next
 * interval; a sink that does not log is treated as none.
 */
#include "PhaseClock.h"

#include "ProgressCallback.h"

#include <string>

PhaseClock::PhaseClock(ResultSink* sink)
    : m_sink(sink && sink->logs() ? sink : nullptr), m_last(std::chrono::steady_clock::now()) {}

void PhaseClock::mark(const char* step) {
    if (!m_sink)
        return;
    const auto now = std::chrono::steady_clock::now();
    const double seconds = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    const std::string line = std::string("time of ") + step + " = " + std::to_string(seconds);
    m_sink->logLine(line.c_str());
}
