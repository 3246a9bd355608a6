/*
 * Builds the small widgets and layouts from which side panel sections are assembled. Apart from
 * panelImageButton, which accepts a parent, the builders return parentless objects that the caller
 * must place in a widget or layout.
 */
#include "PanelRows.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QLabel>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

QWidget* panelSliderRow(const QString& name, QSlider* slider, QLabel*& value) {
    auto* row = new QWidget;
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    auto* label = new QLabel(name);
    label->setObjectName("paramLabel");
    // The row owns this label once it is in the grid, so the pointer handed back is valid only as
    // long as the row lives.
    value = new QLabel;
    value->setObjectName("valueLabel");
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A minimum width keeps short texts from narrowing the value column.
    value->setMinimumWidth(40);
    slider->setMinimumHeight(20);
    grid->addWidget(label, 0, 0);
    grid->addWidget(value, 0, 1);
    grid->addWidget(slider, 1, 0, 1, 2);
    return row;
}

QLabel* panelSectionTitle(const QString& text) {
    auto* l = new QLabel(text.toUpper());
    l->setObjectName("sectionTitle");
    return l;
}

QFrame* panelSectionRule() {
    auto* f = new QFrame;
    f->setObjectName("sectionRule");
    f->setFrameShape(QFrame::NoFrame);
    return f;
}

QPushButton* panelFlatButton(const QString& text, const char* objectName) {
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QHBoxLayout* panelTitleWithButton(const QString& title, QPushButton* button) {
    auto* h = new QHBoxLayout;
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(panelSectionTitle(title));
    h->addStretch(1);
    // Without a button, the title and the stretch still form a usable row.
    if (button)
        h->addWidget(button);
    return h;
}

void setButtonTextColor(const QColor& color, QWidget* button) {
    if (!button)
        return;
    // Both roles are set because push buttons draw their text with ButtonText while check boxes
    // use WindowText. Starting from the widget's own palette keeps its other colours.
    QPalette pal = button->palette();
    pal.setColor(QPalette::ButtonText, color);
    pal.setColor(QPalette::WindowText, color);
    button->setPalette(pal);
}

QToolButton* panelImageButton(QWidget* parent, QSize iconSize) {
    auto* b = new QToolButton(parent);
    b->setObjectName("imageButton");
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(iconSize);
    b->setFixedSize(iconSize);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

QWidget* panelSection(QVBoxLayout*& layout) {
    auto* section = new QWidget;
    // Constructing the layout on the section installs it there, so the section owns what the
    // caller receives through the reference.
    layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return section;
}
