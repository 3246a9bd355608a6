/*
 * Builds picture documents and keeps the rectangle that bounds their marks. The factories that
 * take a file or an image go through createWithSize() and then draw into its transparent main
 * image, so the pixels end up in one format whatever the source had. The marked area grows through
 * addRectToSelectionRect(), using rectangle helpers that understand a special empty value. That
 * value has to be tested with isEmptyRect(), since QRectF's own null and empty tests also accept
 * rectangles that are real positions here.
 */
#include "SWImageDataSource.h"

#include "ImageCodec.h"
#include "SWImageTools.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {
// Pixels added on each side of the marked area before it is clipped to the picture.
constexpr double kSelectionMargin = 50.0;
}

// The rectangles start as the sentinel because a default QRectF lies at 0, 0, and the first union
// would stretch the marked area to the top left corner.
SWImageDataSource::SWImageDataSource(const QSizeF& size)
    : m_size(size), m_maskRect(emptyRect()), m_selectionRect(emptyRect()),
      m_savedMaskRect(emptyRect()) {}

SWImageDataSource::~SWImageDataSource() = default;

// Both images are allocated before the document is constructed, so a failure leaves no half-made
// object behind.
std::unique_ptr<SWImageDataSource> SWImageDataSource::createWithSize(const QSizeF& size) {
    QImage main = SWImageTools::makeImage(size);
    if (main.isNull())
        return nullptr;
    QImage mask = SWImageTools::makeImage(size);
    if (mask.isNull())
        return nullptr;
    // The size is kept as whole pixels so that it always matches the images.
    std::unique_ptr<SWImageDataSource> doc(new SWImageDataSource(QSizeF(main.size())));
    doc->m_mainImage = std::move(main);
    doc->m_maskImage = std::move(mask);
    return doc;
}

std::unique_ptr<SWImageDataSource> SWImageDataSource::createWithFile(const QString& path,
                                                                     QString* error,
                                                                     const DecodeOptions& options,
                                                                     DecodeNotes* notes) {
    RgbaImage decoded;
    std::string message;
    DecodeNotes noticed;
    if (!decodeImageFile(path.toStdString(), decoded, message, options, notes ? *notes : noticed)) {
        if (error)
            *error = QString::fromStdString(message);
        return nullptr;
    }
    // QImage does not check the length of a buffer it wraps, so a short one has to be caught here.
    // A 2 x 2 picture needs 16 bytes. The cast comes first so that the product is computed in
    // size_t and not in int.
    if (decoded.empty() ||
        decoded.pixels.size() < static_cast<size_t>(decoded.width) * decoded.height * 4) {
        if (error)
            *error = QStringLiteral("cannot open %1: no picture in the file").arg(path);
        return nullptr;
    }
    // The decoder's rows are already top-first premultiplied RGBA: wrap without copying,
    // then copy-draw into the document's own bitmap.
    const QImage view(decoded.pixels.data(), decoded.width, decoded.height, decoded.width * 4,
                      SWImageTools::kFormat);
    auto doc = createWithSize(QSizeF(decoded.width, decoded.height));
    if (!doc) {
        if (error)
            *error = QStringLiteral("cannot open %1: not enough memory").arg(path);
        return nullptr;
    }
    // `view` only borrows the decoder's buffer, so this copy has to be made while `decoded` is
    // alive.
    SWImageTools::drawToImage(doc->m_mainImage, view, false);
    // Without a profile, or with one Qt cannot use, m_colorSpace stays invalid, which
    // SWDisplayColour treats as sRGB.
    const std::vector<uint8_t> icc = readEmbeddedIccProfile(path.toStdString());
    if (!icc.empty())
        doc->m_colorSpace = QColorSpace::fromIccProfile(
            QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size())));
    return doc;
}

std::unique_ptr<SWImageDataSource> SWImageDataSource::createWithImage(const QImage& image) {
    if (image.isNull())
        return nullptr;
    auto doc = createWithSize(QSizeF(image.size()));
    if (!doc)
        return nullptr;
    // Drawing converts other pixel formats to the document's. A colour space attached to `image`
    // is not recorded, so colorSpace() stays invalid.
    SWImageTools::drawToImage(doc->m_mainImage, image, false);
    return doc;
}

bool SWImageDataSource::refillMainImage(const QImage& picture, ByteCopy copy) {
    // Equal formats mean equal bytes per pixel, which the raw copies below depend on.
    if (picture.size() != m_mainImage.size() || picture.format() != m_mainImage.format())
        return false;
    uchar* dst = m_mainImage.bits();  // detaches from anyone sharing the image
    if (!dst)
        return false;
    const size_t rowBytes = size_t(picture.width()) * size_t(picture.depth() / 8);
    // One block copy is right only when neither image pads its rows. At 100 pixels of 4 bytes a
    // row holds 400 bytes, so a source with 416 bytes per line is copied row by row and its
    // padding is skipped.
    if (size_t(m_mainImage.bytesPerLine()) == rowBytes &&
        size_t(picture.bytesPerLine()) == rowBytes) {
        const size_t bytes = rowBytes * size_t(picture.height());
        if (copy)
            copy(dst, picture.constBits(), bytes);
        else
            std::memcpy(dst, picture.constBits(), bytes);
    } else {
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(m_mainImage.scanLine(y), picture.constScanLine(y), rowBytes);
    }
    return true;
}

bool SWImageDataSource::setMaskImage(const QImage& mask) {
    if (mask.isNull() || mask.size() != m_mainImage.size())
        return false;
    // A mask already in the right format is shared, not copied; Qt detaches it when either side is
    // written to.
    m_maskImage =
        mask.format() == SWImageTools::kFormat ? mask : mask.convertToFormat(SWImageTools::kFormat);
    return true;
}

QRectF SWImageDataSource::addRectToSelectionRect(const QRectF& rect) {
    const QRectF picture(QPointF(0, 0), m_size);
    m_savedMaskRect = m_maskRect;
    // normalized() accepts a rectangle dragged leftwards or upwards: x 50 with width -20 becomes
    // 30 to 50.
    m_maskRect = intersectRect(unionRect(m_maskRect, rect.normalized()), picture);
    if (isEmptyRect(m_maskRect)) {
        m_selectionRect = emptyRect();
    } else {
        // In a 200 x 100 picture, a first mark at 10, 20 of size 30 x 40 grows to -40, -30 of size
        // 130 x 140, and the clip leaves 0, 0 of size 90 x 100.
        const QRectF grown = m_maskRect.adjusted(-kSelectionMargin, -kSelectionMargin,
                                                 kSelectionMargin, kSelectionMargin);
        m_selectionRect = intersectRect(grown, picture);
    }
    return m_selectionRect;
}

void SWImageDataSource::renderToPainter(QPainter& painter, const QRectF& frame,
                                        bool /*focused*/) const {
    if (m_mainImage.isNull())
        return;
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRectF whole(m_mainImage.rect());
    // Only whole pixels: a fractional source rectangle would resample.
    QRectF source = whole;
    if (!frame.isNull()) {
        // toAlignedRect() rounds outwards, so a frame from 10.2 to 20.7 draws pixels 10 to 20 in
        // full.
        const QRect aligned = frame.toAlignedRect();
        source = whole.intersected(QRectF(aligned));
    }
    if (!source.isEmpty())
        painter.drawImage(source, m_mainImage, source);
    painter.restore();
}

QImage& SWImageDataSource::toolBufferImage() {
    // Removing the overlay with setBufferImage() makes the next call start a fresh transparent
    // one. The image is still null if allocation fails.
    if (m_bufferImage.isNull())
        SWImageTools::initImageRep(m_bufferImage, m_size);
    return m_bufferImage;
}

QRectF SWImageDataSource::emptyRect() {
    const double big = std::numeric_limits<double>::max();
    return QRectF(big, big, 0, 0);
}

bool SWImageDataSource::isEmptyRect(const QRectF& rect) {
    const double big = std::numeric_limits<double>::max();
    // Exact comparison works because the sentinel's coordinates are assigned, not calculated.
    // Either coordinate is enough.
    return rect.x() == big || rect.y() == big;
}

QRectF SWImageDataSource::unionRect(const QRectF& a, const QRectF& b) {
    // Unlike QRectF::united(), which ignores a null rectangle, this counts a zero-size rectangle
    // at a real position and extends the union to it.
    if (isEmptyRect(a))
        return b;
    if (isEmptyRect(b))
        return a;
    const QRectF na = a.normalized(), nb = b.normalized();
    const double left = std::min(na.left(), nb.left());
    const double top = std::min(na.top(), nb.top());
    const double right = std::max(na.right(), nb.right());
    const double bottom = std::max(na.bottom(), nb.bottom());
    return QRectF(left, top, right - left, bottom - top);
}

QRectF SWImageDataSource::intersectRect(const QRectF& a, const QRectF& b) {
    if (isEmptyRect(a) || isEmptyRect(b))
        return emptyRect();
    const QRectF na = a.normalized(), nb = b.normalized();
    const double left = std::max(na.left(), nb.left());
    const double top = std::max(na.top(), nb.top());
    const double right = std::min(na.right(), nb.right());
    const double bottom = std::min(na.bottom(), nb.bottom());
    // The comparison is strict, so rectangles that only touch give a zero-width result: 0 to 10
    // and 10 to 20 meet at x 10 with width 0, which is not the sentinel.
    if (right < left || bottom < top)
        return emptyRect();
    return QRectF(left, top, right - left, bottom - top);
}
