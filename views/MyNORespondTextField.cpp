#include "MyNORespondTextField.h"

MyNORespondTextField::MyNORespondTextField(QWidget* parent)
    : MyNORespondTextField(QString(), parent) {}

MyNORespondTextField::MyNORespondTextField(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    // Hit testing skips the label, so clicks and drags reach the widget behind it.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
}
