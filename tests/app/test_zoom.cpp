// Zoom steps, their transition, the shortcuts and the wheel, and the panes
// kept together while scrolling and panning.

#include "AppDelegate.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "app_test_support.h"

#include <QAction>
#include <QScrollBar>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QtTest>

// Drives a real controller with its window and checks zooming from the pure step arithmetic up to
// keys and wheel. Qt runs init and cleanup around each test row, so no row sees another's scale or
// preview count. Most tests open a picture, which leaves the 200 % step chosen, act on it, then
// let the transition end through finishTransition. Previews are checked as a difference in
// recordsMade, because opening a picture may count too.
class TestZoom : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void stepFactors_data();
    void stepFactors();
    void screenScaleTwoHalvesTheSteps();
    void theHighlightedStepDoesNothing();
    void aStepDuringATransitionStartsFromThePreviousTarget();
    void withoutAPictureOnlyTheHighlightMoves();
    void shortcutsStepInOutFitAndActualSize_data();
    void shortcutsStepInOutFitAndActualSize();
    void wheelScrollsBothPanesAndCtrlWheelZooms();
    void aHeldScrollBarPostponesThePreview();
    void panningIsClampedAndAFittingPictureStays();

private:
    void openPicture(QSize size);
    // Owned by the controller, so the pointer must not be kept past cleanup.
    PaneZoomSync* sync() const { return m_c->paneZoom(); }
    // Lets the running transition end and the preview it starts finish.
    bool finishTransition();

    std::unique_ptr<CountingController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestZoom::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_c = std::make_unique<CountingController>();
    QVERIFY(showTestWindow(*m_c));
}

void TestZoom::cleanup() {
    // The controller goes before the folder that holds the picture it opened.
    m_c.reset();
    m_dir.reset();
}

void TestZoom::openPicture(QSize size) {
    const QString path = writeNoisyPicture(*m_dir, "picture.png", size);
    QVERIFY(openAndWait(*m_c, path));
    QVERIFY(waitUntilIdle(*m_c));
}

// Gives false if the transition still runs after 30 seconds, and then doesn't wait for the
// preview. With no transition running it goes straight to that wait, so it can also be called when
// a click may have started none.
bool TestZoom::finishTransition() {
    QElapsedTimer t;
    t.start();
    // qWait runs the event loop; the animation's timer would not advance in a plain sleep.
    while (sync()->transition() && t.elapsed() < 30000)
        QTest::qWait(10);
    return !sync()->transition() && waitUntilIdle(*m_c);
}

void TestZoom::stepFactors_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<float>("screenScale");
    QTest::addColumn<QSizeF>("clip");
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<float>("factor");
    const QSizeF clip(800, 800);
    const QSize picture(4000, 3000);
    // Steps 0 to 2 are divided by the screen scale: 2.0 / 1 gives 2.0 here, and the same step at
    // scale 2 gives 1.0.
    QTest::newRow("200 % at scale 1") << 0 << 1.f << clip << picture << 2.0f;
    QTest::newRow("100 % at scale 1") << 1 << 1.f << clip << picture << 1.0f;
    QTest::newRow("50 % at scale 1") << 2 << 1.f << clip << picture << 0.5f;
    QTest::newRow("200 % at scale 2") << 0 << 2.f << clip << picture << 1.0f;
    QTest::newRow("100 % at scale 2") << 1 << 2.f << clip << picture << 0.5f;
    // Fit takes the tighter side: 800 / 4000 = 0.2 against 800 / 3000 = 0.27.
    QTest::newRow("fit 4000 x 3000 into 800 x 800") << 3 << 1.f << clip << picture << 0.2f;
    // The height decides, 300 / 1000 = 0.3, and the screen scale of 2 does not halve a fit.
    QTest::newRow("fit by height") << 3 << 2.f << QSizeF(1000, 300) << QSize(1000, 1000) << 0.3f;
    // An empty picture has no side to divide by, so the factor falls back to 1.
    QTest::newRow("fit without a picture") << 3 << 1.f << clip << QSize(0, 0) << 1.0f;
    QTest::newRow("no such step") << 4 << 1.f << clip << picture << 0.0f;
}

void TestZoom::stepFactors() {
    QFETCH(int, index);
    QFETCH(float, screenScale);
    QFETCH(QSizeF, clip);
    QFETCH(QSize, picture);
    QFETCH(float, factor);
    QCOMPARE(PaneZoomSync::stepFactor(index, screenScale, clip, picture.width(), picture.height()),
             factor);
}

void TestZoom::screenScaleTwoHalvesTheSteps() {
    openPicture(QSize(400, 300));
    // Set after opening, while the 200 % step is highlighted, so the click on 100 % is a real
    // change of step.
    m_c->paneZoom()->setScreenScale(2.0f);
    m_c->click100ScaleButton();
    // scaleFactor() is the target and changes with the click; the scroll views reach it only when
    // the transition has ended.
    QCOMPARE(m_c->paneZoom()->scaleFactor(), 0.5f);
    QVERIFY(finishTransition());
    QCOMPARE(m_c->paneZoom()->original().scroll->scaleFactor(), 0.5);
    QCOMPARE(m_c->paneZoom()->result().scroll->scaleFactor(), 0.5);
    m_c->click200ScaleButton();
    QCOMPARE(m_c->paneZoom()->scaleFactor(), 1.0f);
    QVERIFY(finishTransition());
    QCOMPARE(m_c->paneZoom()->original().scroll->scaleFactor(), 1.0);
}

void TestZoom::theHighlightedStepDoesNothing() {
    openPicture(QSize(400, 300));
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 0);  // an open sets 200 %
    // Counted after the open, so that only the click could raise it.
    const int records = m_c->recordsMade;
    const float scale = m_c->paneZoom()->scaleFactor();
    QSignalSpy applied(sync(), &PaneZoomSync::scaleApplied);
    m_c->click200ScaleButton();
    QVERIFY(!sync()->transition());
    // Waits longer than a whole transition, so that one started late would show up in the checks
    // below.
    QTest::qWait(PaneZoomSync::kTransitionMs + 200);
    QVERIFY(applied.isEmpty());
    QCOMPARE(m_c->recordsMade, records);
    QCOMPARE(m_c->paneZoom()->scaleFactor(), scale);
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCombined));  // nothing was discarded
}

void TestZoom::aStepDuringATransitionStartsFromThePreviousTarget() {
    openPicture(QSize(600, 500));
    // Factors are written relative to the screen scale, so the test holds on any display.
    const float s = m_c->paneZoom()->screenScale();
    const int records = m_c->recordsMade;
    QSignalSpy applied(sync(), &PaneZoomSync::scaleApplied);
    QSignalSpy finished(sync(), &PaneZoomSync::transitionFinished);

    m_c->click100ScaleButton();  // 200 % -> 100 %
    QVERIFY(sync()->transition());
    // Paused, the animation no longer follows the clock, and setCurrentTime puts it at an exact
    // point.
    sync()->transition()->pause();
    sync()->transition()->setCurrentTime(PaneZoomSync::kTransitionMs / 2);  // past the 0.4 mark
    QCOMPARE(applied.size(), 1);
    // The scale is applied in marks, so half time still shows the 0.4 one: with s = 1, 2 + (1 - 2)
    // * 0.4 = 1.6.
    QCOMPARE(applied.last().at(0).toFloat(), 2.f / s + (1.f / s - 2.f / s) * 0.4f);
    QVERIFY(m_c->paneZoom()->scaleIsChanging());

    m_c->click50ScaleButton();  // while 1.6 / s is on screen
    QCOMPARE(m_c->paneZoom()->lastScaleFactor(), 1.f / s);
    // The transition is asked for again after the click, not kept in a pointer from before it.
    sync()->transition()->pause();
    sync()->transition()->setCurrentTime(PaneZoomSync::kTransitionMs / 5);  // the 0.2 mark
    QCOMPARE(applied.size(), 2);
    // With s = 1 this is 1 + (0.5 - 1) * 0.2 = 0.9. Starting from the 1.6 on screen would give
    // 1.38 instead.
    const float expected = 1.f / s + (0.5f / s - 1.f / s) * 0.2f;
    QCOMPARE(applied.last().at(0).toFloat(), expected);
    QCOMPARE(float(m_c->paneZoom()->original().scroll->scaleFactor()), expected);
    QCOMPARE(m_c->paneZoom()->result().scroll->scaleFactor(),
             m_c->paneZoom()->original().scroll->scaleFactor());
    QCOMPARE(m_c->recordsMade, records);  // no preview during a transition

    sync()->transition()->resume();
    QVERIFY(finishTransition());
    QCOMPARE(finished.size(), 1);  // the stopped transition never ends
    QCOMPARE(m_c->paneZoom()->original().scroll->scaleFactor(), double(0.5f / s));
    QVERIFY(!m_c->paneZoom()->scaleIsChanging());
    QCOMPARE(m_c->recordsMade, records + 1);  // one preview, at the end
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(),
             m_c->paneZoom()->original().clip->boundsOrigin());
}

void TestZoom::withoutAPictureOnlyTheHighlightMoves() {
    QSignalSpy applied(sync(), &PaneZoomSync::scaleApplied);
    m_c->click50ScaleButton();
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 2);
    QCOMPARE(m_c->paneZoom()->scaleFactor(), 0.5f / m_c->paneZoom()->screenScale());
    // The highlight and the target have moved, but no scale may reach the panes, which stay at
    // 1.0.
    QVERIFY(finishTransition());
    QVERIFY(applied.isEmpty());
    QCOMPARE(m_c->paneZoom()->original().scroll->scaleFactor(), 1.0);
    QCOMPARE(m_c->recordsMade, 0);
    // Opening then sets the 200 % step.
    openPicture(QSize(100, 80));
    // The 50 % step chosen before the open is not kept.
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 0);
    QCOMPARE(m_c->paneZoom()->original().scroll->scaleFactor(),
             double(2.0f / m_c->paneZoom()->screenScale()));
}

void TestZoom::shortcutsStepInOutFitAndActualSize_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<int>("to");
    // Steps are numbered from large to small, with fit last: zooming in lowers the index, zooming
    // out raises it, and both stop at the ends.
    const QKeySequence in(Qt::CTRL | Qt::Key_Equal), out(Qt::CTRL | Qt::Key_Minus);
    QTest::newRow("in from 100 %") << 1 << in << 0;
    QTest::newRow("in at 200 % stays") << 0 << in << 0;
    QTest::newRow("out from 200 %") << 0 << out << 1;
    QTest::newRow("out from 50 % to a smaller fit") << 2 << out << 3;
    QTest::newRow("in from fit") << 3 << in << 2;
    QTest::newRow("out at fit stays") << 3 << out << 3;
    QTest::newRow("fit") << 0 << QKeySequence(Qt::CTRL | Qt::Key_0) << 3;
    QTest::newRow("actual size") << 3 << QKeySequence(Qt::CTRL | Qt::Key_1) << 1;
}

void TestZoom::shortcutsStepInOutFitAndActualSize() {
    QFETCH(int, from);
    QFETCH(QKeySequence, keys);
    QFETCH(int, to);
    openPicture(QSize(800, 640));  // fit is below 50 %
    // A row that starts from 0 needs no click, since the open has already chosen 200 %.
    if (from == 1)
        m_c->click100ScaleButton();
    if (from == 2)
        m_c->click50ScaleButton();
    if (from == 3)
        m_c->clickFitScaleButton();
    // The key must meet a settled scale, not the transition of the click above.
    QVERIFY(finishTransition());
    // Typed into the window, as a user does: a key bound twice would do nothing.
    m_c->window()->activateWindow();
    // Shortcuts are delivered only to an active window.
    QVERIFY(QTest::qWaitForWindowActive(m_c->window()));
    QTest::keySequence(m_c->window(), keys);
    QCOMPARE(m_c->paneZoom()->scaleIndex(), to);
    QVERIFY(finishTransition());
}

void TestZoom::wheelScrollsBothPanesAndCtrlWheelZooms() {
    openPicture(QSize(1600, 1200));
    const int records = m_c->recordsMade;
    const QPointF start = m_c->paneZoom()->original().clip->boundsOrigin();
    // Sends a wheel event to the middle of the view; 120 units of dy are one notch. sendEvent
    // returns after the event is handled, so its effect can be checked at once.
    auto wheel = [&](SWPaintView* view, int dy, Qt::KeyboardModifiers mods) {
        const QPointF at(view->width() / 2.0, view->height() / 2.0);
        QWheelEvent e(at, view->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, mods,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(view, &e);
    };
    // Over the right pane: the left one goes along, and one preview follows.
    wheel(m_c->paneZoom()->result().paint, -120, Qt::NoModifier);
    wheel(m_c->paneZoom()->result().paint, -120, Qt::NoModifier);
    QVERIFY(m_c->paneZoom()->original().clip->boundsOrigin().y() > start.y());
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(),
             m_c->paneZoom()->result().clip->boundsOrigin());
    // Scrolling drops the old preview right away, while the new one waits until the scrolling
    // rests.
    QVERIFY(!m_c->processingCore().lastResult(ResultPreviewCombined));
    QTRY_COMPARE(m_c->recordsMade, records + 1);
    QVERIFY(waitUntilIdle(*m_c));
    // Waits out one more rest period to catch a second preview, as two notches must give only one.
    QTest::qWait(PaneZoomSync::kScrollRestMs + 100);
    QCOMPARE(m_c->recordsMade, records + 1);

    // Ctrl: a notch down is one step out, small deltas add up to a notch.
    wheel(m_c->paneZoom()->original().paint, -120, Qt::ControlModifier);
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 1);
    QVERIFY(finishTransition());
    // 60 is half a notch and leaves the step alone; the next 60 completes 120 and moves it from 1
    // to 0.
    wheel(m_c->paneZoom()->original().paint, 60, Qt::ControlModifier);
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 1);
    wheel(m_c->paneZoom()->original().paint, 60, Qt::ControlModifier);
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 0);
    QVERIFY(finishTransition());
}

void TestZoom::aHeldScrollBarPostponesThePreview() {
    openPicture(QSize(1600, 1200));
    const int records = m_c->recordsMade;
    QScrollBar* bar = m_c->paneZoom()->original().scroll->verticalScrollBar();
    // Without a range to scroll, setValue would change nothing and the test would prove nothing.
    QVERIFY(bar->maximum() > 0);
    bar->setSliderDown(true);
    bar->setValue(bar->value() + 40);
    bar->setValue(bar->value() + 40);
    // The other pane follows while the bar is held; only the preview waits.
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(),
             m_c->paneZoom()->original().clip->boundsOrigin());
    // Three rest periods pass, so it is the held bar and not the timer that keeps the preview
    // back.
    QTest::qWait(PaneZoomSync::kScrollRestMs * 3);
    QCOMPARE(m_c->recordsMade, records);
    bar->setSliderDown(false);  // let go
    QTRY_COMPARE(m_c->recordsMade, records + 1);
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, records + 1);
}

void TestZoom::panningIsClampedAndAFittingPictureStays() {
    // A picture that fits the pane at 200 % is centred and does not move.
    openPicture(QSize(60, 40));
    const QPointF centred = m_c->paneZoom()->original().clip->boundsOrigin();
    m_c->SWPaintViewMouseDragged(QPointF(-30, 25));
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), centred);

    openPicture(QSize(1600, 1200));
    // Whole picture and visible part at the current scale; their difference is the furthest
    // origin.
    const QSizeF d = m_c->paneZoom()->original().clip->documentSize();
    const QSizeF v = m_c->paneZoom()->original().clip->boundsSize();
    m_c->SWPaintViewMouseDragged(
        QPointF(5000, 5000));  // dragging right and down shows the top left
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), QPointF(0, 0));
    m_c->SWPaintViewMouseDragged(QPointF(-12, -7));
    // The origin moves against the drag: from (0, 0), a drag of (-12, -7) gives (12, 7).
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), QPointF(12, 7));
    // The right pane's drags move the left pane too, and the right one follows.
    emit m_c->paneZoom()->result().paint->paintViewMouseDragged(QPointF(-1e6, -1e6));
    // The far drag stops at the bottom right corner: a document 3200 wide in a pane 500 wide would
    // end at 2700.
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(),
             QPointF(std::round(d.width() - v.width()), std::round(d.height() - v.height())));
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(),
             m_c->paneZoom()->original().clip->boundsOrigin());
    // Lets the work started by the drags end before cleanup destroys the controller.
    QVERIFY(waitUntilIdle(*m_c));
}

// Creates the application object that initTestCase reaches through qApp.
QTEST_MAIN(TestZoom)
#include "test_zoom.moc"
