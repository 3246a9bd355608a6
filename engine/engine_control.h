#pragma once
// Check points and the log line shared by the engine's passes and the
// pipeline's run steps.

#include "DenoiseParameter.h"

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

namespace bm3d_detail {

// How many workers (of every run in the process) are waiting out a pause right
// now; lets a caller wait until a paused run has really stopped.
inline std::atomic<int>& paused_workers() {
    static std::atomic<int> count{0};
    return count;
}

// Blocks while the run is paused. Sleeps in short steps so a paused run leaves
// the cores alone. Returns false when the run is (or becomes) cancelled.
inline bool wait_while_paused(const DenoiseParameter* param) {
    if (!param)
        return true;
    if (param->paused()) {
        ++paused_workers();
        while (param->paused() && !param->cancelled())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        --paused_workers();
    }
    return !param->cancelled();
}

// One line of the parts, as a stream writes them, to the run's log sink;
// nothing is formatted when the run has none.
template <class... Parts>
void log_line(const DenoiseParameter* param, const Parts&... parts) {
    if (!param || !param->log)
        return;
    std::ostringstream line;
    (line << ... << parts);
    param->log(param->logContext, line.str().c_str());
}

inline bool cancelled(const DenoiseParameter* param) {
    return param && param->cancelled();
}

// base + share * span in double precision, to float, times 100 in float, truncated.
inline void report_progress(DenoiseParameter* param, ProgressCallback cb, float base, float span,
                            double share) {
    if (!cb || !param)
        return;
    const float f =
        static_cast<float>(static_cast<double>(base) + share * static_cast<double>(span));
    cb(static_cast<int32_t>(f * 100.f), param->imageWidth, param->imageHeight, nullptr, param);
}

}  // namespace bm3d_detail
