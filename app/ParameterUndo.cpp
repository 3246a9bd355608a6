/*
 * Records parameter edits as pairs of whole states and restores them through the panels. record()
 * compares a fresh capture with m_last and pushes a command when they differ; undoing or redoing
 * that command calls apply(), which writes the state back and starts the cheapest run that covers
 * the difference. m_last is the base of the next step, so each path that changes the controls has
 * to leave it equal to what they show.
 */
#include "ParameterUndo.h"

#include "HelpWindow.h"
#include "MainWindowController.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"
#include "MyFloatSlider.h"
#include "ResultVariantChooser.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QUndoCommand>
#include <QUndoStack>

namespace {

class ParameterEdit : public QUndoCommand {
public:
    ParameterEdit(ParameterUndo& owner, ParameterState before, ParameterState after,
                  const QString& text)
        : QUndoCommand(text), m_owner(owner), m_before(before), m_after(after) {}
    void undo() override { m_owner.apply(m_before); }
    void redo() override {
        // The edit itself already happened when the step is pushed.
        if (m_pushed)
            m_owner.apply(m_after);
        m_pushed = true;
    }

private:
    ParameterUndo& m_owner;
    ParameterState m_before, m_after;
    // QUndoStack::push() calls redo() itself; this flag lets that first call pass without effect.
    bool m_pushed = false;
};

}  // namespace

ParameterUndo::ParameterUndo(MainWindowController& controller, QAction* undo, QAction* redo)
    : QObject(&controller), m_c(controller), m_stack(new QUndoStack(this)) {
    connect(undo, &QAction::triggered, m_stack, &QUndoStack::undo);
    connect(redo, &QAction::triggered, m_stack, &QUndoStack::redo);
    connect(m_stack, &QUndoStack::canUndoChanged, undo, &QAction::setEnabled);
    connect(m_stack, &QUndoStack::canRedoChanged, redo, &QAction::setEnabled);
    connect(m_stack, &QUndoStack::undoTextChanged, undo, [undo](const QString& text) {
        undo->setText(text.isEmpty() ? tr("&Undo") : tr("&Undo %1").arg(text));
    });
    connect(m_stack, &QUndoStack::redoTextChanged, redo, [redo](const QString& text) {
        redo->setText(text.isEmpty() ? tr("&Redo") : tr("&Redo %1").arg(text));
    });
    undo->setProperty(kShortcutTableNameProperty, tr("Undo"));
    redo->setProperty(kShortcutTableNameProperty, tr("Redo"));
    // The stack starts empty and its signals report changes alone, so the initial disabled state
    // has to be set by hand.
    undo->setEnabled(false);
    redo->setEnabled(false);
    reset();
}

// Replaces the base but keeps the steps already on the stack.
void ParameterUndo::reset() {
    m_last = capture();
}

ParameterState ParameterUndo::capture() const {
    ParameterState s;
    const PresetPanel& presets = *m_c.presets();
    s.preset = presets.currentType();
    // Every preset type, the Auto preset included, so that s.values[s.preset] exists.
    for (int type = 0; type < PresetPanel::presetTypeCount(); ++type) {
        const DenoisePresetItem* item = presets.presetItemOfType(type);
        // A type without an item still adds three zeros, which keeps the index equal to the preset
        // type.
        s.values.push_back(
            item ? std::array<float, 3>{item->luminance, item->chrominance, item->threshold}
                 : std::array<float, 3>{});
    }
    s.sharpen = m_c.sharpening()->settings();
    s.variant = m_c.resultVariant()->variant();
    s.photo = m_c.openFilePath();
    return s;
}

// Names the step by the first difference found: preset, slider values, variant, then sharpening.
// Past the preset check both states have the same preset, so the same sliders are compared.
// Luminance and threshold changed together give "Reset".
QString ParameterUndo::describe(const ParameterState& a, const ParameterState& b) {
    if (a.preset != b.preset)
        return tr("Preset");
    const auto& va = a.values[size_t(a.preset)];
    const auto& vb = b.values[size_t(b.preset)];
    int changed = 0;
    QString what;
    const char* names[] = {"Luminance", "Chrominance", "Threshold"};
    for (int k = 0; k < 3; ++k)
        if (va[k] != vb[k]) {
            ++changed;
            what = tr(names[k]);
        }
    if (changed > 1)
        return tr("Reset");
    if (changed == 1)
        return what;
    if (a.variant != b.variant)
        return tr("Result View");
    return tr("Sharpening");
}

void ParameterUndo::record() {
    const ParameterState now = capture();
    // The photo path takes part in this comparison, so an open without reset() would make the next
    // record() count the new photo as an edit.
    if (now == m_last)
        return;
    const ParameterState before = m_last;
    m_last = now;
    m_stack->push(new ParameterEdit(*this, before, now, describe(before, now)));
}

void ParameterUndo::apply(const ParameterState& s) {
    // Taken before anything is written, since the choice of run below depends on what the controls
    // held until now.
    const ParameterState was = capture();
    PresetPanel& presets = *m_c.presets();
    const bool samePhoto = s.photo == was.photo;
    for (size_t i = 0; i < s.values.size(); ++i) {
        DenoisePresetItem* item = presets.presetItemOfType(int(i));
        if (!item || (int(i) == kAutoPresetType && !samePhoto))
            continue;
        item->luminance = s.values[i][0];
        item->chrominance = s.values[i][1];
        item->threshold = s.values[i][2];
    }
    if (s.preset != presets.currentType())
        presets.selectType(s.preset);
    presets.setParameterStateWithInfo(*presets.presetItemOfType(presets.currentType()));

    m_c.sharpening()->setSettings(s.sharpen);
    ParameterState now = capture();
    // Set before the runs start, so a record() reached from them compares against the restored
    // values.
    m_last = now;

    const DenoisePresetItem& item = *presets.presetItemOfType(presets.currentType());
    const auto& before = was.values[size_t(was.preset)];
    const auto& after = now.values[size_t(now.preset)];
    // Threshold is left out on purpose: luminance going from 20 to 30 takes the Strengths branch,
    // while a change of threshold alone takes the Blend branch.
    const bool strengths =
        was.preset != now.preset || before[0] != after[0] || before[1] != after[1];
    // Both sides of the comparison get the target variant, so a step that differs in the variant
    // alone starts neither run and goes straight to choose().
    now.variant = s.variant;  // chosen below, without a run
    ParameterState withoutVariant = was;
    withoutVariant.variant = s.variant;
    if (strengths) {
        m_c.processingCore().settingsChanged(SettingsChange::Strengths);
        m_c.denoiseBM3DParametersChangedWithInfo(item);
    } else if (!(withoutVariant == now)) {
        m_c.processingCore().settingsChanged(SettingsChange::Blend);
        m_c.denoiseBilateralParametersChangedWithInfo(item);
    }
    if (s.variant != was.variant) {
        m_c.resultVariant()->choose(s.variant);
    }
    // Captured again because choose() comes after the earlier assignment, which still held the old
    // variant.
    m_last = capture();
}
