#pragma once
// Rows of the side panel shared by its sections, styled by the dark style sheet
// through their object names.

#include <QString>

class QLabel;
class QSlider;
class QWidget;

// A parameter row: name on the left, value on the right, `slider` below it
// (the row takes it over); `value` receives the value label.
QWidget* panelSliderRow(const QString& name, QSlider* slider, QLabel*& value);
