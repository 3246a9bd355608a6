/*
 * Compares a preset with its factory values and shows the outcome on the card as a dot and a tool
 * tip. EditedMark::update() is the way in: it finds the card's dot or makes one, then sets the dot
 * and the tip from a single presetIsEdited() answer, so the two agree. The dot is a child of the
 * card, is found again by its object name, and follows the card's size through an event filter.
 */
#include "ControlHints.h"

#include "MyFloatSlider.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

namespace {
QString tr(const char* text) {
    return QCoreApplication::translate("ControlHints", text);
}
constexpr int kMarkSize = 9;
}  // namespace

bool presetIsEdited(const DenoisePresetItem& item, int index) {
    const DenoisePresetItem factory = factoryPresetItem(index);
    // The floats are compared exactly, so the smallest step away counts as edited; title and
    // ranges are ignored.
    return item.luminance != factory.luminance || item.chrominance != factory.chrominance ||
           item.threshold != factory.threshold;
}

QString presetCardToolTip(int index, const DenoisePresetItem& item, bool edited) {
    QString head =
        tr("%1 · %2").arg(presetNumber(index)).arg(QString::fromStdString(item.typeTitle));
    if (edited)
        head += tr(" (edited)");
    return tr("%1\nLuminance %2, chrominance %3, threshold %4")
        .arg(head, wholeNumberLabel(item.luminance), wholeNumberLabel(item.chrominance),
             wholeNumberLabel(item.threshold));
}

QString sliderToolTip(const QString& whatItDoes, float minimum, float maximum) {
    return tr("%1 (%2 to %3)").arg(whatItDoes).arg(double(minimum)).arg(double(maximum));
}

EditedMark::EditedMark(QAbstractButton* card) : QWidget(card) {
    // of() searches for this very name; if the two differed, each update would add another dot.
    setObjectName(QStringLiteral("editedMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(kMarkSize, kMarkSize);
    card->installEventFilter(this);
    // The filter reports later resizes only, so the first position is set here.
    place();
    hide();
}

EditedMark* EditedMark::of(const QAbstractButton* card) {
    return card ? card->findChild<EditedMark*>(QStringLiteral("editedMark"),
                                               Qt::FindDirectChildrenOnly)
                : nullptr;
}

// This name hides QWidget::update(); a repaint of the mark has to be asked for as
// QWidget::update().
void EditedMark::update(QAbstractButton* card, int index, const DenoisePresetItem& item) {
    if (!card)
        return;
    EditedMark* mark = of(card);
    if (!mark)
        mark = new EditedMark(card);
    const bool edited = presetIsEdited(item, index);
    mark->setVisible(edited);
    card->setToolTip(presetCardToolTip(index, item, edited));
}

void EditedMark::place() {
    // On a card 128 wide, x is 128 - 9 - 5 = 114, which leaves 5 pixels to the right and above.
    if (QWidget* card = parentWidget())
        move(card->width() - kMarkSize - 5, 5);
}

bool EditedMark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void EditedMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(35, 35, 35), 1.5));
    p.setBrush(QColor(255, 127, 0));
    // Inset by half the 1.5 pen, so the outline is not cut off: 7.5 plus 0.75 on both sides fills
    // the 9 pixels.
    p.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
}
