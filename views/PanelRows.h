#pragma once
// Rows of the side panel shared by its sections, styled by the dark style sheet
// through their object names.

#include <QString>

class QHBoxLayout;
class QFrame;
class QLabel;
class QPushButton;
class QSize;
class QToolButton;
class QVBoxLayout;
class QSlider;
class QColor;
class QWidget;

// A parameter row: name on the left, value on the right, `slider` below it
// (the row takes it over); `value` receives the value label.
QWidget* panelSliderRow(const QString& name, QSlider* slider, QLabel*& value);

// A section's title, upper case.
QLabel* panelSectionTitle(const QString& text);
// The thin rule between sections.
QFrame* panelSectionRule();
// A flat push button without focus (`objectName` picks its style).
QPushButton* panelFlatButton(const QString& text, const char* objectName = "flatButton");
// A section title with `button` (may be null) at its right end.
QHBoxLayout* panelTitleWithButton(const QString& title, QPushButton* button);
// Gives the whole title of a button (or check box) that colour.
void setButtonTextColor(const QColor& color, QWidget* button);
// A flat image button of exactly `iconSize` (the cards, zoom steps and tabs).
QToolButton* panelImageButton(QWidget* parent, QSize iconSize);
// A section of the side panel: a widget whose column (no margins, spacing 8)
// `layout` receives.
QWidget* panelSection(QVBoxLayout*& layout);
