/*
 * Builds the side panel's preset cards and noise reduction sliders and keeps which preset is
 * chosen. A preset's type number doubles as its index into the items, the titles and the card
 * buttons; the Auto type has no such slot and is handled by AutoPresetPanel. selectType() moves
 * the choice and repaints the cards but leaves the sliders alone; setParameterStateWithInfo() is
 * the separate step that shows an item there. The two build functions fill m_controls, so they
 * must run before methods that touch cards or sliders.
 */
#include "PresetPanel.h"

#include "AutoPresetPanel.h"
#include "ControlHints.h"
#include "MyFloatSlider.h"
#include "PanelRows.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <utility>

PresetPanel::PresetPanel(ImageLoader imageNamed, QObject* parent)
    : QObject(parent), m_imageNamed(std::move(imageNamed)),
      m_presetItemsArray(createFactoryPresets()) {
    for (const DenoisePresetItem& item : m_presetItemsArray)
        m_presetItemsNamesArray << QString::fromStdString(item.typeTitle);
}

QWidget* PresetPanel::buildPresetSection() {
    QVBoxLayout* v = nullptr;
    QWidget* section = panelSection(v);
    v->addWidget(panelSectionTitle(tr("Presets")));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    for (int i = 0; i < kPresetCount; ++i) {
        QToolButton* b = panelImageButton(nullptr, QSize(128, 46));
        b->setProperty("tag", i);
        b->setToolTip(m_presetItemsNamesArray.value(i));
        m_controls.allPresetTypeButtons[size_t(i)] = b;
        // Two cards to a row: type 5 lands in row 5 / 2 = 2, column 5 % 2 = 1.
        grid->addWidget(b, i / 2, i % 2);
    }
    // The card carries tag kAutoPresetType: it is chosen like the eight.
    m_autoPreset = new AutoPresetPanel(m_imageNamed, this);
    // Rounds the row count up to get the first free row: eight cards fill rows 0 to 3, and (8 + 1)
    // / 2 = 4.
    m_autoPreset->addTo(grid, (kPresetCount + 1) / 2);
    v->addLayout(grid);
    return section;
}

QWidget* PresetPanel::buildSliderSection() {
    PresetControls& c = m_controls;
    QVBoxLayout* v = nullptr;
    QWidget* section = panelSection(v);
    c.resetSettingButton = panelFlatButton(tr("Reset"));
    c.resetSettingButton->setToolTip(tr("Restore the preset's values"));
    v->addLayout(panelTitleWithButton(tr("Noise reduction"), c.resetSettingButton));
    // The members are references to the pointers in m_controls, so filling a row here stores its
    // slider and label for the other methods. Plain pointers would leave m_controls null.
    const struct {
        QString name;
        MyFloatSlider*& slider;
        QLabel*& label;
    } rows[] = {{tr("Luminance"), c.luminanceSlider, c.luminanceValueLabel},
                {tr("Chrominance"), c.chrominanceSlider, c.chrominanceValueLabel},
                {tr("Threshold"), c.thresholdSlider, c.thresholdValueLabel}};
    for (const auto& r : rows) {
        r.slider = new MyFloatSlider;
        v->addWidget(panelSliderRow(r.name, r.slider, r.label));
    }
    return section;
}

const DenoisePresetItem* PresetPanel::presetItemOfType(int type) const {
    if (type >= 0 && type < int(m_presetItemsArray.size()))
        return &m_presetItemsArray[size_t(type)];
    // The Auto panel is null until buildPresetSection() has made it, so
    // selectType(kAutoPresetType) returns false before that.
    if (type == kAutoPresetType && m_autoPreset)
        return &m_autoPreset->item();
    return nullptr;
}

DenoisePresetItem* PresetPanel::presetItemOfType(int type) {
    // std::as_const picks the const overload; without it this call would recurse into itself.
    return const_cast<DenoisePresetItem*>(std::as_const(*this).presetItemOfType(type));
}

bool PresetPanel::selectType(int type) {
    if (!presetItemOfType(type))
        return false;
    // Choosing the same type twice makes both equal: from 2, choosing 5 gives last 2 and current
    // 5, and choosing 5 again gives 5 and 5.
    m_lastType = m_currentType;
    m_currentType = type;
    changePresetTypeButtonState();
    return true;
}

void PresetPanel::changePresetTypeButtonState() {
    const auto& buttons = m_controls.allPresetTypeButtons;
    // Plain image first, highlight second: when both types are the same card, the later setIcon()
    // wins and the card stays highlighted. The range checks skip Auto, which has no entry in the
    // button array.
    if (m_lastType >= 0 && m_lastType < kPresetCount)
        buttons[size_t(m_lastType)]->setIcon(
            m_imageNamed(QStringLiteral("type%1.png").arg(m_lastType)));
    if (m_currentType >= 0 && m_currentType < kPresetCount)
        buttons[size_t(m_currentType)]->setIcon(
            m_imageNamed(QStringLiteral("type%1_on.png").arg(m_currentType)));
    if (m_autoPreset)
        m_autoPreset->setSelected(m_currentType == kAutoPresetType);
    // Buttons never highlighted so far still need their plain image.
    for (int i = 0; i < kPresetCount; ++i)
        if (i != m_currentType && buttons[size_t(i)]->icon().isNull())
            buttons[size_t(i)]->setIcon(m_imageNamed(QStringLiteral("type%1.png").arg(i)));
}

void PresetPanel::setParameterStateWithInfo(const DenoisePresetItem& item) {
    const PresetControls& c = m_controls;
    // The float slider's setters emit nothing, so no restart is scheduled.
    const struct {
        MyFloatSlider* slider;
        QLabel* label;
        float min, max, value;
        QString what;
    } rows[] = {{c.luminanceSlider, c.luminanceValueLabel, item.minLuminance, item.maxLuminance,
                 item.luminance, tr("Luminance: how strongly brightness noise is smoothed")},
                {c.chrominanceSlider, c.chrominanceValueLabel, item.minChrominance,
                 item.maxChrominance, item.chrominance,
                 tr("Chrominance: how strongly colour noise is smoothed")},
                {c.thresholdSlider, c.thresholdValueLabel, item.minThreshold, item.maxThreshold,
                 item.threshold,
                 tr("Threshold: where the fine pass gives way to the coarse one in flat areas")}};
    // The range goes in before the value, so the value is not held to the previous preset's
    // limits. The label reads the slider back and so shows what the slider holds, not the item's
    // raw number.
    for (const auto& r : rows) {
        r.slider->setFloatMinimum(r.min);
        r.slider->setFloatMaximum(r.max);
        r.slider->setFloatValue(r.value);
        r.label->setText(wholeNumberLabel(r.slider->floatValue()));
        r.slider->setToolTip(sliderToolTip(r.what, r.min, r.max));
    }
    refreshHints();
}

bool PresetPanel::showSliderValue(const QSlider* slider) {
    const PresetControls& c = m_controls;
    const std::pair<MyFloatSlider*, QLabel*> rows[] = {
        {c.luminanceSlider, c.luminanceValueLabel},
        {c.chrominanceSlider, c.chrominanceValueLabel},
        {c.thresholdSlider, c.thresholdValueLabel}};
    for (const auto& [s, label] : rows)
        if (s == slider) {
            label->setText(wholeNumberLabel(s->floatValue()));
            return true;
        }
    return false;
}

void PresetPanel::refreshHints() {
    // Covers the eight cards but not Auto. The marks do not follow the items by themselves, so
    // call this again after editing one.
    for (int i = 0; i < kPresetCount && i < int(m_presetItemsArray.size()); ++i)
        EditedMark::update(m_controls.allPresetTypeButtons[size_t(i)], i,
                           m_presetItemsArray[size_t(i)]);
}
