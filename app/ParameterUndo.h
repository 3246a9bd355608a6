#pragma once
// Undo and redo of the parameter edits: preset choice, slider values,
// sharpening and the result variant, on a QUndoStack.
//
// Rules:
// - One step per coalesced edit: the controller calls record() when an edit
//   has taken effect (a preset click, a slider's deferred restart, a
//   sharpening click, a reset, a variant click); an edit that changes nothing
//   adds no step.
// - A step holds the whole state before and after, so undoing a preset choice
//   comes back to the earlier preset with the values it had then. The Auto
//   preset's values are measured for each photo: a step made on another photo
//   leaves those of the photo on screen.
// - Opening a photo takes its state as the base of the next step (reset()).
// - Undo and redo put the controls back without their signals and start one
//   restart (a recombination when only threshold, sharpening or the variant
//   differ); they add no step of their own.
// - The Edit menu's Undo / Redo follow the stack (enabled, "Undo Luminance").

#include "FullImageRun.h"

#include <QObject>
#include <QString>

#include <array>
#include <vector>

class MainWindowController;
class QAction;
class QUndoStack;

struct ParameterState {
    int preset = 0;
    std::vector<std::array<float, 3>> values;  // luminance, chrominance, threshold per preset
    SharpenSettings sharpen;
    int variant = 0;
    QString photo;  // the photo open when the state was taken
    bool operator==(const ParameterState&) const = default;
};

class ParameterUndo : public QObject {
    Q_OBJECT
public:
    // The Edit menu's two items follow the stack and trigger it.
    ParameterUndo(MainWindowController& controller, QAction* undo, QAction* redo);

    // Takes the controls' present state as the base of the next step.
    void reset();
    // An edit has taken effect: one step from the last state to now.
    void record();
    QUndoStack* stack() const { return m_stack; }

    ParameterState capture() const;
    void apply(const ParameterState& state);

private:
    static QString describe(const ParameterState& before, const ParameterState& after);

    MainWindowController& m_c;
    QUndoStack* m_stack;
    ParameterState m_last;
};
