#pragma once
// What the controller hands the processing core: one complete request per
// run, built from the window's state at that moment. The core never asks the
// window for anything; whatever a run needs travels in its request.

#include "DenoisePresetItem.h"
#include "FullImageRun.h"
#include "ProtectMask.h"
#include "VisibleRegion.h"

#include <memory>

// The protect mask of the open picture and its amount (0..1).
struct ProtectSettings {
    std::shared_ptr<const ProtectWeights> weights;  // null: nothing marked
    float amount = 0.f;
};

// Which run a request asks for.
enum class RunVariant {
    Preview,    // the visible region at the view's scale
    Reuse,      // the same, recombining the last preview's passes when they still fit
    FullImage,  // the whole picture at full resolution
};

struct ProcessingRequest {
    RunVariant variant = RunVariant::Preview;
    // A document is open; without one nothing runs.
    bool hasDocument = false;
    // The current preset's values; without one (hasPreset false) nothing runs.
    bool hasPreset = false;
    DenoisePresetItem preset;
    VisibleRect visible;    // the left pane's visible rectangle in picture pixels
    float viewScale = 1.f;  // m_fScaleFactor * m_fScreenScale
    SharpenSettings sharpen;
    ProtectSettings protect;  // none during a batch: the marks belong to one picture
};

// Which settings an edit changed; the core keeps what that means for reuse.
enum class SettingsChange {
    Region,     // the visible region or the scale (scroll, zoom, resize)
    Blend,      // only the threshold or the sharpening
    Strengths,  // the denoise strengths (and so everything after them)
};
