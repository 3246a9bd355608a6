#pragma once
// A label that lets every click and drag through to the widget behind it.

#include <QLabel>

class MyNORespondTextField : public QLabel {
    Q_OBJECT
public:
    // An empty click-through label.
    explicit MyNORespondTextField(QWidget* parent = nullptr);
    // A click-through label showing `text`.
    explicit MyNORespondTextField(const QString& text, QWidget* parent = nullptr);
};
