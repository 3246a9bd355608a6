#pragma once
// Before and after in one pane: while the Space bar or the backslash key is
// held, the right pane shows the original at the same place and scale;
// letting go shows the result again. Nothing is computed: the left pane's
// picture is laid over the right pane.
//
// Rules:
// - Only with a document open and the main window active; key repeats change
//   nothing.
// - Space is left to a focused button or check box (it presses them) and to
//   text fields; backslash is left to text fields only.
// - The overlay goes when the key is released, when the window loses the
//   keyboard, and when the panes change size.

#include <QLabel>
#include <QObject>
#include <QPointer>

class MainWindowController;

class BeforeAfterPeek : public QObject {
    Q_OBJECT
public:
    explicit BeforeAfterPeek(MainWindowController& controller);

    bool isShowingOriginal() const;
    // The overlay (tests).
    QLabel* overlay() const { return m_overlay; }

    void showOriginal();
    void showResult();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool takesKey(int key) const;

    MainWindowController& m_c;
    QPointer<QLabel> m_overlay;  // the pane owns it; it may go first
    int m_heldKey = 0;
    QString m_caption;
};
