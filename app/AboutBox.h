#pragma once
// Help › About Velmora: the name, the version, the libraries it runs on with
// their versions and licences, and the application's licence.

#include <QString>
#include <QStringList>

class QWidget;

// "Qt 6.4.2", "FFTW 3.3.10", ... one line per library, in a fixed order:
// Qt, OpenCV, FFTW, exiv2, LibRaw, giflib, libimagequant.
QStringList aboutLibraryLines();
// The box's whole text (rich text).
QString aboutText();
// A modal box over `parent`.
void showAboutBox(QWidget* parent);
