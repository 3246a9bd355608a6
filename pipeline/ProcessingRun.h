#pragma once
// One run of the processing core: the context its thread owns, the sink its
// results go through, and the thread bodies (preparation and denoise).
//
// Threads: a ProcessingRun lives on its own thread (body() owns it). It never
// touches the core object from that thread: it reads and writes the shared
// state under its mutex, and reaches the core only inside functions it posts to
// the main thread and waits for. It ends with exactly one outcome report
// (unless the core has been shut down), after everything else it posted.

#include "ProcessingShared.h"

#include <memory>
#include <string>
#include <vector>

struct ProcessingRun {
    std::shared_ptr<ProcessingShared> shared;
    std::shared_ptr<RTThreadInfo> info;
    std::shared_ptr<DenoiseParameter> record;   // the thread's own reference
    ProcessingCore* core = nullptr;             // used only inside posted functions
    ProcessingListener* listener = nullptr;     // the same
    std::shared_ptr<const RgbaImage> document;  // preparation
    std::vector<ResultRef> storedPasses;        // reuse: fine, coarse
    // What the run achieved, for its outcome.
    bool prepared = false;           // preparation: the copies were published
    bool deliveredCombined = false;  // denoise: a combined result was filed
    bool reusedFull = false;         // preview: the full-image result was shown instead
    int engineStatus = 0;
    std::shared_ptr<const ProtectWeights> protect;     // what record->protectMask points to
    size_t tileCacheBytes = TileCache::kDefaultBound;  // preparation: bound of the picture's cache
    ProcessingCore::RunLogFunction log;                // null: the run's lines are dropped

    class Sink final : public ResultSink {
    public:
        explicit Sink(ProcessingRun& run) : m_run(run) {}
        void postProgress(int percent, DenoiseParameter* param) override;
        void postResult(std::unique_ptr<ParameterObject> result) override;
        bool logs() const override { return bool(m_run.log); }
        void logLine(const char* line) override { m_run.log(line); }

    private:
        ProcessingRun& m_run;
    };
    Sink sink{*this};

    bool cancelled() const { return info->isCancelled() || (record && record->cancelled()); }

    // The thread function: runs the body of the run's kind, then reports its
    // outcome and lets the descriptor and the record go.
    static void body(std::shared_ptr<ProcessingRun> run);

private:
    RunOutcome outcome(const std::string& failure) const;
    void reportOutcome(const std::string& failure);

    void preparation();
    // Builds and publishes the picture copies; false when cancelled meanwhile.
    bool publishPicture();
    // On the main thread: the runs of the old picture go; pictureReady.
    void reportPictureReady();

    void denoise();
    // Waits, without holding the turn, until the picture copies are ready and no
    // other run computes; returns with the turn held and the picture taken, or
    // false when cancelled (turn released).
    bool waitForPreparation(std::unique_lock<std::mutex>& turn,
                            std::shared_ptr<const PictureData>& picture);
    // The record's size, protect mask and tile cache for this picture.
    void fitRecordToPicture(const PictureData& picture);
    // On the main thread: false when the shown full-image result already holds
    // these settings (nothing to compute); otherwise the full-image results go
    // and previewStarted is reported.
    bool previewMustCompute();
    // The preview's engine run, reusing the stored passes when they fit.
    void computePreview(const PictureData& picture);
    // On the main thread: previewEnded, or the end of a full-image run.
    void reportComputationEnd(bool full, bool showedProcessing);
};
