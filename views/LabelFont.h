#pragma once
// The font of the labels drawn by the custom controls, kept in one place so
// they stay alike.

#include <QFont>
#include <QString>

inline QFont labelFont() {
    QFont font(QStringLiteral("Helvetica"));
    font.setPixelSize(12);
    return font;
}
