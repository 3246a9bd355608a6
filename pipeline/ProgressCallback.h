#pragma once
// Progress and result delivery of a denoise run (a result of the combined
// pass is sharpened on the way, by SharpeningStep.h).
//
// The engine calls imageDenoiseProgressCallback from its worker threads with
// percentages, the custom run calls it on the processing thread with finished
// results. It reaches the window through the ResultSink that the record's
// `controller` points to: the application implements the sink with blocking
// queued calls to the main thread, the CLI with direct calls. Both sink
// functions may be called from several threads at once and must return only
// once the message has been handled.

#include "DenoiseParameter.h"
#include "PixelRect.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// Result kinds: resultStage + 3 for full-image runs.
enum ResultType : int32_t {
    ResultPreviewFine = 0,
    ResultPreviewCoarse = 1,
    ResultPreviewCombined = 2,
    ResultFullFine = 3,
    ResultFullCoarse = 4,
    ResultFullCombined = 5,
};

// One delivered result: a full picture of RGBA pixels (rows top-first) that the
// receiver owns from then on.
struct ParameterObject {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> desData;
    int32_t resultType = 0;
};

class ResultSink {
public:
    virtual ~ResultSink() = default;
    // A percentage for the progress bar (param->fullImage 0) or for the save
    // progress (param->fullImage 1). `param` is valid only during the call.
    virtual void postProgress(int percent, DenoiseParameter* param) = 0;
    // A result of a run that was not cancelled.
    virtual void postResult(std::unique_ptr<ParameterObject> result) = 0;
    // The run's log (engine steps, timings), one line without its line feed.
    // Asked for only when logs() is true: a run without a listener formats
    // nothing. May be called from several threads at once.
    virtual bool logs() const { return false; }
    virtual void logLine([[maybe_unused]] const char* line) {}
    // False when postResult does nothing with results of this ResultType: the
    // run then makes no copy of them (48 MB a pass on a 12 MP picture).
    virtual bool keepsResult([[maybe_unused]] int32_t resultType) const { return true; }
};

// Last percentage forwarded; only rising values pass, 100 resets it to 0. The
// processing thread sets it to 0 when a run starts.
extern std::atomic<int32_t> global_totalPercent;

// The record's `controller` must be a ResultSink* (cast to void*), or null to
// drop every message.
void imageDenoiseProgressCallback(int32_t percent, int32_t width, int32_t height,
                                  const uint8_t* pixels, DenoiseParameter* param);
// The same for a finished result whose pixels (width * height * 4 bytes) the
// run hands over instead of having them copied.
void deliverDenoiseResult(std::vector<uint8_t>&& pixels, int32_t width, int32_t height,
                          DenoiseParameter* param);

// The part of the picture that sharpening the record's region reads: the region
// grown by the filters' reach (sharpenReach), clamped to the picture; the region
// itself when sharpening is off.
PixelRect sharpenedSurround(const DenoiseParameter& param);
