#include "ProcessingRun.h"

#include "DenoiseRun.h"
#include "ProcessingListener.h"
#include "PictureBuffers.h"
#include "RunLog.h"

// ---------------------------------------------------------------------------
// The result sink

void ProcessingRun::Sink::postProgress(int percent, DenoiseParameter* param) {
    ProcessingListener* listener = m_run.listener;
    const bool full = param->fullImage == 1;
    // Not run after shutdown: progress then has nobody to reach.
    m_run.shared->runOnMainThreadAndWait([listener, full, percent] {
        if (full)
            listener->fullImageProgress(percent);
        else
            listener->previewProgress(percent);
    });
}

void ProcessingRun::Sink::postResult(std::unique_ptr<ParameterObject> result) {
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
    // Not run (shut down): nothing is filed and deliveredCombined stays false.
    m_run.shared->runOnMainThreadAndWait([core, record, ref, combined, delivered] {
        if (record->cancelled())
            return;
        core->drawResultToResultImage(ref);
        if (combined)
            *delivered = true;
    });
}

// ---------------------------------------------------------------------------
// Thread function and outcome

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

void ProcessingRun::reportOutcome(const std::string& failure) {
    const RunOutcome o = outcome(failure);
    ProcessingListener* l = listener;
    // Not run only after shutdown, when nobody waits for the outcome any more.
    shared->runOnMainThreadAndWait([l, o] { l->runEnded(o); });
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
    try {
        run->reportOutcome(failure);
    } catch (const std::exception& e) {
        // Without memory to post, the log is the only one left to tell.
        if (run->log)
            run->log((std::string("cannot report the run's outcome: ") + e.what()).c_str());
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

// ---------------------------------------------------------------------------
// Preparation

void ProcessingRun::preparation() {
    ProcessingShared& s = *shared;
    if (!document || document->empty())
        return;
    std::unique_lock<std::mutex> turn(s.turn);
    {
        std::unique_lock<std::mutex> lock(s.stateMutex);
        if (!s.noRunComputing.load()) {
            if (log)
                log("wait for thread end");
            s.stateCv.wait(
                lock, [&] { return s.noRunComputing.load() || info->isCancelled() || !s.alive; });
        }
        if (info->isCancelled() || !s.alive)
            return;
        s.noRunComputing.store(false);
        // Runs that already computing keep their own reference.
        s.picture.reset();
    }

    bool published = false;
    try {
        published = publishPicture();
    } catch (...) {
        s.setNoRunComputing(true);
        throw;
    }
    s.setNoRunComputing(true);
    document.reset();
    turn.unlock();
    if (published)
        reportPictureReady();
}

bool ProcessingRun::publishPicture() {
    ProcessingShared& s = *shared;
    auto pic = std::make_shared<PictureData>(tileCacheBytes);
    pic->width = document->width;
    pic->height = document->height;
    const size_t bytes = size_t(pic->width) * size_t(pic->height) * 4;
    if (document->pixels.size() < bytes || info->isCancelled())
        return false;
    pic->rgba.assign(document->pixels.begin(),
                     document->pixels.begin() + static_cast<std::ptrdiff_t>(bytes));
    pic->planes.resize(size_t(pic->width) * size_t(pic->height) * 3);
    convertCharDataToFloatVector(pic->rgba.data(), pic->planes, pic->width, pic->height);
    // A preparation cancelled meanwhile (another image opened) must not
    // publish its copies: a run of the new image would take them.
    std::lock_guard<std::mutex> lock(s.stateMutex);
    if (info->isCancelled() || !s.alive)
        return false;
    s.picture = std::move(pic);
    s.pictureReady.store(true);
    prepared = true;
    return true;
}

void ProcessingRun::reportPictureReady() {
    ProcessingCore* c = core;
    ProcessingListener* l = listener;
    std::shared_ptr<RTThreadInfo> self = info;
    // Not run after shutdown: then no run may start.
    shared->runOnMainThreadAndWait([c, l, self] {
        if (self->isCancelled())
            return;
        c->cancelAllProcessThreadBesidesFirstMake();
        c->clearResultImageArray();
        l->pictureReady();
    });
}

// ---------------------------------------------------------------------------
// Denoise (preview, reuse and full-image runs)

bool ProcessingRun::waitForPreparation(std::unique_lock<std::mutex>& turn,
                                       std::shared_ptr<const PictureData>& picture) {
    ProcessingShared& s = *shared;
    auto ready = [&s] { return s.pictureReady.load() && s.noRunComputing.load(); };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(s.stateMutex);
            if (cancelled() || !s.alive) {
                turn.unlock();
                return false;
            }
            if (ready()) {
                picture = s.picture;
                return true;
            }
        }
        // Let the preparation have the turn while we wait for it.
        turn.unlock();
        {
            std::unique_lock<std::mutex> lock(s.stateMutex);
            s.stateCv.wait(lock, [&] { return cancelled() || !s.alive || ready(); });
        }
        turn.lock();
    }
}

void ProcessingRun::fitRecordToPicture(const PictureData& picture) {
    DenoiseParameter& R = *record;
    if (R.imageWidth != picture.width || R.imageHeight != picture.height) {
        R.imageWidth = picture.width;
        R.imageHeight = picture.height;
        R.channelCount = 3;
        R.regionX = 0;
        R.regionY = 0;
        R.regionWidth = uint32_t(picture.width);
        R.regionHeight = uint32_t(picture.height);
    }
    // The mask lets this run's own picture through; one of another size is dropped.
    if (R.protectMask && protect && protect->width == picture.width &&
        protect->height == picture.height)
        R.protectOriginal = picture.rgba.data();
    else
        R.protectMask = nullptr;
    // Previews and the full-image run of one picture share its denoised tiles.
    R.tileCache = &picture.tiles;
}

bool ProcessingRun::previewMustCompute() {
    // Decided on the main thread, where the change flags and the lists live.
    auto compute = std::make_shared<bool>(false);
    ProcessingCore* c = core;
    ProcessingListener* l = listener;
    std::shared_ptr<DenoiseParameter> rec = record;
    std::shared_ptr<ProcessingShared> sh = shared;
    // Not run (shut down): nothing to compute.
    shared->runOnMainThreadAndWait([c, l, rec, sh, compute] {
        if (rec->cancelled())
            return;
        const ResultRef full = c->lastResult(ResultFullCombined);
        if (!c->changesSincePreview().settings && full) {
            // A full-resolution result for these settings exists.
            if (!sh->fullResultShown.load()) {
                l->previewReady(full);
                sh->fullResultShown.store(true);
            }
            return;
        }
        sh->fullResultShown.store(false);
        c->clearFullImageResultArray();
        l->previewStarted();
        *compute = true;
    });
    return *compute;
}

void ProcessingRun::computePreview(const PictureData& picture) {
    DenoiseParameter& R = *record;
    const size_t bytes = size_t(picture.width) * size_t(picture.height) * 4;
    auto fits = [&](const ResultRef& r) {
        return r && r->width == picture.width && r->height == picture.height &&
               r->desData.size() >= bytes;
    };
    if (R.reuseStoredPasses == 1 && storedPasses.size() == 2 && fits(storedPasses[0]) &&
        fits(storedPasses[1])) {
        R.storedFinePass = storedPasses[0]->desData.data();
        R.storedCoarsePass = storedPasses[1]->desData.data();
    } else {
        R.reuseStoredPasses = 0;
    }
    engineStatus =
        run_bm3d_custom(picture.rgba.data(), picture.planes, &R, imageDenoiseProgressCallback);
    R.storedFinePass = nullptr;
    R.storedCoarsePass = nullptr;
}

void ProcessingRun::reportComputationEnd(bool full, bool showedProcessing) {
    ProcessingListener* l = listener;
    // Full-image runs never reported previewStarted; a concurrent preview owns it.
    // Neither is run after shutdown, when the window is gone.
    if (full && !showedProcessing) {
        shared->runOnMainThreadAndWait([l] { l->fullImageRunEnded(); });
        return;
    }
    shared->runOnMainThreadAndWait([l] { l->previewEnded(); });
}

void ProcessingRun::denoise() {
    ProcessingShared& s = *shared;
    DenoiseParameter& R = *record;
    const bool full = R.fullImage == 1;
    record->controller = static_cast<void*>(static_cast<ResultSink*>(&sink));
    connectRunLog(*record, &sink);

    std::unique_lock<std::mutex> turn(s.turn);
    std::shared_ptr<const PictureData> picture;
    if (!waitForPreparation(turn, picture))
        return;

    R.runWienerPass = 0;
    R.colorSpace = 0;
    bool holdsComputation = false;
    if (full) {
        turn.unlock();
    } else {
        s.setNoRunComputing(false);
        holdsComputation = true;
    }
    struct EndOfComputation {
        ProcessingShared& shared;
        bool& active;
        ~EndOfComputation() {
            if (active)
                shared.setNoRunComputing(true);
        }
    } endGuard{s, holdsComputation};

    if (!picture || picture->width <= 0 || picture->height <= 0)
        return;
    fitRecordToPicture(*picture);
    global_totalPercent.store(0);

    bool showedProcessing = false;
    if (!R.cancelled()) {
        if (full) {
            engineStatus = run_bm3d_custom(picture->rgba.data(), picture->planes, &R,
                                           imageDenoiseProgressCallback);
            s.fullResultShown.store(false);
        } else if (previewMustCompute()) {
            showedProcessing = true;
            computePreview(*picture);
        } else {
            reusedFull = true;
        }
    }

    R.protectOriginal = nullptr;
    info->detachRecord();
    if (holdsComputation) {
        holdsComputation = false;
        s.setNoRunComputing(true);
    }
    reportComputationEnd(full, showedProcessing);
}
