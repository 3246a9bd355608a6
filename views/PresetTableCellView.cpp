/*
 * Builds four slider rows below a title and a reset button, and turns slider movement into
 * delegate calls. A value change reaches sliderValueChanged, which updates the number, announces
 * an edit and starts or stops the row's timer. When that timer fires, denoiseParametersChanged
 * sends the current value together with m_cellID. Rows, timers and the slider list in
 * sliderValueChanged are matched by index, so their order must stay the same. The delegate is
 * looked up anew for each report, and reports are dropped when there is none.
 */
#include "PresetTableCellView.h"

#include "MyFloatSlider.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

PresetTableCellView::PresetTableCellView(QWidget* parent) : QWidget(parent) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);

    m_pPresetTypeTitle = new QLabel;
    m_pPresetTypeTitle->setObjectName("sectionTitle");
    m_pResetButton = new QPushButton(tr("Reset"));
    m_pResetButton->setObjectName("flatButton");
    m_pResetButton->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(m_pPresetTypeTitle, 0, 0, 1, 2);
    grid->addWidget(m_pResetButton, 0, 2);

    // The entries hold references to the outlet pointers, so the assignments in the loop fill the
    // members themselves. With plain pointers the members would stay null.
    struct Row {
        QLabel*& title;
        MyFloatSlider*& slider;
        QLabel*& field;
        QString name;
    } rows[] = {{m_pPresetLuminanceTitle, m_pPresetLuminanceSlider, m_pPresetLuminanceField,
                 tr("Luminance")},
                {m_pPresetChrominanceTitle, m_pPresetChrominanceSlider, m_pPresetChrominanceField,
                 tr("Chrominance")},
                {m_pPresetColorSigmaTitle, m_pPresetColorSigmaSlider, m_pPresetColorSigmaField,
                 tr("Colour sigma")},
                {m_pPresetThresholdTitle, m_pPresetThresholdSlider, m_pPresetThresholdField,
                 tr("Threshold")}};
    int line = 1, index = 0;
    for (Row& r : rows) {
        r.title = new QLabel(r.name);
        r.title->setObjectName("paramLabel");
        r.slider = new MyFloatSlider;
        r.slider->setFloatMinimum(0);
        r.slider->setFloatMaximum(100);
        r.field = new QLabel(wholeNumberLabel(0));
        r.field->setObjectName("valueLabel");
        r.field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        r.field->setMinimumWidth(32);
        grid->addWidget(r.title, line, 0);
        grid->addWidget(r.slider, line, 1);
        grid->addWidget(r.field, line, 2);
        ++line;

        MyFloatSlider* slider = r.slider;
        auto* timer = new QTimer(this);
        // A single-shot timer with interval 0 fires once control returns to the event loop.
        // Several changes made before that only restart it, so they end in one report.
        timer->setSingleShot(true);
        timer->setInterval(0);
        // The lambda captures a copy of the slider pointer, because the row entry is gone by the
        // time the timer fires.
        connect(timer, &QTimer::timeout, this,
                [this, slider] { denoiseParametersChanged(slider); });
        // The index follows the order of the rows: 0 luminance, 1 chrominance, 2 colour sigma, 3
        // threshold.
        m_timers[index++] = timer;
        connect(slider, &QSlider::valueChanged, this, &PresetTableCellView::sliderValueChanged);
        // A held slider reports its value only when let go.
        connect(slider, &QSlider::sliderReleased, timer, qOverload<>(&QTimer::start));
    }
    // Spare width goes to the sliders, while titles and numbers keep the width they need.
    grid->setColumnStretch(1, 1);
    connect(m_pResetButton, &QPushButton::clicked, this, &PresetTableCellView::resetButtonClicked);
}

void PresetTableCellView::setDelegate(QObject* delegate) {
    m_delegate = delegate;
}

PresetEditingDelegate* PresetTableCellView::delegate() const {
    // The delegate interface is not a QObject type, so a dynamic_cast crosses over from the stored
    // object. It gives null when no delegate is set, when the object has been destroyed, or when
    // it does not implement the interface.
    return dynamic_cast<PresetEditingDelegate*>(m_delegate.data());
}

void PresetTableCellView::setTypeTitle(const QString& title) {
    m_pPresetTypeTitle->setText(title.isNull() ? QString("") : title);
}

namespace {
// Shared by the value setters. The number is written here directly because setFloatValue is
// declared not to emit the slider's action signals, so sliderValueChanged cannot be relied on to
// refresh it.
void setValue(MyFloatSlider* slider, QLabel* field, float value) {
    slider->setFloatValue(value);
    field->setText(wholeNumberLabel(value));
}
}  // namespace

void PresetTableCellView::setLuminanceValue(float v) {
    setValue(m_pPresetLuminanceSlider, m_pPresetLuminanceField, v);
}
void PresetTableCellView::setMinLuminanceValue(float v) {
    m_pPresetLuminanceSlider->setFloatMinimum(v);
}
void PresetTableCellView::setMaxLuminanceValue(float v) {
    m_pPresetLuminanceSlider->setFloatMaximum(v);
}
void PresetTableCellView::setChrominanceValue(float v) {
    setValue(m_pPresetChrominanceSlider, m_pPresetChrominanceField, v);
}
void PresetTableCellView::setMinChrominanceValue(float v) {
    m_pPresetChrominanceSlider->setFloatMinimum(v);
}
void PresetTableCellView::setMaxChrominanceValue(float v) {
    m_pPresetChrominanceSlider->setFloatMaximum(v);
}
void PresetTableCellView::setColorSigmaValue(float v) {
    setValue(m_pPresetColorSigmaSlider, m_pPresetColorSigmaField, v);
}
void PresetTableCellView::setThresholdValue(float v) {
    setValue(m_pPresetThresholdSlider, m_pPresetThresholdField, v);
}
void PresetTableCellView::setMinThresholdValue(float v) {
    m_pPresetThresholdSlider->setFloatMinimum(v);
}
void PresetTableCellView::setMaxThresholdValue(float v) {
    m_pPresetThresholdSlider->setFloatMaximum(v);
}

// Matches by pointer and gives null for a slider that is not one of the four, or for a null
// argument.
QLabel* PresetTableCellView::fieldFor(const QSlider* slider) const {
    if (slider == m_pPresetLuminanceSlider)
        return m_pPresetLuminanceField;
    if (slider == m_pPresetChrominanceSlider)
        return m_pPresetChrominanceField;
    if (slider == m_pPresetColorSigmaSlider)
        return m_pPresetColorSigmaField;
    if (slider == m_pPresetThresholdSlider)
        return m_pPresetThresholdField;
    return nullptr;
}

void PresetTableCellView::sliderValueChanged() {
    // sender() is set only while a signal is being delivered. Called directly, the slot gets a
    // null slider, finds no field and returns before using it.
    auto* slider = qobject_cast<MyFloatSlider*>(sender());
    QLabel* field = fieldFor(slider);
    if (!field)
        return;
    field->setText(wholeNumberLabel(slider->floatValue()));
    // This goes out on every value change, so a drag through ten values announces the edit ten
    // times; a delegate has to accept repeats.
    if (PresetEditingDelegate* d = delegate())
        d->sliderValueBeginChanged();
    const MyFloatSlider* sliders[] = {m_pPresetLuminanceSlider, m_pPresetChrominanceSlider,
                                      m_pPresetColorSigmaSlider, m_pPresetThresholdSlider};
    for (int i = 0; i < 4; ++i)
        if (sliders[i] == slider) {
            // While the slider is held, a pending report is cancelled so that no intermediate
            // value goes out: dragging from 20 to 35 sends 35 once, after the release. Changes
            // without a held handle, such as those from the keyboard, start the timer at once.
            if (slider->isSliderDown())
                m_timers[i]->stop();  // released later: sliderReleased restarts it
            else
                m_timers[i]->start();
        }
}

void PresetTableCellView::denoiseParametersChanged(MyFloatSlider* slider) {
    // The lookup is repeated here because the delegate may have been destroyed between the start
    // of the timer and its timeout.
    PresetEditingDelegate* d = delegate();
    if (!d)
        return;
    // Reading the value now, not when the timer was started, sends the latest position.
    const float v = slider->floatValue();
    if (slider == m_pPresetLuminanceSlider)
        d->luminanceChangedWithCellID(m_cellID, v);
    else if (slider == m_pPresetChrominanceSlider)
        d->chrominanceChangedWithCellID(m_cellID, v);
    else if (slider == m_pPresetColorSigmaSlider)
        d->colorSigmaChangedWithCellID(m_cellID, v);
    else if (slider == m_pPresetThresholdSlider)
        d->thresholdChangedWithCellID(m_cellID, v);
}

// Only asks for the reset: the sliders and numbers stay as they are until the value setters are
// called with the restored values.
void PresetTableCellView::resetButtonClicked() {
    if (PresetEditingDelegate* d = delegate())
        d->resetValueWithCellID(m_cellID);
}
