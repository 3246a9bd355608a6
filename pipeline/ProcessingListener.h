#pragma once
// How the processing core reports: one call per event, on the main thread,
// never a question back. The controller (or a test) implements the calls it
// needs; the others do nothing.
//
// Threads: every call is made on the main thread, from a function the core
// posted there (or from a core operation the main thread called). None is made
// after ProcessingCore::shutdown().

#include "ProcessingCore.h"

class ProcessingListener {
public:
    virtual ~ProcessingListener() = default;

    // A preview (or reuse run) begins computing / has ended; in between it
    // reports progress, 0..100.
    virtual void previewStarted() {}
    virtual void previewProgress([[maybe_unused]] int percent) {}
    virtual void previewEnded() {}
    // Show `result` in the right pane: a new combined preview, or the full-image
    // result that already holds the current settings.
    virtual void previewReady([[maybe_unused]] const ResultRef& result) {}

    // Progress of the full-image run, 0..100 of the picture.
    virtual void fullImageProgress([[maybe_unused]] int percent) {}
    // A full-image combined result has been filed (lastResult(ResultFullCombined)),
    // batch or not.
    virtual void fullImageReady([[maybe_unused]] const ResultRef& result) {}
    // A full-image run has ended, finished or not.
    virtual void fullImageRunEnded() {}

    // The picture copies of the opened image are ready and the previous
    // image's runs and previews are gone: the first run may start (a preview,
    // or during a batch the full-image run).
    virtual void pictureReady() {}

    // Every run ends with exactly one call, after everything it reported.
    // Someone waiting for a run's result (a save) learns here that it will not
    // come; a Failed outcome carries the message to show.
    virtual void runEnded([[maybe_unused]] const RunOutcome& outcome) {}
};
