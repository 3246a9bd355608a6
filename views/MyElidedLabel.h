#pragma once
// A one-line label that shortens its text in the middle with "…" when it is
// wider than the label, instead of cutting it off at the edge.
//
// Rules: text() keeps the whole text; only what is drawn is shortened, and a
// shortened label shows the whole text as its tool tip. Alignment, font and
// colour are the QLabel's own.

#include <QLabel>

class MyElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MyElidedLabel(QWidget* parent = nullptr);

    // What the label draws at its present width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};
