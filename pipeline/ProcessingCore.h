#pragma once
// The processing threads of the main window: preparation, preview, reuse and
// full-image runs on background threads, their cancel / pause / resume, and the
// six result lists. No widgets. One direction each way: the main-window
// controller hands the core complete requests (ProcessingRequest.h) and change
// notices; the core reports to its ProcessingListener (ProcessingListener.h)
// and never asks the window for anything. Tests drive it with a fake listener.
// Beside it: RTThreadInfo.h (the thread descriptor), VisibleRegion.h (which
// pixels a preview computes), ResultLists.h (the six lists), ProcessingRun.h
// (the run bodies) and ProcessingShared.h (the state shared with the run
// threads, post-and-wait).
//
// Threads:
// - Every public operation of ProcessingCore is called on the main thread (the
//   thread on which posted functions run). None of them waits for a
//   run thread; they only set flags and start threads.
// - Each run has a detached std::thread holding a shared_ptr to its RTThreadInfo.
//   Run threads never touch the core object itself: they use state shared with
//   it, and reach the window only by posting to the main thread and waiting.
// - Posted functions check, on the main thread, that the core is still alive;
//   after shutdown() nothing reaches the listener any more.
// - The processing turn serialises preparation, preview and reuse runs for their
//   whole computation; a full-image run holds it only while it starts.

#include "DenoiseParameter.h"
#include "DenoisePresetItem.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "ProgressCallback.h"
#include "ProcessingRequest.h"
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

// Runs `fn` on the main thread later, without waiting for it (Qt:
// QMetaObject::invokeMethod(obj, fn, Qt::QueuedConnection)). Called from run
// threads; the core does the waiting itself. Dropping `fn` unrun (e.g. while
// the window is being destroyed) is allowed.
using MainThreadPost = std::function<void(std::function<void()> fn)>;

class ProcessingListener;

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
    // `post` runs functions on the main thread; `listener` gets the reports (it
    // must outlive the core or its shutdown()). `physicalMemory` replaces the
    // system query (tests); null uses getMachineMemorySize().
    ProcessingCore(MainThreadPost post, ProcessingListener* listener,
                   std::function<uint64_t()> physicalMemory = nullptr);
    // Calls shutdown().
    ~ProcessingCore();
    // Bound of the denoised-tile cache of each picture opened from now on (0:
    // no tile is kept, every run computes).
    void setTileCacheBytes(size_t bytes) { m_tileCacheBytes = bytes; }
    // Where the log lines of the runs started from now on go (null, the
    // default: dropped). Called on the run threads, maybe two at once.
    using RunLogFunction = std::function<void(const char* line)>;
    void setRunLog(RunLogFunction log) { m_runLog = std::move(log); }
    ProcessingCore(const ProcessingCore&) = delete;
    ProcessingCore& operator=(const ProcessingCore&) = delete;

    // --- start operations: list a descriptor, start its thread, return at once ---
    // Preparation run of a newly opened picture (premultiplied RGBA, rows
    // top-first): marks the copies of the previous one stale, builds the new
    // copies on its thread, then (on the main thread) drops the other runs,
    // empties the preview lists and reports pictureReady(). Null or empty: only
    // the old copies are marked stale.
    void startSynthsisThreadForFirst(std::shared_ptr<const RgbaImage> picture);
    // The run the request asks for: a preview of the visible region at the
    // view's scale, a reuse run (recombines the last fine and coarse preview
    // results with the new threshold / sharpening when neither the region nor
    // the strengths changed since; otherwise a full preview), or the whole
    // picture at full resolution. Nothing without a document or a preset. The
    // request is kept as the current one (for the full-image run a finished
    // preview starts by itself).
    void start(const ProcessingRequest& request);

    // --- change notices (main thread) ---
    // Some settings changed: the last preview no longer shows them. Forgotten
    // when a combined preview is filed.
    void settingsChanged(SettingsChange change);
    // What changed since the last combined preview was filed. `settings`: the
    // full-image result, if any, is not that of the current settings.
    struct Changes {
        bool settings = true;   // any setting
        bool strengths = true;  // the denoise strengths
        bool region = true;     // the visible region or the scale
    };
    Changes changesSincePreview() const {
        return {m_parameterChanged, m_bm3dParameterChanged, m_hasChangedBlock};
    }

    // --- cancel, pause, resume ---
    // Cancels every listed run and empties the list.
    void cancelAllProcessThread();
    // The same, but a listed preparation run keeps running (only unlisted).
    void cancelAllProcessThreadBesidesFirstMake();
    // Preparation unlisted, full-image runs paused (and kept listed), the rest
    // cancelled and unlisted. Before a new preview after scrolling / zooming / resizing.
    void cancelAllProcessThreadBesidesFirstMakeAndFullImage();
    // Resumes a listed full-image run; without one, and with a preset in the
    // request, cancels the other runs and starts a full-image run of it.
    void processFullImageInThread(const ProcessingRequest& request);

    // --- result lists (main thread) ---
    void clearResultImageArray();      // the three preview lists
    void clearFullImageResultArray();  // the three full-image lists
    // Files a result by its resultType: the list is emptied, then the result
    // appended. 2: previewReady, change notices forgotten, full-image run of the
    // current request started or resumed when physical memory >=
    // kFullImageMemoryThreshold. 5: fullImageReady. Other types are ignored.
    void drawResultToResultImage(const ResultRef& result);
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

    // Quitting: cancels every run (listed or not), drops every later post and
    // stops reporting. Returns at once; run threads end on their own. Call
    // it first when the controller goes away (the destructor calls it too); to
    // keep detached threads out of static destruction at exit, wait on
    // threadCounter() afterwards.
    void shutdown();
    // The run-thread counter (e.g. to wait for them before the process exits).
    std::shared_ptr<const ProcessingThreadCounter> threadCounter() const;

private:
    // The named starts of the three variants (the request's preset and view).
    void startSynthsisThreadWithInfo(const ProcessingRequest& request);
    void startSynthsisThreadForBilateWithInfo(const ProcessingRequest& request);
    void startSynthsisThreadForFullImageWithInfo(const ProcessingRequest& request);
    // Fills a zeroed record from the request.
    std::shared_ptr<DenoiseParameter> makeRecord(const ProcessingRequest& request, bool fullImage);
    void startRun(RunKind kind, std::shared_ptr<DenoiseParameter> record,
                  const ProtectSettings& protect, std::vector<ResultRef> storedPasses,
                  std::shared_ptr<const RgbaImage> document);
    void cancelDescriptor(RTThreadInfo& info);
    void reportStartFailure(RunKind kind, const std::string& reason);

    std::shared_ptr<ProcessingShared> m_shared;
    ProcessingListener* m_listener;
    std::function<uint64_t()> m_physicalMemory;
    size_t m_tileCacheBytes = TileCache::kDefaultBound;
    RunLogFunction m_runLog;
    int32_t m_width = 0;  // size of the picture of the last started preparation
    int32_t m_height = 0;
    ProcessingRequest m_request;  // the latest request handed to start()
    std::vector<std::shared_ptr<RTThreadInfo>> m_threadArray;
    ResultLists m_results;
    // What changed since the last filed combined preview (main thread only).
    bool m_parameterChanged = true;      // any setting
    bool m_bm3dParameterChanged = true;  // the denoise strengths
    bool m_hasChangedBlock = true;       // the visible region or the scale
    bool m_shutDown = false;
};
