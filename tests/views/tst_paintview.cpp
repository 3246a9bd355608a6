// Mouse reporting, coordinates, borrowing and the contextual menu of the paint view.

#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "ViewsTestSupport.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

// Sends a mouse event with explicit local and global positions.
void sendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QPointF& local, const QPointF& global) {
    // The local point also serves as the position in the window. sendEvent() returns after the
    // view has handled the event, so the spies can be read straight away.
    QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// The colour is the one contextMenuIsWired() later looks for in the copied image.
std::unique_ptr<SWImageDataSource> document(int w, int h) {
    return solidDocument(w, h, QColor(10, 20, 30));
}

// Counts the three mouse signals of one view from the moment it is built, so create it before
// sending the events that matter.
struct Spies {
    QSignalSpy down, dragged, up;
    explicit Spies(SWPaintView* v)
        : down(v, &SWPaintView::paintViewMouseDown),
          dragged(v, &SWPaintView::paintViewMouseDragged), up(v, &SWPaintView::paintViewMouseUp) {}
};

}  // namespace

// The tests send events straight to the widget, so most of them need no visible window. Those that
// grab the screen contents or open a popup show it first and wait until it is exposed.
class TestPaintView : public QObject {
    Q_OBJECT
private slots:
    void dragsBeforeAPressAreIgnored_data();
    void dragsBeforeAPressAreIgnored();
    void rightButtonActsAsLeft_data();
    void rightButtonActsAsLeft();
    void currentPointIsInImagePixels_data();
    void currentPointIsInImagePixels();
    void prepareResetsTheGrid();
    void documentIsBorrowed();
    void keysAreSwallowed();
    void contextMenuItems();
    void contextMenuIsWired();
    void unmovedRightClickOpensTheMenu();
};

void TestPaintView::dragsBeforeAPressAreIgnored_data() {
    QTest::addColumn<bool>("prepared");
    QTest::newRow("fresh view") << false;
    QTest::newRow("prepared view") << true;
}

void TestPaintView::dragsBeforeAPressAreIgnored() {
    QFETCH(bool, prepared);
    auto doc = document(50, 50);
    SWPaintView view;
    if (prepared)
        view.preparePaintView(doc.get());
    // Only a prepared view pays attention before its first press, yet both kinds must ignore a
    // drag or release that had no press before it.
    QCOMPARE(view.isPayingAttention(), prepared);
    Spies spies(&view);
    sendMouse(&view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {5, 5}, {105, 105});
    sendMouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {6, 6}, {106, 106});
    QCOMPARE(spies.dragged.count(), 0);
    QCOMPARE(spies.up.count(), 0);

    // After a press and its release, later stray drags are ignored again.
    sendMouse(&view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, {5, 5}, {105, 105});
    QVERIFY(view.isPayingAttention());
    sendMouse(&view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, {5, 5}, {105, 105});
    sendMouse(&view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, {9, 9}, {109, 109});
    QCOMPARE(spies.down.count(), 1);
    QCOMPARE(spies.up.count(), 1);
    QCOMPARE(spies.dragged.count(), 0);
}

void TestPaintView::rightButtonActsAsLeft_data() {
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("reported");
    QTest::newRow("left") << int(Qt::LeftButton) << true;
    QTest::newRow("right") << int(Qt::RightButton) << true;
    QTest::newRow("middle") << int(Qt::MiddleButton) << false;
}

void TestPaintView::rightButtonActsAsLeft() {
    QFETCH(int, button);
    QFETCH(bool, reported);
    // The data column holds a plain int, so the button is converted back here.
    const auto b = Qt::MouseButton(button);
    auto doc = document(100, 100);
    SWPaintView view;
    view.preparePaintView(doc.get());
    Spies spies(&view);
    sendMouse(&view, QEvent::MouseButtonPress, b, b, {10, 10}, {110, 110});
    // As in real Qt moves, the button that changed is none and the held one appears only in the
    // button set. The view must read the set to know that this is a drag.
    sendMouse(&view, QEvent::MouseMove, Qt::NoButton, b, {15, 13}, {115, 113});
    sendMouse(&view, QEvent::MouseMove, Qt::NoButton, b, {12, 20}, {112, 120});
    sendMouse(&view, QEvent::MouseButtonRelease, b, Qt::NoButton, {12, 20}, {112, 120});
    // The middle button must report nothing at all, not even a press without a release.
    if (!reported) {
        QCOMPARE(spies.down.count() + spies.dragged.count() + spies.up.count(), 0);
        return;
    }
    QCOMPARE(spies.down.count(), 1);
    QCOMPARE(spies.up.count(), 1);
    QCOMPARE(spies.dragged.count(), 2);
    // Deltas are the movement since the previous event, in screen pixels.
    QCOMPARE(spies.dragged.at(0).at(0).toPointF(), QPointF(5, 3));
    // From (15, 13) to (12, 20) is (-3, 7). Measured from the press at (10, 10) it would be (2,
    // 10), so this tells the two ways of counting apart.
    QCOMPARE(spies.dragged.at(1).at(0).toPointF(), QPointF(-3, 7));
    QCOMPARE(view.currentPoint(), QPointF(12, 20));
    // A right click that pans must not leave a menu behind.
    QVERIFY(!QApplication::activePopupWidget());
}

void TestPaintView::currentPointIsInImagePixels_data() {
    QTest::addColumn<double>("scale");
    QTest::addColumn<QPointF>("press");
    QTest::addColumn<QPointF>("expected");
    // The position is divided by the scale and rounded down: 7 / 2 gives 3 and 9.99 / 2 still
    // gives 4, while at scale 3 the point 2.9 falls in pixel 0 and 3 in pixel 1.
    QTest::newRow("scale 2") << 2.0 << QPointF(7, 9) << QPointF(3, 4);
    QTest::newRow("scale 2, fractional") << 2.0 << QPointF(7.9, 9.99) << QPointF(3, 4);
    QTest::newRow("scale 0.5") << 0.5 << QPointF(7, 9) << QPointF(14, 18);
    QTest::newRow("scale 3") << 3.0 << QPointF(2.9, 3) << QPointF(0, 1);
}

void TestPaintView::currentPointIsInImagePixels() {
    QFETCH(double, scale);
    QFETCH(QPointF, press);
    QFETCH(QPointF, expected);
    auto doc = document(400, 400);
    SWScalingScrollView scroll;
    scroll.resize(200, 200);
    auto* view = new SWPaintView;
    scroll.setDocumentView(view);
    view->preparePaintView(doc.get());
    scroll.setScaleFactor(scale, false);
    QCOMPARE(view->scaleFactor(), scale);
    sendMouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, press, press);
    QCOMPARE(view->currentPoint(), expected);
    // The mapping itself must not round, or a fractional press such as 7.9 would not come back
    // from the round trip. Only currentPoint() is cut to whole pixels.
    QCOMPARE(view->mapFromDocument(view->mapToDocument(press)), press);
}

void TestPaintView::prepareResetsTheGrid() {
    auto doc = document(20, 10);
    SWPaintView view;
    // All three grid settings are moved off their defaults first, so that the reset made by
    // preparePaintView() can be seen.
    view.setShowsGrid(true);
    view.setGridSpacing(4);
    view.setGridColor(Qt::green);
    view.setGridSpacing(-1);  // refused
    QCOMPARE(view.gridSpacing(), 4.0);
    view.preparePaintView(doc.get());
    QVERIFY(!view.showsGrid());
    QCOMPARE(view.gridSpacing(), 1.0);
    QCOMPARE(view.gridColor(), SWPaintView::defaultGridColor());
    QCOMPARE(view.documentSize(), QSizeF(20, 10));
    QCOMPARE(view.size(), QSize(20, 10));  // outside a clip view: one pixel per image pixel
    // A null document is allowed and detaches the view, leaving an empty size and no data source.
    view.preparePaintView(nullptr);
    QCOMPARE(view.documentSize(), QSizeF(0, 0));
    QVERIFY(!view.dataSource());
}

void TestPaintView::documentIsBorrowed() {
    SWScalingScrollView scroll;
    scroll.resize(100, 100);
    auto* view = new SWPaintView;
    scroll.setDocumentView(view);
    auto doc = document(30, 30);
    // A QPointer turns null when its object is destroyed, which proves below that reset() really
    // freed the document and the view did not keep it alive.
    QPointer<SWImageDataSource> watch(doc.get());
    view->preparePaintView(doc.get());
    scroll.show();
    // Waiting until the window is exposed gives the view the chance to draw from the document
    // before it is taken away.
    QVERIFY(QTest::qWaitForWindowExposed(&scroll));
    QCOMPARE(view->dataSource(), doc.get());
    // The owner releases the document while the view still shows it: the view
    // forgets it instead of drawing freed pixels.
    doc.reset();
    QVERIFY(!watch);
    QVERIFY(!view->dataSource());
    // The grab forces a new drawing without a document, and the middle of the window must then
    // show the clip view's background.
    const QImage shot = scroll.grab().toImage();
    QCOMPARE(shot.pixelColor(50, 50), SWCenteringClipView::backgroundColor());
    QMenu* menu = view->createContextMenu();
    QVERIFY(!menu->findChild<QAction*>("copy")->isEnabled());
    delete menu;
    view->copy();  // nothing to copy, nothing happens
}

void TestPaintView::keysAreSwallowed() {
    SWPaintView view;
    QCOMPARE(view.focusPolicy(), Qt::NoFocus);
    // With no focus policy the view gets no keys by itself, so one is sent directly. An ignored
    // key event would pass on to the parent widget; accepting it stops it here.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QApplication::sendEvent(&view, &key);
    QVERIFY(key.isAccepted());
}

void TestPaintView::contextMenuItems() {
    // The menu is made without a view, so there is nothing to act on and all its items are
    // disabled. The caller owns it.
    std::unique_ptr<QMenu> menu(SWPaintView::defaultMenu());
    QVERIFY(menu->title().isEmpty());
    QStringList texts;
    for (QAction* a : menu->actions()) {
        texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
        if (!a->isSeparator())
            QVERIFY(!a->isEnabled());
        QVERIFY(a->shortcut().isEmpty());
    }
    QCOMPARE(texts,
             (QStringList{"Cut", "Copy", "Paste", "-", "Zoom In", "Zoom Out", "Actual Size"}));
}

void TestPaintView::contextMenuIsWired() {
    auto doc = document(6, 4);
    SWPaintView view;
    view.preparePaintView(doc.get());

    // Nothing connected: the zoom items stay disabled.
    {
        // Copy needs only a document, and cut and paste stay disabled even with one. The scope
        // deletes this menu before the next is built.
        std::unique_ptr<QMenu> menu(view.createContextMenu());
        QVERIFY(!menu->findChild<QAction*>("zoomIn")->isEnabled());
        QVERIFY(menu->findChild<QAction*>("copy")->isEnabled());
        QVERIFY(!menu->findChild<QAction*>("cut")->isEnabled());
        QVERIFY(!menu->findChild<QAction*>("paste")->isEnabled());
    }
    // A spy is a connected receiver, so the menu created after these three lines has its zoom
    // items enabled.
    QSignalSpy in(&view, &SWPaintView::zoomInRequested);
    QSignalSpy out(&view, &SWPaintView::zoomOutRequested);
    QSignalSpy actual(&view, &SWPaintView::actualSizeRequested);
    std::unique_ptr<QMenu> menu(view.createContextMenu());
    for (const char* name : {"zoomIn", "zoomOut", "actualSize"}) {
        QAction* a = menu->findChild<QAction*>(name);
        QVERIFY(a->isEnabled());
        a->trigger();
    }
    QCOMPARE(in.count(), 1);
    QCOMPARE(out.count(), 1);
    QCOMPARE(actual.count(), 1);

    // The clipboard is emptied first, so an image found there can only come from the copy action.
    QGuiApplication::clipboard()->clear();
    menu->findChild<QAction*>("copy")->trigger();
    const QImage copied = QGuiApplication::clipboard()->image();
    QCOMPARE(copied.size(), QSize(6, 4));
    QCOMPARE(copied.pixelColor(2, 2), QColor(10, 20, 30));
}

void TestPaintView::unmovedRightClickOpensTheMenu() {
    auto doc = document(60, 60);
    SWPaintView view;
    view.preparePaintView(doc.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    Spies spies(&view);
    // Press and release share one position. That makes it a click and not a drag, so the menu
    // opens, and the press and release are still reported.
    sendMouse(&view, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, {10, 10},
              {110, 110});
    sendMouse(&view, QEvent::MouseButtonRelease, Qt::RightButton, Qt::NoButton, {10, 10},
              {110, 110});
    QCOMPARE(spies.down.count(), 1);
    QCOMPARE(spies.up.count(), 1);
    // The calls above return while the menu is still open, so it can be examined here. The seven
    // actions include the separator.
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(menu);
    QCOMPARE(menu->actions().size(), 7);
    // Closed by hand, so that no popup stays active after the test.
    menu->close();
}

QTEST_MAIN(TestPaintView)
#include "tst_paintview.moc"
