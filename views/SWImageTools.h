#pragma once
// Bitmap operations shared by the document, the views and the tools.
//
// Every bitmap made here is a QImage in Format_RGBA8888_Premultiplied (bytes R, G,
// B, A), rows top-first, fully transparent when new. Sizes are given as doubles and
// truncated to whole pixels. All pixel work goes through QPainter or QImage
// operations; nothing here loops over pixels. None of these keeps state; each is
// safe on any thread as long as the images it is given are not shared with
// another thread that writes them.

#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

class SWImageTools {
public:
    // The pixel format of every document bitmap.
    static constexpr QImage::Format kFormat = QImage::Format_RGBA8888_Premultiplied;

    // Stores a new transparent bitmap of `size` in `slot` (a null image when the
    // size truncates to nothing or cannot be allocated).
    static void initImageRep(QImage& slot, const QSizeF& size);
    // Returns a new transparent bitmap of `size` (null when it cannot be made).
    static QImage makeImage(const QSizeF& size);

    // Clears the whole bitmap to transparent.
    static void clearImage(QImage& image);
    // Clears `rect` (pixels) of the bitmap to transparent, replacing what is there.
    static void clearImage(QImage& image, const QRectF& rect);

    // Draws `source` into `target` at the origin: source-over when `composite`, else copy.
    static void drawToImage(QImage& target, const QImage& source, bool composite);
    // Draws `source` into `target` at `point` at its pixel size: source-over when
    // `composite`, else copy (the covered pixels take the source's values).
    static void drawToImage(QImage& target, const QImage& source, const QPointF& point,
                            bool composite);

    // Mirrors the bitmap top to bottom in place.
    static void flipImageVertical(QImage& image);

    // File-type name to extension: lower-cased; three-letter names unchanged,
    // "tiff" -> "tif", "jpeg" -> "jpg", anything else "" (same rule as the saver).
    static QString convertFileType(const QString& name);
};

// Scoped drawing into a bitmap: a painter is open on the image for the lifetime
// of the object (or until SWUnlockFocus), so the drawing in between goes into it.
class SWLockFocus {
public:
    // Opens a painter on `image`.
    explicit SWLockFocus(QImage& image);
    // Ends the painter if still open.
    ~SWLockFocus();
    SWLockFocus(const SWLockFocus&) = delete;
    SWLockFocus& operator=(const SWLockFocus&) = delete;

    // The painter drawing into the image.
    QPainter& painter() { return m_painter; }
    // True while the painter is open on the image.
    bool isActive() const { return m_painter.isActive(); }
    // Ends the painter early (what SWUnlockFocus does).
    void unlock();

private:
    QPainter m_painter;
};

// Ends the drawing started by `focus` before it goes out of scope.
void SWUnlockFocus(SWLockFocus& focus);
