#include "MyFloatSlider.h"

#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {
int toSteps(float v) {
    return int(std::lround(double(v) * MyFloatSlider::kStepsPerUnit));
}
}  // namespace

MyFloatSlider::MyFloatSlider(QWidget* parent) : MyCustomedSliderCell(parent) {
    // Reached with Tab; arrow keys and Page Up / Down step it.
    setFocusPolicy(Qt::StrongFocus);
}

void MyFloatSlider::setFloatMinimum(float minimum) {
    const QSignalBlocker block(this);
    setMinimum(toSteps(minimum));
}

void MyFloatSlider::setFloatMaximum(float maximum) {
    const QSignalBlocker block(this);
    setMaximum(toSteps(maximum));
    setPageStep(std::max(1, (this->maximum() - this->minimum()) / 10));
    // An arrow key moves a whole unit, or a tenth on short ranges (sharpening).
    setSingleStep(this->maximum() - this->minimum() >= toSteps(10.f) ? toSteps(1.f)
                                                                     : toSteps(0.1f));
}

void MyFloatSlider::setFloatValue(float value) {
    const QSignalBlocker block(this);
    setValue(toSteps(value));
}

float MyFloatSlider::floatMinimum() const {
    return float(minimum() / kStepsPerUnit);
}
float MyFloatSlider::floatMaximum() const {
    return float(maximum() / kStepsPerUnit);
}
float MyFloatSlider::floatValue() const {
    return float(value() / kStepsPerUnit);
}

QString wholeNumberLabel(float value) {
    // printf's %.0f rounds halves to even; labels round them away from zero.
    // Adding 0.0 turns a negative zero into a plain one.
    return QString::asprintf("%0.0f", std::round(double(value)) + 0.0);
}
