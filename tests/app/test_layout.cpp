// Pure parts of the shell: the resize layout, the button image loader's @2x
// rule and the display check made before QApplication exists.

#include "AppDelegate.h"
#include "MainWindowController.h"
#include "MainWindowLayout.h"

#include <QtTest>

// Checks functions that can be tested without opening the main window, most of them from tables of
// rows. The layout cases feed window sizes to computeMainWindowLayout() and compare rectangles,
// once against fixed numbers and once against the rules that tie the parts together. The image
// cases compare the loader's answer for a scale with the plain image and check that the bundled
// pictures come in matching pairs. The last cases turn arguments into file addresses and an
// environment into an error text or none.
class TestLayout : public QObject {
    Q_OBJECT
private slots:
    // Registers the bundled images by hand, which Qt needs when a resource collection is linked in
    // from a static library; the image cases read from it.
    void initTestCase() { Q_INIT_RESOURCE(velmora); }

    void layoutNumbers_data();
    void layoutNumbers();
    // Uses the same rows again, so each width checked by number is also checked for gaps; that
    // case fetches the width alone.
    void layoutPartsMeetWithoutGaps_data() { layoutNumbers_data(); }
    void layoutPartsMeetWithoutGaps();
    void tooNarrowWindowNeverGivesNegativeSizes();

    void imageLoaderScaleRule_data();
    void imageLoaderScaleRule();
    void imageLoaderMissingImage();
    void everyNamedImageHasBothResolutions();

    void commandLineArguments();
    void displayCheck_data();
    void displayCheck();
};

// With a side panel of 290 and a divider of 1, a pane is (width - 291) / 2, rounded. At 1000 that
// gives 355, the right pane starts at 356 and ends at 711, which is also the progress width. The
// tab view starts 8 before that point, at 703, and is 306 wide, so it reaches 9 past the window
// edge.
void TestLayout::layoutNumbers_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("pane");
    QTest::addColumn<int>("rightX");
    QTest::addColumn<int>("tabX");
    QTest::addColumn<int>("tabWidth");
    QTest::addColumn<float>("progress");
    // 1000: 354.5 rounds away from zero to 355.
    QTest::newRow("1000") << 1000 << 355 << 356 << 703 << 306 << 711.0f;
    // Here 710 halves evenly and the side panel keeps its full 290. At 1000 and 1002 both panes
    // round up and take one point from it, which is why the tab view is 307 wide here and 306
    // there.
    QTest::newRow("1001") << 1001 << 355 << 356 << 703 << 307 << 711.0f;
    QTest::newRow("1002") << 1002 << 356 << 357 << 705 << 306 << 713.0f;
    QTest::newRow("1280") << 1280 << 495 << 496 << 983 << 306 << 991.0f;
    QTest::newRow("1366") << 1366 << 538 << 539 << 1069 << 306 << 1077.0f;
    QTest::newRow("1600") << 1600 << 655 << 656 << 1303 << 306 << 1311.0f;
    QTest::newRow("1920") << 1920 << 815 << 816 << 1623 << 306 << 1631.0f;
}

void TestLayout::layoutNumbers() {
    QFETCH(int, width);
    QFETCH(int, pane);
    QFETCH(int, rightX);
    QFETCH(int, tabX);
    QFETCH(int, tabWidth);
    QFETCH(float, progress);
    // The height plays no part in the numbers compared here, which are horizontal.
    const MainWindowLayout l = computeMainWindowLayout(QSize(width, 800), 290.0f);
    QCOMPARE(l.paneWidth, float(pane));
    QCOMPARE(l.leftPane.x(), 0);
    QCOMPARE(l.leftPane.width(), pane);
    QCOMPARE(l.rightPane.x(), rightX);
    QCOMPARE(l.rightPane.width(), pane);
    QCOMPARE(l.tabView.x(), tabX);
    QCOMPARE(l.tabView.width(), tabWidth);
    QCOMPARE(l.progressViewWidth, progress);
}

// States the layout as relations, so it still holds if the numbers change. At width 1000: 0 + 355
// + 1 = 356, then 356 + 355 = 711, and 711 + 289 = 1000.
void TestLayout::layoutPartsMeetWithoutGaps() {
    QFETCH(int, width);
    const MainWindowLayout l = computeMainWindowLayout(QSize(width, 900), 290.0f);
    // One-point divider between the panes; the visible side panel starts where
    // the right pane ends and runs to the window edge.
    QCOMPARE(l.rightPane.x(), l.leftPane.x() + l.leftPane.width() + 1);
    QCOMPARE(l.sidePanel.x(), l.rightPane.x() + l.rightPane.width());
    QCOMPARE(l.sidePanel.x() + l.sidePanel.width(), width);
    // The tab view is wider than the visible panel and overhangs it on both sides; taking off its
    // margins has to give the panel's edges.
    QCOMPARE(l.tabView.x() + MainWindowLayout::kTabViewLeftMargin, l.sidePanel.x());
    QCOMPARE(l.tabView.right() - MainWindowLayout::kTabViewRightMargin, l.sidePanel.right());
    // Panes share the height between header and status strip.
    QCOMPARE(l.leftPane.y(), l.header.bottom() + 1);
    QCOMPARE(l.leftPane.bottom() + 1, l.statusBar.y());
    // QRect::bottom() is the last row inside, so a strip that reaches the end of a 900 high window
    // ends at 899.
    QCOMPARE(l.statusBar.bottom(), 899);
    QCOMPARE(l.rightPane.y(), l.leftPane.y());
    QCOMPARE(l.rightPane.height(), l.leftPane.height());
}

// At width 100 the plain formula would give (100 - 291) / 2 = -95.5, so the result has to be held
// at zero or above. Width 291 is the limit case, where side panel and divider use up the whole
// window.
void TestLayout::tooNarrowWindowNeverGivesNegativeSizes() {
    for (QSize s : {QSize(0, 0), QSize(100, 40), QSize(291, 60)}) {
        const MainWindowLayout l = computeMainWindowLayout(s, 290.0f);
        QVERIFY2(l.paneWidth >= 0, qPrintable(QString::number(s.width())));
        QVERIFY(l.leftPane.width() >= 0 && l.leftPane.height() >= 0);
        QVERIFY(l.sidePanel.width() >= 0 && l.statusBar.height() >= 0);
    }
}

// The double image is for a scale of 2 alone. Neither 1.9999 nor 3.0 takes it, so the rule is
// neither a rounding nor a "2 or more". The last row shows that a name without an extension is
// found as well.
void TestLayout::imageLoaderScaleRule_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("scale");
    QTest::addColumn<bool>("retina");
    QTest::newRow("2.0 takes @2x") << "settings_on.png" << 2.0f << true;
    QTest::newRow("1.0 takes plain") << "settings_on.png" << 1.0f << false;
    QTest::newRow("1.5 takes plain") << "scale200_on.png" << 1.5f << false;
    QTest::newRow("3.0 takes plain") << "type7_on.png" << 3.0f << false;
    QTest::newRow("almost 2 takes plain") << "files.png" << 1.9999f << false;
    QTest::newRow("no extension, 2.0") << "type0" << 2.0f << true;
}

void TestLayout::imageLoaderScaleRule() {
    QFETCH(QString, name);
    QFETCH(float, scale);
    QFETCH(bool, retina);
    // The image at scale 1 is the yardstick, so the rows need no sizes of their own.
    const QPixmap plain = MainWindowController::myCustomImageNamed(name, 1.0f);
    const QPixmap loaded = MainWindowController::myCustomImageNamed(name, scale);
    QVERIFY(!plain.isNull());
    QVERIFY(!loaded.isNull());
    QCOMPARE(loaded.size(), retina ? plain.size() * 2 : plain.size());
    // The pixel ratio is what keeps the size on screen equal: 40 pixels at ratio 2 take up the
    // same 20 points as 20 pixels at ratio 1.
    QCOMPARE(loaded.devicePixelRatio(), retina ? 2.0 : 1.0);
    // Same size in points either way.
    QCOMPARE(loaded.deviceIndependentSize(), plain.deviceIndependentSize());
}

// A missing image comes back as a null pixmap at either scale, and so does an empty name, so
// callers can test for it with isNull().
void TestLayout::imageLoaderMissingImage() {
    QVERIFY(MainWindowController::myCustomImageNamed("no-such-button.png", 1.0f).isNull());
    QVERIFY(MainWindowController::myCustomImageNamed("no-such-button.png", 2.0f).isNull());
    QVERIFY(MainWindowController::myCustomImageNamed("", 2.0f).isNull());
}

// Reads the files straight from the resources, past the loader. A double image that is not exactly
// twice as large would change a button's size on screens of scale 2.
void TestLayout::everyNamedImageHasBothResolutions() {
    QStringList names = {
        "settings",        "settings_on",       "files",        "files_on",       "mat-close",
        "lasso_cursor",    "airbrush-cursor-2", "bomb-cursor",  "eyedrop-cursor", "bucket-cursor",
        "zoom-cursor-2",   "pressedsmall",      "hoveredsmall", "pressedwide",    "hoveredwide",
        "pressedwidetall", "hoveredwidetall",   "pressedwell",  "hoveredwell",    "knob"};
    for (const char* s : {"scale200", "scale100", "scale50", "scalefit"})
        names << s << QString(s) + "_on";
    // Adds type0 to type7, each with its "_on" partner, so 16 more names.
    for (int i = 0; i < 8; ++i)
        names << QString("type%1").arg(i) << QString("type%1_on").arg(i);
    for (const QString& n : names) {
        const QImage one(":/images/" + n + ".png");
        const QImage two(":/images/" + n + "@2x.png");
        // The null checks have to come first: two missing images both have size 0 x 0, and 0 is
        // twice 0, so the size comparison would pass.
        QVERIFY2(!one.isNull(), qPrintable(n));
        QVERIFY2(!two.isNull(), qPrintable(n + "@2x"));
        QCOMPARE(two.size(), one.size() * 2);
    }
}

// Five arguments give three addresses: the program name in front is dropped and the empty one is
// skipped. A relative path is completed from the current folder. The characters # and ? would
// begin a fragment and a query if the text were parsed as an address, so the path has to come back
// unchanged from toLocalFile().
void TestLayout::commandLineArguments() {
    const QList<QUrl> urls = urlsFromArguments(
        {"velmora", "rel/photo.jpg", "/abs/with space.png", "/abs/odd#name?.tif", ""});
    QCOMPARE(urls.size(), 3);
    QCOMPARE(urls[0].toLocalFile(), QDir::current().absoluteFilePath("rel/photo.jpg"));
    QCOMPARE(urls[1].toLocalFile(), QString("/abs/with space.png"));
    QCOMPARE(urls[2].toLocalFile(), QString("/abs/odd#name?.tif"));
    QVERIFY(MainWindowController::isAcceptedImagePath(urls[2].toLocalFile()));
    QVERIFY(urlsFromArguments({"velmora"}).isEmpty());
}

// An empty cell means that the variable is not set. With no platform named, either display
// variable is enough; offscreen needs neither.
void TestLayout::displayCheck_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<bool>("ok");
    QTest::newRow("nothing") << ""
                             << ""
                             << "" << false;
    QTest::newRow("X display") << ""
                               << ":0"
                               << "" << true;
    QTest::newRow("wayland display") << ""
                                     << ""
                                     << "wayland-0" << true;
    QTest::newRow("offscreen") << "offscreen"
                               << ""
                               << "" << true;
    // A named platform decides which variable counts: xcb needs DISPLAY, so the Wayland socket
    // does not help it. The next row is the same case the other way round.
    QTest::newRow("xcb without DISPLAY") << "xcb"
                                         << ""
                                         << "wayland-0" << false;
    QTest::newRow("wayland without socket") << "wayland"
                                            << ":0"
                                            << "" << false;
    QTest::newRow("xcb with DISPLAY") << "xcb"
                                      << ":99"
                                      << "" << true;
}

void TestLayout::displayCheck() {
    QFETCH(QString, platform);
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(bool, ok);
    // Starts empty and is handed to the function, so the result does not depend on the display the
    // tests themselves run on.
    QProcessEnvironment env;
    if (!platform.isEmpty())
        env.insert("QT_QPA_PLATFORM", platform);
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    if (!wayland.isEmpty())
        env.insert("WAYLAND_DISPLAY", wayland);
    const QString message = missingDisplayMessage(env);
    // An empty message means that the program may start; otherwise the text has to carry the
    // program's name in front.
    QCOMPARE(message.isEmpty(), ok);
    if (!ok)
        QVERIFY(message.startsWith("velmora: "));
}

QTEST_MAIN(TestLayout)
#include "test_layout.moc"
