// The centring clip view, zooming in the scaling scroll view, and the grid.

#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "ViewsTestSupport.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// A pane without visible scroll bars, so the clip view is exactly `viewport`.
struct Pane {
    // The document is owned here and the paint view gets only a raw pointer to it, so a Pane has
    // to outlive each use of its views.
    SWScalingScrollView scroll;
    SWPaintView* paint = new SWPaintView;
    std::unique_ptr<SWImageDataSource> doc;

    // Turning the bars off before the resize keeps them from taking room, which lets the tests
    // work out origins from `viewport` alone. The paint view becomes the document view before it
    // is given its picture, and the window is shown last; callers still wait for exposure before
    // they check anything.
    Pane(const QSize& viewport, std::unique_ptr<SWImageDataSource> document)
        : doc(std::move(document)) {
        scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll.resize(viewport);
        scroll.setDocumentView(paint);
        paint->preparePaintView(doc.get());
        scroll.show();
    }
    SWCenteringClipView* clip() const { return scroll.clipView(); }
    QImage shot() { return screenshot(scroll); }
};

// Expected wherever no opaque picture pixel covers the clip view: in the margins and behind
// transparent pixels.
const QColor kGrey(35, 35, 35);

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data only fills the
// table for the slot of the same name, which then runs once per row.
class TestScrolling : public QObject {
    Q_OBJECT
private slots:
    void constraint_data();
    void constraint();
    void smallerDocumentSitsCentred();
    void zoomKeepsTheVisibleCentre_data();
    void zoomKeepsTheVisibleCentre();
    void sameOrInvalidFactorChangesNothing_data();
    void sameOrInvalidFactorChangesNothing();
    void scrollBarsFollowTheClipView();
    void resizeReconstrainsTheOrigin();
    void wheelOverThePictureScrolls();
    void grid_data();
    void grid();
    void gridLinesAreInterior();
    void gridFollowsAScrolledView();
};

// `bounds` is the size of the visible area in document units. On each axis a document smaller than
// that is centred; otherwise the origin is held between 0 and document minus bounds. The result is
// then rounded to whole units.
void TestScrolling::constraint_data() {
    QTest::addColumn<QPointF>("proposed");
    QTest::addColumn<QSizeF>("document");
    QTest::addColumn<QSizeF>("bounds");
    QTest::addColumn<QPointF>("expected");
    // Centring ignores the proposed point: (100 - 200) / 2 = -50 and (50 - 150) / 2 = -50.
    QTest::newRow("smaller document centred")
        << QPointF(37, 12) << QSizeF(100, 50) << QSizeF(200, 150) << QPointF(-50, -50);
    // x is (100 - 201) / 2 = -50.5, which rounds away from zero to -51. y is -0.3, which rounds to
    // zero.
    QTest::newRow("centring rounds")
        << QPointF(0, 0) << QSizeF(100, 100) << QSizeF(201, 100.6) << QPointF(-51, -0.0);
    QTest::newRow("inside stays") << QPointF(120, 30) << QSizeF(1000, 500) << QSizeF(300, 200)
                                  << QPointF(120, 30);
    QTest::newRow("below zero clamps")
        << QPointF(-20, -1) << QSizeF(1000, 500) << QSizeF(300, 200) << QPointF(0, 0);
    // The furthest origin is 1000 - 300 = 700 across and 500 - 200 = 300 down.
    QTest::newRow("past the end clamps")
        << QPointF(900, 400) << QSizeF(1000, 500) << QSizeF(300, 200) << QPointF(700, 300);
    QTest::newRow("fractions round")
        << QPointF(123.4, 123.5) << QSizeF(1000, 500) << QSizeF(300, 200) << QPointF(123, 124);
    // The end lies at 1000 - 333.33 = 666.67. Rounding comes after clamping, so the origin may end
    // up a fraction past it, at 667.
    QTest::newRow("clamped end rounds")
        << QPointF(700, 10) << QSizeF(1000, 500) << QSizeF(333.33, 200) << QPointF(667, 10);
    QTest::newRow("equal sizes pin to zero")
        << QPointF(10, 10) << QSizeF(100, 100) << QSizeF(100, 100) << QPointF(0, 0);
    // x can scroll within 0..700 and stays at 50, while y is centred at (40 - 100) / 2 = -30.
    QTest::newRow("axes independent")
        << QPointF(50, 50) << QSizeF(1000, 40) << QSizeF(300, 100) << QPointF(50, -30);
    // A NaN coordinate falls back to 0 on its own axis and leaves the other one as proposed.
    QTest::newRow("not a number") << QPointF(qQNaN(), 50) << QSizeF(1000, 500) << QSizeF(300, 200)
                                  << QPointF(0, 50);
}

void TestScrolling::constraint() {
    QFETCH(QPointF, proposed);
    QFETCH(QSizeF, document);
    QFETCH(QSizeF, bounds);
    QFETCH(QPointF, expected);
    QCOMPARE(SWCenteringClipView::constrainOrigin(proposed, document, bounds), expected);
}

void TestScrolling::smallerDocumentSitsCentred() {
    Pane pane(QSize(200, 100), solidDocument(50, 40, Qt::red));
    QVERIFY(QTest::qWaitForWindowExposed(&pane.scroll));
    // The margins show up as a negative origin: (50 - 200) / 2 = -75 and (40 - 100) / 2 = -30. The
    // paint view is placed at the negated origin.
    QCOMPARE(pane.clip()->boundsOrigin(), QPointF(-75, -30));
    QCOMPARE(pane.paint->geometry(), QRect(75, 30, 50, 40));
    const QImage shot = pane.shot();
    QCOMPARE(shot.pixelColor(10, 50), kGrey);   // left margin
    QCOMPARE(shot.pixelColor(190, 50), kGrey);  // right margin
    QCOMPARE(shot.pixelColor(100, 10), kGrey);  // top margin
    QCOMPARE(shot.pixelColor(100, 90), kGrey);  // bottom margin
    QCOMPARE(shot.pixelColor(75, 30), QColor(Qt::red));
    // The last picture pixel is 75 + 50 - 1 = 124 across and 30 + 40 - 1 = 69 down, so this check
    // and the one before it pin both corners.
    QCOMPARE(shot.pixelColor(124, 69), QColor(Qt::red));
    // The visible rectangle is cut to the document and leaves out the margins, unlike the bounds,
    // which start at -75, -30.
    QCOMPARE(pane.clip()->documentVisibleRect(), QRectF(0, 0, 50, 40));

    // Transparent pixels show the grey behind them.
    auto clear = SWImageDataSource::createWithSize(QSizeF(50, 40));
    pane.paint->preparePaintView(clear.get());
    // This point lies inside the picture's area, so the grey here comes from behind the picture
    // and not from a margin.
    QCOMPARE(pane.shot().pixelColor(100, 50), kGrey);
}

// Each row can be worked out by hand. At 1 the view spans 200 x 100 from (300, 200), so its centre
// is (400, 250). At 2 it spans 100 x 50, and the origin that keeps the centre is (350, 225).
void TestScrolling::zoomKeepsTheVisibleCentre_data() {
    QTest::addColumn<double>("fromScale");
    QTest::addColumn<QPointF>("fromOrigin");
    QTest::addColumn<double>("toScale");
    QTest::addColumn<QPointF>("toOrigin");
    // Viewport 200 x 100 over a 1000 x 800 picture.
    QTest::newRow("in 1 to 2") << 1.0 << QPointF(300, 200) << 2.0 << QPointF(350, 225);
    QTest::newRow("out 2 to 0.5") << 2.0 << QPointF(350, 225) << 0.5 << QPointF(200, 150);
    // The view spans 50 x 25 at this zoom, so y would be 250 - 12.5 = 237.5 and rounds to 238.
    QTest::newRow("in 1 to 4") << 1.0 << QPointF(300, 200) << 4.0 << QPointF(375, 238);
    QTest::newRow("out clamps at the start") << 1.0 << QPointF(0, 0) << 0.5 << QPointF(0, 0);
    // The centre (900, 750) would ask for (700, 650), but a view of 400 x 200 can go no further
    // than (600, 600).
    QTest::newRow("out clamps at the end") << 1.0 << QPointF(800, 700) << 0.5 << QPointF(600, 600);
    // The view spans 2000 x 1000, more than the whole picture, so centring replaces the kept
    // centre: (1000 - 2000) / 2 = -500 and (800 - 1000) / 2 = -100.
    QTest::newRow("far out centres") << 1.0 << QPointF(300, 200) << 0.1 << QPointF(-500, -100);
}

void TestScrolling::zoomKeepsTheVisibleCentre() {
    QFETCH(double, fromScale);
    QFETCH(QPointF, fromOrigin);
    QFETCH(double, toScale);
    QFETCH(QPointF, toOrigin);
    Pane pane(QSize(200, 100), solidDocument(1000, 800, Qt::darkGreen));
    QVERIFY(QTest::qWaitForWindowExposed(&pane.scroll));
    pane.scroll.setScaleFactor(fromScale, false);
    pane.clip()->scrollToPoint(fromOrigin);
    // Makes sure the starting origin was taken unchanged; had it been clamped or rounded, the
    // expected end point would not apply.
    QCOMPARE(pane.clip()->boundsOrigin(), fromOrigin);

    // Created after the setup, so that it counts only the signals of the zoom under test.
    QSignalSpy changed(pane.clip(), &SWCenteringClipView::boundsChanged);
    pane.scroll.setScaleFactor(toScale, true);
    QCOMPARE(pane.scroll.scaleFactor(), toScale);
    QCOMPARE(pane.clip()->boundsOrigin(), toOrigin);
    QCOMPARE(pane.clip()->boundsSize(), QSizeF(200 / toScale, 100 / toScale));
    // Scale, visible size and origin change together, yet listeners must hear of it once, not once
    // per step.
    QCOMPARE(changed.count(), 1);
    // The paint view sits where the origin says, at the new zoom.
    QCOMPARE(pane.paint->pos(),
             QPoint(qRound(-toOrigin.x() * toScale), qRound(-toOrigin.y() * toScale)));
    QCOMPARE(pane.paint->size(), QSize(qCeil(1000 * toScale), qCeil(800 * toScale)));
}

void TestScrolling::sameOrInvalidFactorChangesNothing_data() {
    QTest::addColumn<double>("factor");
    QTest::newRow("same") << 2.0;
    QTest::newRow("zero") << 0.0;
    QTest::newRow("negative") << -1.0;
    QTest::newRow("infinite") << qInf();
    QTest::newRow("not a number") << qQNaN();
}

// Starts from scale 2 and an origin away from the corner, so that a reset to defaults would be
// noticed. A refused factor must leave scale and origin alone and emit nothing. Zero matters
// because the visible size is the viewport divided by the factor.
void TestScrolling::sameOrInvalidFactorChangesNothing() {
    QFETCH(double, factor);
    Pane pane(QSize(200, 100), solidDocument(1000, 800, Qt::darkGreen));
    QVERIFY(QTest::qWaitForWindowExposed(&pane.scroll));
    pane.scroll.setScaleFactor(2.0, false);
    pane.clip()->scrollToPoint(QPointF(101, 77));
    const QPointF origin = pane.clip()->boundsOrigin();
    QSignalSpy changed(pane.clip(), &SWCenteringClipView::boundsChanged);
    pane.scroll.setScaleFactor(factor, false);
    QCOMPARE(pane.scroll.scaleFactor(), 2.0);
    QCOMPARE(pane.clip()->boundsOrigin(), origin);
    QCOMPARE(changed.count(), 0);
}

void TestScrolling::scrollBarsFollowTheClipView() {
    auto doc = solidDocument(1000, 800, Qt::darkGreen);
    SWScalingScrollView scroll;
    scroll.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll.resize(240, 140);
    auto* paint = new SWPaintView;
    scroll.setDocumentView(paint);
    paint->preparePaintView(doc.get());
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    // Read after the window is exposed, because the bars take a width from the 240 x 140 that
    // depends on the style.
    const QSize frame = scroll.clipView()->size();
    scroll.setScaleFactor(2.0, false);
    scroll.clipView()->scrollToPoint(QPointF(350, 225));
    // The bars count screen pixels, not image pixels: the picture is 1000 * 2 = 2000 wide at this
    // zoom, and the origin 350 reads as 700.
    QCOMPARE(scroll.horizontalScrollBar()->maximum(), 2000 - frame.width());
    QCOMPARE(scroll.verticalScrollBar()->maximum(), 1600 - frame.height());
    QCOMPARE(scroll.horizontalScrollBar()->value(), 700);
    QCOMPARE(scroll.verticalScrollBar()->value(), 450);

    // Moving a bar scrolls the clip view, snapped to whole image pixels.
    QSignalSpy changed(scroll.clipView(), &SWCenteringClipView::boundsChanged);
    // 101 screen pixels are 50.5 image pixels, which snap to 51. The bar is then moved to 51 * 2 =
    // 102, and this correction must not cause a second signal.
    scroll.verticalScrollBar()->setValue(101);
    QCOMPARE(scroll.clipView()->boundsOrigin(), QPointF(350, 51));
    QCOMPARE(scroll.verticalScrollBar()->value(), 102);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(paint->pos().y(), -102);
}

void TestScrolling::resizeReconstrainsTheOrigin() {
    Pane pane(QSize(200, 100), solidDocument(300, 300, Qt::darkGreen));
    QVERIFY(QTest::qWaitForWindowExposed(&pane.scroll));
    // The furthest corner for this viewport: 300 - 200 = 100 and 300 - 100 = 200.
    pane.clip()->scrollToPoint(QPointF(100, 200));
    QCOMPARE(pane.clip()->boundsOrigin(), QPointF(100, 200));
    QSignalSpy changed(pane.clip(), &SWCenteringClipView::boundsChanged);
    pane.scroll.resize(250, 400);  // now taller than the picture: vertically centred
    // x is pulled back to the new end, 300 - 250 = 50, and y becomes (300 - 400) / 2 = -50.
    QCOMPARE(pane.clip()->boundsOrigin(), QPointF(50, -50));
    QVERIFY(changed.count() >= 1);
}

void TestScrolling::wheelOverThePictureScrolls() {
    auto doc = solidDocument(1000, 800, Qt::darkGreen);
    SWScalingScrollView scroll;
    scroll.resize(240, 140);
    auto* paint = new SWPaintView;
    scroll.setDocumentView(paint);
    paint->preparePaintView(doc.get());
    scroll.show();
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    QSignalSpy changed(scroll.clipView(), &SWCenteringClipView::boundsChanged);
    const QPointF at(50, 50);
    // One wheel notch downwards, given as an angle with no pixel delta.
    QWheelEvent wheel(at, paint->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent to the paint view, not the scroll view, to show that a wheel turn over the picture
    // still scrolls. Delivery is synchronous, so the checks can follow at once.
    QApplication::sendEvent(paint, &wheel);
    // How far a notch scrolls is left open; only the direction is checked.
    QVERIFY(scroll.clipView()->boundsOrigin().y() > 0);
    QCOMPARE(scroll.clipView()->boundsOrigin().x(), 0.0);
    QCOMPARE(changed.count(), 1);
}

// The rows fix where the grid starts to show: not at scale 2 or below, but from 3 on, and only
// when it is switched on.
void TestScrolling::grid_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<bool>("showsGrid");
    QTest::addColumn<bool>("expectLines");
    QTest::newRow("scale 3, grid on") << 3.0 << true << true;
    QTest::newRow("scale 4, grid on") << 4.0 << true << true;
    QTest::newRow("scale 2, grid on") << 2.0 << true << false;
    QTest::newRow("scale 1, grid on") << 1.0 << true << false;
    QTest::newRow("scale 3, grid off") << 3.0 << false << false;
}

void TestScrolling::grid() {
    QFETCH(double, scale);
    QFETCH(bool, showsGrid);
    QFETCH(bool, expectLines);
    // 10 x 10 red picture, centred in a 60 x 60 pane.
    Pane pane(QSize(60, 60), solidDocument(10, 10, Qt::red));
    QVERIFY(QTest::qWaitForWindowExposed(&pane.scroll));
    pane.scroll.setScaleFactor(scale, false);
    pane.paint->setShowsGrid(showsGrid);
    pane.paint->setGridColor(Qt::green);
    QCOMPARE(pane.paint->isGridVisible(), expectLines);

    const QImage shot = pane.shot();
    const QPoint topLeft = pane.paint->pos();
    // The scales are whole numbers, so each picture pixel is a block of s x s screen pixels.
    const int s = qRound(scale);
    int gridPixels = 0;
    for (int y = 0; y < 10 * s; ++y)
        for (int x = 0; x < 10 * s; ++x) {
            const QColor c = shot.pixelColor(topLeft + QPoint(x, y));
            if (c == QColor(Qt::green)) {
                ++gridPixels;
                // One screen pixel wide, on the first screen column / row of a pixel.
                QVERIFY2(x % s == 0 || y % s == 0,
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            } else {
                // Whatever is not pure green must be pure red, so a blended, antialiased line
                // fails too.
                QCOMPARE(c, QColor(Qt::red));
            }
        }
    if (!expectLines) {
        QCOMPARE(gridPixels, 0);
        return;
    }
    // Interior lines only: x = 1..9 and y = 1..9, no line on the picture's edges.
    for (int k = 1; k < 10; ++k) {
        // s / 2 + 1 is 2 at scale 3 and 3 at scale 4, never a multiple of s. The sample thus
        // misses the lines of the other direction, and green here proves this very line.
        QCOMPARE(shot.pixelColor(topLeft + QPoint(k * s, s / 2 + 1)), QColor(Qt::green));
        QCOMPARE(shot.pixelColor(topLeft + QPoint(s / 2 + 1, k * s)), QColor(Qt::green));
        QCOMPARE(shot.pixelColor(topLeft + QPoint(k * s + 1, s / 2 + 1)), QColor(Qt::red));
    }
    // The scan above also accepts green on row 0 and column 0, so the edges need these checks of
    // their own.
    QCOMPARE(shot.pixelColor(topLeft + QPoint(1, 0)), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(topLeft + QPoint(0, 1)), QColor(Qt::red));
}

void TestScrolling::gridLinesAreInterior() {
    const QVector<QLineF> lines = SWPaintView::gridLines(QRectF(0, 0, 4, 3), 1);
    const QVector<QLineF> expected{
        {1, 0, 1, 3}, {2, 0, 2, 3}, {3, 0, 3, 3}, {0, 1, 4, 1}, {0, 2, 4, 2}};
    // The order counts as well: vertical lines from left to right, then horizontal ones from top
    // to bottom.
    QCOMPARE(lines, expected);
    QCOMPARE(SWPaintView::gridLines(QRectF(0, 0, 10, 10), 4).size(), 4);  // x = 4, 8 and y = 4, 8
    QVERIFY(SWPaintView::gridLines(QRectF(0, 0, 10, 10), 0).isEmpty());
}

void TestScrolling::gridFollowsAScrolledView() {
    // Deep inside a large picture only the lines near the painted area are drawn;
    // every one of those must still be there, at the right screen columns.
    Pane pane(QSize(60, 60), solidDocument(400, 400, Qt::red));
    QVERIFY(QTest::qWaitForWindowExposed(&pane.scroll));
    pane.scroll.setScaleFactor(3.0, false);
    pane.paint->setShowsGrid(true);
    pane.paint->setGridColor(Qt::green);
    pane.clip()->scrollToPoint(QPointF(200, 150));
    QCOMPARE(pane.clip()->boundsOrigin(), QPointF(200, 150));

    const QImage shot = pane.shot();
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 60; ++x) {
            // At scale 3 the pane shows 20 x 20 picture pixels from (200, 150). Screen column 0 is
            // the line x = 200, an interior one, so here even the first row and column are green.
            const QColor expected =
                (x % 3 == 0 || y % 3 == 0) ? QColor(Qt::green) : QColor(Qt::red);
            QVERIFY2(shot.pixelColor(x, y) == expected,
                     qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
        }
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestScrolling)
#include "tst_scrolling.moc"
