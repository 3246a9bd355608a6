#pragma once
// The protect mask in the window: the "Mask" toggle that hands the marking
// toolbox to both panes, the brush size, the "Protect" amount, "Clear mask", and
// undo / redo of strokes.
//
// Rules:
// - The open document's mask is the mask. A stroke in either pane ends with both
//   documents holding the same mask; a result document shown later gets it too
//   (prepare()).
// - Each press of a marking tool records one undo step (the changed pixels
//   before and after), so undo restores the mask exactly. "Clear mask" is one
//   step too. The steps may share a stack with other edits; a step of a picture
//   that is no longer open does nothing and leaves the stack.
// - The mask is a post-step of every run: protectSettings() gives the weights
//   of the current mask and the amount, and changed() asks for a reuse run when
//   what the result shows would change (a stroke while the amount is above 0, or
//   a new amount while something is marked).
// - The toggle only switches editing and showing the marks; the marks protect
//   whenever the amount is above 0. Main thread only.

#include "ProcessingCore.h"
#include "SWImageDataSource.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QRect>

class QCheckBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;
class QUndoStack;
class QWidget;
class RTToolboxController;
class SWPaintView;
class SWToolbox;

class ProtectMaskController : public QObject {
    Q_OBJECT
public:
    // Percent the "Protect" slider starts at.
    static constexpr int kDefaultAmountPercent = int(kDefaultProtectAmount * 100.f + 0.5f);
    // Brush size (display width) the slider starts at.
    static constexpr int kDefaultBrushSize = 10;

    // `settings` are the shared tool settings (the mark colour is set here);
    // `undoStack` receives the strokes (null: one of its own).
    ProtectMaskController(RTToolboxController* settings, QUndoStack* undoStack,
                          QObject* parent = nullptr);
    ~ProtectMaskController() override;

    // The side panel's section: the toggle, the two sliders and "Clear mask".
    QWidget* buildSection();
    // The panes whose strokes are recorded.
    void setPaintViews(SWPaintView* original, SWPaintView* result);

    // Prepares `view` for `document` with the toolbox when the mask is on. The
    // open document is `original`: a new one starts a new mask history; any
    // other document takes the open document's mask.
    void prepare(SWPaintView* view, SWImageDataSource* document, SWImageDataSource* original);

    // Weights of the current marks (null when nothing is marked) and the amount.
    ProtectSettings protectSettings() const;

    // What a batch tells the user about the marks it does not use; empty when
    // nothing would be protected.
    QString batchNotice() const;

    bool isMaskOn() const;
    void setMaskOn(bool on);
    // 0..100.
    int amountPercent() const;
    void setAmountPercent(int percent);
    int brushSize() const;
    void setBrushSize(int size);
    // Empties the mask (one undo step); nothing when nothing is marked.
    void clearMask();
    // Sets the cursor zoom of the tools and refreshes the panes' cursors.
    void setZoom(float scale);

    QUndoStack* undoStack() const { return m_undoStack; }
    // Records the strokes on `stack` from now on (the window's one stack).
    void setUndoStack(QUndoStack* stack);
    // The open picture, whose mask the steps edit.
    SWImageDataSource* openDocument() const { return m_original.data(); }
    // The toolbox the panes get when the mask is on.
    SWToolbox* toolbox() const;

    // Puts `mask` (document size) into both documents; used by the undo steps.
    void applyMask(const QImage& mask);
    // Writes `pixels` at `rect` of the mask (compositing copy); used by the undo steps.
    void restoreMaskRect(const QRect& rect, const QImage& pixels);

signals:
    // What the result shows changes: start a reuse run.
    void changed();

private:
    void strokeBegan();
    void strokeEnded(SWPaintView* view);
    // The marks changed inside `changed` (image pixels; an empty rectangle: anywhere).
    void maskEdited(bool announce, const QRect& area = QRect());
    void updateCursors();
    void amountMoved();

    RTToolboxController* m_settings;
    QUndoStack* m_undoStack;
    QPointer<SWPaintView> m_originalView;
    QPointer<SWPaintView> m_resultView;
    QPointer<SWImageDataSource> m_original;
    QImage m_beforeStroke;
    bool m_strokeOpen = false;
    std::shared_ptr<const ProtectWeights> m_weights;
    QCheckBox* m_toggle = nullptr;
    QSlider* m_brushSlider = nullptr;
    QSlider* m_amountSlider = nullptr;
    QLabel* m_brushLabel = nullptr;
    QLabel* m_amountLabel = nullptr;
    QPushButton* m_clearButton = nullptr;
    QTimer* m_amountTimer = nullptr;
    int m_lastAnnouncedAmount = -1;
};

class MainWindowController;
// The window's protect mask controller, on the shared tool settings.
ProtectMaskController* makeProtectMaskController(MainWindowController* owner);

// The smallest rectangle holding every pixel where `a` and `b` differ (same size
// and format); an empty rectangle when they are equal.
QRect changedRect(const QImage& a, const QImage& b);
