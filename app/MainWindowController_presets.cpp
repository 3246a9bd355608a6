// The preset and parameter actions: choosing a preset, the sliders' deferred
// restarts, the preset editing protocol, the result variant buttons and the
// sharpening actions. The controls and the preset items are PresetPanel's and
// SharpeningPanel's; these decide what restarts.

#include "MainWindowController.h"

#include "AutoPresetPanel.h"
#include "DeferredSliderRestart.h"
#include "MyFloatSlider.h"
#include "ParameterUndo.h"
#include "PresetPanel.h"
#include "RemovedNoise.h"
#include "ResultPane.h"
#include "ResultSegmentControl.h"
#include "SWImageDataSource.h"
#include "SharpeningPanel.h"

#include <QToolButton>

// Turns edits in the side panel into preset values and processing runs. An edit is reported to the
// processing core as Strengths or Blend, stored in the preset item, and submitted with that item:
// denoiseBM3DParametersChangedWithInfo asks for a Preview run,
// denoiseBilateralParametersChangedWithInfo for a Reuse run. The panel's own actions end in
// parameterEditDone, which refreshes the hints and records an undo step. The variant buttons start
// no run; they show a result the core already holds.
void MainWindowController::clickPresetTypeButton() {
    const QObject* button = sender();
    // sender() is set only while a signal is being delivered, so a direct call of this slot ends
    // here.
    if (!button)
        return;
    bool ok = false;
    // The cards share this slot and carry their type in the property "tag". A missing property
    // yields an invalid QVariant, for which toInt sets ok to false.
    const int tag = button->property("tag").toInt(&ok);
    // A click on the current preset neither restarts nor adds an undo step. The tests run left to
    // right, so selectType, which changes the selection, is reached only with a readable tag that
    // differs from the current type.
    if (!ok || tag == m_presets->currentType() || !m_presets->selectType(tag))
        return;
    processingCore().settingsChanged(SettingsChange::Strengths);
    // Dereferenced without a test: this relies on selectType returning true only for a type that
    // has an item.
    const DenoisePresetItem& item = *m_presets->presetItemOfType(tag);
    m_presets->setParameterStateWithInfo(item);
    denoiseBM3DParametersChangedWithInfo(item);
    parameterEditDone();
}

// Selects Auto and loads its item into the controls, but submits no run and records no undo step,
// unlike a click on the card. The run has to come from elsewhere.
void MainWindowController::selectAutoPreset() {
    if (m_presets->currentType() != kAutoPresetType)
        m_presets->selectType(kAutoPresetType);
    processingCore().settingsChanged(SettingsChange::Strengths);
    m_presets->setParameterStateWithInfo(m_presets->autoPreset()->item());
}

void MainWindowController::clickResetParameterButton() {
    const int type = m_presets->currentType();
    DenoisePresetItem* current = m_presets->presetItemOfType(type);
    if (!current)
        return;
    // A reference to the stored item, not a copy: the reset has to change the preset itself.
    DenoisePresetItem& item = *current;
    if (type == kAutoPresetType)
        m_presets->autoPreset()->resetItem();  // the values for the photo's noise
    else
        resetPresetItem(item, type);
    // Has to follow the reset, since the controls take their values from the item.
    m_presets->setParameterStateWithInfo(item);
    processingCore().settingsChanged(SettingsChange::Strengths);
    denoiseBM3DParametersChangedWithInfo(item);
    parameterEditDone();
}

// Each movement is passed to showSliderValue at once, and the restart is scheduled only if that
// returns true. The preset item is not written here; denoiseParametersChanged does that.
void MainWindowController::parameterValueSliderChanged() {
    auto* slider = qobject_cast<MyFloatSlider*>(sender());
    if (m_presets->showSliderValue(slider))
        m_deferredSliders->schedule(slider);
}

void MainWindowController::denoiseParametersChanged(QSlider* sender) {
    auto* slider = qobject_cast<MyFloatSlider*>(sender);
    if (!slider)
        return;
    const PresetControls& c = m_presets->controls();
    const int type = m_presets->currentType();
    // Used only off the Auto branch. Without the clamp a type of -1 would wrap to 2^64 - 1, which
    // presetOfCell rejects; with it the cell is 0.
    const quint64 cell = quint64(std::max(0, type));
    if (type == kAutoPresetType) {
        // The Auto item is no cell of the editing protocol, whose cells are the eight.
        DenoisePresetItem* item = m_presets->presetItemOfType(kAutoPresetType);
        if (slider == c.luminanceSlider)
            strengthChanged(item, &DenoisePresetItem::luminance, slider->floatValue());
        else if (slider == c.chrominanceSlider)
            strengthChanged(item, &DenoisePresetItem::chrominance, slider->floatValue());
        else if (slider == c.thresholdSlider)
            thresholdChanged(item, slider->floatValue());
    } else if (slider == c.luminanceSlider)
        luminanceChangedWithCellID(cell, slider->floatValue());
    else if (slider == c.chrominanceSlider)
        chrominanceChangedWithCellID(cell, slider->floatValue());
    else if (slider == c.thresholdSlider)
        thresholdChangedWithCellID(cell, slider->floatValue());
    parameterEditDone();
}

// ---- the preset editing protocol ----

DenoisePresetItem* MainWindowController::presetOfCell(quint64 cellID) {
    // The protocol's cells are the eight presets.
    return cellID < quint64(kPresetCount) ? m_presets->presetItemOfType(int(cellID)) : nullptr;
}

void MainWindowController::luminanceChangedWithCellID(quint64 cellID, float value) {
    strengthChangedWithCellID(cellID, &DenoisePresetItem::luminance, value);
}

void MainWindowController::chrominanceChangedWithCellID(quint64 cellID, float value) {
    strengthChangedWithCellID(cellID, &DenoisePresetItem::chrominance, value);
}

void MainWindowController::strengthChangedWithCellID(quint64 cellID,
                                                     float DenoisePresetItem::*strength,
                                                     float value) {
    // A denoise strength invalidates the stored passes, unlike the threshold.
    strengthChanged(presetOfCell(cellID), strength, value);
}

// The member pointer picks the field to write, so both strengths share this path: with
// &DenoisePresetItem::luminance the assignment below sets item->luminance.
void MainWindowController::strengthChanged(DenoisePresetItem* item,
                                           float DenoisePresetItem::*strength, float value) {
    // Reported before the null test: a cell equal to kPresetCount still marks the strengths as
    // changed, though nothing is written and no run starts.
    processingCore().settingsChanged(SettingsChange::Strengths);
    if (!item)
        return;
    item->*strength = value;
    // The request copies the item, so the new value has to be stored before this call.
    denoiseBM3DParametersChangedWithInfo(*item);
}

void MainWindowController::thresholdChangedWithCellID(quint64 cellID, float value) {
    thresholdChanged(presetOfCell(cellID), value);
}

// Follows the order of strengthChanged, but reports Blend and asks for a Reuse run, because a
// threshold leaves the stored passes valid.
void MainWindowController::thresholdChanged(DenoisePresetItem* item, float value) {
    processingCore().settingsChanged(SettingsChange::Blend);
    if (!item)
        return;
    item->threshold = value;
    denoiseBilateralParametersChangedWithInfo(*item);
}

void MainWindowController::colorSigmaChangedWithCellID(quint64 cellID, float) {
    // Presets keep no colour sigma; the edit only recombines.
    processingCore().settingsChanged(SettingsChange::Blend);
    if (DenoisePresetItem* item = presetOfCell(cellID))
        denoiseBilateralParametersChangedWithInfo(*item);
}

// Resets one cell's item and restarts, but unlike clickResetParameterButton leaves the controls
// and the undo record alone.
void MainWindowController::resetValueWithCellID(quint64 cellID) {
    processingCore().settingsChanged(SettingsChange::Strengths);
    DenoisePresetItem* item = presetOfCell(cellID);
    if (!item)
        return;
    resetPresetItem(*item, int(cellID));
    denoiseBM3DParametersChangedWithInfo(*item);
}

// Cancels running work before a new value is known. The restart functions cancel again when they
// submit.
void MainWindowController::sliderValueBeginChanged() {
    processingCore().cancelAllProcessThreadBesidesFirstMake();
}

// ---- result variants ----

void MainWindowController::showResultVariant(int previewType, int fullType) {
    // The full-image result is considered only while no setting has changed since the preview;
    // otherwise it could show older settings. The preview result is the fallback.
    ResultRef result;
    if (!processingCore().changesSincePreview().settings)
        result = processingCore().lastResult(fullType);
    if (!result)
        result = processingCore().lastResult(previewType);
    const QImage image = imageOfResult(result);
    // imageOfResult returns a null image for a missing result or one with too few pixels. The
    // original is shown then, and without a document the pane stays as it is.
    if (!image.isNull())
        m_resultPane->show(image);
    else if (m_dataSource)
        m_resultPane->show(m_dataSource->mainImage());
}

void MainWindowController::showResultVariantOfSegment(int index) {
    switch (index) {
    case 0:
        clickCombinedShowShowButton();
        break;
    case 1:
        clickBM3DShowButton();
        break;
    case 2:
        clickBilateralShowButton();
        break;
    case kNoiseSegment:
        clickNoiseShowButton();
        break;
    default:
        break;
    }
}

// Call this after the new values are stored. Without an undo recorder only the hints are
// refreshed.
void MainWindowController::parameterEditDone() {
    m_presets->refreshHints();
    if (m_parameterUndo)
        m_parameterUndo->record();
}

void MainWindowController::clickBM3DShowButton() {
    showResultVariant(ResultPreviewFine, ResultFullFine);
}
void MainWindowController::clickBilateralShowButton() {
    showResultVariant(ResultPreviewCoarse, ResultFullCoarse);
}
void MainWindowController::clickCombinedShowShowButton() {
    showResultVariant(ResultPreviewCombined, ResultFullCombined);
}

void MainWindowController::clickNoiseShowButton() {
    // Made from the combined result at hand and the original: no run starts.
    if (!m_dataSource)
        return;
    ResultRef result;
    if (!processingCore().changesSincePreview().settings)
        result = processingCore().lastResult(ResultFullCombined);
    if (!result)
        result = processingCore().lastResult(ResultPreviewCombined);
    const QImage original = m_dataSource->mainImage();
    const QImage combined = imageOfResult(result);
    // Without a usable result the original stands in for the combined image, so the picture is
    // compared with itself.
    m_resultPane->show(removedNoiseImage(original, combined.isNull() ? original : combined));
}

// ---- sharpening ----

void MainWindowController::sharpeningRestart() {
    // The sharpening values are not passed along: processingRequest reads them from the panel when
    // the Reuse run is built.
    processingCore().settingsChanged(SettingsChange::Blend);
    const DenoisePresetItem* item = m_presets->presetItemOfType(m_presets->currentType());
    if (!item)
        return;
    denoiseBilateralParametersChangedWithInfo(*item);
}

// Every sharpening edit that took effect (a check box, a slider come to rest,
// Reset) arrives here from the panel: a reuse run and one undo step.
void MainWindowController::sharpCheckButtonClicked() {
    sharpeningRestart();
    parameterEditDone();
}

void MainWindowController::sharpImageParameterValueSliderChanged() {
    sharpCheckButtonClicked();
}

// A restart added here would run a second time for the same reset.
void MainWindowController::sharpParameterResetButtonClicked() {
    m_sharpening->reset();  // its edited() restarts
}
