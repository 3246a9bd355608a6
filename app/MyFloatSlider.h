#pragma once
// The orange-bar slider with a float range: QSlider counts in integers, so the
// float value is kept at a fixed resolution of 1/100 unit.

#include "MyCustomedSliderCell.h"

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
