#pragma once
// The presets and the noise reduction sliders of the side panel: the eight
// preset cards and the Auto card, which preset is chosen, and the Luminance,
// Chrominance and Threshold sliders with their value labels and Reset.
//
// Rules:
// - GUI thread only. It holds the eight preset items and the choice of preset,
//   and shows an item in the sliders; it starts no run. The controller wires
//   the cards, sliders and Reset to its actions, which decide what restarts.
// - Types 0..7 are the eight presets, kAutoPresetType the Auto preset (owned by
//   autoPreset()); presetItemOfType() gives null for any other number.
// - setParameterStateWithInfo() sets ranges, values, labels and tips without emitting the
//   sliders' signals.

#include "AutoPreset.h"
#include "DenoisePresetItem.h"

#include <QObject>
#include <QPixmap>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

class AutoPresetPanel;
class MyFloatSlider;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QWidget;

// The section's controls, for wiring, the keyboard and tests.
struct PresetControls {
    std::array<QToolButton*, kPresetCount> allPresetTypeButtons{};
    MyFloatSlider* luminanceSlider = nullptr;
    MyFloatSlider* chrominanceSlider = nullptr;
    MyFloatSlider* thresholdSlider = nullptr;
    QLabel* luminanceValueLabel = nullptr;
    QLabel* chrominanceValueLabel = nullptr;
    QLabel* thresholdValueLabel = nullptr;
    QPushButton* resetSettingButton = nullptr;
};

class PresetPanel : public QObject {
    Q_OBJECT
public:
    // Loads a button image by name ("type2_on.png").
    using ImageLoader = std::function<QPixmap(const QString&)>;

    explicit PresetPanel(ImageLoader imageNamed, QObject* parent = nullptr);

    // The two sections (cards; noise reduction), made once; the side panel
    // takes them over.
    QWidget* buildPresetSection();
    QWidget* buildSliderSection();
    const PresetControls& controls() const { return m_controls; }
    AutoPresetPanel* autoPreset() const { return m_autoPreset; }

    // The eight presets' titles, in order.
    const QStringList& presetNames() const { return m_presetItemsNamesArray; }
    static constexpr int presetTypeCount() { return kAutoPresetType + 1; }
    DenoisePresetItem* presetItemOfType(int type);
    const DenoisePresetItem* presetItemOfType(int type) const;

    int currentType() const { return m_currentType; }
    int lastType() const { return m_lastType; }
    // Makes `type` the chosen preset (the previous one becomes lastType()) and
    // highlights its card; false for a type without an item.
    bool selectType(int type);
    // The cards' images: the chosen one highlighted, the previous one plain.
    void changePresetTypeButtonState();
    // The sliders show `item`: its ranges and values, the labels and tips.
    void setParameterStateWithInfo(const DenoisePresetItem& item);
    // The label of a moved slider follows its value; false for another slider.
    bool showSliderValue(const QSlider* slider);
    // Each card's edited mark and tip.
    void refreshHints();

private:
    ImageLoader m_imageNamed;
    PresetControls m_controls;
    AutoPresetPanel* m_autoPreset = nullptr;
    std::vector<DenoisePresetItem> m_presetItemsArray;
    QStringList m_presetItemsNamesArray;
    int m_currentType = kDefaultPresetIndex;
    int m_lastType = kDefaultPresetIndex;
};
