#include "ProcessingCore.h"

#include "DenoiseRun.h"
#include "PictureBuffers.h"
#include "bm3d.h"

#include <cmath>
#include <condition_variable>
#include <iostream>

// ---------------------------------------------------------------------------
// State shared by the core and its run threads. Threads hold it by shared_ptr,
// so it outlives the core; the host pointer in it is used only while `alive`.

struct ProcessingShared final : ProcessingThreadCounter,
                                std::enable_shared_from_this<ProcessingShared> {
    explicit ProcessingShared(ProcessingHost* h) : host(h) {}

    // The processing turn: held by preparation, preview and reuse runs for their
    // whole computation, by full-image runs only while they start.
    std::mutex m_Condition;

    // Guards the fields below and every flag change a waiting thread depends on.
    // Held only for short steps, never while computing or posting.
    mutable std::mutex stateMutex;
    mutable std::condition_variable stateCv;

    // 1 = no preparation, preview or reuse run is inside its computation.
    std::atomic<int32_t> g_bThreadDidEnd{1};
    // 1 = the picture copies of the current image are ready.
    std::atomic<int32_t> g_bPreProcessSuccessed{0};
    // 1 = the latest full-image result is already shown in the right pane.
    std::atomic<int32_t> remainFull{0};

    std::shared_ptr<const PictureData> picture;
    bool alive = true;
    ProcessingHost* host;
    int postsInFlight = 0;  // threads inside host->postToMainThread
    int running = 0;        // run threads not yet ended
    std::vector<std::weak_ptr<RTThreadInfo>> live;

    bool isAlive() const {
        std::lock_guard<std::mutex> lock(stateMutex);
        return alive;
    }

    // Runs `fn` on the main thread and waits until it has run. False (fn not run)
    // once the core has been shut down.
    bool runOnMainThreadAndWait(std::function<void()> fn);

    int runningThreads() const override {
        std::lock_guard<std::mutex> lock(stateMutex);
        return running;
    }
    bool waitUntilNoneRunning(std::chrono::milliseconds timeout) const override {
        std::unique_lock<std::mutex> lock(stateMutex);
        return stateCv.wait_for(lock, timeout, [&] { return running == 0; });
    }
};

namespace {

// Completion of one posted function. The worker waits on `done`; the guard
// inside the posted function sets it when the function has run, or when the
// host destroys the function without running it.
struct PostState {
    bool done = false;
    bool ran = false;
};

class PostGuard {
public:
    PostGuard(std::shared_ptr<ProcessingShared> shared, std::shared_ptr<PostState> state)
        : m_shared(std::move(shared)), m_state(std::move(state)) {}
    ~PostGuard() { finish(false); }
    void finish(bool ran) {
        {
            std::lock_guard<std::mutex> lock(m_shared->stateMutex);
            if (m_state->done)
                return;
            m_state->done = true;
            m_state->ran = ran;
        }
        m_shared->stateCv.notify_all();
    }

private:
    std::shared_ptr<ProcessingShared> m_shared;
    std::shared_ptr<PostState> m_state;
};

}  // namespace

bool ProcessingShared::runOnMainThreadAndWait(std::function<void()> fn) {
    auto state = std::make_shared<PostState>();
    ProcessingHost* h = nullptr;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (!alive)
            return false;
        ++postsInFlight;
        h = host;
    }
    auto guard = std::make_shared<PostGuard>(shared_from_this(), state);
    auto self = shared_from_this();
    try {
        h->postToMainThread([self, guard, fn = std::move(fn)]() {
            const bool run = self->isAlive();
            if (run)
                fn();
            guard->finish(run);
        });
    } catch (...) {
    }
    guard.reset();
    std::unique_lock<std::mutex> lock(stateMutex);
    --postsInFlight;
    stateCv.notify_all();
    stateCv.wait(lock, [&] { return state->done || !alive; });
    return state->done && state->ran;
}

// ---------------------------------------------------------------------------
// RTThreadInfo

RTThreadInfo::RTThreadInfo(RunKind kind, std::shared_ptr<DenoiseParameter> record)
    : m_kind(kind), m_isForFirst(kind == RunKind::Preparation),
      m_inpaintParameters(std::move(record)) {}

std::shared_ptr<DenoiseParameter> RTThreadInfo::inpaintParameters() const {
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_inpaintParameters;
}

void RTThreadInfo::detachRecord() {
    std::shared_ptr<DenoiseParameter> released;
    std::lock_guard<std::mutex> lock(m_recordMutex);
    released.swap(m_inpaintParameters);
}

// ---------------------------------------------------------------------------
// Region rule

PixelRect visibleRegionForPicture(const VisibleRect& rect, int32_t W, int32_t H) {
    PixelRect r;
    if (W <= 0 || H <= 0)
        return r;
    auto whole = [](double v, double (*round)(double)) -> int64_t {
        if (!std::isfinite(v))
            return 0;
        if (v > 1e15)
            return int64_t(1e15);
        if (v < -1e15)
            return int64_t(-1e15);
        return int64_t(round(v));
    };
    int64_t x = 0, y = 0, w = 0, h = 0;
    if (rect.valid) {
        // Rounded outward: a pixel only partly on screen is still on screen and
        // must come from the result, not from the picture copy.
        x = whole(rect.x, std::floor);
        y = whole(rect.y, std::floor);
        if (rect.width > 0)
            w = whole(rect.x + rect.width, std::ceil) - x;
        if (rect.height > 0)
            h = whole(rect.y + rect.height, std::ceil) - y;
    }
    // An empty rectangle (no clip view yet) stands for the whole picture.
    if (x < 0 || w >= W || w <= 0) {
        x = 0;
        w = W;
    }
    if (y < 0 || h >= H || h <= 0) {
        y = 0;
        h = H;
    }
    if (x > W - 1)
        x = W - 1;
    if (y > H - 1)
        y = H - 1;
    if (x + w > W)
        w = W - x;
    if (y + h > H)
        h = H - y;
    r.x = int(x);
    r.y = int(y);
    r.width = int(w);
    r.height = int(h);
    return r;
}

// ---------------------------------------------------------------------------
// One run: the context its thread owns, its result sink and the thread bodies.

struct ProcessingRun {
    std::shared_ptr<ProcessingShared> shared;
    std::shared_ptr<RTThreadInfo> info;
    std::shared_ptr<DenoiseParameter> record;   // the thread's own reference
    ProcessingCore* core = nullptr;             // used only inside posted functions
    std::shared_ptr<const RgbaImage> document;  // preparation
    std::vector<ResultRef> storedPasses;        // reuse: fine, coarse
    // What the run achieved, for its outcome.
    bool prepared = false;           // preparation: the copies were published
    bool deliveredCombined = false;  // denoise: a combined result was filed
    bool reusedFull = false;         // preview: the full-image result was shown instead
    int engineStatus = 0;
    std::shared_ptr<const ProtectWeights> protect;     // what record->protectMask points to
    size_t tileCacheBytes = TileCache::kDefaultBound;  // preparation: bound of the picture's cache

    class Sink final : public ResultSink {
    public:
        explicit Sink(ProcessingRun& run) : m_run(run) {}
        void postProgress(int percent, DenoiseParameter* param) override {
            ProcessingCore* core = m_run.core;
            const bool full = param->fullImage == 1;
            m_run.shared->runOnMainThreadAndWait([core, full, percent] {
                if (full)
                    core->m_host->updateSaveProgressWindow(percent);
                else
                    core->m_host->updateProgressWindow(percent);
            });
        }
        void postResult(std::unique_ptr<ParameterObject> result) override {
            ProcessingCore* core = m_run.core;
            std::shared_ptr<DenoiseParameter> record = m_run.record;
            // The pixel copy goes back to the recycled buffers when the last
            // holder (a list, a shown image, a reuse run) lets the result go.
            ResultRef ref(result.release(), [](const ParameterObject* r) {
                picture_buffers::give(std::move(const_cast<ParameterObject*>(r)->desData));
                delete r;
            });
            // Cancellation is decided on the main thread, so a run cancelled
            // after the callback's own check still files nothing.
            const bool combined =
                ref->resultType == ResultPreviewCombined || ref->resultType == ResultFullCombined;
            bool* delivered = &m_run.deliveredCombined;
            m_run.shared->runOnMainThreadAndWait([core, record, ref, combined, delivered] {
                if (record->cancelled())
                    return;
                core->drawResultToResultImage(ref);
                if (combined)
                    *delivered = true;
            });
        }

    private:
        ProcessingRun& m_run;
    };
    Sink sink{*this};

    bool cancelled() const { return info->isCancelled() || (record && record->cancelled()); }

    static void body(std::shared_ptr<ProcessingRun> run);
    RunOutcome outcome(const std::string& failure) const;
    void preparation();
    void denoise();
    // Waits, without holding the turn, until the picture copies are ready and no
    // other run computes; returns with the turn held and the picture taken, or
    // false when cancelled (turn released).
    bool waitForPreparation(std::unique_lock<std::mutex>& turn,
                            std::shared_ptr<const PictureData>& picture);
    void setThreadDidEnd(int32_t value) {
        {
            std::lock_guard<std::mutex> lock(shared->stateMutex);
            shared->g_bThreadDidEnd.store(value);
        }
        shared->stateCv.notify_all();
    }
};

RunOutcome ProcessingRun::outcome(const std::string& failure) const {
    RunOutcome o;
    o.kind = info->kind();
    if (cancelled() || !shared->isAlive()) {
        o.status = RunOutcome::Status::Cancelled;
        return o;
    }
    o.status = RunOutcome::Status::Failed;
    if (!failure.empty())
        o.message = failure;
    else if (o.kind == RunKind::Preparation && !prepared)
        o.message = "the picture could not be prepared for denoising";
    else if (o.kind != RunKind::Preparation && engineStatus != 0)
        o.message = "denoising failed (engine status " + std::to_string(engineStatus) + ")";
    else if (o.kind != RunKind::Preparation && !deliveredCombined && !reusedFull)
        o.message = "denoising produced no result";
    else
        o.status = RunOutcome::Status::Succeeded;
    return o;
}

void ProcessingRun::body(std::shared_ptr<ProcessingRun> run) {
    std::string failure;
    try {
        if (run->info->kind() == RunKind::Preparation)
            run->preparation();
        else
            run->denoise();
    } catch (const std::bad_alloc&) {
        failure = "not enough memory to denoise this picture";
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "unknown error";
    }
    if (!failure.empty())
        std::cerr << "processing thread: " << failure << std::endl;
    try {
        const RunOutcome o = run->outcome(failure);
        ProcessingCore* c = run->core;
        run->shared->runOnMainThreadAndWait([c, o] { c->m_host->runDidEnd(o); });
    } catch (...) {
        std::cerr << "processing thread: cannot report the run's outcome" << std::endl;
    }
    run->info->detachRecord();
    run->record.reset();
    std::shared_ptr<ProcessingShared> shared = run->shared;
    run.reset();
    {
        std::lock_guard<std::mutex> lock(shared->stateMutex);
        --shared->running;
    }
    shared->stateCv.notify_all();
}

void ProcessingRun::preparation() {
    ProcessingShared& s = *shared;
    if (!document || document->empty())
        return;
    std::unique_lock<std::mutex> turn(s.m_Condition);
    {
        std::unique_lock<std::mutex> lock(s.stateMutex);
        if (s.g_bThreadDidEnd.load() == 0) {
            std::clog << "wait for thread end" << std::endl;
            s.stateCv.wait(lock, [&] {
                return s.g_bThreadDidEnd.load() != 0 || info->isCancelled() || !s.alive;
            });
        }
        if (info->isCancelled() || !s.alive)
            return;
        s.g_bThreadDidEnd.store(0);
        // Runs that already computing keep their own reference.
        s.picture.reset();
    }

    bool published = false;
    try {
        auto pic = std::make_shared<PictureData>(tileCacheBytes);
        pic->width = document->width;
        pic->height = document->height;
        const size_t bytes = size_t(pic->width) * size_t(pic->height) * 4;
        if (document->pixels.size() >= bytes && !info->isCancelled()) {
            pic->rgba.assign(document->pixels.begin(), document->pixels.begin() + bytes);
            pic->planes.resize(size_t(pic->width) * size_t(pic->height) * 3);
            convertCharDataToFloatVector(pic->rgba.data(), pic->planes, pic->width, pic->height);
            // A preparation cancelled meanwhile (another image opened) must not
            // publish its copies: a run of the new image would take them.
            std::lock_guard<std::mutex> lock(s.stateMutex);
            if (!info->isCancelled() && s.alive) {
                s.picture = std::move(pic);
                s.g_bPreProcessSuccessed.store(1);
                published = true;
                prepared = true;
            }
        }
    } catch (...) {
        setThreadDidEnd(1);
        throw;
    }
    setThreadDidEnd(1);
    document.reset();
    turn.unlock();
    if (!published)
        return;

    ProcessingCore* c = core;
    std::shared_ptr<RTThreadInfo> self = info;
    s.runOnMainThreadAndWait([c, self] {
        if (self->isCancelled())
            return;
        c->cancelAllProcessThreadBesidesFirstMake();
        c->clearResultImageArray();
        if (c->m_host->isBatchProcessing()) {
            DenoisePresetItem item;
            if (c->m_host->currentPresetItem(item))
                c->startSynthsisThreadForFullImageWithInfo(item);
        } else {
            c->processDenoiseBasedCurrentSetting();
        }
    });
}

bool ProcessingRun::waitForPreparation(std::unique_lock<std::mutex>& turn,
                                       std::shared_ptr<const PictureData>& picture) {
    ProcessingShared& s = *shared;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s.stateMutex);
            if (cancelled() || !s.alive) {
                turn.unlock();
                return false;
            }
            if (s.g_bPreProcessSuccessed.load() == 1 && s.g_bThreadDidEnd.load() == 1) {
                picture = s.picture;
                return true;
            }
        }
        // Let the preparation have the turn while we wait for it.
        turn.unlock();
        {
            std::unique_lock<std::mutex> lock(s.stateMutex);
            s.stateCv.wait(lock, [&] {
                return cancelled() || !s.alive ||
                       (s.g_bPreProcessSuccessed.load() == 1 && s.g_bThreadDidEnd.load() == 1);
            });
        }
        turn.lock();
    }
}

void ProcessingRun::denoise() {
    ProcessingShared& s = *shared;
    DenoiseParameter& R = *record;
    const bool full = R.fullImage == 1;
    record->controller = static_cast<void*>(static_cast<ResultSink*>(&sink));

    std::unique_lock<std::mutex> turn(s.m_Condition);
    std::shared_ptr<const PictureData> picture;
    if (!waitForPreparation(turn, picture))
        return;

    R.runWienerPass = 0;
    R.colorSpace = 0;
    bool holdsComputation = false;
    if (full) {
        turn.unlock();
    } else {
        setThreadDidEnd(0);
        holdsComputation = true;
    }
    struct EndOfComputation {
        ProcessingRun* run;
        bool& active;
        ~EndOfComputation() {
            if (active)
                run->setThreadDidEnd(1);
        }
    } endGuard{this, holdsComputation};

    if (!picture || picture->width <= 0 || picture->height <= 0)
        return;

    if (R.imageWidth != picture->width || R.imageHeight != picture->height) {
        R.imageWidth = picture->width;
        R.imageHeight = picture->height;
        R.channelCount = 3;
        R.regionX = 0;
        R.regionY = 0;
        R.regionWidth = uint32_t(picture->width);
        R.regionHeight = uint32_t(picture->height);
    }
    global_totalPercent.store(0);
    // The mask lets this run's own picture through; one of another size is dropped.
    if (R.protectMask && protect && protect->width == picture->width &&
        protect->height == picture->height)
        R.protectOriginal = picture->rgba.data();
    else
        R.protectMask = nullptr;
    // Previews and the full-image run of one picture share its denoised tiles.
    R.tileCache = &picture->tiles;

    bool showedProcessing = false;
    if (!R.cancelled()) {
        if (full) {
            engineStatus = run_bm3d_custom(picture->rgba.data(), picture->planes, &R,
                                           imageDenoiseProgressCallback);
            s.remainFull.store(0);
        } else {
            // Decided on the main thread, where the change flags and the lists live.
            enum class Plan { Nothing, Compute };
            auto plan = std::make_shared<Plan>(Plan::Nothing);
            ProcessingCore* c = core;
            std::shared_ptr<DenoiseParameter> rec = record;
            std::shared_ptr<ProcessingShared> sh = shared;
            s.runOnMainThreadAndWait([c, rec, sh, plan] {
                if (rec->cancelled())
                    return;
                if (!c->m_parameterChanged && !c->m_pFullImageResultArray.empty()) {
                    // A full-resolution result for these settings exists.
                    if (sh->remainFull.load() == 0) {
                        c->m_host->showResultImage(c->m_pFullImageResultArray.back());
                        sh->remainFull.store(1);
                    }
                    return;
                }
                sh->remainFull.store(0);
                c->clearFullImageResultArray();
                c->m_host->startInpaintProgressIndicator();
                c->m_host->setProcessStateInfo("Processing");
                *plan = Plan::Compute;
            });
            if (*plan == Plan::Compute) {
                showedProcessing = true;
                const size_t bytes = size_t(picture->width) * size_t(picture->height) * 4;
                auto fits = [&](const ResultRef& r) {
                    return r && r->width == picture->width && r->height == picture->height &&
                           r->desData.size() >= bytes;
                };
                if (R.reuseStoredPasses == 1 && storedPasses.size() == 2 && fits(storedPasses[0]) &&
                    fits(storedPasses[1])) {
                    R.storedFinePass = storedPasses[0]->desData.data();
                    R.storedCoarsePass = storedPasses[1]->desData.data();
                } else {
                    R.reuseStoredPasses = 0;
                }
                engineStatus = run_bm3d_custom(picture->rgba.data(), picture->planes, &R,
                                               imageDenoiseProgressCallback);
                R.storedFinePass = nullptr;
                R.storedCoarsePass = nullptr;
            } else {
                reusedFull = true;
            }
        }
    }

    R.protectOriginal = nullptr;
    info->detachRecord();
    if (holdsComputation) {
        holdsComputation = false;
        setThreadDidEnd(1);
    }
    // Full-image runs never showed the busy indicator; a concurrent preview owns it.
    if (!full || showedProcessing) {
        ProcessingCore* c = core;
        s.runOnMainThreadAndWait([c] {
            c->m_host->setProcessStateInfo("Done");
            c->m_host->stopInpaintProgressIndicator();
        });
    } else {
        ProcessingCore* c = core;
        s.runOnMainThreadAndWait([c] { c->m_host->fullImageRunEnded(); });
    }
}

// ---------------------------------------------------------------------------
// ProcessingCore

ProcessingCore::ProcessingCore(ProcessingHost* host, std::function<uint64_t()> physicalMemory)
    : m_shared(std::make_shared<ProcessingShared>(host)), m_host(host),
      m_physicalMemory(physicalMemory ? std::move(physicalMemory)
                                      : std::function<uint64_t()>(getMachineMemorySize)) {}

ProcessingCore::~ProcessingCore() {
    shutdown();
}

std::shared_ptr<DenoiseParameter> ProcessingCore::makeRecord(const DenoisePresetItem& item,
                                                             bool fullImage) {
    auto p = std::make_shared<DenoiseParameter>();
    const SharpenSettings sharpen = m_host->sharpenSettings();
    if (fullImage) {
        fillFullImageParameter(*p, m_width, m_height, item, sharpen, nullptr);
    } else {
        const PixelRect r = visibleRegionForPicture(m_host->visibleRect(), m_width, m_height);
        fillRegionParameter(*p, m_width, m_height, item, sharpen, nullptr, r.x, r.y, r.width,
                            r.height, m_host->viewScale());
    }
    return p;
}

void ProcessingCore::startRun(RunKind kind, std::shared_ptr<DenoiseParameter> record,
                              std::vector<ResultRef> storedPasses,
                              std::shared_ptr<const RgbaImage> document) {
    if (m_shutDown)
        return;
    auto info = std::make_shared<RTThreadInfo>(kind, record);
    auto run = std::make_shared<ProcessingRun>();
    run->shared = m_shared;
    run->info = info;
    run->record = std::move(record);
    run->core = this;
    run->document = std::move(document);
    run->storedPasses = std::move(storedPasses);
    if (run->record && !m_host->isBatchProcessing()) {
        ProtectSettings protect = m_host->protectSettings();
        if (protect.weights && protect.amount > 0.f) {
            run->protect = std::move(protect.weights);
            run->record->protectMask = run->protect.get();
            run->record->protectAmount = protect.amount;
        }
    }
    run->tileCacheBytes = m_tileCacheBytes;
    {
        std::lock_guard<std::mutex> lock(m_shared->stateMutex);
        ++m_shared->running;
        auto& live = m_shared->live;
        std::erase_if(live, [](const std::weak_ptr<RTThreadInfo>& w) { return w.expired(); });
        live.push_back(info);
    }
    try {
        std::thread t(&ProcessingRun::body, run);
        info->m_threadId = t.get_id();
        t.detach();
    } catch (const std::exception& e) {
        std::cerr << "cannot start processing thread: " << e.what() << std::endl;
        {
            std::lock_guard<std::mutex> lock(m_shared->stateMutex);
            --m_shared->running;
        }
        m_shared->stateCv.notify_all();
        return;
    }
    m_threadArray.push_back(std::move(info));
}

void ProcessingCore::startSynthsisThreadForFirst() {
    if (m_shutDown)
        return;
    {
        // The copies of the previous image are stale from now on.
        std::lock_guard<std::mutex> lock(m_shared->stateMutex);
        m_shared->g_bPreProcessSuccessed.store(0);
    }
    if (!m_host->hasDocument())
        return;
    std::shared_ptr<const RgbaImage> document = m_host->documentPicture();
    if (!document || document->empty())
        return;
    m_width = document->width;
    m_height = document->height;
    startRun(RunKind::Preparation, nullptr, {}, std::move(document));
}

void ProcessingCore::startSynthsisThreadWithInfo(const DenoisePresetItem& item) {
    if (m_shutDown || !m_host->hasDocument())
        return;
    startRun(RunKind::Preview, makeRecord(item, false), {}, nullptr);
}

void ProcessingCore::startSynthsisThreadForBilateWithInfo(const DenoisePresetItem& item) {
    if (m_shutDown || !m_host->hasDocument())
        return;
    auto record = makeRecord(item, false);
    std::vector<ResultRef> stored;
    if (!m_hasChangedBlock && !m_bm3dParameterChanged && !m_pBM3DResultImageArray.empty() &&
        !m_pBilateralResultImageArray.empty()) {
        // Taken now, on the main thread: the lists may be emptied while the run waits.
        record->reuseStoredPasses = 1;
        stored = {m_pBM3DResultImageArray.back(), m_pBilateralResultImageArray.back()};
    }
    startRun(RunKind::Reuse, std::move(record), std::move(stored), nullptr);
}

void ProcessingCore::startSynthsisThreadForFullImageWithInfo(const DenoisePresetItem& item) {
    if (m_shutDown || !m_host->hasDocument())
        return;
    startRun(RunKind::FullImage, makeRecord(item, true), {}, nullptr);
}

void ProcessingCore::processDenoiseBasedCurrentSetting() {
    DenoisePresetItem item;
    if (m_host->currentPresetItem(item))
        startSynthsisThreadWithInfo(item);
}

void ProcessingCore::denoiseBM3DParametersChangedWithInfo(const DenoisePresetItem& item) {
    cancelAllProcessThreadBesidesFirstMake();
    startSynthsisThreadWithInfo(item);
}

void ProcessingCore::denoiseBilateralParametersChangedWithInfo(const DenoisePresetItem& item) {
    cancelAllProcessThreadBesidesFirstMake();
    startSynthsisThreadForBilateWithInfo(item);
}

void ProcessingCore::cancelDescriptor(RTThreadInfo& info) {
    if (auto record = info.inpaintParameters())
        record->cancelRequested.store(1);
    {
        std::lock_guard<std::mutex> lock(m_shared->stateMutex);
        info.m_bCancel.store(true);
    }
    m_shared->stateCv.notify_all();
}

void ProcessingCore::cancelAllProcessThread() {
    for (auto& info : m_threadArray)
        cancelDescriptor(*info);
    m_threadArray.clear();
}

void ProcessingCore::cancelAllProcessThreadBesidesFirstMake() {
    for (auto& info : m_threadArray)
        if (!info->isForFirst())
            cancelDescriptor(*info);
    m_threadArray.clear();
}

void ProcessingCore::cancelAllProcessThreadBesidesFirstMakeAndFullImage() {
    std::vector<std::shared_ptr<RTThreadInfo>> kept;
    for (auto& info : m_threadArray) {
        if (info->isForFirst())
            continue;
        auto record = info->inpaintParameters();
        if (record && record->fullImage == 1) {
            record->pauseRequested.store(1);
            kept.push_back(info);
        } else {
            cancelDescriptor(*info);
        }
    }
    m_threadArray = std::move(kept);
}

void ProcessingCore::processFullImageInThread() {
    for (auto& info : m_threadArray) {
        if (info->isForFirst())
            continue;
        auto record = info->inpaintParameters();
        if (record && record->fullImage == 1) {
            record->pauseRequested.store(0);
            return;
        }
    }
    DenoisePresetItem item;
    if (!m_host->currentPresetItem(item))
        return;
    cancelAllProcessThreadBesidesFirstMake();
    startSynthsisThreadForFullImageWithInfo(item);
}

void ProcessingCore::clearResultImageArray() {
    m_pBM3DResultImageArray.clear();
    m_pBilateralResultImageArray.clear();
    m_pResultImageArray.clear();
}

void ProcessingCore::clearFullImageResultArray() {
    m_pFullImageBM3DResultArray.clear();
    m_pFullImageBilateralResultArray.clear();
    m_pFullImageResultArray.clear();
}

ResultList& ProcessingCore::listFor(int type) {
    switch (type) {
    case ResultPreviewFine:
        return m_pBM3DResultImageArray;
    case ResultPreviewCoarse:
        return m_pBilateralResultImageArray;
    case ResultPreviewCombined:
        return m_pResultImageArray;
    case ResultFullFine:
        return m_pFullImageBM3DResultArray;
    case ResultFullCoarse:
        return m_pFullImageBilateralResultArray;
    default:
        return m_pFullImageResultArray;
    }
}

const ResultList& ProcessingCore::resultList(int type) const {
    static const ResultList empty;
    if (type < 0 || type > 5)
        return empty;
    return const_cast<ProcessingCore*>(this)->listFor(type);
}

ResultRef ProcessingCore::lastResult(int type) const {
    const ResultList& list = resultList(type);
    return list.empty() ? nullptr : list.back();
}

void ProcessingCore::drawResultToResultImage(const ResultRef& result) {
    if (!result || m_shutDown)
        return;
    const int type = result->resultType;
    if (type < 0 || type > 5)
        return;
    ResultList& list = listFor(type);
    list.clear();
    list.push_back(result);
    if (type == ResultPreviewCombined) {
        updateResultImage();
        m_hasChangedBlock = false;
        m_parameterChanged = false;
        m_bm3dParameterChanged = false;
        if (m_physicalMemory() >= kFullImageMemoryThreshold)
            processFullImageInThread();
    } else if (type == ResultFullCombined) {
        m_host->saveImageAfterBatchProcess();
    }
}

void ProcessingCore::updateResultImage() {
    if (m_shutDown)
        return;
    ResultRef last = lastResult(ResultPreviewCombined);
    if (!last && !m_host->hasDocument())
        return;
    m_host->showResultImage(last);
}

RunActivity ProcessingCore::activity() const {
    RunActivity a;
    for (const auto& info : m_threadArray) {
        // A run lets its record go when it ends; cancelled ones are unlisted.
        if (info->isCancelled() || !info->inpaintParameters())
            continue;
        if (info->kind() == RunKind::FullImage)
            a.fullImage = true;
        else if (info->kind() != RunKind::Preparation)
            a.preview = true;
    }
    return a;
}

std::shared_ptr<const PictureData> ProcessingCore::picture() const {
    std::lock_guard<std::mutex> lock(m_shared->stateMutex);
    return m_shared->picture;
}

bool ProcessingCore::preProcessSucceeded() const {
    return m_shared->g_bPreProcessSuccessed.load() == 1;
}

std::shared_ptr<const ProcessingThreadCounter> ProcessingCore::threadCounter() const {
    return m_shared;
}

void ProcessingCore::shutdown() {
    if (m_shutDown)
        return;
    cancelAllProcessThread();
    m_shutDown = true;
    std::vector<std::shared_ptr<RTThreadInfo>> live;
    {
        std::unique_lock<std::mutex> lock(m_shared->stateMutex);
        m_shared->alive = false;
        for (auto& w : m_shared->live)
            if (auto info = w.lock())
                live.push_back(std::move(info));
        m_shared->live.clear();
        for (auto& info : live)
            info->m_bCancel.store(true);
    }
    m_shared->stateCv.notify_all();
    // Runs no longer listed (a dropped preparation, a paused or unlisted run) stop too.
    for (auto& info : live)
        if (auto record = info->inpaintParameters())
            record->cancelRequested.store(1);
    // A thread may be inside the host's (non-blocking) post call; after this
    // nothing touches the host again.
    std::unique_lock<std::mutex> lock(m_shared->stateMutex);
    m_shared->stateCv.wait(lock, [&] { return m_shared->postsInFlight == 0; });
    m_shared->host = nullptr;
}
