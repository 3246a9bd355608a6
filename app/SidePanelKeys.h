#pragma once
// The side panel by keyboard and wheel.
//
// Rules:
// - Tab runs through the parameter sliders and the sharpening controls, top
//   to bottom.
// - A slider with focus takes the arrow keys, Page Up / Page Down, Home and
//   End; the wheel over a slider moves it one step per notch. Such steps
//   restart processing once, when they have stopped for kKeyRestDelayMs, as a
//   drag does on release.
// - A double-click on a value label opens a field over it: a number inside
//   the slider's range and Return sets it (one restart); Escape or leaving the
//   field keeps the value. Out of range, Return does nothing.
// - The digits 1..8 choose the presets and A the Auto preset, as the cards
//   show them, except while a text field has the keyboard.

#include <QObject>
#include <QLineEdit>
#include <QPointer>

class MainWindowController;
class MyFloatSlider;
class QLabel;
class QSlider;

class SidePanelKeys : public QObject {
    Q_OBJECT
public:
    static constexpr int kKeyRestDelayMs = 350;

    explicit SidePanelKeys(MainWindowController& controller);

    // The last change of `slider` came from a key or the wheel.
    static bool steppedByKeys(const QSlider* slider);
    // The open value field, if any (tests).
    QLineEdit* valueEditor() const { return m_editor; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void editValue(QLabel* label, MyFloatSlider* slider);
    void closeEditor();

    MainWindowController& m_c;
    QPointer<QLineEdit> m_editor;
    int m_wheelRemainder = 0;
};
