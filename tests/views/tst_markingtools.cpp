// The tool settings, the toolbox and the brush, eraser and lasso, driven through
// a paint view as a user drives them.

#include "RTToolboxController.h"
#include "SWImageDataSource.h"
#include "SWMarkingTools.h"
#include "SWPaintView.h"
#include "SWTool.h"
#include "SWToolbox.h"
#include "ViewsTestSupport.h"

#include <QtTest>

#include <memory>

namespace {

// Sends mouse strokes to a paint view and reads the result from the document's mask, and also
// checks the settings and tools directly. The controller holds width, colours, fill style and zoom
// and passes them on to the tools in its toolbox. A view gets the document and that toolbox
// through preparePaintView, which must come before the first stroke. The strokes then go to the
// toolbox's current tool, which changes the mask and the marked rectangle but not the picture.
const QColor kMark = QColor::fromRgbF(1, 0, 0, 0.65);

// Alpha reads the same in premultiplied and plain pixels, so no conversion is needed. The point
// must lie inside the mask.
int alphaAt(const SWImageDataSource& doc, int x, int y) {
    return qAlpha(doc.maskImage().pixel(x, y));
}

// Settings with the marking tools, the mark colour as the window sets it.
std::unique_ptr<RTToolboxController> markingSettings(float zoom = 1.0f) {
    auto c = std::make_unique<RTToolboxController>();
    // The toolbox and its tools come into being here, with the brush current; the setters that
    // follow reach tools that already exist.
    c->initData();
    c->setForegroundColor(kMark);
    c->setCursorScaleFactor(zoom);
    return c;
}

// A tool that counts how often it was asked to finish its work.
class CountingTool : public SWTool {
public:
    using SWTool::SWTool;
    // This text is also the label under which the toolbox finds the tool.
    QString description() const override { return QStringLiteral("Counter"); }
    std::optional<QPainterPath> performDrawAtPoint(const QPointF&, QImage&, QImage*, int) override {
        return std::nullopt;
    }
    void tieUpLooseEnds() override { ++tieUps; }
    int tieUps = 0;
};

}  // namespace

class TestMarkingTools : public QObject {
    Q_OBJECT
private slots:
    void displayWidth_data();
    void displayWidth();
    void setUpMakesTheBrushCurrentAndToolsFollowTheSettings();
    void sharedSettingsAreMadeOnce();
    void toolSwitching();
    void cursorKeepsItsBuiltSize();
    void redrawRectArithmetic();
    void brushPassesStayAtTheColoursAlpha();
    void eraserAndAltRemoveMarks_data();
    void eraserAndAltRemoveMarks();
    void lassoFillsTheEnclosedArea();
    void noToolMeansNoMarks();
};

// The rows follow lineWidth = 2 * (display - 1), and back again display = lineWidth / 2 + 1.
// Display 10 gives 18, and display 1 gives 0.
void TestMarkingTools::displayWidth_data() {
    QTest::addColumn<int>("display");
    QTest::addColumn<int>("lineWidth");
    QTest::newRow("10 <-> 18") << 10 << 18;
    QTest::newRow("1 <-> 0") << 1 << 0;
    QTest::newRow("3 <-> 4") << 3 << 4;
    QTest::newRow("2 <-> 2") << 2 << 2;
}

void TestMarkingTools::displayWidth() {
    QFETCH(int, display);
    QFETCH(int, lineWidth);
    // No initData is called, so the widths must convert even before there are tools.
    RTToolboxController c;
    c.setLineWidthDisplay(display);
    QCOMPARE(c.lineWidth(), lineWidth);
    QCOMPARE(c.lineWidthDisplay(), display);
}

void TestMarkingTools::setUpMakesTheBrushCurrentAndToolsFollowTheSettings() {
    RTToolboxController c;
    c.initData();
    SWToolbox* box = c.toolbox();
    QVERIFY(box);
    QCOMPARE(box->toolLabels(), QStringList({"Brush", "Eraser", "Lasso"}));
    QVERIFY(box->currentTool());
    QCOMPARE(box->currentTool()->description(), QStringLiteral("Brush"));
    QCOMPARE(c.lineWidth(), 18);

    // The settings are read by reference at each call, so one lambda serves all stages. A failing
    // QVERIFY2 returns from the lambda only, and its message names the stage and the tool.
    auto check = [&](const char* when) {
        for (const QString& label : box->toolLabels()) {
            SWTool* t = box->toolForLabel(label);
            const QByteArray what = QByteArray(when) + " " + label.toUtf8();
            QVERIFY2(t->frontColor() == c.foregroundColor(), what);
            QVERIFY2(t->backColor() == c.backgroundColor(), what);
            QVERIFY2(t->lineWidth() == c.lineWidth(), what);
            QVERIFY2(t->cursorScaleFactor() == c.cursorScaleFactor(), what);
            // Style 0 strokes, 1 fills and 2 does both.
            const int s = c.fillStyle();
            QVERIFY2(t->shouldFill() == (s == 1 || s == 2), what);
            QVERIFY2(t->shouldStroke() == (s == 0 || s == 2), what);
        }
    };
    check("after set-up");
    QCOMPARE(c.backgroundColor().alphaF(), 0.0f);
    c.setForegroundColor(kMark);
    c.setLineWidthDisplay(4);
    c.setFillStyle(2);
    c.setCursorScaleFactor(2.0f);
    check("after changes");
    c.setFillStyle(1);
    check("fill only");
}

void TestMarkingTools::sharedSettingsAreMadeOnce() {
    RTToolboxController* shared = RTToolboxController::sharedToolboxController();
    QCOMPARE(RTToolboxController::sharedToolboxController(), shared);
    // The shared controller arrives already set up; the caller does not call initData.
    QVERIFY(shared->toolbox());
    QCOMPARE(shared->currentTool(), QStringLiteral("Brush"));
}

void TestMarkingTools::toolSwitching() {
    RTToolboxController c;
    std::vector<SWToolFactory> classes = SWToolbox::toolClassList();
    // Tools are made by factories that receive the settings, so a test tool can join the standard
    // ones without a change to the toolbox.
    classes.push_back([](RTToolboxController* s) { return std::make_unique<CountingTool>(s); });
    c.initData(classes);
    SWToolbox* box = c.toolbox();
    // The cast holds because only CountingTool describes itself as "Counter".
    auto* counter = static_cast<CountingTool*>(box->toolForLabel("Counter"));
    QVERIFY(counter);

    c.setCurrentTool("Counter");
    QCOMPARE(box->currentTool(), counter);
    // An unknown label is ignored: the current tool stays and is not told to finish.
    c.setCurrentTool("No Such Tool");
    QCOMPARE(box->currentTool(), counter);
    QCOMPARE(counter->tieUps, 0);
    c.updateInfo();  // the same label again does not interrupt the tool
    QCOMPARE(counter->tieUps, 0);
    c.setCurrentTool("Lasso");
    QCOMPARE(box->currentTool()->description(), QStringLiteral("Lasso"));
    // Switching to another tool finishes the outgoing one, exactly once.
    QCOMPARE(counter->tieUps, 1);
    QVERIFY(box->toolForLabel("Eraser")->isEqualToTool(box->toolForLabel("Eraser")));
    QVERIFY(!box->toolForLabel("Eraser")->isEqualToTool(box->toolForLabel("Brush")));
    // Labels are matched with regard to case.
    QCOMPARE(box->toolForLabel("brush"), nullptr);
}

void TestMarkingTools::cursorKeepsItsBuiltSize() {
    auto c = markingSettings(2.0f);
    SWTool* brush = c->toolbox()->toolForLabel("Brush");
    SWTool* eraser = c->toolbox()->toolForLabel("Eraser");
    SWTool* lasso = c->toolbox()->toolForLabel("Lasso");
    QCOMPARE(brush->cursor().pixmap().size(), QSize(36, 36));  // 2 x 18
    QCOMPARE(brush->cursor().hotSpot(), QPoint(18, 18));
    QCOMPARE(eraser->cursor().pixmap().size(), QSize(36, 36));
    // The lasso's cursor does not scale with width or zoom. Its hot spot is the lower left corner
    // of the 16 x 16 picture.
    QCOMPARE(lasso->cursor().pixmap().size(), QSize(16, 16));
    QCOMPARE(lasso->cursor().hotSpot(), QPoint(0, 15));
    // Display 3 is a line width of 4, which at zoom 4 would make a cursor of 16 pixels; finding 36
    // shows that the built one is kept.
    c->setLineWidthDisplay(3);
    c->setCursorScaleFactor(4.0f);
    QCOMPARE(brush->cursor().pixmap().size(), QSize(36, 36));
    QCOMPARE(eraser->cursor().pixmap().size(), QSize(36, 36));
    // The brush's cursor is filled with the mark colour, its rim black.
    const QImage img = brush->cursor().pixmap().toImage();
    QCOMPARE(img.pixelColor(18, 18).red(), 255);
    QCOMPARE(img.pixelColor(18, 18).green(), 0);
}

void TestMarkingTools::redrawRectArithmetic() {
    auto c = markingSettings();
    SWTool* brush = c->toolbox()->toolForLabel("Brush");
    // Earlier segments are forgotten, so the first result covers one segment only: (0, 0, 30, 25)
    // grown by 1.
    brush->resetRedrawRect();
    // Width 18: x = round(10 - 9 - 1), width = |10| + 18 + 2.
    QCOMPARE(brush->addRedrawRectFromPoint(QPointF(20, 15), QPointF(10, 10)),
             QRectF(-1, -1, 32, 27));
    // The next segment (10, 5, |trunc 10.7| + 20, 20) joins the previous one
    // (0, 0, 30, 25); the union is grown by 1.
    QCOMPARE(brush->addRedrawRectFromPoint(QPointF(30.7, 15), QPointF(20, 15)),
             QRectF(-1, -1, 42, 27));
    // Only the last two segments count.
    QCOMPARE(brush->addRedrawRectFromPoint(QPointF(60, 15), QPointF(50, 15)), QRectF(9, 4, 62, 22));
    // Here (40, 5, 30, 20) joined the segment before it, (10, 5, 30, 20), to make (10, 5, 60, 20),
    // then grew by 1. The first segment has dropped out, and reading the rectangle back does not
    // change it.
    QCOMPARE(brush->invalidRect(), QRectF(9, 4, 62, 22));
}

void TestMarkingTools::brushPassesStayAtTheColoursAlpha() {
    auto c = markingSettings();
    auto doc = solidDocument(80, 60, Qt::darkGray);
    SWPaintView view;
    view.preparePaintView(doc.get(), c->toolbox());
    const QList<QPointF> line = {{10, 30}, {30, 30}, {50, 30}, {70, 30}};
    mouseStroke(&view, line);
    // 0.65 * 255 is 165.75, rounded to 166. Blending a second pass over the first would raise the
    // alpha to about 224, so the repeated strokes below would reveal it.
    const int expected = qRound(0.65 * 255);
    QCOMPARE(alphaAt(*doc, 40, 30), expected);
    mouseStroke(&view, line);
    // With half the width, 9, added, the long line marks (1, 21, 78, 18) and this one (31, 1, 18,
    // 58); together they give the (1, 1, 78, 58) checked below.
    mouseStroke(&view, {{40, 10}, {40, 50}});  // a crossing stroke
    QCOMPARE(alphaAt(*doc, 40, 30), expected);
    QCOMPARE(alphaAt(*doc, 20, 30), expected);
    QCOMPARE(qRed(doc->maskImage().pixel(40, 30)), expected);  // premultiplied red
    QCOMPARE(alphaAt(*doc, 20, 5), 0);
    QCOMPARE(alphaAt(*doc, 5, 5), 0);
    // The picture itself is never painted on.
    QCOMPARE(doc->mainImage().pixelColor(40, 30), QColor(Qt::darkGray));
    // The marked area: the path's bounds grown by half the width, united.
    QCOMPARE(doc->maskRect(), QRectF(1, 1, 78, 58));
    // The view shows the marks over the picture.
    const QImage shown = screenshot(view);
    // No stroke reaches (5, 5), so it serves as the bare picture to compare with.
    QVERIFY(qRed(shown.pixel(40, 30)) > qRed(shown.pixel(5, 5)));
}

void TestMarkingTools::eraserAndAltRemoveMarks_data() {
    QTest::addColumn<QString>("tool");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("eraser") << "Eraser" << int(Qt::LeftButton) << int(Qt::NoModifier);
    QTest::newRow("brush with Alt") << "Brush" << int(Qt::LeftButton) << int(Qt::AltModifier);
    QTest::newRow("brush, right button") << "Brush" << int(Qt::RightButton) << int(Qt::NoModifier);
}

void TestMarkingTools::eraserAndAltRemoveMarks() {
    QFETCH(QString, tool);
    QFETCH(int, button);
    QFETCH(int, modifiers);
    auto c = markingSettings();
    auto doc = solidDocument(60, 40, Qt::white);
    SWPaintView view;
    view.preparePaintView(doc.get(), c->toolbox());
    mouseStroke(&view, {{5, 20}, {55, 20}});
    // Without a mark here first, the zero found after erasing would prove nothing.
    QVERIFY(alphaAt(*doc, 30, 20) > 0);
    // The mark was drawn with the brush, so the tool changes only now; in the two brush rows the
    // label stays the same.
    c->setCurrentTool(tool);
    mouseStroke(&view, {{30, 5}, {30, 35}}, Qt::MouseButton(button),
                Qt::KeyboardModifiers(modifiers));
    // The whole pixel must be zero, since colour left behind under zero alpha is not a valid
    // premultiplied value.
    QCOMPARE(doc->maskImage().pixel(30, 20), 0u);
    // The erasing stroke is 18 wide around x = 30 and so ends near 39 and 21, well clear of x =
    // 10.
    QVERIFY(alphaAt(*doc, 10, 20) > 0);  // untouched beyond the stroke
}

void TestMarkingTools::lassoFillsTheEnclosedArea() {
    auto c = markingSettings(4.0f);
    c->setCurrentTool("Lasso");
    auto doc = solidDocument(64, 64, Qt::white);
    SWPaintView view;
    view.preparePaintView(doc.get(), c->toolbox());
    mouseStroke(&view, {{10, 10}, {50, 10}, {50, 50}, {10, 50}});  // closed back to (10, 10)
    const int expected = qRound(0.65 * 255);
    QCOMPARE(alphaAt(*doc, 30, 30), expected);
    QCOMPARE(alphaAt(*doc, 12, 48), expected);
    QCOMPARE(alphaAt(*doc, 5, 30), 0);
    // This point lies inside the marked rectangle, which reaches 59, yet stays clear: the
    // rectangle bounds the changes and is larger than the filled area.
    QCOMPARE(alphaAt(*doc, 55, 55), 0);
    // Line width 1 / 4: the marked area is the outline's bounds grown by 9.
    QCOMPARE(doc->maskRect(), QRectF(1, 1, 58, 58));
    auto* lasso = static_cast<RTLassoTool*>(c->toolbox()->currentTool());
    // The start point and the path are still there after the button is released.
    QCOMPARE(lasso->startPoint(), QPointF(10, 10));
    QVERIFY(lasso->path().has_value());
}

void TestMarkingTools::noToolMeansNoMarks() {
    auto doc = solidDocument(30, 30, Qt::white);
    SWPaintView view;
    // A view without a toolbox still shows the document; strokes on it are simply dropped.
    view.preparePaintView(doc.get(), nullptr);
    mouseStroke(&view, {{5, 5}, {25, 25}});
    QCOMPARE(doc->maskImage().pixel(15, 15), 0u);
    // The rectangle must still be the sentinel, or later marks would unite with an area that
    // nobody painted.
    QVERIFY(SWImageDataSource::isEmptyRect(doc->maskRect()));
}

// The macro creates the application object before the slots run, which the views and the cursor
// pixmaps depend on.
QTEST_MAIN(TestMarkingTools)
#include "tst_markingtools.moc"
