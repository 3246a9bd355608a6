#include "ProcessingCore.h"

#include "ProcessingRun.h"
#include "ProcessingShared.h"
#include "SystemInfo.h"

// ---------------------------------------------------------------------------
// ProcessingCore

ProcessingCore::ProcessingCore(ProcessingHost* host, std::function<uint64_t()> physicalMemory)
    : m_shared(std::make_shared<ProcessingShared>(host)), m_host(host),
      m_physicalMemory(physicalMemory ? std::move(physicalMemory)
                                      : std::function<uint64_t()>(physicalMemoryBytes)) {}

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
        const PixelRegion r = visibleRegionForPicture(m_host->visibleRect(), m_width, m_height);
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
        info->setThreadId(t.get_id());
        t.detach();
    } catch (const std::exception& e) {
        {
            std::lock_guard<std::mutex> lock(m_shared->stateMutex);
            --m_shared->running;
        }
        m_shared->stateCv.notify_all();
        // The run ends before it began; whoever waits for it learns so now.
        RunOutcome o;
        o.kind = kind;
        o.status = RunOutcome::Status::Failed;
        o.message = std::string("cannot start a processing thread: ") + e.what();
        m_host->runDidEnd(o);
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
        m_shared->pictureReady.store(false);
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
    const ResultRef fine = m_results.last(ResultPreviewFine);
    const ResultRef coarse = m_results.last(ResultPreviewCoarse);
    if (!m_hasChangedBlock && !m_bm3dParameterChanged && fine && coarse) {
        // Taken now, on the main thread: the lists may be emptied while the run waits.
        record->reuseStoredPasses = 1;
        stored = {fine, coarse};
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
        info.markCancelled();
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
    return m_shared->pictureReady.load();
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
            info->markCancelled();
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
