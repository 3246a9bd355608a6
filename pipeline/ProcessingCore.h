#pragma once
// The processing threads of the main window: preparation, preview, reuse and
// full-image runs on background threads, their cancel / pause / resume, and the
// six result lists. No widgets: the main-window controller owns a ProcessingCore
// and implements ProcessingHost for it; tests drive it with a fake host.
// Beside it: RTThreadInfo.h (the thread descriptor), VisibleRegion.h (which
// pixels a preview computes), ResultLists.h (the six lists), ProcessingRun.h
// (the run bodies) and ProcessingShared.h (the state shared with the run
// threads, post-and-wait).
//
// Threads:
// - Every public operation of ProcessingCore is called on the main thread (the
//   thread on which the host runs posted functions). None of them waits for a
//   run thread; they only set flags and start threads.
// - Each run has a detached std::thread holding a shared_ptr to its RTThreadInfo.
//   Run threads never touch the core object itself: they use state shared with
//   it, and reach the window only by posting to the main thread and waiting.
// - Posted functions check, on the main thread, that the core is still alive;
//   after shutdown() nothing reaches the host any more.
// - The processing turn serialises preparation, preview and reuse runs for their
//   whole computation; a full-image run holds it only while it starts.

#include "DenoiseParameter.h"
#include "DenoisePresetItem.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "ProgressCallback.h"
#include "ProtectMask.h"
#include "RTThreadInfo.h"
#include "ResultLists.h"
#include "TileCache.h"
#include "VisibleRegion.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The picture every denoise run reads: the RGBA copy of the document's main image
// (m_imageFullData) and the same as three float planes (m_img_noisy). Built once
// per opened image by the preparation run and never changed afterwards; a run
// takes a reference when it starts computing, so a newer preparation can never
// free what an older (cancelled, still finishing) run reads.
struct PictureData {
    explicit PictureData(size_t tileCacheBytes = TileCache::kDefaultBound)
        : tiles(tileCacheBytes) {}
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;  // width * height * 4, rows top-first
    std::vector<float> planes;  // 3 * width * height, R G B planes
    mutable TileCache tiles;    // denoised tiles of this picture, shared by its runs
};

// Smallest physical memory (bytes) for a full-image run to start by itself after
// a finished preview.
constexpr uint64_t kFullImageMemoryThreshold = 5000000001ULL;

// How one run ended. A run that was cancelled (or shut down) is Cancelled; one
// that could not produce what it is for (an engine status, an exception such as
// running out of memory, a preparation with nothing to prepare) is Failed.
struct RunOutcome {
    enum class Status { Succeeded, Failed, Cancelled };
    RunKind kind = RunKind::Preview;
    Status status = Status::Succeeded;
    std::string message;  // what went wrong, for Failed
};

// What is still running, as the status strip tells it.
struct RunActivity {
    bool preview = false;    // a preview or reuse run, waiting or computing
    bool fullImage = false;  // a full-image run, computing or paused
};

// The protect mask of the open picture and its amount (0..1).
struct ProtectSettings {
    std::shared_ptr<const ProtectWeights> weights;  // null: nothing marked
    float amount = 0.f;
};

// What the core needs from the main-window controller. All methods except
// postToMainThread are called on the main thread only.
class ProcessingHost {
public:
    virtual ~ProcessingHost() = default;

    // Called from run threads. Queues `fn` to run on the main thread and returns
    // at once, without waiting for it (Qt: QMetaObject::invokeMethod(obj, fn,
    // Qt::QueuedConnection)). The core does the waiting itself. Dropping `fn`
    // unrun (e.g. while the window is being destroyed) is allowed.
    virtual void postToMainThread(std::function<void()> fn) = 0;

    // --- state read on the main thread when a run starts ---
    // A document is open.
    virtual bool hasDocument() const = 0;
    // Copy of the open document's main image (premultiplied RGBA, rows top-first),
    // or null without a document or main image. Read when the preparation starts.
    virtual std::shared_ptr<const RgbaImage> documentPicture() const = 0;
    // The left pane's visible rectangle in picture pixels.
    virtual VisibleRect visibleRect() const = 0;
    // m_fScaleFactor * m_fScreenScale.
    virtual float viewScale() const = 0;
    // The item of m_currentType; false when m_currentType is not a valid preset index.
    virtual bool currentPresetItem(DenoisePresetItem& item) const = 0;
    // The sharpening controls.
    virtual SharpenSettings sharpenSettings() const = 0;
    // m_isBatchProcessing.
    virtual bool isBatchProcessing() const = 0;
    // The protect mask for a run that starts now (none by default). A batch
    // never uses it: the marks belong to one picture.
    virtual ProtectSettings protectSettings() const { return {}; }

    // --- window side ---
    virtual void updateProgressWindow(int percent) = 0;  // progress bar, 0..100
    // Save sheet, 0..100 of the current image (a batch spreads it over the list).
    virtual void updateSaveProgressWindow(int percent) = 0;
    virtual void startInpaintProgressIndicator() = 0;
    virtual void stopInpaintProgressIndicator() = 0;
    // Status text m_pProcessStateInfo: "Processing" or "Done".
    virtual void setProcessStateInfo(const std::string& text) = 0;
    // Make `result` (a combined preview or full-image result) the result document
    // and show it in the right pane; null: show the open document's own picture.
    virtual void showResultImage(const ResultRef& result) = 0;
    // A full-image run has ended, finished or not (main thread).
    virtual void fullImageRunEnded() {}
    // A full-image combined result has just been filed (lastResult(ResultFullCombined));
    // called for every one, batch or not. A saving thread waiting for that result
    // can be woken from here instead of reading the list from its own thread.
    virtual void saveImageAfterBatchProcess() = 0;
    // Every run ends with exactly one call, after everything it posted, unless
    // the core has been shut down. Someone waiting for a run's result (a save)
    // learns here that it will not come.
    virtual void runDidEnd(const RunOutcome& outcome) {}
};

// Counts a core's run threads; outlives the core while threads still run.
class ProcessingThreadCounter {
public:
    virtual ~ProcessingThreadCounter() = default;
    virtual int runningThreads() const = 0;
    // Waits until every run thread has ended; false on timeout. On the main thread
    // only after ProcessingCore::shutdown() (before it a run may be waiting for
    // the main thread).
    virtual bool waitUntilNoneRunning(std::chrono::milliseconds timeout) const = 0;
};

struct ProcessingShared;

class ProcessingCore {
public:
    // `physicalMemory` replaces the system query (tests); null uses physicalMemoryBytes().
    explicit ProcessingCore(ProcessingHost* host,
                            std::function<uint64_t()> physicalMemory = nullptr);
    // Calls shutdown().
    ~ProcessingCore();
    // Bound of the denoised-tile cache of each picture opened from now on (0:
    // no tile is kept, every run computes).
    void setTileCacheBytes(size_t bytes) { m_tileCacheBytes = bytes; }
    ProcessingCore(const ProcessingCore&) = delete;
    ProcessingCore& operator=(const ProcessingCore&) = delete;

    // --- start operations: list a descriptor, start its thread, return at once ---
    // Preparation run of the open document (opening an image): marks the picture
    // copies stale, takes the document's picture, builds the copies on its thread,
    // then (on the main thread) drops the other runs, empties the preview lists and starts the
    // full-image run (batch) or processDenoiseBasedCurrentSetting().
    void startSynthsisThreadForFirst();
    // Preview of the visible region at the view's scale. Nothing without a document.
    void startSynthsisThreadWithInfo(const DenoisePresetItem& item);
    // Reuse run: recombines the last fine and coarse preview results with the new
    // threshold / sharpening when neither the region (m_hasChangedBlock) nor the
    // strengths (m_bm3dParameterChanged) changed since; otherwise a full preview.
    void startSynthsisThreadForBilateWithInfo(const DenoisePresetItem& item);
    // The whole picture at full resolution.
    void startSynthsisThreadForFullImageWithInfo(const DenoisePresetItem& item);

    // --- conveniences of the parameter controls ---
    // startSynthsisThreadWithInfo with the current preset, if m_currentType is valid.
    void processDenoiseBasedCurrentSetting();
    // cancelAllProcessThreadBesidesFirstMake, then a preview / a reuse run.
    void denoiseBM3DParametersChangedWithInfo(const DenoisePresetItem& item);
    void denoiseBilateralParametersChangedWithInfo(const DenoisePresetItem& item);

    // --- cancel, pause, resume ---
    // Cancels every listed run and empties the list.
    void cancelAllProcessThread();
    // The same, but a listed preparation run keeps running (only unlisted).
    void cancelAllProcessThreadBesidesFirstMake();
    // Preparation unlisted, full-image runs paused (and kept listed), the rest
    // cancelled and unlisted. Before a new preview after scrolling / zooming / resizing.
    void cancelAllProcessThreadBesidesFirstMakeAndFullImage();
    // Resumes a listed full-image run; without one, and with a valid current preset,
    // cancels the other runs and starts a full-image run.
    void processFullImageInThread();

    // --- result lists (main thread) ---
    void clearResultImageArray();      // the three preview lists
    void clearFullImageResultArray();  // the three full-image lists
    // Files a result by its resultType: the list is emptied, then the result
    // appended. 2: updateResultImage, change flags cleared, full-image run started
    // or resumed when physical memory >= kFullImageMemoryThreshold.
    // 5: host saveImageAfterBatchProcess. Other types are ignored.
    void drawResultToResultImage(const ResultRef& result);
    // Shows the last combined preview result (or the document's picture).
    void updateResultImage();
    // The list of a result type (0..5); an empty list for other values.
    const ResultList& resultList(int resultType) const;
    // Last entry of that list, or null.
    ResultRef lastResult(int resultType) const;

    // Listed runs that have not ended.
    RunActivity activity() const;
    // Listed runs, newest last.
    const std::vector<std::shared_ptr<RTThreadInfo>>& threadArray() const { return m_threadArray; }
    // The picture copies of the last finished preparation, or null.
    std::shared_ptr<const PictureData> picture() const;
    // The picture copies of the current image are ready.
    bool preProcessSucceeded() const;

    // --- change flags, set by the controls / scrolling / resizing, cleared when a
    // combined preview result is filed (main thread) ---
    bool m_parameterChanged = true;      // any setting changed since the last shown preview
    bool m_bm3dParameterChanged = true;  // the denoise strengths changed
    bool m_hasChangedBlock = true;       // the visible region changed

    // Quitting: cancels every run (listed or not), drops every later post and
    // stops using the host. Returns at once; run threads end on their own. Call
    // it first when the controller goes away (the destructor calls it too); to
    // keep detached threads out of static destruction at exit, wait on
    // threadCounter() afterwards.
    void shutdown();
    // The run-thread counter (e.g. to wait for them before the process exits).
    std::shared_ptr<const ProcessingThreadCounter> threadCounter() const;

private:
    // Fills a zeroed record from the item and the host's settings.
    std::shared_ptr<DenoiseParameter> makeRecord(const DenoisePresetItem& item, bool fullImage);
    void startRun(RunKind kind, std::shared_ptr<DenoiseParameter> record,
                  std::vector<ResultRef> storedPasses, std::shared_ptr<const RgbaImage> document);
    void cancelDescriptor(RTThreadInfo& info);

    friend struct ProcessingRun;

    std::shared_ptr<ProcessingShared> m_shared;
    ProcessingHost* m_host;
    std::function<uint64_t()> m_physicalMemory;
    size_t m_tileCacheBytes = TileCache::kDefaultBound;
    int32_t m_width = 0;  // size of the picture of the last started preparation
    int32_t m_height = 0;
    std::vector<std::shared_ptr<RTThreadInfo>> m_threadArray;
    ResultLists m_results;
    bool m_shutDown = false;
};
