#pragma once
// Wall time of the steps around a run (decoding, conversions, encoding), said
// in the run's log as "time of STEP = S", as the engine says its own steps.
//
// Rules: nothing is formatted when the sink does not log (or there is none);
// one clock is marked from one thread.

#include <chrono>

class ResultSink;

class PhaseClock {
public:
    explicit PhaseClock(ResultSink* sink);
    // Says the time since the clock was made or last marked, under `step`.
    void mark(const char* step);

private:
    ResultSink* m_sink;
    std::chrono::steady_clock::time_point m_last;
};
