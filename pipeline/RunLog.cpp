/*
 * Connects a run's log callback to a sink, or to standard output.
 */
#include "RunLog.h"

#include "ProgressCallback.h"

#include <cstdio>
#include <mutex>

void connectRunLog(DenoiseParameter& param, ResultSink* sink) {
    if (!sink || !sink->logs()) {
        param.log = nullptr;
        param.logContext = nullptr;
        return;
    }
    // Captures nothing, so it converts to a plain function pointer; the sink travels in
    // logContext.
    param.log = [](void* context, const char* line) {
        static_cast<ResultSink*>(context)->logLine(line);
    };
    param.logContext = sink;
}

void logLineToStdout(void*, const char* line) {
    // Shared by all callers, so lines of concurrent runs don't interleave.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
