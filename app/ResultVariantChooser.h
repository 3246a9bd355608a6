#pragma once
// Which result the right pane shows: the combined result, the fine or the
// coarse pass, or the noise removed (ResultSegment order).
//
// Rules:
// - GUI thread only. It holds the choice and its control, and knows nothing of
//   results: the controller shows the variant on variantChosen().
// - A click on a segment emits variantChosen() and then variantClicked() (an
//   edit that took effect); choose() from code emits only variantChosen();
//   select() only marks the segment (a new combined result is what the pane
//   shows now).
// - variantSelected() follows every change of the marked segment, and so does
//   the right pane's caption ("Removed noise × 4" for the noise, else "Denoised").

#include <QObject>

class MyNORespondTextField;
class ResultSegmentControl;
class QWidget;

class ResultVariantChooser : public QObject {
    Q_OBJECT
public:
    explicit ResultVariantChooser(QObject* parent = nullptr);

    // The segmented control with its labels and tips; made once, the caller's
    // layout owns it.
    QWidget* buildControl();
    // The control (tests click its segments); null before buildControl().
    ResultSegmentControl* control() const { return m_control; }
    // The right pane's caption, borrowed from the window.
    void setCaption(MyNORespondTextField* caption) { m_caption = caption; }
    MyNORespondTextField* caption() const { return m_caption; }

    // The marked segment (kCombinedSegment before the control exists).
    int variant() const;
    // Marks `index` without showing it.
    void select(int index);
    // Marks `index` and asks for it to be shown.
    void choose(int index);

signals:
    // The variant `index` is to be shown.
    void variantChosen(int index);
    // The user clicked `index` (after variantChosen).
    void variantClicked(int index);
    // The marked segment changed, by a click or from code.
    void variantSelected(int index);

private:
    void followCaption(int index);

    ResultSegmentControl* m_control = nullptr;
    MyNORespondTextField* m_caption = nullptr;
};
