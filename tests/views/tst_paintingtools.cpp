// The painting tools and the tool-settings panel, through a toolbox that lists
// all fifteen tools and a paint view that drives them.

#include "RTToolboxController.h"
#include "SWImageDataSource.h"
#include "SWImageTools.h"
#include "SWPaintView.h"
#include "SWPaintingTools.h"
#include "SWSelectionBuilder.h"
#include "SWSelectionTool.h"
#include "SWShapeTools.h"
#include "SWTool.h"
#include "SWToolbox.h"
#include "SWToolboxController.h"
#include "ViewsTestSupport.h"

#include <QSignalSpy>
#include <QtTest>

#include <cmath>
#include <queue>

namespace {

// Settings with every tool, a paint view on a document of `fill`; the mask
// image is what the tools paint into.
struct Bench {
    // Members are destroyed in reverse order, so the view goes first, before the document and the
    // toolbox whose raw pointers it was given. Keep the view last when adding members.
    RTToolboxController settings;
    std::unique_ptr<SWImageDataSource> doc;
    SWPaintView view;
    explicit Bench(const QString& tool, QSize size = QSize(64, 48)) {
        // The tools have to be loaded before one can be chosen by its label. Red in front and blue
        // behind are the colours that the tests below look for in the pixels.
        settings.initData(SWToolbox::allToolClassList());
        settings.setForegroundColor(QColor(255, 0, 0));
        settings.setBackgroundColor(QColor(0, 0, 255));
        settings.setLineWidth(1);
        settings.setCursorScaleFactor(1);
        settings.setCurrentTool(tool);
        doc = solidDocument(size.width(), size.height(), Qt::white);
        view.preparePaintView(doc.get(), settings.toolbox());
    }
    QImage& image() { return doc->maskImage(); }
    // Looks up the current tool on each call. After a change of tool a pointer fetched earlier
    // still names the old one, so the tests call this again and then cast.
    SWTool* tool() { return settings.toolbox()->currentTool(); }
};

// The 4-connected region of pixels equal to the seed, by breadth-first search.
QSet<QPair<int, int>> referenceRegion(const QImage& img, QPoint seed) {
    QSet<QPair<int, int>> out;
    // Colours are compared as whole QRgb values, alpha included, with no tolerance. The seed must
    // lie inside the image.
    const QRgb ref = img.pixel(seed);
    std::queue<QPoint> q;
    q.push(seed);
    // A pixel enters the set when it is queued, not when it is popped. Otherwise two neighbours
    // could both queue it, and the queue would grow with duplicates.
    out.insert({seed.x(), seed.y()});
    while (!q.empty()) {
        const QPoint p = q.front();
        q.pop();
        for (QPoint d : {QPoint(1, 0), QPoint(-1, 0), QPoint(0, 1), QPoint(0, -1)}) {
            const QPoint n = p + d;
            // The bounds check comes first and short-circuits the rest, so pixel() is not asked
            // for a point outside the image.
            if (!img.rect().contains(n) || out.contains({n.x(), n.y()}) || img.pixel(n) != ref)
                continue;
            out.insert({n.x(), n.y()});
            q.push(n);
        }
    }
    return out;
}

// Neighbours along a row or column always differ in colour, so each 4-connected region is a single
// pixel. A fill that also crossed diagonals would spread over every pixel of the same colour and
// be caught.
QImage checkerboard(int w, int h) {
    QImage img = SWImageTools::makeImage(QSizeF(w, h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixelColor(x, y, (x + y) % 2 ? Qt::black : Qt::white);
    return img;
}

// A square spiral wall of black on white: one long corridor winding inwards.
QImage spiral(int n) {
    QImage img = SWImageTools::makeImage(QSizeF(n, n));
    img.fill(Qt::white);
    int x0 = 0, y0 = 0, x1 = n - 1, y1 = n - 1;
    int x = 0, y = 0;
    img.setPixelColor(x, y, Qt::black);
    // Draws from the pen position up to and including the target, one pixel per step. The sign
    // differences give -1, 0 or 1 on each axis. The pen stays at the target, so the next call
    // carries the wall on from there.
    auto wall = [&](int tx, int ty) {
        while (x != tx || y != ty) {
            x += (tx > x) - (tx < x);
            y += (ty > y) - (ty < y);
            img.setPixelColor(x, y, Qt::black);
        }
    };
    // Each turn draws one ring and moves the bounds in by two, which leaves a corridor one pixel
    // wide. For n = 41 the first ring runs (40, 0), (40, 40), (0, 40), then up only to (0, 2) and
    // across to (2, 2). Stopping at row 2 instead of row 0 keeps the corridor open into the next
    // ring.
    while (x1 - x0 > 2 && y1 - y0 > 2) {
        wall(x1, y0);
        wall(x1, y1);
        wall(x0, y1);
        y0 += 2;
        wall(x0, y0);
        x0 += 2;
        x1 -= 2;
        y1 -= 2;
        wall(x0, y0);
    }
    return img;
}

}  // namespace

// Qt Test runs the private slots in order, and a slot ending in _data supplies the rows for the
// slot of the same name. Some tests work on the panel from sharedToolboxPanelController() rather
// than on a Bench, so they set the width or tool they depend on before checking it.
class TestPaintingTools : public QObject {
    Q_OBJECT
private slots:
    void everyToolIsListedOnceAndFollowsTheSettings();
    void floodFillFillsExactlyTheConnectedRegion_data();
    void floodFillFillsExactlyTheConnectedRegion();
    void fillToolAndItsColour();
    void lineSnapping_data();
    void lineSnapping();
    void shapesPreviewInScratchAndDrawOnRelease_data();
    void shapesPreviewInScratchAndDrawOnRelease();
    void roundedRectangleRadii_data();
    void roundedRectangleRadii();
    void curveBendsWithTwoMoreClicks();
    void airbrushSpraysWithinItsCircle();
    void bombFillsTheImageAndStopsWhenPutAway();
    void eyedropperSetsThePanelsColour();
    void textAndZoomAskTheirReceivers();
    void selectionLiftsMovesAndPutsDown();
    void stripImage();
    void wheelSlider_data();
    void wheelSlider();
    void panelHeightFollowsTheToolAndKeepsItsTop();
    void panelKeysStepTheWidth();
    void buttonBackgrounds();
    void matrixHoversOneCell();
};

void TestPaintingTools::everyToolIsListedOnceAndFollowsTheSettings() {
    RTToolboxController c;
    c.initData(SWToolbox::allToolClassList());
    const QStringList labels = c.toolbox()->toolLabels();
    // The whole list is compared, order included, so a missing, doubled or moved tool fails here.
    QCOMPARE(labels, QStringList({"Brush", "Eraser", "Lasso", "Airbrush", "Bomb", "Eyedropper",
                                  "Fill", "Selection", "Text", "Zoom", "Curve", "Line", "Rectangle",
                                  "Rounded Rectangle", "Ellipse"}));
    // Both settings are made before the loop chooses any tool, so each tool must have them by the
    // time it is current. Style 2 means stroke and fill together, and display width 5 stands for a
    // real line width of 8.
    c.setFillStyle(2);
    c.setLineWidthDisplay(5);
    for (const QString& label : labels) {
        SWTool* t = c.toolbox()->toolForLabel(label);
        c.setCurrentTool(label);
        // Choosing by label must give the very object that toolForLabel() returned, not a second
        // instance of the tool.
        QCOMPARE(c.toolbox()->currentTool(), t);
        QVERIFY2(t->lineWidth() == 8 && t->shouldFill() && t->shouldStroke(), qPrintable(label));
        // A cursor from an image carries it; the others are standard shapes.
        QVERIFY(t->cursor().shape() != Qt::BitmapCursor || !t->cursor().pixmap().isNull());
        const bool fills =
            label == "Rectangle" || label == "Rounded Rectangle" || label == "Ellipse";
        QCOMPARE(t->shouldShowFillOptions(), fills);
        QCOMPARE(t->shouldShowTransparencyOptions(), label == "Selection");
        QCOMPARE(t->shouldShowContextualMenu(), label == "Selection");
    }
    // The hot spot is the pixel of the cursor picture that marks the click position, so a wrong
    // one would make the tool act beside the place the user points at.
    QCOMPARE(c.toolbox()->toolForLabel("Bomb")->cursor().hotSpot(), QPoint(8, 8));
    QCOMPARE(c.toolbox()->toolForLabel("Fill")->cursor().hotSpot(), QPoint(14, 13));
    QCOMPARE(c.toolbox()->toolForLabel("Line")->cursor().shape(), Qt::CrossCursor);
    QCOMPARE(c.toolbox()->toolForLabel("Text")->cursor().shape(), Qt::IBeamCursor);
}

void TestPaintingTools::floodFillFillsExactlyTheConnectedRegion_data() {
    QTest::addColumn<QImage>("image");
    QTest::addColumn<QPoint>("seed");
    // The coordinate sum decides the colour: 4 + 6 is even and gives white, 5 + 6 in the next row
    // is odd and gives black.
    QTest::newRow("checkerboard, white") << checkerboard(17, 13) << QPoint(4, 6);
    QTest::newRow("checkerboard, black") << checkerboard(17, 13) << QPoint(5, 6);
    // (1, 1) lies in the corridor and (0, 0) on the wall, so the same picture tries both long
    // winding shapes.
    QTest::newRow("spiral corridor") << spiral(41) << QPoint(1, 1);
    QTest::newRow("spiral wall") << spiral(41) << QPoint(0, 0);
    // The seed is the last pixel of the last row, so the fill has to start at the far edges and
    // work back.
    QImage clear = SWImageTools::makeImage(QSizeF(20, 9));
    clear.setPixel(3, 3, qRgba(0, 0, 0, 0));
    QTest::newRow("transparent") << clear << QPoint(19, 8);
}

void TestPaintingTools::floodFillFillsExactlyTheConnectedRegion() {
    QFETCH(QImage, image);
    QFETCH(QPoint, seed);
    const SWByteMask mask = SWSelectionBuilder::buildMask(image, seed);
    // Rows are padded to a multiple of 16 bytes, so the stride can exceed the width: for 17 pixels
    // the smallest that passes both checks is 32. Code that indexes the mask must use bytesPerRow,
    // not the image width.
    QCOMPARE(mask.bytesPerRow % 16, 0);
    QVERIFY(mask.bytesPerRow >= image.width());
    // Bounds the work as well as the result: on average no pixel may be examined more than once,
    // which is at most 221 for the 17 by 13 board.
    QVERIFY(mask.examined <= qint64(image.width()) * image.height());
    const auto expected = referenceRegion(image, seed);
    int inside = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QCOMPARE(mask.inRegion(x, y), expected.contains({x, y}));
            inside += mask.inRegion(x, y);
        }
    QCOMPARE(inside, int(expected.size()));
    // Guards the picture itself. If the spiral closed too early, the mask and the reference would
    // still agree on a tiny region and the row would prove little.
    if (QTest::currentDataTag() == QByteArray("spiral corridor"))
        QVERIFY(inside > 300);
}

void TestPaintingTools::fillToolAndItsColour() {
    Bench b("Fill");
    // The default scaling takes the nearest pixel, so the enlarged board keeps its two hard
    // colours. Block (0, 0) covers x 0 to 3 and y 0 to 2, which puts (3, 2) at its far corner and
    // (5, 1) in the next block.
    b.doc->setMaskImage(checkerboard(16, 16).scaled(64, 48));  // 4 x 3 blocks of colour
    const QImage before = b.image().copy();
    mouseStroke(&b.view, {{1, 1}});
    QCOMPARE(b.image().pixelColor(1, 1), QColor(255, 0, 0));
    QCOMPARE(b.image().pixelColor(3, 2), QColor(255, 0, 0));  // same block
    QCOMPARE(b.image().pixel(5, 1), before.pixel(5, 1));      // the next block
    // Clicking a pixel of the fill colour fills nothing; Alt fills with the background.
    const QImage filled = b.image().copy();
    mouseStroke(&b.view, {{2, 2}});
    QCOMPARE(b.image(), filled);
    // The block is red by now, so a background fill has something to replace, and (0, 0) shows
    // that it reached the rest of the block.
    mouseStroke(&b.view, {{2, 2}}, Qt::LeftButton, Qt::AltModifier);
    QCOMPARE(b.image().pixelColor(0, 0), QColor(0, 0, 255));
}

void TestPaintingTools::lineSnapping_data() {
    QTest::addColumn<double>("degrees");
    QTest::addColumn<QString>("snap");
    // The rows sit close on both sides of each change: horizontal gives way to diagonal between 22
    // and 23 degrees, and diagonal to vertical between 67 and 68.
    QTest::newRow("22") << 22.0 << "horizontal";
    QTest::newRow("23") << 23.0 << "diagonal";
    QTest::newRow("45") << 45.0 << "diagonal";
    QTest::newRow("67") << 67.0 << "diagonal";
    QTest::newRow("68") << 68.0 << "vertical";
    // 158 degrees points left, 22 degrees off the horizontal, so the line has the slope of -22.
    // Image y grows downwards, which is why -135 in the next row points up and left.
    QTest::newRow("-22, leftwards") << 158.0 << "horizontal";
    QTest::newRow("-45, up and left") << -135.0 << "diagonal";
}

void TestPaintingTools::lineSnapping() {
    QFETCH(double, degrees);
    QFETCH(QString, snap);
    const QPointF start(100, 100);
    const double r = 40, a = degrees * M_PI / 180.0;
    const QPointF end(start.x() + r * std::cos(a), start.y() + r * std::sin(a));
    const QPointF got = SWLineTool::snappedEnd(start, end);
    const double dx = end.x() - start.x(), dy = end.y() - start.y();
    if (snap == "horizontal") {
        // A snapped axis keeps the pointer's own coordinate along it, so the line's length follows
        // the mouse and only the other coordinate returns to the start.
        QCOMPARE(got, QPointF(end.x(), start.y()));
    } else if (snap == "vertical") {
        QCOMPARE(got, QPointF(start.x(), end.y()));
    } else {
        // The shorter leg sets both distances, and copysign keeps the quadrant. At 23 degrees dx
        // is about 36.8 and dy about 15.6, so the end is about (115.6, 115.6).
        const double d = std::min(std::abs(dx), std::abs(dy));
        QCOMPARE(got, QPointF(start.x() + std::copysign(d, dx), start.y() + std::copysign(d, dy)));
    }
}

void TestPaintingTools::shapesPreviewInScratchAndDrawOnRelease_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("fillStyle");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QColor>("inside");
    const QColor none(0, 0, 0, 0);
    QTest::newRow("rectangle, stroke") << "Rectangle" << 0 << 0 << QColor(Qt::red) << none;
    // The border is compared only for rectangles whose style is not 1, so the border colour given
    // in the two fill rows is not looked at.
    QTest::newRow("rectangle, fill") << "Rectangle" << 1 << 0 << QColor() << QColor(Qt::red);
    QTest::newRow("rectangle, both")
        << "Rectangle" << 2 << 0 << QColor(Qt::red) << QColor(Qt::blue);
    // Alt swaps the roles: the border takes the background colour and the inside the foreground.
    QTest::newRow("rectangle, both, Alt")
        << "Rectangle" << 2 << int(Qt::AltModifier) << QColor(Qt::blue) << QColor(Qt::red);
    QTest::newRow("ellipse, fill") << "Ellipse" << 1 << 0 << none << QColor(Qt::red);
}

void TestPaintingTools::shapesPreviewInScratchAndDrawOnRelease() {
    QFETCH(QString, tool);
    QFETCH(int, fillStyle);
    QFETCH(int, modifiers);
    QFETCH(QColor, border);
    QFETCH(QColor, inside);
    Bench b(tool);
    b.settings.setFillStyle(fillStyle);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // The events are sent one by one, not as a single stroke, so that both images can be examined
    // while the button is still down.
    sendMouseAt(&b.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {10, 10}, mods);
    sendMouseAt(&b.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {30, 30}, mods);
    // Two points cover the styles: (20, 20) is the middle of the preview from (10, 10) to (30, 30)
    // and catches a fill, while (10, 20) lies on its left edge and catches a stroke.
    QVERIFY(qAlpha(b.doc->bufferImage().pixel(20, 20)) > 0 ||
            qAlpha(b.doc->bufferImage().pixel(10, 20)) > 0);
    QCOMPARE(b.image().pixel(10, 20), 0u);  // only the preview so far
    // The drag goes on to another corner before the release, so the final shape has to come from
    // the last position and not from the first preview.
    sendMouseAt(&b.view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {50, 40}, mods);
    sendMouseAt(&b.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {50, 40}, mods);
    // Line width 1: corners at pixel centres, the rectangle (10, 10) - (50, 40).
    if (tool == "Rectangle" && fillStyle != 1)
        QCOMPARE(b.image().pixelColor(10, 25), border);
    QCOMPARE(b.image().pixelColor(30, 25), inside);
    QCOMPARE(b.image().pixel(5, 5), 0u);
    QCOMPARE(b.image().pixel(55, 45), 0u);
    QCOMPARE(b.doc->bufferImage().pixel(30, 25), 0u);  // the preview is gone
}

void TestPaintingTools::roundedRectangleRadii_data() {
    QTest::addColumn<QSizeF>("size");
    QTest::addColumn<QSizeF>("radii");
    // Each axis is capped at 15 on its own: 30 by 100 keeps a radius of 6 across while the one
    // down stops at 15.
    QTest::newRow("small") << QSizeF(24, 12) << QSizeF(4, 2);
    QTest::newRow("capped at 15") << QSizeF(200, 76) << QSizeF(15, 15);
    QTest::newRow("one capped") << QSizeF(30, 100) << QSizeF(6, 15);
}

void TestPaintingTools::roundedRectangleRadii() {
    QFETCH(QSizeF, size);
    QFETCH(QSizeF, radii);
    QCOMPARE(SWRoundedRectangleTool::cornerRadii(size.width(), size.height()), radii);
    // The shorter side wins and each direction is kept. From (10, 10) the drag of (30, 8) becomes
    // (8, 8) and ends at (18, 18), and (-10, 30) becomes (-10, 10) and ends at (0, 20).
    QCOMPARE(SWShapeTool::squareEnd({10, 10}, {40, 18}), QPointF(18, 18));
    QCOMPARE(SWShapeTool::squareEnd({10, 10}, {0, 40}), QPointF(0, 20));
}

void TestPaintingTools::curveBendsWithTwoMoreClicks() {
    Bench b("Curve");
    auto* curve = static_cast<SWCurveTool*>(b.tool());
    // The drag fixes the two ends of the line and counts as the first click. The two clicks after
    // it bend the line, and the last one draws it and sets the count back to 0.
    mouseStroke(&b.view, {{5, 24}, {58, 24}});
    QCOMPARE(curve->numberOfClicks(), 1);
    QCOMPARE(b.image().pixel(30, 24), 0u);  // still a preview
    mouseStroke(&b.view, {{30, 2}});
    QCOMPARE(curve->numberOfClicks(), 2);
    mouseStroke(&b.view, {{30, 2}});
    QCOMPARE(curve->numberOfClicks(), 0);
    QCOMPARE(b.image().pixel(30, 24), 0u);  // bent away from the straight line
    bool above = false;
    // Both bending clicks were at y = 2, above the line at y = 24, so the curve must cross column
    // 30 somewhere in the upper rows. The exact row is left open.
    for (int y = 0; y < 20; ++y)
        above |= qAlpha(b.image().pixel(30, y)) > 0;
    QVERIFY(above);

    // Put away half-way, the curve in progress stays.
    mouseStroke(&b.view, {{5, 40}, {58, 40}});
    // Changing tools after one stroke draws the unbent line into the image, so (30, 40), midway
    // along it, is painted.
    b.settings.setCurrentTool("Line");
    QVERIFY(qAlpha(b.image().pixel(30, 40)) > 0);
}

void TestPaintingTools::airbrushSpraysWithinItsCircle() {
    Bench b("Airbrush");
    b.settings.setLineWidth(4);
    auto* air = static_cast<SWAirbrushTool*>(b.tool());
    sendMouseAt(&b.view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {32, 24});
    QVERIFY(air->isSpraying());
    // Counts the painted pixels of the preview buffer; each comparison adds 0 or 1.
    auto sprayed = [&] {
        int n = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x)
                n += qAlpha(b.doc->bufferImage().pixel(x, y)) > 0;
        return n;
    };
    // No mouse move is sent, so the dots must come with time alone. The macro keeps the event loop
    // running while it waits, which a plain check would not do.
    QTRY_VERIFY(sprayed() > 10);
    sendMouseAt(&b.view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {32, 24});
    QVERIFY(!air->isSpraying());
    QCOMPARE(sprayed(), 0);  // back in the image
    int dots = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (qAlpha(b.image().pixel(x, y)) > 0) {
                ++dots;
                // Width 4 gives a radius of 8, and the other 1.5 allows for dots that cover whole
                // pixels.
                QVERIFY(std::hypot(x - 32, y - 24) <= 9.5);  // radius 2w, whole pixels
                QCOMPARE(b.image().pixelColor(x, y), QColor(Qt::red));
            }
    // Without this an empty image would pass, because the checks in the loop run only for painted
    // pixels.
    QVERIFY(dots > 10);
}

void TestPaintingTools::bombFillsTheImageAndStopsWhenPutAway() {
    // The image is larger than in the other tests, so the slow explosion has not reached the far
    // corner when that corner is checked.
    Bench b("Bomb", QSize(300, 200));
    auto* bomb = static_cast<SWBombTool*>(b.tool());
    b.settings.setFillStyle(0);
    mouseStroke(&b.view, {{10, 10}}, Qt::LeftButton, Qt::ShiftModifier);  // slow: 2 units per tick
    QVERIFY(bomb->isExploding());
    QTRY_VERIFY(b.image().pixelColor(10, 10) == QColor(Qt::blue));
    QCOMPARE(b.image().pixel(290, 190), 0u);
    // Putting the tool away finishes the fill instead of dropping it: the far corner, still clear
    // a moment ago, is blue straight after the call.
    b.settings.setCurrentTool("Brush");  // ends at once
    QVERIFY(!bomb->isExploding());
    QCOMPARE(b.image().pixelColor(290, 190), QColor(Qt::blue));

    b.settings.setCurrentTool("Bomb");
    mouseStroke(&b.view, {{10, 10}}, Qt::LeftButton, Qt::AltModifier);
    // This time the explosion is left to end by itself, and the corner pixel (299, 199) shows that
    // it covered the whole image. With Alt the colour is the foreground one.
    QTRY_VERIFY(!bomb->isExploding());
    QCOMPARE(b.image().pixelColor(299, 199), QColor(Qt::red));
}

void TestPaintingTools::eyedropperSetsThePanelsColour() {
    Bench b("Eyedropper");
    QImage img = SWImageTools::makeImage(QSizeF(64, 48));
    img.fill(QColor(10, 200, 30));
    // A single odd pixel means that a pick one pixel off would return the green around it.
    img.setPixelColor(5, 40, QColor(250, 100, 0));
    b.doc->setMaskImage(img);
    // The picked colour goes to the shared panel's settings, not to those of the Bench, so the
    // panel is what gets checked.
    RTToolboxController* panel = SWToolboxController::sharedToolboxPanelController()->settings();
    mouseStroke(&b.view, {{5, 40}});
    QCOMPARE(panel->foregroundColor(), QColor(250, 100, 0));
    mouseStroke(&b.view, {{20, 20}}, Qt::LeftButton, Qt::AltModifier);
    QCOMPARE(panel->backgroundColor(), QColor(10, 200, 30));
    QCOMPARE(panel->foregroundColor(), QColor(250, 100, 0));
    QCOMPARE(b.image(), img);  // reads only
}

void TestPaintingTools::textAndZoomAskTheirReceivers() {
    Bench b("Text");
    auto* text = static_cast<SWTextTool*>(b.tool());
    // The spy has to exist before the click, since it records only signals sent after its
    // creation. The request carries the colour to write in as its first argument.
    QSignalSpy asked(text, &SWTextTool::textRequested);
    mouseStroke(&b.view, {{4, 4}});
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.first().first().value<QColor>(), QColor(Qt::red));
    QFont font;
    font.setPixelSize(20);
    text->setFont(font);
    // The text answers the request opened by the click and closes it, so a second call without a
    // new click must leave the image alone.
    text->enterText("XX");
    int painted = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            painted += qAlpha(b.image().pixel(x, y)) > 0;
    // Glyph shapes depend on the installed fonts, so only a rough amount of ink is asked for.
    QVERIFY(painted > 20);
    const QImage once = b.image().copy();
    text->enterText("again");  // no open request
    QCOMPARE(b.image(), once);

    b.settings.setCurrentTool("Zoom");
    auto* zoom = static_cast<SWZoomTool*>(b.tool());
    QSignalSpy in(zoom, &SWZoomTool::zoomInRequested), out(zoom, &SWZoomTool::zoomOutRequested);
    mouseStroke(&b.view, {{4, 4}});
    mouseStroke(&b.view, {{4, 4}}, Qt::LeftButton, Qt::AltModifier);
    QCOMPARE(in.count(), 1);
    QCOMPARE(out.count(), 1);
}

void TestPaintingTools::selectionLiftsMovesAndPutsDown() {
    Bench b("Selection");
    QImage img = SWImageTools::makeImage(QSizeF(64, 48));
    {
        // The inner scope destroys the painter, which ends painting on the image before it is
        // handed to the document.
        QPainter p(&img);
        p.fillRect(QRect(10, 10, 10, 10), Qt::green);
    }
    b.doc->setMaskImage(img);
    auto* sel = static_cast<SWSelectionTool*>(b.tool());
    mouseStroke(&b.view, {{8, 8}, {15, 15}, {22, 22}});
    QVERIFY(sel->hasSelection());
    // A QRect built from two points includes both, so this one is 15 by 15 pixels and ends on the
    // last mouse position.
    QCOMPARE(sel->selectionRect(), QRect(QPoint(8, 8), QPoint(22, 22)));
    QCOMPARE(b.image().pixel(15, 15), 0u);  // lifted
    QTRY_VERIFY(sel->dashPhase() != 0);     // the ants march
    // The press falls inside the selection, so the stroke moves it instead of starting a new one.
    // It travels (30, 10), which takes the corner from (8, 8) to (38, 18).
    mouseStroke(&b.view, {{15, 15}, {30, 20}, {45, 25}});
    QCOMPARE(sel->selectionRect().topLeft(), QPoint(38, 18));
    b.settings.setCurrentTool("Brush");  // puts it down
    QVERIFY(!sel->hasSelection());
    // The green square first covered 10 to 19 on both axes. Moved by (30, 10) it starts at (40,
    // 20), and this is a pixel in its middle.
    QCOMPARE(b.image().pixelColor(40 + 5, 20 + 5), QColor(Qt::green));
    QCOMPARE(b.image().pixel(15, 15), 0u);
}

void TestPaintingTools::stripImage() {
    // Three cases in one row: white, red and a pixel left as it was made. Stripping white clears
    // the first and spares red; stripping a fully transparent colour leaves white in place.
    QImage img = SWImageTools::makeImage(QSizeF(3, 1));
    img.setPixelColor(0, 0, Qt::white);
    img.setPixelColor(1, 0, Qt::red);
    const QImage s = SWSelectionTool::stripImage(img, Qt::white);
    QCOMPARE(s.pixel(0, 0), 0u);
    QCOMPARE(s.pixelColor(1, 0), QColor(Qt::red));
    const QImage t = SWSelectionTool::stripImage(img, QColor(0, 0, 0, 0));
    QCOMPARE(t.pixelColor(0, 0), QColor(Qt::white));
    QCOMPARE(t.pixel(2, 0), 0u);
}

void TestPaintingTools::wheelSlider_data() {
    QTest::addColumn<int>("start");
    QTest::addColumn<QList<QPointF>>("moves");
    QTest::addColumn<QList<int>>("steps");
    // Scroll amounts add up until they reach a whole step: 0.5 + 0.5 gives one, while 0.5 - 0.5 +
    // 0.5 stays at a half and gives none.
    QTest::newRow("two halves step once")
        << 5 << QList<QPointF>{{0, 0.5}, {0, 0.5}} << QList<int>{6};
    QTest::newRow("back and forth cancels")
        << 5 << QList<QPointF>{{0, 0.5}, {0, -0.5}, {0, 0.5}} << QList<int>{};
    // A step past either end is still requested, but with the value held at the limit, so the list
    // has one entry and is not empty.
    QTest::newRow("never below 1") << 1 << QList<QPointF>{{0, -1}} << QList<int>{1};
    // Sideways movement counts with the opposite sign: 0.6 + 0.6 passes one whole step and takes 5
    // down to 4.
    QTest::newRow("horizontal counts against")
        << 5 << QList<QPointF>{{0.6, 0}, {0.6, 0}} << QList<int>{4};
    QTest::newRow("never above the maximum") << 50 << QList<QPointF>{{0, 2}} << QList<int>{50};
}

void TestPaintingTools::wheelSlider() {
    QFETCH(int, start);
    QFETCH(QList<QPointF>, moves);
    QFETCH(QList<int>, steps);
    SWSlider slider;
    slider.setRange(1, 50);
    slider.setValue(start);
    QSignalSpy spy(&slider, &SWSlider::stepRequested);
    for (const QPointF& m : moves)
        slider.scrollBy(m.x(), m.y());
    QList<int> got;
    for (const auto& args : spy)
        got << args.first().toInt();
    QCOMPARE(got, steps);
    QCOMPARE(slider.value(), start);  // the slider does not set itself

    // Through a wheel event, the panel takes the step as its display width.
    SWToolboxController* panel = SWToolboxController::sharedToolboxPanelController();
    // This part runs again for each data row, so the width is put back to 5 before the event steps
    // it to 6.
    panel->setLineWidthDisplay(5);
    SWSlider* s = panel->widthSlider();
    // An angle delta of 120 is one notch of an ordinary wheel, and the pixel delta is left empty,
    // as with a mouse that reports none.
    QWheelEvent up(QPointF(5, 5), s->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, 120),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(s, &up);
    QCOMPARE(panel->settings()->lineWidthDisplay(), 6);
    QCOMPARE(panel->settings()->lineWidth(), 10);
}

void TestPaintingTools::panelHeightFollowsTheToolAndKeepsItsTop() {
    SWToolboxController* panel = SWToolboxController::sharedToolboxPanelController();
    panel->move(100, 150);
    panel->show();
    const int top = panel->geometry().top();
    struct {
        const char* tool;
        int height;
        bool fill, transparency;
    } cases[] = {{"Rectangle", 467, true, false},
                 {"Selection", 467, false, true},
                 {"Brush", 367, false, false},
                 {"Ellipse", 467, true, false},
                 {"Line", 367, false, false}};
    for (const auto& c : cases) {
        panel->chooseTool(c.tool);
        // The target is known as soon as the tool is chosen, while the real height may arrive
        // later and is therefore polled. The top edge must not move, so the panel grows and
        // shrinks at the bottom.
        QCOMPARE(panel->targetHeight(), c.height);
        QCOMPARE(panel->fillOptionsShown(), c.fill);
        QCOMPARE(panel->transparencyOptionsShown(), c.transparency);
        QTRY_COMPARE(panel->height(), c.height);
        QCOMPARE(panel->geometry().top(), top);
    }
    // The panel must not take keyboard focus from the window the user is painting in.
    QVERIFY(panel->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    panel->hide();
}

void TestPaintingTools::panelKeysStepTheWidth() {
    SWToolboxController* panel = SWToolboxController::sharedToolboxPanelController();
    panel->setLineWidthDisplay(2);
    QTest::keyClick(panel, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(panel->settings()->lineWidthDisplay(), 1);
    // The width is already 1, the lowest value, so another step down changes nothing.
    QTest::keyClick(panel, Qt::Key_Down, Qt::AltModifier);
    QCOMPARE(panel->settings()->lineWidthDisplay(), 1);
    QTest::keyClick(panel, Qt::Key_Up, Qt::AltModifier);
    QTest::keyClick(panel, Qt::Key_Up, Qt::AltModifier);
    QCOMPARE(panel->settings()->lineWidthDisplay(), 3);
    // Up without Alt and a letter with Alt are both ignored, so the width stays at 3.
    QTest::keyClick(panel, Qt::Key_Up);
    QTest::keyClick(panel, Qt::Key_A, Qt::AltModifier);
    QCOMPARE(panel->settings()->lineWidthDisplay(), 3);
    QCOMPARE(panel->widthSlider()->value(), 3);
}

void TestPaintingTools::buttonBackgrounds() {
    // The name joins the state with a word for the size: small for 32 by 32, wide for 64 by 32 and
    // widetall for 64 by 48. A size without a picture, such as 48 by 48, gets no name.
    QCOMPARE(SWButtonCell::backgroundName(QSize(32, 32), true), QStringLiteral("pressedsmall.png"));
    QCOMPARE(SWButtonCell::backgroundName(QSize(64, 32), false), QStringLiteral("hoveredwide.png"));
    QCOMPARE(SWButtonCell::backgroundName(QSize(64, 48), true),
             QStringLiteral("pressedwidetall.png"));
    QCOMPARE(SWButtonCell::backgroundName(QSize(48, 48), true), QString());
    // With a fully transparent icon, a difference between the two pictures cannot come from the
    // icon itself.
    QPixmap icon(32, 32);
    icon.fill(Qt::transparent);
    SWButtonCell cell(icon);
    // The pressed picture: the background and a white glow; the hover one differs.
    QVERIFY(cell.pressedImage().toImage() != cell.hoverImage().toImage());
}

void TestPaintingTools::matrixHoversOneCell() {
    SWMatrix m(2);
    QPixmap icon(32, 32);
    icon.fill(Qt::gray);
    auto* a = new SWButtonCell(icon);
    auto* b = new SWButtonCell(icon);
    m.addCell(a);
    m.addCell(b);
    // The matrix allows one hovered cell at a time: naming another must clear the first.
    m.setHoveredCell(a);
    QVERIFY(a->isHovered());
    m.setHoveredCell(b);
    QVERIFY(!a->isHovered());
    QVERIFY(b->isHovered());
    // The same rule has to hold when the pointer enters a cell. sendEvent() delivers at once, so
    // the result can be read on the next line.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(a, &enter);
    QCOMPARE(m.hoveredCell(), a);
    QVERIFY(!b->isHovered());
}

QTEST_MAIN(TestPaintingTools)
#include "tst_paintingtools.moc"
