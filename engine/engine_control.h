#pragma once
// Check points shared by the engine's passes (internal).

#include "DenoiseParameter.h"

#include <chrono>
#include <thread>

namespace bm3d_detail {

// Blocks while the run is paused. Sleeps in short steps so a paused run leaves
// the cores alone. Returns false when the run is (or becomes) cancelled.
inline bool wait_while_paused(const DenoiseParameter* param)
{
    if (!param)
        return true;
    while (param->paused()) {
        if (param->cancelled())
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !param->cancelled();
}

inline bool cancelled(const DenoiseParameter* param) { return param && param->cancelled(); }

// base + share * span in double precision, to float, times 100 in float, truncated.
inline void report_progress(DenoiseParameter* param, ProgressCallback cb, float base, float span,
                            double share)
{
    if (!cb || !param)
        return;
    const float f = static_cast<float>(static_cast<double>(base) + share * static_cast<double>(span));
    cb(static_cast<int32_t>(f * 100.f), param->imageWidth, param->imageHeight, nullptr, param);
}

} // namespace bm3d_detail
