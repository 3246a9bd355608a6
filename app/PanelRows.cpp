/*
 * Builds one labelled slider row as a grid of two columns, with the slider spanning both.
 */
#include "PanelRows.h"

#include <QGridLayout>
#include <QLabel>
#include <QSlider>
#include <QWidget>

QWidget* panelSliderRow(const QString& name, QSlider* slider, QLabel*& value) {
    // The row has no parent yet: the caller owns it, and the widgets added below, until it is
    // placed in a layout or given a parent.
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    auto* label = new QLabel(name);
    label->setObjectName("paramLabel");
    value = new QLabel;
    value->setObjectName("valueLabel");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setMinimumWidth(40);
    slider->setMinimumHeight(20);
    grid->addWidget(label, 0, 0);
    grid->addWidget(value, 0, 1);
    grid->addWidget(slider, 1, 0, 1, 2);
    return row;
}
