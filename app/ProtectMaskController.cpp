/*
 * Lets the user paint marks over a photo and turns them into the weights and amount that a run
 * uses to keep the original there. The tools paint into the mask of the document in a pane; on
 * mouse up strokeEnded() finds the changed rectangle, pushes an undo step, copies the mask to both
 * documents with applyMask() and has maskEdited() rebuild the weights. Undo and redo join that
 * path at restoreMaskRect(). Amount changes go through a timer to amountMoved(), and both routes
 * can end in changed(). The weights are computed from the original's mask, so that mask must be
 * updated first.
 */
#include "ProtectMaskController.h"

#include "MyCustomedSliderCell.h"
#include "PanelRows.h"
#include "RTToolboxController.h"
#include "SWImageDataSource.h"
#include "SWImageTools.h"
#include "SWPaintView.h"
#include "SWTool.h"
#include "SWToolbox.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QUndoCommand>
#include <QUndoStack>
#include <QVBoxLayout>

#include <cstring>

namespace {

// The mark colour: red that lets the picture show through.
const QColor kMarkColor = QColor::fromRgbF(1, 0, 0, 0.65);

// One stroke (or "Clear mask"): the changed pixels before and after.
class MaskEditCommand : public QUndoCommand {
public:
    MaskEditCommand(ProtectMaskController* owner, const QString& text, const QRect& rect,
                    QImage before, QImage after)
        : QUndoCommand(text), m_owner(owner), m_document(owner->openDocument()), m_rect(rect),
          m_before(std::move(before)), m_after(std::move(after)) {}
    void undo() override { write(m_before); }
    void redo() override {
        // The first redo comes as the command is pushed: the stroke is already drawn.
        if (m_done)
            write(m_after);
        m_done = true;
    }

private:
    // Compares with the picture open now, because restoreMaskRect() edits whichever that is and
    // would otherwise paint one photo's marks into another.
    void write(const QImage& pixels) {
        // Marks of a picture that is no longer open: nothing to do, and the step goes.
        if (!m_owner || !m_document || m_owner->openDocument() != m_document.data()) {
            setObsolete(true);
            return;
        }
        m_owner->restoreMaskRect(m_rect, pixels);
    }

    // Guarded pointers: the stack can be shared and may outlive both objects, and these turn null
    // when their object is deleted.
    QPointer<ProtectMaskController> m_owner;
    QPointer<SWImageDataSource> m_document;
    QRect m_rect;
    QImage m_before, m_after;
    bool m_done = false;
};

QSlider* panelSlider(int minimum, int maximum) {
    auto* s = new MyCustomedSliderCell;
    s->setOrientation(Qt::Horizontal);
    s->setRange(minimum, maximum);
    s->setFocusPolicy(Qt::NoFocus);
    return s;
}

}  // namespace

// Compares row by row and narrows each differing row from both ends. Say row 3 differs at x 4 to 6
// and row 5 at x 2 to 5: top is 3, bottom 5, left min(4, 2) = 2 and right max(6, 5) = 6.
QRect changedRect(const QImage& a, const QImage& b) {
    // Null or mismatched images give the same empty rectangle as equal ones, and the callers then
    // record no step.
    if (a.size() != b.size() || a.format() != b.format() || a.isNull())
        return QRect();
    const int w = a.width(), h = a.height();
    const int bpp = a.depth() / 8;
    int top = -1, bottom = -1, left = w, right = -1;
    for (int y = 0; y < h; ++y) {
        const uchar* ra = a.constScanLine(y);
        const uchar* rb = b.constScanLine(y);
        // Compares w * bpp bytes and not the full stride, since padding at the end of a row could
        // differ without a pixel differing.
        if (std::memcmp(ra, rb, size_t(w) * bpp) == 0)
            continue;
        if (top < 0)
            top = y;
        bottom = y;
        int x0 = 0;
        while (x0 < w && std::memcmp(ra + x0 * bpp, rb + x0 * bpp, bpp) == 0)
            ++x0;
        int x1 = w - 1;
        while (x1 > x0 && std::memcmp(ra + x1 * bpp, rb + x1 * bpp, bpp) == 0)
            --x1;
        left = std::min(left, x0);
        right = std::max(right, x1);
    }
    if (top < 0)
        return QRect();
    // Both corners are inclusive: (2, 3) to (6, 5) is 5 wide and 3 high.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

ProtectMaskController::ProtectMaskController(RTToolboxController* settings, QUndoStack* undoStack,
                                             QObject* parent)
    : QObject(parent), m_settings(settings),
      m_undoStack(undoStack ? undoStack : new QUndoStack(this)) {
    m_settings->setForegroundColor(kMarkColor);
    m_settings->setLineWidthDisplay(kDefaultBrushSize);
    m_amountTimer = new QTimer(this);
    m_amountTimer->setSingleShot(true);
    // A zero interval fires once control is back in the event loop, so several value changes in
    // one go lead to a single amountMoved().
    m_amountTimer->setInterval(0);
    connect(m_amountTimer, &QTimer::timeout, this, &ProtectMaskController::amountMoved);
}

ProtectMaskController::~ProtectMaskController() = default;

SWToolbox* ProtectMaskController::toolbox() const {
    return m_settings->toolbox();
}

void ProtectMaskController::setUndoStack(QUndoStack* stack) {
    if (!stack || stack == m_undoStack)
        return;
    // The parent tells the stack made by the constructor from one passed in, which stays with its
    // owner. Deleting the own stack drops the steps recorded on it so far.
    if (m_undoStack->parent() == this)
        delete m_undoStack;
    m_undoStack = stack;
}

QWidget* ProtectMaskController::buildSection() {
    auto* section = new QWidget;
    section->setObjectName("protectMaskSection");
    auto* v = new QVBoxLayout(section);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);

    m_toggle = new QCheckBox(tr("Mask"));
    m_toggle->setObjectName("maskToggle");
    m_toggle->setFocusPolicy(Qt::NoFocus);
    m_toggle->setToolTip(tr("Paint over detail to keep its grain: marked areas show the "
                            "original by the Protect amount. Right button or Alt erases."));
    connect(m_toggle, &QCheckBox::toggled, this, &ProtectMaskController::setMaskOn);
    v->addWidget(m_toggle);

    auto* tools = new QHBoxLayout;
    auto* group = new QButtonGroup(section);
    for (const QString& label : toolbox()->toolLabels()) {
        auto* b = new QRadioButton(tr(label.toUtf8().constData()));
        b->setObjectName("maskTool" + label);
        b->setFocusPolicy(Qt::NoFocus);
        b->setChecked(label == m_settings->currentTool());
        group->addButton(b);
        tools->addWidget(b);
        connect(b, &QRadioButton::toggled, this, [this, label](bool on) {
            if (on)
                m_settings->setCurrentTool(label);
        });
    }
    v->addLayout(tools);

    m_brushSlider = panelSlider(1, 60);
    m_brushSlider->setObjectName("maskBrushSize");
    // Set before connecting, so building the panel writes nothing back to the settings; for the
    // same reason the label gets its first text by hand.
    m_brushSlider->setValue(m_settings->lineWidthDisplay());
    v->addWidget(panelSliderRow(tr("Brush size"), m_brushSlider, m_brushLabel));
    m_brushLabel->setText(QString::number(m_brushSlider->value()));
    connect(m_brushSlider, &QSlider::valueChanged, this, &ProtectMaskController::setBrushSize);

    m_amountSlider = panelSlider(0, 100);
    m_amountSlider->setObjectName("maskProtect");
    m_amountSlider->setValue(kDefaultAmountPercent);
    m_lastAnnouncedAmount = kDefaultAmountPercent;
    v->addWidget(panelSliderRow(tr("Protect"), m_amountSlider, m_amountLabel));
    m_amountLabel->setText(tr("%1 %").arg(kDefaultAmountPercent));
    // While the handle is held only the label follows, and sliderReleased starts the timer
    // instead. Changes without a held handle, such as setAmountPercent(), start it at once.
    connect(m_amountSlider, &QSlider::valueChanged, this, [this](int value) {
        m_amountLabel->setText(tr("%1 %").arg(value));
        // A drag acts once, on release.
        if (!m_amountSlider->isSliderDown())
            m_amountTimer->start();
    });
    connect(m_amountSlider, &QSlider::sliderReleased, m_amountTimer, qOverload<>(&QTimer::start));

    m_clearButton = new QPushButton(tr("Clear mask"));
    m_clearButton->setObjectName("flatButton");
    m_clearButton->setFocusPolicy(Qt::NoFocus);
    connect(m_clearButton, &QPushButton::clicked, this, &ProtectMaskController::clearMask);
    v->addWidget(m_clearButton);
    return section;
}

void ProtectMaskController::setPaintViews(SWPaintView* original, SWPaintView* result) {
    m_originalView = original;
    m_resultView = result;
    for (SWPaintView* view : {original, result}) {
        connect(view, &SWPaintView::paintViewMouseDown, this, [this, view] {
            if (view->toolbox())
                strokeBegan();
        });
        connect(view, &SWPaintView::paintViewMouseUp, this, [this, view] { strokeEnded(view); });
    }
}

void ProtectMaskController::prepare(SWPaintView* view, SWImageDataSource* document,
                                    SWImageDataSource* original) {
    if (original != m_original.data()) {
        // Another picture: its own marks, its own history.
        m_original = original;
        m_strokeOpen = false;
        // Rebuilds the weights from the new picture's own mask without emitting changed();
        // m_original has to be set by then.
        maskEdited(false);
    }
    if (document && original && document != original && document->size() == original->size()) {
        // A result that arrives during a stroke in its pane takes the stroke so far.
        SWImageDataSource* shown = view->dataSource();
        // Until mouse up the new marks exist only in the document shown in the pane. Taking the
        // original's mask here would wipe the stroke under the brush, and strokeEnded() would then
        // compare a mask without it.
        const bool midStroke = m_strokeOpen && shown && shown != original && shown != document &&
                               shown->size() == document->size();
        document->setMaskImage(midStroke ? shown->maskImage() : original->maskImage());
    }
    view->preparePaintView(document, isMaskOn() ? toolbox() : nullptr);
}

ProtectSettings ProtectMaskController::protectSettings() const {
    ProtectSettings s;
    s.weights = m_weights;
    // The slider's whole percent becomes a fraction: 40 gives 0.4.
    s.amount = float(amountPercent()) / 100.f;
    return s;
}

QString ProtectMaskController::batchNotice() const {
    if (!m_weights || amountPercent() == 0)
        return QString();
    return tr("The protect mask is not used in a batch: its marks belong to this photo.");
}

bool ProtectMaskController::isMaskOn() const {
    return m_toggle && m_toggle->isChecked();
}

void ProtectMaskController::setMaskOn(bool on) {
    if (m_toggle && m_toggle->isChecked() != on) {
        m_toggle->setChecked(on);  // comes back here through toggled()
        return;
    }
    for (SWPaintView* view : {m_originalView.data(), m_resultView.data()})
        if (view)
            view->preparePaintView(view->dataSource(), on ? toolbox() : nullptr);
}

int ProtectMaskController::amountPercent() const {
    return m_amountSlider ? m_amountSlider->value() : kDefaultAmountPercent;
}

void ProtectMaskController::setAmountPercent(int percent) {
    if (m_amountSlider)
        m_amountSlider->setValue(percent);
}

int ProtectMaskController::brushSize() const {
    return m_settings->lineWidthDisplay();
}

void ProtectMaskController::setBrushSize(int size) {
    if (m_brushSlider && m_brushSlider->value() != size) {
        // The slider clamps to 1..60 and its own value comes back: going from 10 to 80, the second
        // call stores 60 and the settings do not see 80.
        m_brushSlider->setValue(size);  // comes back here through valueChanged()
        return;
    }
    m_settings->setLineWidthDisplay(size);
    if (m_brushLabel)
        m_brushLabel->setText(QString::number(size));
    updateCursors();
}

void ProtectMaskController::setZoom(float scale) {
    m_settings->setCursorScaleFactor(scale);
    updateCursors();
}

void ProtectMaskController::updateCursors() {
    // Cursors keep the size they were built with; the window rebuilds them when
    // the brush size or the zoom changes.
    if (SWToolbox* box = toolbox())
        for (const QString& label : box->toolLabels())
            box->toolForLabel(label)->invalidateCursor();
    // Comes after the invalidation, or the panes would pick up the old cursors again.
    for (SWPaintView* view : {m_originalView.data(), m_resultView.data()})
        if (view)
            view->updateToolCursor();
}

void ProtectMaskController::clearMask() {
    if (!m_original)
        return;
    const QImage before = m_original->maskImage();
    QImage empty = SWImageTools::makeImage(m_original->size());
    // Empty when the mask is already blank or not there at all, so repeated clears add no undo
    // steps.
    const QRect rect = changedRect(before, empty);
    if (rect.isEmpty())
        return;
    // push() calls redo(), whose first run writes nothing, so the mask still has to be applied
    // below.
    m_undoStack->push(
        new MaskEditCommand(this, tr("Clear Mask"), rect, before.copy(rect), empty.copy(rect)));
    applyMask(empty);
    maskEdited(true);
}

void ProtectMaskController::strokeBegan() {
    if (!m_original)
        return;
    m_beforeStroke = m_original->maskImage();  // shared until the tool paints
    m_strokeOpen = true;
}

void ProtectMaskController::strokeEnded(SWPaintView* view) {
    if (!m_strokeOpen)
        return;
    m_strokeOpen = false;
    // May not be the document the press began in, since prepare() can swap results during a
    // stroke; the marks so far were carried over.
    SWImageDataSource* doc = view->dataSource();
    if (!doc || !m_original || doc->size() != m_original->size())
        return;
    const QImage after = doc->maskImage();
    const QRect rect = changedRect(m_beforeStroke, after);
    if (rect.isEmpty())
        return;
    m_undoStack->push(new MaskEditCommand(this, tr("Mask Stroke"), rect, m_beforeStroke.copy(rect),
                                          after.copy(rect)));
    m_beforeStroke = QImage();
    applyMask(after);
    maskEdited(true, rect);
}

void ProtectMaskController::applyMask(const QImage& mask) {
    if (!m_original)
        return;
    m_original->setMaskImage(mask);
    for (SWPaintView* view : {m_originalView.data(), m_resultView.data()}) {
        if (!view)
            continue;
        if (SWImageDataSource* doc = view->dataSource(); doc && doc != m_original.data())
            doc->setMaskImage(mask);
        view->update();
    }
}

void ProtectMaskController::restoreMaskRect(const QRect& rect, const QImage& pixels) {
    if (!m_original)
        return;
    QImage mask = m_original->maskImage();
    {
        // The block ends the painter before the mask is handed on.
        QPainter p(&mask);
        // Source replaces the pixels, alpha included. With the default blending, transparent
        // pixels would change nothing, so undoing the first stroke on a blank mask would leave it
        // there.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.drawImage(rect.topLeft(), pixels);
    }
    applyMask(mask);
    maskEdited(true, rect);
}

void ProtectMaskController::maskEdited(bool announce, const QRect& area) {
    // Read before the move below empties m_weights. The local previous keeps the old weights alive
    // while the update reads them.
    const bool hadMarks = m_weights != nullptr;
    std::shared_ptr<const ProtectWeights> previous = std::move(m_weights);
    m_weights.reset();
    if (m_original && !m_original->maskImage().isNull()) {
        const QImage& mask = m_original->maskImage();
        // Document bitmaps are RGBA bytes with rows of exactly 4 * width bytes.
        // A stroke recomputes only its own area: on 12 MP all of it takes about
        // 170 ms, a 300 x 100 stroke 3-30 ms.
        const PixelRect rect{area.x(), area.y(), area.width(), area.height()};
        // The weights come from the alpha byte, offset 3 with a step of 4: pixel 2 of the first
        // row is read at byte 4 * 2 + 3 = 11.
        m_weights = area.isEmpty()
                        ? makeProtectWeights(mask.constBits() + 3, mask.width(), mask.height(), 4)
                        : updateProtectWeights(previous.get(), mask.constBits() + 3, mask.width(),
                                               mask.height(), 4, rect);
    }
    // hadMarks covers erasing the last marks: the new weights may be null, but the result on show
    // still has the old protection.
    if (announce && amountPercent() > 0 && (hadMarks || m_weights))
        emit changed();
}

void ProtectMaskController::amountMoved() {
    const int amount = amountPercent();
    // With 50 announced last, a drag to 80 and back to 50 ends here without a run.
    if (amount == m_lastAnnouncedAmount)
        return;
    m_lastAnnouncedAmount = amount;
    if (m_weights)
        emit changed();
}
