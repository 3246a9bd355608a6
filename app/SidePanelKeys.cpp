/*
 * Adds keyboard, wheel and typed input to the side panel's sliders and preset cards. One object
 * filters the events of the sliders, their value labels and the open editor, and marks a slider
 * with whether its last input was a step, which steppedByKeys() reports. A typed value ends in the
 * slider's setValue(), so it takes the same signal path as a drag. The panels' controls and the
 * window have to exist before the constructor runs.
 */
#include "SidePanelKeys.h"

#include "AutoPresetPanel.h"
#include "MainWindowController.h"
#include "MyFloatSlider.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleValidator>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QToolButton>
#include <QWheelEvent>

namespace {

constexpr const char* kSteppedProperty = "velmoraSteppedByKeys";

struct ValueRow {
    QLabel* label;
    MyFloatSlider* slider;
};

}  // namespace

SidePanelKeys::SidePanelKeys(MainWindowController& c) : QObject(&c), m_c(c) {
    const PresetControls& presets = c.presets()->controls();
    const SharpeningControls& sharp = c.sharpening()->controls();
    const ValueRow rows[] = {{presets.luminanceValueLabel, presets.luminanceSlider},
                             {presets.chrominanceValueLabel, presets.chrominanceSlider},
                             {presets.thresholdValueLabel, presets.thresholdSlider},
                             {sharp.sharp00ValueLabel, sharp.sharp00Slider},
                             {sharp.sharp10ValueLabel, sharp.sharp10Slider},
                             {sharp.sharp11ValueLabel, sharp.sharp11Slider}};
    for (const ValueRow& r : rows) {
        r.slider->installEventFilter(this);
        r.label->installEventFilter(this);
        // The way back from a label to its slider: eventFilter() reads this on a double-click.
        r.label->setProperty("velmoraSlider", QVariant::fromValue<QObject*>(r.slider));
        r.label->setToolTip(tr("Double-click to type a value"));
    }
    for (QCheckBox* box : {sharp.sharp0Button, sharp.sharp1Button})
        box->setFocusPolicy(Qt::StrongFocus);

    QWidget* order[] = {presets.luminanceSlider, presets.chrominanceSlider, presets.thresholdSlider,
                        sharp.sharp0Button,      sharp.sharp00Slider,       sharp.sharp1Button,
                        sharp.sharp10Slider,     sharp.sharp11Slider};
    for (size_t i = 1; i < std::size(order); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);

    for (int i = 0; i < kPresetCount; ++i) {
        auto* choose = new QAction(tr("Preset %1").arg(presetNumber(i)), c.window());
        // The key codes of the digits are consecutive: i = 0 gives 1 and i = 4 gives 5. This holds
        // up to 9, so for at most nine presets.
        choose->setShortcut(QKeySequence(Qt::Key_1 + i));
        choose->setShortcutContext(Qt::WindowShortcut);
        // The card is looked up at each press and skipped when null; click() does nothing on a
        // disabled card.
        connect(choose, &QAction::triggered, this, [this, i] {
            if (QToolButton* card = m_c.presets()->controls().allPresetTypeButtons[size_t(i)])
                card->click();
        });
        c.window()->addAction(choose);
    }
    auto* chooseAuto = new QAction(tr("Auto Preset"), c.window());
    chooseAuto->setShortcut(QKeySequence(Qt::Key_A));
    chooseAuto->setShortcutContext(Qt::WindowShortcut);
    connect(chooseAuto, &QAction::triggered, this,
            [this] { m_c.presets()->autoPreset()->card()->click(); });
    c.window()->addAction(chooseAuto);
}

bool SidePanelKeys::steppedByKeys(const QSlider* slider) {
    // A slider that has had no input lacks the property, and the missing value reads as false.
    return slider && slider->property(kSteppedProperty).toBool();
}

bool SidePanelKeys::eventFilter(QObject* watched, QEvent* event) {
    if (auto* slider = qobject_cast<MyFloatSlider*>(watched)) {
        switch (event->type()) {
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            const bool step = key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up ||
                              key == Qt::Key_Down || key == Qt::Key_PageUp ||
                              key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End;
            // Filters run before the slider handles the key, so the mark is already right when its
            // value changes. Any other key clears it.
            slider->setProperty(kSteppedProperty, step);
            break;
        }
        case QEvent::Wheel: {
            // One step per notch, whatever the desktop's lines-per-notch says.
            auto* wheel = static_cast<QWheelEvent*>(event);
            // Sums the deltas up to a full notch of 120: three events of 50 give one step and
            // leave 30. Sideways scrolling counts when there is no vertical part.
            m_wheelRemainder +=
                wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->angleDelta().x();
            slider->setProperty(kSteppedProperty, true);
            while (m_wheelRemainder >= 120) {
                slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
                m_wheelRemainder -= 120;
            }
            while (m_wheelRemainder <= -120) {
                slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
                m_wheelRemainder += 120;
            }
            // The event ends here; if it went on, the slider would add its own step.
            wheel->accept();
            return true;
        }
        case QEvent::MouseButtonPress:
            slider->setProperty(kSteppedProperty, false);
            break;
        default:
            break;
        }
        return false;
    }
    if (auto* label = qobject_cast<QLabel*>(watched);
        label && event->type() == QEvent::MouseButtonDblClick) {
        if (auto* slider =
                qobject_cast<MyFloatSlider*>(label->property("velmoraSlider").value<QObject*>())) {
            editValue(label, slider);
            return true;
        }
    }
    if (watched == m_editor) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            closeEditor();
            return true;
        }
        // Losing the focus drops the typed text, as Escape does, but the line edit still gets the
        // event.
        if (event->type() == QEvent::FocusOut)
            closeEditor();
    }
    return false;
}

void SidePanelKeys::editValue(QLabel* label, MyFloatSlider* slider) {
    closeEditor();
    auto* editor = new QLineEdit(label->parentWidget());
    editor->setObjectName(QStringLiteral("valueEditor"));
    // The line edit emits returnPressed only for text its validator accepts, so a value out of
    // range does not reach the slider.
    auto* validator = new QDoubleValidator(double(slider->floatMinimum()),
                                           double(slider->floatMaximum()), 2, editor);
    validator->setNotation(QDoubleValidator::StandardNotation);
    // The C locale is used here, for the text and for the parsing, so the decimal sign is a point
    // throughout.
    validator->setLocale(QLocale::c());
    editor->setValidator(validator);
    editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    editor->setToolTip(tr("%1 to %2; Return sets it, Escape keeps the value")
                           .arg(double(slider->floatMinimum()))
                           .arg(double(slider->floatMaximum())));
    editor->setText(QLocale::c().toString(double(slider->floatValue()), 'g', 6));
    editor->selectAll();
    QRect r = label->geometry();
    // Keeps the label's right edge and makes the box 71 pixels wide: right 200 gives left 130, and
    // a right edge below 70 gives left 0.
    r.setLeft(std::max(0, r.right() - 70));
    editor->setGeometry(r);
    editor->installEventFilter(this);
    connect(editor, &QLineEdit::returnPressed, this, [this, editor, slider] {
        bool ok = false;
        const double v = QLocale::c().toDouble(editor->text(), &ok);
        if (!ok)
            return;
        closeEditor();
        slider->setProperty(kSteppedProperty, false);
        // Rounds instead of cutting: at 100 steps per unit, 0.29 comes out just below 29 and int()
        // alone would give 28.
        slider->setValue(int(std::lround(v * MyFloatSlider::kStepsPerUnit)));
    });
    m_editor = editor;
    editor->show();
    editor->setFocus(Qt::MouseFocusReason);
}

void SidePanelKeys::closeEditor() {
    if (!m_editor)
        return;
    QLineEdit* editor = m_editor;
    // Cleared, and the filter removed, before hide(): hiding a focused editor sends FocusOut,
    // which would otherwise call closeEditor() again.
    m_editor = nullptr;
    editor->removeEventFilter(this);
    editor->hide();
    // Deferred because the call can come from the editor's own signal or event.
    editor->deleteLater();
}
