#pragma once
// The sharpening section of the side panel: "Sharpen luminance" with its
// Sharpness slider, "Unsharp mask" with Radius and Intensity, and Reset.
//
// Rules:
// - GUI thread only. It knows no document and no run: it reports each edit
//   that took effect by edited(), and the controller decides what restarts.
// - Ranges and defaults come from the filter catalogue (Sharpness: filter 0
//   parameter 0; Radius and Intensity: filter 1 parameters 0 and 1); the value
//   labels show one decimal.
// - Moving a slider switches its filter on and updates its label at once;
//   edited() follows through a deferred restart, once per drag or key burst.
//   A click on a check box, and Reset (both filters on, catalogue defaults),
//   emit edited() at once.
// - setSettings() changes the controls and labels without emitting anything.

#include "FullImageRun.h"

#include <QObject>

class DeferredSliderRestart;
class MyFloatSlider;
class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

// The section's controls, for the keyboard and focus order and for tests.
struct SharpeningControls {
    QCheckBox* sharp0Button = nullptr;  // "Sharpen luminance"
    MyFloatSlider* sharp00Slider = nullptr;
    QLabel* sharp00ValueLabel = nullptr;
    QCheckBox* sharp1Button = nullptr;  // "Unsharp mask"
    MyFloatSlider* sharp10Slider = nullptr;
    QLabel* sharp10ValueLabel = nullptr;
    MyFloatSlider* sharp11Slider = nullptr;
    QLabel* sharp11ValueLabel = nullptr;
    QPushButton* sharpResetButton = nullptr;
};

class SharpeningPanel : public QObject {
    Q_OBJECT
public:
    explicit SharpeningPanel(QObject* parent = nullptr);

    // The section with its controls; made once, the side panel takes it over.
    QWidget* buildSection();
    const SharpeningControls& controls() const { return m_controls; }

    SharpenSettings settings() const;
    void setSettings(const SharpenSettings& settings);
    // Both filters on with the catalogue's defaults; emits edited().
    void reset();

signals:
    void edited();

private:
    void sliderMoved(MyFloatSlider* slider, QLabel* label, QCheckBox* filter);
    void setUpSliderRanges();

    SharpeningControls m_controls;
    DeferredSliderRestart* m_deferred = nullptr;
};
