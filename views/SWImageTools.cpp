/*
 * Creates, clears, copies and flips images in the document format. Clearing and copying paint
 * through an SWLockFocus, whose painter is open from construction until unlock() or the end of its
 * scope, and the image has to outlive it. Null images are passed over without an error.
 */
#include "SWImageTools.h"

#include "FileNaming.h"

#include <cmath>
#include <limits>

namespace {

// Sizes truncate to whole pixels; anything that does not fit an int is refused.
bool pixelSize(const QSizeF& size, int& w, int& h) {
    const double sw = size.width(), sh = size.height();
    // The finite test is needed because NaN makes `sw < 1.0` false and would slip through.
    if (!std::isfinite(sw) || !std::isfinite(sh) || sw < 1.0 || sh < 1.0)
        return false;
    // Casting a double outside the range of int is undefined, so this precedes the casts.
    if (sw > std::numeric_limits<int>::max() || sh > std::numeric_limits<int>::max())
        return false;
    w = static_cast<int>(sw);
    h = static_cast<int>(sh);
    return true;
}

}  // namespace

void SWImageTools::initImageRep(QImage& slot, const QSizeF& size) {
    // A refused size leaves the slot null; its previous image is dropped either way.
    slot = makeImage(size);
}

QImage SWImageTools::makeImage(const QSizeF& size) {
    int w = 0, h = 0;
    if (!pixelSize(size, w, h))
        return QImage();
    // A new QImage has uninitialised pixels, hence the fill.
    QImage image(w, h, kFormat);  // null when the allocation fails
    if (!image.isNull())
        image.fill(Qt::transparent);
    return image;
}

void SWImageTools::clearImage(QImage& image) {
    clearImage(image, QRectF(image.rect()));
}

void SWImageTools::clearImage(QImage& image, const QRectF& rect) {
    if (image.isNull() || rect.isEmpty())
        return;
    SWLockFocus focus(image);
    QPainter& p = focus.painter();
    // Under the default SourceOver mode, painting a transparent colour would change nothing.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect, Qt::transparent);
}

void SWImageTools::drawToImage(QImage& target, const QImage& source, bool composite) {
    drawToImage(target, source, QPointF(0, 0), composite);
}

void SWImageTools::drawToImage(QImage& target, const QImage& source, const QPointF& point,
                               bool composite) {
    if (target.isNull() || source.isNull())
        return;
    SWLockFocus focus(target);
    QPainter& p = focus.painter();
    // In Source mode transparent source pixels erase what lies beneath; in SourceOver mode they
    // leave it showing.
    p.setCompositionMode(composite ? QPainter::CompositionMode_SourceOver
                                   : QPainter::CompositionMode_Source);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Giving the target size in pixels keeps the copy at one to one even if the source carries a
    // device pixel ratio.
    p.drawImage(QRectF(point, QSizeF(source.width(), source.height())), source,
                QRectF(source.rect()));
}

void SWImageTools::flipImageVertical(QImage& image) {
    if (image.isNull())
        return;
    image.mirror(false, true);
}

QString SWImageTools::convertFileType(const QString& name) {
    // Without the leading `::` the name would resolve to this member function.
    return QString::fromStdString(::convertFileType(name.toStdString()));
}

SWLockFocus::SWLockFocus(QImage& image) {
    m_painter.begin(&image);
}

SWLockFocus::~SWLockFocus() {
    unlock();
}

void SWLockFocus::unlock() {
    // The check lets unlock() be called early and again by the destructor.
    if (m_painter.isActive())
        m_painter.end();
}

void SWUnlockFocus(SWLockFocus& focus) {
    focus.unlock();
}
