// Colour-managed panes: a picture with an embedded profile is drawn converted to
// sRGB, while the document keeps the file's own pixel values.

#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "ViewsTestSupport.h"

#include <QColorSpace>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Saturated and neutral patches: wide-gamut values move a lot in sRGB, grey
// stays nearly where it is.
QImage patches() {
    QImage image(40, 10, QImage::Format_RGBA8888);
    const QColor colours[4] = {QColor(20, 200, 40), QColor(220, 30, 30), QColor(40, 60, 230),
                               QColor(128, 128, 128)};
    for (int i = 0; i < 4; ++i)
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                image.setPixelColor(10 * i + x, y, colours[i]);
    return image;
}

// The pane at 1:1 with the document and the given colour space, painted.
QImage paneShot(SWImageDataSource* doc, const QColorSpace& space, SWScalingScrollView& scroll,
                SWPaintView*& view) {
    view = new SWPaintView;
    scroll.setDocumentView(view);
    scroll.resize(200, 100);
    scroll.setScaleFactor(1.0);
    view->preparePaintView(doc);
    view->setSourceColorSpace(space);
    return screenshot(*view).copy(0, 0, 40, 10);
}

}  // namespace

class TestDisplayColour : public QObject {
    Q_OBJECT
private slots:
    void panesShowTheFileColoursInSrgb_data();
    void panesShowTheFileColoursInSrgb();
    void conversionFollowsPictureChanges();
};

void TestDisplayColour::panesShowTheFileColoursInSrgb_data() {
    QTest::addColumn<int>("space");  // QColorSpace::NamedColorSpace, 0 for no profile
    QTest::addColumn<bool>("converted");
    QTest::newRow("Adobe RGB") << int(QColorSpace::AdobeRgb) << true;
    QTest::newRow("Display P3") << int(QColorSpace::DisplayP3) << true;
    QTest::newRow("sRGB profile") << int(QColorSpace::SRgb) << false;
    QTest::newRow("no profile") << 0 << false;
}

void TestDisplayColour::panesShowTheFileColoursInSrgb() {
    QFETCH(int, space);
    QFETCH(bool, converted);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath("wide.png");
    QImage written = patches();
    if (space)
        written.setColorSpace(QColorSpace(QColorSpace::NamedColorSpace(space)));
    QVERIFY(written.save(file));

    QString error;
    auto doc = SWImageDataSource::createWithFile(file, &error);
    QVERIFY2(doc, qPrintable(error));
    QCOMPARE(doc->colorSpace().isValid(), space != 0);
    if (space)
        QVERIFY(doc->colorSpace() == QColorSpace(QColorSpace::NamedColorSpace(space)));
    // The document keeps the file's values: denoising and saving work on them.
    const QImage raw = doc->mainImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(raw.pixelColor(5, 5), QColor(20, 200, 40));

    SWScalingScrollView scroll;
    SWPaintView* view = nullptr;
    const QImage shot = paneShot(doc.get(), doc->colorSpace(), scroll, view);
    QImage expected = doc->mainImage();
    expected.setColorSpace(doc->colorSpace().isValid() ? doc->colorSpace()
                                                       : QColorSpace(QColorSpace::SRgb));
    expected = expected.convertedToColorSpace(QColorSpace(QColorSpace::SRgb))
                   .convertToFormat(QImage::Format_RGB32);
    for (int i = 0; i < 4; ++i) {
        const QPoint at(10 * i + 5, 5);
        QCOMPARE(shot.pixelColor(at), expected.pixelColor(at));
        if (!converted)
            QCOMPARE(shot.pixelColor(at), raw.pixelColor(at));
    }
    if (converted) {
        // The saturated green is the farthest out of sRGB's gamut.
        QVERIFY(shot.pixelColor(5, 5) != raw.pixelColor(5, 5));
        QVERIFY(qAbs(shot.pixelColor(5, 5).red() - 20) > 10);
    }
}

void TestDisplayColour::conversionFollowsPictureChanges() {
    // The result pane's document is refilled in place; the pane must not show
    // the converted copy of the previous picture.
    auto doc = solidDocument(40, 10, QColor(20, 200, 40));
    SWScalingScrollView scroll;
    SWPaintView* view = nullptr;
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    const QImage before = paneShot(doc.get(), adobe, scroll, view);
    QImage other(40, 10, doc->mainImage().format());
    other.fill(QColor(220, 30, 30));
    QVERIFY(doc->refillMainImage(other));
    view->update();
    const QImage after = screenshot(*view).copy(0, 0, 40, 10);
    QImage expected = other;
    expected.setColorSpace(adobe);
    expected = expected.convertedToColorSpace(QColorSpace(QColorSpace::SRgb));
    QVERIFY(after.pixelColor(5, 5) != before.pixelColor(5, 5));
    QCOMPARE(after.pixelColor(5, 5),
             expected.convertToFormat(QImage::Format_RGB32).pixelColor(5, 5));

    // Back to sRGB: the raw values again.
    view->setSourceColorSpace(QColorSpace());
    QCOMPARE(screenshot(*view).pixelColor(5, 5), QColor(220, 30, 30));
}

QTEST_MAIN(TestDisplayColour)
#include "tst_displaycolour.moc"
