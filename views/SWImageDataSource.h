#pragma once
// The image document: one picture as the views show it.
//
// A document holds the main image, a mask image of the same size (transparent when
// made) for marks, an optional scratch image for tools (none unless a tool sets
// one) and the picture's pixel size. Rows are stored top-first, as Qt draws them;
// nothing is mirrored on open. Documents are made, replaced and destroyed on the
// main thread; a processing thread may read mainImage() while the document lives,
// since the images are never replaced after creation (refillMainImage() rewrites
// pixels in place: only for documents no other thread reads, such as results). Paint views only borrow a
// document (they hold a QPointer), so destroying it while shown blanks the view.
// A document made on a worker thread must be moved to the GUI thread
// (moveToThread, from the worker) before it is handed to a view.

#include "ImageCodec.h"

#include <QColorSpace>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>

class SWImageDataSource : public QObject {
    Q_OBJECT
public:
    // Document of `size` with transparent main and mask images; null when the size
    // is empty or the images cannot be allocated.
    static std::unique_ptr<SWImageDataSource> createWithSize(const QSizeF& size);
    // Document decoded from the image file at `path` (rows top-first); null when the
    // file cannot be read (or `options` refuse it), with the reason in `error` when
    // given. `notes` receives what the decoder worked around (damaged data).
    static std::unique_ptr<SWImageDataSource> createWithFile(const QString& path,
                                                             QString* error = nullptr,
                                                             const DecodeOptions& options = {},
                                                             DecodeNotes* notes = nullptr);
    // Document holding a copy of `image` in the document format, rows as they are;
    // null for a null image.
    static std::unique_ptr<SWImageDataSource> createWithImage(const QImage& image);

    ~SWImageDataSource() override;

    // The picture.
    const QImage& mainImage() const { return m_mainImage; }
    // The colour space of the file's embedded profile; invalid when it has none
    // (sRGB) or the document was not made from a file.
    QColorSpace colorSpace() const { return m_colorSpace; }
    // Copies `picture` into the main image in place when its size and format match
    // (false otherwise, nothing changed). Anyone still sharing the old image keeps
    // its own copy. `copy` moves the bytes (memcpy when empty). Main thread only.
    using ByteCopy = void (*)(uchar* dst, const uchar* src, size_t bytes);
    bool refillMainImage(const QImage& picture, ByteCopy copy = nullptr);
    // Marks on the picture; same size as the main image.
    const QImage& maskImage() const { return m_maskImage; }
    // Writable mask for tools that paint marks.
    QImage& maskImage() { return m_maskImage; }
    // Replaces the mask; refused (false) unless it has the document's pixel size.
    bool setMaskImage(const QImage& mask);
    // Scratch overlay for tools; a null image unless one was set.
    const QImage& bufferImage() const { return m_bufferImage; }
    // Sets the scratch overlay (null to remove it).
    void setBufferImage(const QImage& buffer) { m_bufferImage = buffer; }
    // Writable scratch overlay for a tool at work: made transparent at the
    // document's size on first use.
    QImage& toolBufferImage();
    // Pixel size of the picture.
    QSizeF size() const { return m_size; }

    // Area of the picture covered by marks (the empty sentinel when none).
    QRectF maskRect() const { return m_maskRect; }
    // maskRect() grown by 50 on every side, clipped to the picture.
    QRectF selectionRect() const { return m_selectionRect; }
    // maskRect() before its last change.
    QRectF savedMaskRect() const { return m_savedMaskRect; }

    // Adds `rect` to the marked area (clipped to the picture) and returns the new
    // selectionRect(); savedMaskRect() takes the previous maskRect().
    QRectF addRectToSelectionRect(const QRectF& rect);

    // Draws the main image at the origin at one unit per pixel, no interpolation.
    // Only the part inside `frame` (document units) is drawn; a null frame draws it
    // all. `focused` is accepted for callers that track it; a QPainter is always ready.
    void renderToPainter(QPainter& painter, const QRectF& frame, bool focused) const;

    // The empty rectangle: x and y at the largest finite double, size 0.
    static QRectF emptyRect();
    // True for the empty sentinel (or any rectangle at its origin).
    static bool isEmptyRect(const QRectF& rect);
    // Union that treats the sentinel as nothing.
    static QRectF unionRect(const QRectF& a, const QRectF& b);
    // Intersection; the sentinel when the rectangles do not overlap.
    static QRectF intersectRect(const QRectF& a, const QRectF& b);

private:
    explicit SWImageDataSource(const QSizeF& size);

    QImage m_mainImage;
    QColorSpace m_colorSpace;
    QImage m_maskImage;
    QImage m_bufferImage;
    QSizeF m_size;
    QRectF m_maskRect;
    QRectF m_selectionRect;
    QRectF m_savedMaskRect;
};
