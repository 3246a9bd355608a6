/*
 * Builds the sharpening controls and translates between them and SharpenSettings. A slider's
 * valueChanged goes to sliderMoved(), which refreshes the label, ticks the filter's box and
 * schedules the deferred restart that ends in edited(); box clicks and reset() emit it directly.
 * The controls are null until buildSection() has run, so settings(), setSettings() and reset()
 * need it first.
 */
#include "SharpeningPanel.h"

#include "AImageFilter.h"
#include "ControlHints.h"
#include "DeferredSliderRestart.h"
#include "MyFloatSlider.h"
#include "PanelRows.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Rounds for display: 0.96 reads 1.0, while settings() takes the slider's own value.
QString oneDecimal(const MyFloatSlider* slider) {
    return QString::number(slider->floatValue(), 'f', 1);
}

QCheckBox* filterCheck(const QString& text, const QString& tip) {
    auto* c = new QCheckBox(text);
    // SidePanelKeys later gives both boxes StrongFocus, so that Tab reaches them.
    c->setFocusPolicy(Qt::NoFocus);
    c->setToolTip(tip);
    setButtonTextColor(QColor(200, 200, 200), c);
    return c;
}

}  // namespace

SharpeningPanel::SharpeningPanel(QObject* parent)
    : QObject(parent), m_deferred(new DeferredSliderRestart(this)) {}

QWidget* SharpeningPanel::buildSection() {
    SharpeningControls& c = m_controls;
    // Filled in by panelSection(), as the value label pointers are by panelSliderRow().
    QVBoxLayout* v = nullptr;
    QWidget* section = panelSection(v);
    c.sharpResetButton = panelFlatButton(tr("Reset"));
    c.sharpResetButton->setToolTip(tr("Both filters on, default values"));
    connect(c.sharpResetButton, &QPushButton::clicked, this, &SharpeningPanel::reset);
    v->addLayout(panelTitleWithButton(tr("Sharpening"), c.sharpResetButton));
    c.sharp0Button =
        filterCheck(tr("Sharpen luminance"), tr("Sharpen the brightness detail of the result"));
    v->addWidget(c.sharp0Button);
    c.sharp00Slider = new MyFloatSlider;
    v->addWidget(panelSliderRow(tr("Sharpness"), c.sharp00Slider, c.sharp00ValueLabel));
    v->addSpacing(2);
    c.sharp1Button = filterCheck(tr("Unsharp mask"), tr("Sharpen edges with an unsharp mask"));
    v->addWidget(c.sharp1Button);
    c.sharp10Slider = new MyFloatSlider;
    v->addWidget(panelSliderRow(tr("Radius"), c.sharp10Slider, c.sharp10ValueLabel));
    c.sharp11Slider = new MyFloatSlider;
    v->addWidget(panelSliderRow(tr("Intensity"), c.sharp11Slider, c.sharp11ValueLabel));
    // clicked, not toggled: the setChecked() calls in sliderMoved() and setSettings() then cause
    // no edited() of their own.
    for (QCheckBox* box : {c.sharp0Button, c.sharp1Button})
        connect(box, &QCheckBox::clicked, this, &SharpeningPanel::edited);
    // Radius and Intensity share the unsharp mask's box, so moving either one switches that filter
    // on.
    const struct {
        MyFloatSlider* slider;
        QLabel* label;
        QCheckBox* filter;
    } rows[] = {{c.sharp00Slider, c.sharp00ValueLabel, c.sharp0Button},
                {c.sharp10Slider, c.sharp10ValueLabel, c.sharp1Button},
                {c.sharp11Slider, c.sharp11ValueLabel, c.sharp1Button}};
    for (const auto& r : rows) {
        // `r` is captured by copy because `rows` is gone by the time the signal comes.
        connect(r.slider, &QSlider::valueChanged, this,
                [this, r] { sliderMoved(r.slider, r.label, r.filter); });
        m_deferred->watch(r.slider, [this] { emit edited(); });
    }
    setUpSliderRanges();
    return section;
}

void SharpeningPanel::setUpSliderRanges() {
    const SharpeningControls& c = m_controls;
    const struct {
        MyFloatSlider* slider;
        QLabel* label;
        int filter, param;
        QString what;
    } sharp[] = {
        {c.sharp00Slider, c.sharp00ValueLabel, 0, 0,
         tr("Sharpness: how strongly detail is sharpened")},
        {c.sharp10Slider, c.sharp10ValueLabel, 1, 0,
         tr("Radius: the size of the edges the mask sharpens")},
        {c.sharp11Slider, c.sharp11ValueLabel, 1, 1, tr("Intensity: how much the mask adds")}};
    for (const auto& s : sharp) {
        s.slider->setFloatMaximum(GetFilterParamMax(s.filter, s.param));
        s.slider->setFloatMinimum(GetFilterParamMin(s.filter, s.param));
        s.slider->setFloatValue(GetFilterParamDefault(s.filter, s.param));
        // setFloatValue() emits nothing, so sliderMoved() does not run and the label has to be set
        // by hand.
        s.label->setText(oneDecimal(s.slider));
        s.slider->setToolTip(
            sliderToolTip(s.what, s.slider->floatMinimum(), s.slider->floatMaximum()));
    }
}

void SharpeningPanel::sliderMoved(MyFloatSlider* slider, QLabel* label, QCheckBox* filter) {
    label->setText(oneDecimal(slider));
    filter->setChecked(true);
    m_deferred->schedule(slider);
}

// Values are returned even for a filter that is off; its On flag says whether they apply.
SharpenSettings SharpeningPanel::settings() const {
    const SharpeningControls& c = m_controls;
    SharpenSettings s;
    s.sharpenLuminanceOn = c.sharp0Button->isChecked();
    s.sharpness = c.sharp00Slider->floatValue();
    s.unsharpMaskOn = c.sharp1Button->isChecked();
    s.unsharpRadius = c.sharp10Slider->floatValue();
    s.unsharpIntensity = c.sharp11Slider->floatValue();
    return s;
}

void SharpeningPanel::setSettings(const SharpenSettings& s) {
    const SharpeningControls& c = m_controls;
    c.sharp0Button->setChecked(s.sharpenLuminanceOn);
    c.sharp1Button->setChecked(s.unsharpMaskOn);
    const struct {
        MyFloatSlider* slider;
        QLabel* label;
        float value;
    } rows[] = {{c.sharp00Slider, c.sharp00ValueLabel, s.sharpness},
                {c.sharp10Slider, c.sharp10ValueLabel, s.unsharpRadius},
                {c.sharp11Slider, c.sharp11ValueLabel, s.unsharpIntensity}};
    // If these calls emitted valueChanged, sliderMoved() would tick the box of a filter that `s`
    // has off and schedule a restart.
    for (const auto& r : rows) {
        r.slider->setFloatValue(r.value);  // emits nothing
        r.label->setText(oneDecimal(r.slider));
    }
}

void SharpeningPanel::reset() {
    SharpenSettings s;  // the catalogue's defaults
    // Both flags are forced on, whatever a default SharpenSettings holds.
    s.sharpenLuminanceOn = s.unsharpMaskOn = true;
    setSettings(s);
    // Emitted once, after the controls hold the defaults, so a listener that reads settings() sees
    // the finished state.
    emit edited();
}
