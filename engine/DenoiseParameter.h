#pragma once
// The settings and control record of one denoise run.
//
// Threads: the main thread fills every field before the run starts; afterwards
// it writes only cancelRequested and pauseRequested, which the processing thread
// and the engine's workers poll at their check points. Those two are atomics
// (relaxed loads at each poll): a plain int read across threads is a data race.
// progressBase / progressSpan are written by the engine's coordinating thread
// between rounds, never while a round's workers read them.

#include <atomic>
#include <cstdint>

struct ProtectWeights;  // pipeline/ProtectMask.h; the engine never reads it

// Receiver of one log line of a run (no line feed). Called from the run's
// threads, one line at a time per run, but possibly at once for two runs.
using LogCallback = void (*)(void* context, const char* line);

struct DenoiseParameter {
    std::atomic<int32_t> cancelRequested{0};
    std::atomic<int32_t> pauseRequested{0};
    void* controller = nullptr;  // receiver of progress / result messages
    void* tileCache = nullptr;   // the picture's TileCache (pipeline), or null
    int32_t runWienerPass = 0;
    float lumaSigma = 0.f;
    float chromaSigmaU = 0.f;
    float chromaSigmaV = 0.f;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    uint32_t channelCount = 0;
    bool useSdWeightHard = false;
    bool useSdWeightWiener = false;
    uint32_t transformHard = 0;
    uint32_t transformWiener = 0;
    uint32_t colorSpace = 0;
    int32_t regionX = 0;
    int32_t regionY = 0;
    uint32_t regionWidth = 0;
    uint32_t regionHeight = 0;
    int32_t resultStage = 0;
    float combineThreshold = 0.f;
    int32_t reuseStoredPasses = 0;
    const uint8_t* storedFinePass = nullptr;    // RGBA, picture size
    const uint8_t* storedCoarsePass = nullptr;  // RGBA, picture size
    int32_t fullImage = 0;
    float viewScale = 0.f;
    int32_t passIndex = 0;
    float progressBase = 0.f;
    float progressSpan = 0.f;
    bool sharpenLuminanceOn = false;
    float sharpness = 0.f;
    bool unsharpMaskOn = false;
    float unsharpRadius = 0.f;
    float unsharpIntensity = 0.f;
    // Protect mask, blended into the combined result after sharpening: weights
    // of picture size, the picture they let through (RGBA), and the amount 0..1.
    const ProtectWeights* protectMask = nullptr;
    const uint8_t* protectOriginal = nullptr;
    float protectAmount = 0.f;
    // Set by the custom run for its combined result only: that result over the
    // region's sharpened surround (pipeline/ProgressCallback.h), compact RGBA, so
    // the sharpening of a view reads the same neighbourhood as the export's.
    const uint8_t* sharpenSurround = nullptr;
    // Where the run's log lines (steps, timings) go; null drops them.
    LogCallback log = nullptr;
    void* logContext = nullptr;

    // A record whose cancel and pause this one obeys as well: one pass of a run
    // computed beside the other, on a record of its own (the engine writes the
    // progress fields of the record it runs on).
    const DenoiseParameter* follows = nullptr;

    bool cancelled() const {
        return cancelRequested.load(std::memory_order_relaxed) != 0 ||
               (follows && follows->cancelled());
    }
    bool paused() const {
        return pauseRequested.load(std::memory_order_relaxed) != 0 ||
               (follows && follows->paused());
    }
};

// Progress and result callback of a run. data == nullptr: a progress report of
// `percent`; otherwise a finished result of width x height RGBA pixels.
using ProgressCallback = void (*)(int32_t percent, int32_t width, int32_t height,
                                  const uint8_t* data, DenoiseParameter* param);

// Transform codes and colour-space codes shared by the engine and its callers.
namespace bm3d {
constexpr unsigned DCT = 4, BIOR = 5;
constexpr unsigned YUV = 0, YCBCR = 1, OPP = 2, NONE = 3;
}  // namespace bm3d
