// The image document and the bitmap tools.

#include "SWImageDataSource.h"
#include "SWImageTools.h"
#include "ViewsTestSupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// Builds documents and bitmaps from sizes, images and files, then checks their sizes, formats, raw
// bytes and marked rectangles. Slots ending in _data fill a table, and Qt Test runs the slot of
// the matching name once for each row, with QFETCH reading that row's columns. The slots share no
// state: what one needs it builds itself, and files go into a temporary directory that vanishes
// with the slot. Exact colour checks mostly use the byte helpers, which rely on four bytes a pixel
// in R, G, B, A order.
bool allTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        // Four bytes a pixel are assumed here, so an image in another depth would be read wrongly
        // or past the end of its row.
        for (int i = 0; i < image.width() * 4; ++i)
            if (row[i] != 0)
                return false;
    }
    // A null image also ends up here, because its height of 0 skips the loop. The result alone
    // does not prove that a bitmap exists, which is why newDocumentInvariants compares the sizes
    // first.
    return true;
}

// Premultiplied RGBA bytes of one pixel.
QVector<int> bytesAt(const QImage& image, int x, int y) {
    // The coordinates are not checked, so they must lie inside the image. The RGBA8888 formats
    // keep this byte order on any machine, whereas ARGB32 would give a different one.
    const uchar* p = image.constScanLine(y) + 4 * x;
    return {p[0], p[1], p[2], p[3]};
}

// Red follows the column and green the row, so in small pictures no two pixels are alike and a
// flipped, mirrored or shifted copy shows up. Pixel (3, 2) becomes (30, 40, 77).
QImage gradientImage(int w, int h) {
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor(x * 10 % 256, y * 20 % 256, 77));
    return image;
}

}  // namespace

// Qt Test finds the private slots through the meta-object. A table slot must carry its test's
// exact name plus _data, or the test runs without rows and QFETCH fails.
class TestImageDocument : public QObject {
    Q_OBJECT
private slots:
    void newDocumentInvariants_data();
    void newDocumentInvariants();
    void unusableSizesMakeNoDocument_data();
    void unusableSizesMakeNoDocument();
    void imageDocumentKeepsRowOrder();
    void fileDocumentIsUprightRgba_data();
    void fileDocumentIsUprightRgba();
    void unreadableFileMakesNoDocument();
    void addRectToSelectionRect_data();
    void addRectToSelectionRect();
    void sentinelUnion();
    void maskMustKeepTheDocumentSize();
    void refillKeepsSharedCopiesAndRefusesOtherSizes();
    void renderDrawsSharpPixels();
    void convertFileType_data();
    void convertFileType();
    void drawToImageCopyAndSourceOver();
    void clearImageInRect();
    void flipImageVertical();
    void lockFocusDrawsIntoTheBitmap();
};

void TestImageDocument::newDocumentInvariants_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QSize>("pixels");
    QTest::newRow("square") << QSizeF(200, 200) << QSize(200, 200);
    QTest::newRow("one pixel") << QSizeF(1, 1) << QSize(1, 1);
    // Rounding would turn 10.9 into 11, so this row tells truncation from rounding.
    QTest::newRow("fractions truncate") << QSizeF(10.9, 5.2) << QSize(10, 5);
}

void TestImageDocument::newDocumentInvariants() {
    QFETCH(QSizeF, size);
    QFETCH(QSize, pixels);
    auto doc = SWImageDataSource::createWithSize(size);
    QVERIFY(doc);
    // The document reports the whole pixels it really has, not the size asked for: 10.9 x 5.2
    // comes back as 10 x 5.
    QCOMPARE(doc->size(), QSizeF(pixels));
    QCOMPARE(doc->mainImage().size(), pixels);
    QCOMPARE(doc->maskImage().size(), pixels);
    QCOMPARE(doc->mainImage().format(), QImage::Format_RGBA8888_Premultiplied);
    QCOMPARE(doc->maskImage().format(), QImage::Format_RGBA8888_Premultiplied);
    QVERIFY(allTransparent(doc->mainImage()));
    QVERIFY(allTransparent(doc->maskImage()));
    // Unlike the picture and the mask, the buffer bitmap does not exist yet in a new document.
    QVERIFY(doc->bufferImage().isNull());
    // "Nothing marked" is a zero size placed at the largest double. A plain QRectF() would not do,
    // because unionRect counts a zero-size rectangle elsewhere as a point.
    for (const QRectF& r : {doc->maskRect(), doc->selectionRect(), doc->savedMaskRect()}) {
        QCOMPARE(r.x(), std::numeric_limits<double>::max());
        QCOMPARE(r.y(), std::numeric_limits<double>::max());
        QCOMPARE(r.width(), 0.0);
        QCOMPARE(r.height(), 0.0);
    }
}

void TestImageDocument::unusableSizesMakeNoDocument_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::newRow("zero") << QSizeF(0, 0);
    QTest::newRow("zero width") << QSizeF(0, 10);
    // Truncation leaves a width of 0 here, although the size asked for is positive.
    QTest::newRow("below one pixel") << QSizeF(0.5, 10);
    QTest::newRow("negative") << QSizeF(-4, 10);
    QTest::newRow("not finite") << QSizeF(std::numeric_limits<double>::infinity(), 10);
    // Both 1e12 and infinity lie outside the range of int, and C++ leaves converting such a double
    // undefined, so they have to be refused before any cast.
    QTest::newRow("beyond int") << QSizeF(1e12, 1e12);
}

void TestImageDocument::unusableSizesMakeNoDocument() {
    QFETCH(QSizeF, size);
    // The two report failure differently: the document factory returns a null pointer, makeImage a
    // null QImage.
    QVERIFY(!SWImageDataSource::createWithSize(size));
    QVERIFY(SWImageTools::makeImage(size).isNull());
}

void TestImageDocument::imageDocumentKeepsRowOrder() {
    // Unequal sides make swapped width and height visible, and the gradient does the same for a
    // reversed row order.
    const QImage source = gradientImage(7, 5);
    auto doc = SWImageDataSource::createWithImage(source);
    QVERIFY(doc);
    QCOMPARE(doc->size(), QSizeF(7, 5));
    QCOMPARE(doc->mainImage().format(), QImage::Format_RGBA8888_Premultiplied);
    // QImage's comparison needs equal formats, so the source is converted first; its pixels are
    // opaque, and premultiplying leaves their values unchanged.
    QCOMPARE(doc->mainImage(), source.convertToFormat(QImage::Format_RGBA8888_Premultiplied));
    QVERIFY(allTransparent(doc->maskImage()));
    QVERIFY(!SWImageDataSource::createWithImage(QImage()));
}

void TestImageDocument::fileDocumentIsUprightRgba_data() {
    QTest::addColumn<int>("format");
    QTest::newRow("8-bit RGBA") << int(QImage::Format_RGBA8888);
    QTest::newRow("16-bit grey") << int(QImage::Format_Grayscale16);
    QTest::newRow("8-bit grey") << int(QImage::Format_Grayscale8);
    QTest::newRow("16-bit RGBA") << int(QImage::Format_RGBA64);
}

void TestImageDocument::fileDocumentIsUprightRgba() {
    QFETCH(int, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Top row white, the rest black: tells the row order apart in any format.
    QImage picture(9, 6, QImage::Format_RGBA8888);
    picture.fill(QColor(0, 0, 0));
    for (int x = 0; x < 9; ++x)
        picture.setPixelColor(x, 0, QColor(255, 255, 255));
    // Converting before saving makes the PNG itself grey or 16 bits deep, so the loader has to
    // bring different kinds of file to the one document format.
    const QImage stored = picture.convertToFormat(QImage::Format(format));
    const QString path = dir.filePath(QStringLiteral("picture.png"));
    QVERIFY(stored.save(path, "PNG"));

    QString error;
    auto doc = SWImageDataSource::createWithFile(path, &error);
    QVERIFY2(doc, qPrintable(error));
    QCOMPARE(doc->size(), QSizeF(9, 6));
    const QImage& main = doc->mainImage();
    QCOMPARE(main.format(), QImage::Format_RGBA8888_Premultiplied);
    // Row 0 is white and row 5, the last, is black; an upside-down load would swap the two
    // results. Black and white pass through the depth changes exactly, and the grey files, which
    // have no alpha, must come out opaque.
    QCOMPARE(bytesAt(main, 4, 0), (QVector<int>{255, 255, 255, 255}));
    QCOMPARE(bytesAt(main, 4, 5), (QVector<int>{0, 0, 0, 255}));
    QCOMPARE(doc->maskImage().size(), QSize(9, 6));
    QVERIFY(allTransparent(doc->maskImage()));
}

void TestImageDocument::unreadableFileMakesNoDocument() {
    QTemporaryDir dir;
    QString error;
    QVERIFY(
        !SWImageDataSource::createWithFile(dir.filePath(QStringLiteral("missing.png")), &error));
    QVERIFY(!error.isEmpty());

    // This file exists and has the right suffix, so the failure comes from decoding its contents,
    // not from opening it.
    const QString garbage = dir.filePath(QStringLiteral("garbage.png"));
    QFile file(garbage);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("this is not a picture");
    // Closing flushes QFile's buffer, so the loader finds the text on disk and not an empty file.
    file.close();
    // Without this, the message left by the missing file would satisfy the next check.
    error.clear();
    QVERIFY(!SWImageDataSource::createWithFile(garbage, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!SWImageDataSource::createWithFile(garbage));  // no error slot is fine too
}

// The rows assume a picture of 200 x 200. The selection is the mask rectangle grown by 50 on each
// side and clipped to the picture, and the saved rectangle is the mask as it was before the last
// mark.
void TestImageDocument::addRectToSelectionRect_data() {
    QTest::addColumn<QList<QRectF>>("strokes");
    QTest::addColumn<QRectF>("mask");
    QTest::addColumn<QRectF>("selection");
    QTest::addColumn<QRectF>("saved");
    const QRectF none = SWImageDataSource::emptyRect();
    // Growing by 50 gives (-45, -45, 110, 110); clipping at the top left corner leaves (0, 0, 65,
    // 65).
    QTest::newRow("first mark near the corner")
        << QList<QRectF>{{5, 5, 10, 10}} << QRectF(5, 5, 10, 10) << QRectF(0, 0, 65, 65) << none;
    QTest::newRow("mark in the middle") << QList<QRectF>{{90, 80, 20, 10}} << QRectF(90, 80, 20, 10)
                                        << QRectF(40, 30, 120, 110) << none;
    // The union runs from (5, 5) to (110, 125). Grown, it reaches (160, 175) and is cut at 0 on
    // the other two sides.
    QTest::newRow("second mark unites")
        << QList<QRectF>{{5, 5, 10, 10}, {100, 120, 10, 5}} << QRectF(5, 5, 105, 120)
        << QRectF(0, 0, 160, 175) << QRectF(5, 5, 10, 10);
    // The mark itself is cut before it is grown: x 190 to 220 becomes 190 to 200, and y -10 to 20
    // becomes 0 to 20.
    QTest::newRow("clipped to the picture")
        << QList<QRectF>{{190, -10, 30, 30}} << QRectF(190, 0, 10, 20) << QRectF(140, 0, 60, 70)
        << none;
    QTest::newRow("negative size is normalised")
        << QList<QRectF>{{15, 15, -10, -10}} << QRectF(5, 5, 10, 10) << QRectF(0, 0, 65, 65)
        << none;
    // The sentinel must survive the clipping; a zero-size rectangle at the picture's edge would
    // count as a point in later unions.
    QTest::newRow("outside the picture marks nothing")
        << QList<QRectF>{{300, 300, 10, 10}} << none << none << none;
}

void TestImageDocument::addRectToSelectionRect() {
    QFETCH(QList<QRectF>, strokes);
    QFETCH(QRectF, mask);
    QFETCH(QRectF, selection);
    QFETCH(QRectF, saved);
    auto doc = SWImageDataSource::createWithSize(QSizeF(200, 200));
    QVERIFY(doc);
    QRectF returned;
    // Only the last call's result is kept, and it has to equal the selection the document then
    // holds.
    for (const QRectF& r : strokes)
        returned = doc->addRectToSelectionRect(r);
    QCOMPARE(doc->maskRect(), mask);
    QCOMPARE(doc->selectionRect(), selection);
    QCOMPARE(returned, selection);
    QCOMPARE(doc->savedMaskRect(), saved);
}

void TestImageDocument::sentinelUnion() {
    const QRectF none = SWImageDataSource::emptyRect();
    const QRectF r(3, 4, 5, 6);
    // The sentinel is neutral on either side. Taken as an ordinary rectangle, its huge origin
    // would stretch the union without limit.
    QCOMPARE(SWImageDataSource::unionRect(none, r), r);
    QCOMPARE(SWImageDataSource::unionRect(r, none), r);
    QVERIFY(SWImageDataSource::isEmptyRect(SWImageDataSource::unionRect(none, none)));
    // A zero-size rectangle away from the sentinel is a point and does count.
    QCOMPARE(SWImageDataSource::unionRect(r, QRectF(20, 30, 0, 0)), QRectF(3, 4, 17, 26));
    // Rectangles that do not meet give the sentinel back, so the result can go straight into
    // another union.
    QVERIFY(SWImageDataSource::isEmptyRect(
        SWImageDataSource::intersectRect(QRectF(0, 0, 5, 5), QRectF(10, 10, 5, 5))));
}

void TestImageDocument::refillKeepsSharedCopiesAndRefusesOtherSizes() {
    auto doc = solidDocument(8, 6, Qt::red);
    QVERIFY(doc);
    const QImage before = doc->mainImage();  // shares the pixels
    // The format is taken from the document because refillMainImage refuses any other, as the end
    // of this test shows.
    QImage blue(8, 6, doc->mainImage().format());
    blue.fill(Qt::blue);
    QVERIFY(doc->refillMainImage(blue));
    QCOMPARE(doc->mainImage().pixelColor(3, 2), QColor(Qt::blue));
    // QImage copies share their pixels until one is written to. A refill that wrote without
    // detaching would turn this copy blue as well.
    QCOMPARE(before.pixelColor(3, 2), QColor(Qt::red));

    QImage wrongSize(9, 6, doc->mainImage().format());
    wrongSize.fill(Qt::green);
    QVERIFY(!doc->refillMainImage(wrongSize));
    QImage wrongFormat = blue.convertToFormat(QImage::Format_RGB32);
    QVERIFY(!doc->refillMainImage(wrongFormat));
    // Both refused refills must leave the earlier picture as it was.
    QCOMPARE(doc->mainImage().pixelColor(3, 2), QColor(Qt::blue));
}

void TestImageDocument::maskMustKeepTheDocumentSize() {
    auto doc = SWImageDataSource::createWithSize(QSizeF(20, 10));
    QVERIFY(doc);
    // 10 x 20 holds as many pixels as 20 x 10, so comparing only the amount of data would let it
    // through.
    QVERIFY(!doc->setMaskImage(SWImageTools::makeImage(QSizeF(10, 20))));
    QVERIFY(!doc->setMaskImage(QImage()));
    QCOMPARE(doc->maskImage().size(), QSize(20, 10));
    // The mask setter converts a foreign format, whereas refillMainImage turns it down.
    QImage red(20, 10, QImage::Format_ARGB32);
    red.fill(Qt::red);
    QVERIFY(doc->setMaskImage(red));
    QCOMPARE(doc->maskImage().format(), QImage::Format_RGBA8888_Premultiplied);
    QCOMPARE(doc->maskImage().pixelColor(3, 3), QColor(Qt::red));
}

void TestImageDocument::renderDrawsSharpPixels() {
    QImage two(2, 1, QImage::Format_RGBA8888);
    two.setPixelColor(0, 0, Qt::red);
    two.setPixelColor(1, 0, Qt::blue);
    auto doc = SWImageDataSource::createWithImage(two);
    QVERIFY(doc);
    QImage canvas(16, 8, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::black);
    {
        // The inner block ends the painter before the canvas is read.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform,
                              true);  // the document must override it
        painter.scale(8, 8);
        // A null rectangle stands for the whole picture: the corner checks would find black if a
        // part were left out.
        doc->renderToPainter(painter, QRectF(), false);
    }
    // At a scale of 8 the red pixel covers x 0 to 7 and the blue one 8 to 15. Columns 7 and 8
    // touch the border, where smoothing would mix the two colours.
    QCOMPARE(canvas.pixelColor(7, 4), QColor(Qt::red));
    QCOMPARE(canvas.pixelColor(8, 4), QColor(Qt::blue));
    QCOMPARE(canvas.pixelColor(0, 0), QColor(Qt::red));
    QCOMPARE(canvas.pixelColor(15, 7), QColor(Qt::blue));
}

void TestImageDocument::convertFileType_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("png") << "png"
                         << "png";
    QTest::newRow("upper case three letters") << "BMP"
                                              << "bmp";
    QTest::newRow("mixed case") << "JpG"
                                << "jpg";
    // Three letters are only lower-cased, not looked up in a list of known types.
    QTest::newRow("any three letters") << "XyZ"
                                       << "xyz";
    QTest::newRow("tiff") << "tiff"
                          << "tif";
    QTest::newRow("TIFF") << "TIFF"
                          << "tif";
    QTest::newRow("jpeg") << "jpeg"
                          << "jpg";
    QTest::newRow("JPEG") << "JPEG"
                          << "jpg";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("two letters") << "gi"
                                 << "";
    QTest::newRow("five letters") << "webpx"
                                  << "";
    QTest::newRow("WebP") << "WEBP"
                          << "webp";
    // Of the four-letter names tried, tiff and jpeg are shortened and webp is kept; an unknown one
    // gives an empty string.
    QTest::newRow("other four letters") << "heic"
                                        << "";
}

void TestImageDocument::convertFileType() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(SWImageTools::convertFileType(name), expected);
}

void TestImageDocument::drawToImageCopyAndSourceOver() {
    QImage halfRed(2, 2, QImage::Format_RGBA8888_Premultiplied);
    halfRed.fill(QColor(255, 0, 0, 128));

    QImage copied = SWImageTools::makeImage(QSizeF(4, 4));
    copied.fill(QColor(0, 0, 255));
    // The 2 x 2 source lands on pixels 1 and 2 in both directions, so (0, 0) and (3, 3) must keep
    // their blue.
    SWImageTools::drawToImage(copied, halfRed, QPointF(1, 1), false);
    QCOMPARE(bytesAt(copied, 1, 1), bytesAt(halfRed, 0, 0));  // replaced, not blended
    QCOMPARE(bytesAt(copied, 0, 0), (QVector<int>{0, 0, 255, 255}));
    QCOMPARE(bytesAt(copied, 3, 3), (QVector<int>{0, 0, 255, 255}));

    QImage blended = SWImageTools::makeImage(QSizeF(4, 4));
    blended.fill(QColor(0, 0, 255));
    // Without a point the source goes to the origin, which makes (2, 2) the first untouched pixel
    // on the diagonal.
    SWImageTools::drawToImage(blended, halfRed, true);
    const QVector<int> px = bytesAt(blended, 0, 0);
    QCOMPARE(px[3], 255);
    // Half-transparent red over opaque blue gives about 128 red and 127 blue; the bound of 100
    // leaves room for rounding.
    QVERIFY(px[0] > 100 && px[2] > 100);  // both colours contribute
    QCOMPARE(bytesAt(blended, 2, 2), (QVector<int>{0, 0, 255, 255}));
}

void TestImageDocument::clearImageInRect() {
    QImage image = SWImageTools::makeImage(QSizeF(6, 6));
    image.fill(Qt::green);
    // The rectangle covers pixels 2 and 3; 1 and 4 are their nearest neighbours outside, which
    // catches an edge that is off by one.
    SWImageTools::clearImage(image, QRectF(2, 2, 2, 2));
    QCOMPARE(bytesAt(image, 2, 2), (QVector<int>{0, 0, 0, 0}));
    QCOMPARE(bytesAt(image, 3, 3), (QVector<int>{0, 0, 0, 0}));
    QCOMPARE(bytesAt(image, 1, 1), (QVector<int>{0, 255, 0, 255}));
    QCOMPARE(bytesAt(image, 4, 4), (QVector<int>{0, 255, 0, 255}));
    SWImageTools::clearImage(image);
    QVERIFY(allTransparent(image));
}

void TestImageDocument::flipImageVertical() {
    const QImage source =
        gradientImage(3, 4).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // The copy shares its pixels with the source at first, so the flip has to detach or the
    // comparison below would lose its reference.
    QImage image = source;
    SWImageTools::flipImageVertical(image);
    QCOMPARE(image.size(), source.size());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 3; ++x)
            QCOMPARE(image.pixel(x, y), source.pixel(x, 3 - y));
    SWImageTools::flipImageVertical(image);
    QCOMPARE(image, source);
}

void TestImageDocument::lockFocusDrawsIntoTheBitmap() {
    QImage image = SWImageTools::makeImage(QSizeF(4, 4));
    {
        SWLockFocus focus(image);
        QVERIFY(focus.isActive());
        focus.painter().fillRect(QRect(0, 0, 1, 1), Qt::white);
        // Painting ends here while the guard is still in scope, so its destructor meets a painter
        // that has already finished.
        SWUnlockFocus(focus);
        QVERIFY(!focus.isActive());
    }  // ending twice is harmless
    QCOMPARE(bytesAt(image, 0, 0), (QVector<int>{255, 255, 255, 255}));
    QCOMPARE(bytesAt(image, 1, 1), (QVector<int>{0, 0, 0, 0}));
}

QTEST_MAIN(TestImageDocument)
#include "tst_imagedocument.moc"
