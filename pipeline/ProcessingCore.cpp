/*
 * Main-thread side of denoising: start() turns a request into a parameter record, startRun() gives
 * it to a detached thread, and the results that thread posts back arrive in
 * drawResultToResultImage(), which may in turn launch the full-image run. m_threadArray holds the
 * runs that can still be cancelled, paused or resumed one by one, while the shared live list also
 * reaches the unlisted ones at shutdown. Main-thread members such as the change flags need no
 * lock; state the run threads also read changes under stateMutex, followed by a notify where a
 * waiting run must react.
 */
#include "ProcessingCore.h"

#include "ProcessingListener.h"
#include "ProcessingRun.h"
#include "ProcessingShared.h"
#include "bm3d.h"

// ---------------------------------------------------------------------------
// ProcessingCore

ProcessingCore::ProcessingCore(MainThreadPost post, ProcessingListener* listener,
                               std::function<uint64_t()> physicalMemory)
    : m_shared(std::make_shared<ProcessingShared>(std::move(post))), m_listener(listener),
      m_physicalMemory(physicalMemory ? std::move(physicalMemory)
                                      : std::function<uint64_t()>(getMachineMemorySize)) {}

ProcessingCore::~ProcessingCore() {
    shutdown();
}

// The size is that of the last started preparation, which may not have finished yet. If the run
// later finds a picture of another size, ProcessingRun::fitRecordToPicture() widens the region to
// that whole picture.
std::shared_ptr<DenoiseParameter> ProcessingCore::makeRecord(const ProcessingRequest& request,
                                                             bool fullImage) {
    auto p = std::make_shared<DenoiseParameter>();
    if (fullImage) {
        fillFullImageParameter(*p, m_width, m_height, request.preset, request.sharpen, nullptr);
    } else {
        const PixelRect r = visibleRegionForPicture(request.visible, m_width, m_height);
        fillRegionParameter(*p, m_width, m_height, request.preset, request.sharpen, nullptr, r.x,
                            r.y, r.width, r.height, request.viewScale);
    }
    return p;
}

// The descriptor and the run share one record, so a flag set through the descriptor reaches the
// computation. A preparation passes a null record.
void ProcessingCore::startRun(RunKind kind, std::shared_ptr<DenoiseParameter> record,
                              const ProtectSettings& protect, std::vector<ResultRef> storedPasses,
                              std::shared_ptr<const RgbaImage> document) {
    if (m_shutDown)
        return;
    auto info = std::make_shared<RTThreadInfo>(kind, record);
    auto run = std::make_shared<ProcessingRun>();
    run->shared = m_shared;
    run->info = info;
    run->record = std::move(record);
    // Run threads only hand this raw pointer to functions posted to the main thread, which are not
    // run after shutdown.
    run->core = this;
    run->listener = m_listener;
    run->document = std::move(document);
    run->storedPasses = std::move(storedPasses);
    if (run->record && protect.weights && protect.amount > 0.f) {
        run->protect = protect.weights;
        // The record keeps only a raw pointer; run->protect owns the weights and must live as long
        // as the record is in use.
        run->record->protectMask = run->protect.get();
        run->record->protectAmount = protect.amount;
    }
    run->tileCacheBytes = m_tileCacheBytes;
    run->log = m_runLog;
    {
        // Count and register before the thread exists: body() decrements the count at its end, so
        // a quick run could otherwise take it from 0 to -1, and a shutdown could miss the run.
        std::lock_guard<std::mutex> lock(m_shared->stateMutex);
        ++m_shared->running;
        auto& live = m_shared->live;
        // Finished runs leave expired weak references behind; pruning at each start keeps the list
        // from growing.
        std::erase_if(live, [](const std::weak_ptr<RTThreadInfo>& w) { return w.expired(); });
        live.push_back(info);
    }
    try {
        std::thread t(&ProcessingRun::body, run);
        info->setThreadId(t.get_id());
        t.detach();
    } catch (const std::exception& e) {
        {
            // body() never ran, so its decrement has to happen here.
            std::lock_guard<std::mutex> lock(m_shared->stateMutex);
            --m_shared->running;
        }
        m_shared->stateCv.notify_all();
        // Called directly rather than posted, so the listener gets runEnded() before the start
        // operation returns.
        reportStartFailure(kind, e.what());
        return;
    }
    m_threadArray.push_back(std::move(info));
}

void ProcessingCore::reportStartFailure(RunKind kind, const std::string& reason) {
    // The run ends before it began; whoever waits for it learns so now.
    RunOutcome o;
    o.kind = kind;
    o.status = RunOutcome::Status::Failed;
    o.message = "cannot start a processing thread: " + reason;
    m_listener->runEnded(o);
}

void ProcessingCore::startSynthsisThreadForFirst(std::shared_ptr<const RgbaImage> picture) {
    if (m_shutDown)
        return;
    {
        // The copies of the previous image are stale from now on.
        std::lock_guard<std::mutex> lock(m_shared->stateMutex);
        // With a null or empty picture the flag stays false, and denoise runs wait in
        // waitForPreparation() until a later preparation publishes or they are cancelled.
        m_shared->pictureReady.store(false);
    }
    if (!picture || picture->empty())
        return;
    // Set before the preparation runs, so requests made meanwhile already get regions of the new
    // picture.
    m_width = picture->width;
    m_height = picture->height;
    startRun(RunKind::Preparation, nullptr, {}, {}, std::move(picture));
}

// Cancels nothing itself: a second start adds another listed run, so a caller that wants to
// replace a run cancels it first.
void ProcessingCore::start(const ProcessingRequest& request) {
    m_request = request;
    switch (request.variant) {
    case RunVariant::Preview:
        startSynthsisThreadWithInfo(request);
        break;
    case RunVariant::Reuse:
        startSynthsisThreadForBilateWithInfo(request);
        break;
    case RunVariant::FullImage:
        startSynthsisThreadForFullImageWithInfo(request);
        break;
    }
}

void ProcessingCore::startSynthsisThreadWithInfo(const ProcessingRequest& request) {
    if (m_shutDown || !request.hasDocument || !request.hasPreset)
        return;
    startRun(RunKind::Preview, makeRecord(request, false), request.protect, {}, nullptr);
}

void ProcessingCore::startSynthsisThreadForBilateWithInfo(const ProcessingRequest& request) {
    if (m_shutDown || !request.hasDocument || !request.hasPreset)
        return;
    auto record = makeRecord(request, false);
    std::vector<ResultRef> stored;
    const ResultRef fine = m_results.last(ResultPreviewFine);
    const ResultRef coarse = m_results.last(ResultPreviewCoarse);
    // A Blend change sets only m_parameterChanged, so the stored passes still fit; Region and
    // Strengths each set a flag tested here and force a full computation.
    if (!m_hasChangedBlock && !m_bm3dParameterChanged && fine && coarse) {
        // Taken now, on the main thread: the lists may be emptied while the run waits.
        record->reuseStoredPasses = 1;
        // The order matters: computePreview() reads index 0 as the fine pass and index 1 as the
        // coarse one.
        stored = {fine, coarse};
    }
    startRun(RunKind::Reuse, std::move(record), request.protect, std::move(stored), nullptr);
}

void ProcessingCore::startSynthsisThreadForFullImageWithInfo(const ProcessingRequest& request) {
    if (m_shutDown || !request.hasDocument || !request.hasPreset)
        return;
    startRun(RunKind::FullImage, makeRecord(request, true), request.protect, {}, nullptr);
}

// Region leaves m_parameterChanged alone because a full-image result covers every region: after a
// mere scroll, previewMustCompute() can show that result instead of computing.
void ProcessingCore::settingsChanged(SettingsChange change) {
    switch (change) {
    case SettingsChange::Region:
        m_hasChangedBlock = true;
        break;
    case SettingsChange::Strengths:
        m_bm3dParameterChanged = true;
        m_parameterChanged = true;
        break;
    case SettingsChange::Blend:
        m_parameterChanged = true;
        break;
    }
}

// The record's flag is what a computation polls, the descriptor's mark is what a waiting
// preparation tests. Marking under stateMutex before the notify keeps a run that is just about to
// wait from missing the wake-up. A run that has ended has no record any more.
void ProcessingCore::cancelDescriptor(RTThreadInfo& info) {
    if (auto record = info.inpaintParameters())
        record->cancelRequested.store(1);
    {
        std::lock_guard<std::mutex> lock(m_shared->stateMutex);
        info.markCancelled();
    }
    m_shared->stateCv.notify_all();
}

void ProcessingCore::cancelAllProcessThread() {
    for (auto& info : m_threadArray)
        cancelDescriptor(*info);
    // Drops only the list's references; each thread keeps its descriptor through its
    // ProcessingRun.
    m_threadArray.clear();
}

// The preparation itself posts this call when its picture is ready, so it must not cancel itself.
// Once unlisted, only shutdown() can still reach it.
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
        // A full-image run that has ended has let its record go, so it falls to the other branch
        // and leaves the list.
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

// A resumed run continues with its own record, and the request passed here is then ignored.
void ProcessingCore::processFullImageInThread(const ProcessingRequest& request) {
    for (auto& info : m_threadArray) {
        if (info->isForFirst())
            continue;
        auto record = info->inpaintParameters();
        if (record && record->fullImage == 1) {
            record->pauseRequested.store(0);
            return;
        }
    }
    if (!request.hasPreset)
        return;
    cancelAllProcessThreadBesidesFirstMake();
    // The request may be m_request itself, which start() overwrites, so the variant is changed on
    // a copy.
    ProcessingRequest full = request;
    full.variant = RunVariant::FullImage;
    start(full);
}

void ProcessingCore::clearResultImageArray() {
    m_results.clearPreview();
}

void ProcessingCore::clearFullImageResultArray() {
    m_results.clearFullImage();
}

const ResultList& ProcessingCore::resultList(int type) const {
    return m_results.list(type);
}

ResultRef ProcessingCore::lastResult(int type) const {
    return m_results.last(type);
}

void ProcessingCore::drawResultToResultImage(const ResultRef& result) {
    if (!result || m_shutDown)
        return;
    if (!m_results.file(result))
        return;
    const int type = result->resultType;
    // Fine and coarse passes are filed without a report; they serve later reuse runs.
    if (type == ResultPreviewCombined) {
        m_listener->previewReady(result);
        m_hasChangedBlock = false;
        m_parameterChanged = false;
        m_bm3dParameterChanged = false;
        // The bound is 5000000001, so a machine reporting exactly 5000000000 bytes does not start
        // the full-image run by itself.
        if (m_physicalMemory() >= kFullImageMemoryThreshold)
            processFullImageInThread(m_request);
    } else if (type == ResultFullCombined) {
        m_listener->fullImageReady(result);
    }
}

// A paused full-image run still holds its record and therefore counts as active.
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

// The lock is needed because a preparation replaces the pointer on its own thread; the returned
// reference keeps the picture alive after that.
std::shared_ptr<const PictureData> ProcessingCore::picture() const {
    std::lock_guard<std::mutex> lock(m_shared->stateMutex);
    return m_shared->picture;
}

bool ProcessingCore::preProcessSucceeded() const {
    return m_shared->pictureReady.load();
}

std::shared_ptr<const ProcessingThreadCounter> ProcessingCore::threadCounter() const {
    return m_shared;
}

// A second call returns at once, so the destructor may follow an explicit shutdown.
void ProcessingCore::shutdown() {
    if (m_shutDown)
        return;
    cancelAllProcessThread();
    m_shutDown = true;
    std::vector<std::shared_ptr<RTThreadInfo>> live;
    {
        std::unique_lock<std::mutex> lock(m_shared->stateMutex);
        // Cleared under the mutex so that waiting runs see it in their wait conditions and leave.
        m_shared->alive = false;
        for (auto& w : m_shared->live)
            if (auto info = w.lock())
                live.push_back(std::move(info));
        // The strong references collected above keep the descriptors valid for the flagging after
        // the lock is released.
        m_shared->live.clear();
        for (auto& info : live)
            info->markCancelled();
    }
    m_shared->stateCv.notify_all();
    // Runs no longer listed (a dropped preparation, a paused or unlisted run) stop too.
    for (auto& info : live)
        if (auto record = info->inpaintParameters())
            record->cancelRequested.store(1);
    // A thread may be inside the (non-blocking) post call; after this nothing
    // posts again.
    std::unique_lock<std::mutex> lock(m_shared->stateMutex);
    // Clearing the post function while a run thread is still inside it would destroy a callable in
    // use, so calls in flight are let out first.
    m_shared->stateCv.wait(lock, [&] { return m_shared->postsInFlight == 0; });
    m_shared->post = nullptr;
}
