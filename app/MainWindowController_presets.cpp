// Preset buttons, the parameter sliders with their deferred restarts, the
// preset editing protocol, the result variant buttons and the sharpening
// controls.

#include "MainWindowController.h"

#include "AImageFilter.h"
#include "AutoPresetPanel.h"
#include "RemovedNoise.h"
#include "ResultSegmentControl.h"
#include "ControlHints.h"
#include "ParameterUndo.h"
#include "SidePanelKeys.h"
#include "MyFloatSlider.h"
#include "SWImageDataSource.h"

#include <QCheckBox>
#include <QLabel>
#include <QTimer>
#include <QToolButton>

void MainWindowController::changePresetTypeButtonState() {
    if (m_lastType >= 0 && m_lastType < kPresetCount)
        m_presetTypeButtons[m_lastType]->setIcon(
            myCustomImageNamed(QStringLiteral("type%1.png").arg(m_lastType)));
    if (m_currentType >= 0 && m_currentType < kPresetCount)
        m_presetTypeButtons[m_currentType]->setIcon(
            myCustomImageNamed(QStringLiteral("type%1_on.png").arg(m_currentType)));
    if (m_autoPreset)
        m_autoPreset->setSelected(m_currentType == kAutoPresetType);
    // Buttons never highlighted so far still need their plain image.
    for (int i = 0; i < kPresetCount; ++i)
        if (i != m_currentType && m_presetTypeButtons[i]->icon().isNull())
            m_presetTypeButtons[i]->setIcon(
                myCustomImageNamed(QStringLiteral("type%1.png").arg(i)));
}

void MainWindowController::setParameterStateWithInfo(const DenoisePresetItem& item) {
    // The float slider's setters emit nothing, so no restart is scheduled.
    m_luminanceSlider->setFloatMinimum(item.minLuminance);
    m_luminanceSlider->setFloatMaximum(item.maxLuminance);
    m_luminanceSlider->setFloatValue(item.luminance);
    m_chrominanceSlider->setFloatMinimum(item.minChrominance);
    m_chrominanceSlider->setFloatMaximum(item.maxChrominance);
    m_chrominanceSlider->setFloatValue(item.chrominance);
    m_thresholdSlider->setFloatMinimum(item.minThreshold);
    m_thresholdSlider->setFloatMaximum(item.maxThreshold);
    m_thresholdSlider->setFloatValue(item.threshold);
    m_luminanceValueLabel->setText(wholeNumberLabel(m_luminanceSlider->floatValue()));
    m_chrominanceValueLabel->setText(wholeNumberLabel(m_chrominanceSlider->floatValue()));
    m_thresholdValueLabel->setText(wholeNumberLabel(m_thresholdSlider->floatValue()));
    m_luminanceSlider->setToolTip(
        sliderToolTip(tr("Luminance: how strongly brightness noise is smoothed"), item.minLuminance,
                      item.maxLuminance));
    m_chrominanceSlider->setToolTip(
        sliderToolTip(tr("Chrominance: how strongly colour noise is smoothed"), item.minChrominance,
                      item.maxChrominance));
    m_thresholdSlider->setToolTip(sliderToolTip(
        tr("Threshold: where the fine pass gives way to the coarse one in flat areas"),
        item.minThreshold, item.maxThreshold));
    refreshPresetHints();
}

void MainWindowController::clickPresetTypeButton() {
    const QObject* button = sender();
    if (!button)
        return;
    bool ok = false;
    const int tag = button->property("tag").toInt(&ok);
    if (!ok || tag == m_currentType)
        return;
    m_lastType = m_currentType;
    m_currentType = tag;
    changePresetTypeButtonState();
    processingCore().settingsChanged(SettingsChange::Strengths);
    const DenoisePresetItem* item = presetItemOfType(m_currentType);
    if (!item)
        return;
    setParameterStateWithInfo(*item);
    denoiseBM3DParametersChangedWithInfo(*item);
    parameterEditDone();
}

const DenoisePresetItem* MainWindowController::presetItemOfType(int type) const {
    if (type >= 0 && type < int(m_presetItemsArray.size()))
        return &m_presetItemsArray[size_t(type)];
    if (type == kAutoPresetType && m_autoPreset)
        return &m_autoPreset->item();
    return nullptr;
}

DenoisePresetItem* MainWindowController::presetItemOfType(int type) {
    return const_cast<DenoisePresetItem*>(std::as_const(*this).presetItemOfType(type));
}

void MainWindowController::selectAutoPreset() {
    if (m_currentType != kAutoPresetType) {
        m_lastType = m_currentType;
        m_currentType = kAutoPresetType;
        changePresetTypeButtonState();
    }
    processingCore().settingsChanged(SettingsChange::Strengths);
    setParameterStateWithInfo(m_autoPreset->item());
}

void MainWindowController::clickResetParameterButton() {
    DenoisePresetItem* current = presetItemOfType(m_currentType);
    if (!current)
        return;
    DenoisePresetItem& item = *current;
    if (m_currentType == kAutoPresetType)
        m_autoPreset->resetItem();  // the values for the photo's noise
    else
        resetPresetItem(item, m_currentType);
    setParameterStateWithInfo(item);
    processingCore().settingsChanged(SettingsChange::Strengths);
    denoiseBM3DParametersChangedWithInfo(item);
    parameterEditDone();
}

// ---- deferred slider restarts ----

void MainWindowController::connectDeferredSlider(QSlider* slider, std::function<void()> action) {
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(0);
    connect(timer, &QTimer::timeout, this, std::move(action));
    // Let go after a drag: one restart with the final value.
    connect(slider, &QSlider::sliderReleased, timer, [timer] { timer->start(0); });
    m_sliderTimers.insert(slider, timer);
}

void MainWindowController::scheduleDeferredSlider(QSlider* slider) {
    QTimer* timer = m_sliderTimers.value(slider);
    if (!timer)
        return;
    // While the slider is held every move only replaces the pending request;
    // the release schedules it. A click on the bar or a key step restarts once.
    if (slider->isSliderDown())
        timer->stop();
    else if (SidePanelKeys::steppedByKeys(slider))
        timer->start(SidePanelKeys::kKeyRestDelayMs);  // once the keys or the wheel rest
    else
        timer->start(0);
}

void MainWindowController::parameterValueSliderChanged() {
    auto* slider = qobject_cast<MyFloatSlider*>(sender());
    if (slider == m_luminanceSlider)
        m_luminanceValueLabel->setText(wholeNumberLabel(slider->floatValue()));
    else if (slider == m_chrominanceSlider)
        m_chrominanceValueLabel->setText(wholeNumberLabel(slider->floatValue()));
    else if (slider == m_thresholdSlider)
        m_thresholdValueLabel->setText(wholeNumberLabel(slider->floatValue()));
    else
        return;
    scheduleDeferredSlider(slider);
}

void MainWindowController::denoiseParametersChanged(QSlider* sender) {
    auto* slider = qobject_cast<MyFloatSlider*>(sender);
    if (!slider)
        return;
    const quint64 cell = quint64(std::max(0, m_currentType));
    if (m_currentType == kAutoPresetType) {
        // The Auto item is no cell of the editing protocol, whose cells are the eight.
        DenoisePresetItem* item = presetItemOfType(kAutoPresetType);
        if (slider == m_luminanceSlider)
            strengthChanged(item, &DenoisePresetItem::luminance, slider->floatValue());
        else if (slider == m_chrominanceSlider)
            strengthChanged(item, &DenoisePresetItem::chrominance, slider->floatValue());
        else if (slider == m_thresholdSlider)
            thresholdChanged(item, slider->floatValue());
    } else if (slider == m_luminanceSlider)
        luminanceChangedWithCellID(cell, slider->floatValue());
    else if (slider == m_chrominanceSlider)
        chrominanceChangedWithCellID(cell, slider->floatValue());
    else if (slider == m_thresholdSlider)
        thresholdChangedWithCellID(cell, slider->floatValue());
    parameterEditDone();
}

// ---- the preset editing protocol ----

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
    strengthChanged(cellID < m_presetItemsArray.size() ? &m_presetItemsArray[cellID] : nullptr,
                    strength, value);
}

void MainWindowController::strengthChanged(DenoisePresetItem* item,
                                           float DenoisePresetItem::*strength, float value) {
    processingCore().settingsChanged(SettingsChange::Strengths);
    if (!item)
        return;
    item->*strength = value;
    denoiseBM3DParametersChangedWithInfo(*item);
}

void MainWindowController::thresholdChangedWithCellID(quint64 cellID, float value) {
    thresholdChanged(cellID < m_presetItemsArray.size() ? &m_presetItemsArray[cellID] : nullptr,
                     value);
}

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
    if (cellID >= m_presetItemsArray.size())
        return;
    denoiseBilateralParametersChangedWithInfo(m_presetItemsArray[cellID]);
}

void MainWindowController::resetValueWithCellID(quint64 cellID) {
    processingCore().settingsChanged(SettingsChange::Strengths);
    if (cellID >= m_presetItemsArray.size())
        return;
    resetPresetItem(m_presetItemsArray[cellID], int(cellID));
    denoiseBM3DParametersChangedWithInfo(m_presetItemsArray[cellID]);
}

void MainWindowController::sliderValueBeginChanged() {
    processingCore().cancelAllProcessThreadBesidesFirstMake();
}

// ---- result variants ----

void MainWindowController::showResultVariant(int previewType, int fullType) {
    ResultRef result;
    if (!processingCore().changesSincePreview().settings)
        result = processingCore().lastResult(fullType);
    if (!result)
        result = processingCore().lastResult(previewType);
    const QImage image = imageOfResult(result);
    if (!image.isNull())
        showResultBitmap(image);
    else if (m_dataSource)
        showResultBitmap(m_dataSource->mainImage());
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

void MainWindowController::parameterEditDone() {
    refreshPresetHints();
    if (m_parameterUndo)
        m_parameterUndo->record();
}

void MainWindowController::refreshPresetHints() {
    for (int i = 0; i < kPresetCount && i < int(m_presetItemsArray.size()); ++i)
        EditedMark::update(m_presetTypeButtons[size_t(i)], i, m_presetItemsArray[size_t(i)]);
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
    showResultBitmap(removedNoiseImage(original, combined.isNull() ? original : combined));
}

// ---- sharpening ----

void MainWindowController::sharpeningRestart() {
    processingCore().settingsChanged(SettingsChange::Blend);
    const DenoisePresetItem* item = presetItemOfType(m_currentType);
    if (!item)
        return;
    denoiseBilateralParametersChangedWithInfo(*item);
}

void MainWindowController::sharpImageParameterValueSliderChanged() {
    auto* slider = qobject_cast<MyFloatSlider*>(sender());
    QLabel* label = nullptr;
    QCheckBox* button = nullptr;
    if (slider == m_sharp00Slider) {
        label = m_sharp00ValueLabel;
        button = m_sharp0Button;
    } else if (slider == m_sharp10Slider) {
        label = m_sharp10ValueLabel;
        button = m_sharp1Button;
    } else if (slider == m_sharp11Slider) {
        label = m_sharp11ValueLabel;
        button = m_sharp1Button;
    } else {
        return;
    }
    label->setText(QString::number(slider->floatValue(), 'f', 1));
    button->setChecked(true);
    scheduleDeferredSlider(slider);
}

void MainWindowController::sharpParametersChanged(QObject*) {
    sharpeningRestart();
    parameterEditDone();
}

void MainWindowController::sharpCheckButtonClicked() {
    sharpeningRestart();
    parameterEditDone();
}

void MainWindowController::sharpParameterResetButtonClicked() {
    m_sharp0Button->setChecked(true);
    m_sharp1Button->setChecked(true);
    const struct {
        MyFloatSlider* slider;
        QLabel* label;
        int filter, param;
    } sharp[] = {{m_sharp00Slider, m_sharp00ValueLabel, 0, 0},
                 {m_sharp10Slider, m_sharp10ValueLabel, 1, 0},
                 {m_sharp11Slider, m_sharp11ValueLabel, 1, 1}};
    for (const auto& s : sharp) {
        s.slider->setFloatValue(GetFilterParamDefault(s.filter, s.param));
        s.label->setText(QString::number(s.slider->floatValue(), 'f', 1));
    }
    sharpeningRestart();
    parameterEditDone();
}
