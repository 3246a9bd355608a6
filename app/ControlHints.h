#pragma once
// Tool tips of the side panel's controls and the "edited" mark of a preset
// card.
//
// Rules:
// - A preset card's tip names its number (1..8, as the digit keys choose it)
//   and name, then its three values as the labels show them; an edited preset
//   (any value away from the factory's) says "edited" and carries a dot in the
//   card's corner. Reset brings the values back and so clears both.
// - A slider's tip says what it does and its current range.

#include "DenoisePresetItem.h"

#include <QString>
#include <QWidget>

class QAbstractButton;

// The values of `item` differ from the factory's preset `index`.
bool presetIsEdited(const DenoisePresetItem& item, int index);

QString presetCardToolTip(int index, const DenoisePresetItem& item, bool edited);
QString sliderToolTip(const QString& whatItDoes, float minimum, float maximum);

// The orange dot in a card's top right corner; hidden until the preset is edited.
class EditedMark : public QWidget {
    Q_OBJECT
public:
    explicit EditedMark(QAbstractButton* card);
    // Shows the mark and sets the card's tip for `item`.
    static void update(QAbstractButton* card, int index, const DenoisePresetItem& item);
    static EditedMark* of(const QAbstractButton* card);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
};
