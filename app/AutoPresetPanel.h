#pragma once
// The "Auto" preset in the side panel: its card beside the eight preset cards
// (tag kAutoPresetType, wired by the controller like theirs),
// the line with the open photo's measured noise ("Noise: luminance 24.8,
// colour 11.2") and the "Start with Auto" setting.
//
// Rules: GUI thread only. The panel owns the Auto preset item; the controller
// selects it like a preset (type kAutoPresetType) and edits it through the same
// protocol. The noise is measured off the GUI thread when a file is decoded and
// handed in with setNoise(); nothing here starts a run.

#include "AutoPreset.h"
#include "NoiseEstimate.h"

#include <QObject>
#include <QPixmap>
#include <functional>

class QCheckBox;
class QGridLayout;
class QLabel;
class QToolButton;

class AutoPresetPanel : public QObject {
    Q_OBJECT
public:
    // QSettings key of "Start with Auto" (default on).
    static constexpr const char* kStartWithAutoKey = "StartWithAuto";

    // `imageNamed` loads a button image by name ("typeauto.png").
    AutoPresetPanel(std::function<QPixmap(const QString&)> imageNamed, QObject* parent = nullptr);

    // Puts the card and the setting into the preset grid at `row`, and the
    // noise line below it.
    void addTo(QGridLayout* grid, int row);

    QToolButton* card() const { return m_card; }
    QLabel* noiseLabel() const { return m_noiseLabel; }
    QCheckBox* startWithAutoBox() const { return m_startWithAuto; }

    // "Start with Auto": read from the settings when the panel is made, saved
    // when the user clicks the box.
    bool startWithAuto() const;
    // What "Start with Auto" is when nothing is saved: on, unless a program
    // (the window tests) says otherwise before making a window.
    static void setStartWithAutoDefault(bool on);

    // The open photo's noise: the line shows it and the Auto item takes the
    // strengths for it (edits of the previous photo's Auto values are dropped).
    void setNoise(const NoiseLevels& noise);
    // No photo open: the line says so; the Auto item keeps its values.
    void clearNoise();
    bool hasNoise() const { return m_hasNoise; }
    const NoiseLevels& noise() const { return m_noise; }

    DenoisePresetItem& item() { return m_item; }
    const DenoisePresetItem& item() const { return m_item; }
    // The Auto values for the current noise (Reset while Auto is selected).
    void resetItem();

    void setSelected(bool selected);

private:
    std::function<QPixmap(const QString&)> m_imageNamed;
    QToolButton* m_card = nullptr;
    QLabel* m_noiseLabel = nullptr;
    QCheckBox* m_startWithAuto = nullptr;
    DenoisePresetItem m_item;
    NoiseLevels m_noise;
    bool m_hasNoise = false;
};
