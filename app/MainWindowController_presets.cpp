// Preset buttons and the parameter sliders.

#include "MainWindowController.h"

#include "MyFloatSlider.h"

#include <QLabel>
#include <QToolButton>

namespace {
QString wholeNumber(float v) { return QString::asprintf("%0.0f", double(v)); }
}

void MainWindowController::changePresetTypeButtonState()
{
    if (m_lastType >= 0 && m_lastType < kPresetCount)
        m_presetTypeButtons[m_lastType]->setIcon(myCustomImageNamed(QStringLiteral("type%1.png").arg(m_lastType)));
    if (m_currentType >= 0 && m_currentType < kPresetCount)
        m_presetTypeButtons[m_currentType]->setIcon(
            myCustomImageNamed(QStringLiteral("type%1_on.png").arg(m_currentType)));
    // Buttons never highlighted so far still need their plain image.
    for (int i = 0; i < kPresetCount; ++i)
        if (i != m_currentType && m_presetTypeButtons[i]->icon().isNull())
            m_presetTypeButtons[i]->setIcon(myCustomImageNamed(QStringLiteral("type%1.png").arg(i)));
}

void MainWindowController::setParameterStateWithInfo(const DenoisePresetItem& item)
{
    m_luminanceSlider->setFloatMinimum(item.minLuminance);
    m_luminanceSlider->setFloatMaximum(item.maxLuminance);
    m_luminanceSlider->setFloatValue(item.luminance);
    m_chrominanceSlider->setFloatMinimum(item.minChrominance);
    m_chrominanceSlider->setFloatMaximum(item.maxChrominance);
    m_chrominanceSlider->setFloatValue(item.chrominance);
    m_thresholdSlider->setFloatMinimum(item.minThreshold);
    m_thresholdSlider->setFloatMaximum(item.maxThreshold);
    m_thresholdSlider->setFloatValue(item.threshold);
    m_luminanceValueLabel->setText(wholeNumber(m_luminanceSlider->floatValue()));
    m_chrominanceValueLabel->setText(wholeNumber(m_chrominanceSlider->floatValue()));
    m_thresholdValueLabel->setText(wholeNumber(m_thresholdSlider->floatValue()));
}

void MainWindowController::parameterValueSliderChanged()
{
    // The label follows at once; the deferred restart comes with the presets work.
    auto* slider = qobject_cast<MyFloatSlider*>(sender());
    if (slider == m_luminanceSlider)
        m_luminanceValueLabel->setText(wholeNumber(slider->floatValue()));
    else if (slider == m_chrominanceSlider)
        m_chrominanceValueLabel->setText(wholeNumber(slider->floatValue()));
    else if (slider == m_thresholdSlider)
        m_thresholdValueLabel->setText(wholeNumber(slider->floatValue()));
}

void MainWindowController::sharpImageParameterValueSliderChanged()
{
    auto* slider = qobject_cast<MyFloatSlider*>(sender());
    QLabel* label = slider == m_sharp00Slider   ? m_sharp00ValueLabel
                    : slider == m_sharp10Slider ? m_sharp10ValueLabel
                    : slider == m_sharp11Slider ? m_sharp11ValueLabel
                                                : nullptr;
    if (label)
        label->setText(QString::number(slider->floatValue(), 'f', 1));
}
