#pragma once
// The orange-bar slider with a float range: QSlider counts in integers, so the
// float value is kept at a fixed resolution of 1/100 unit.

#include "MyCustomedSliderCell.h"

#include <QString>

class MyFloatSlider : public MyCustomedSliderCell {
    Q_OBJECT
public:
    static constexpr double kStepsPerUnit = 100.0;

    explicit MyFloatSlider(QWidget* parent = nullptr);

    void setFloatMinimum(float minimum);
    void setFloatMaximum(float maximum);
    // Sets the value without emitting the slider's action signals.
    void setFloatValue(float value);
    float floatMinimum() const;
    float floatMaximum() const;
    float floatValue() const;
};

// A slider value as the labels show it: "%0.0f" of the value rounded to a whole
// number with halves away from zero (2.5 gives 3, 7.6 gives 8).
QString wholeNumberLabel(float value);
