// The side panel by keyboard and wheel, the digit keys for presets, and the
// before/after key over the right pane.

#include "AppDelegate.h"
#include "BeforeAfterPeek.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "PresetPanel.h"
#include "ResultVariantChooser.h"
#include "SharpeningPanel.h"
#include "MyFloatSlider.h"
#include "MyNORespondTextField.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SidePanelKeys.h"
#include "app_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <QtTest>

// Sends keys, clicks and wheel turns to a shown window and checks what they reach: the slider, its
// label, the stored preset and the number of runs started. init() gives each case a new controller
// and waits until its window is active, since focus and shortcuts depend on that. Cases that need
// a picture call openSmall() first. They read recordsMade before the input and again once the
// controller is idle, so the difference is the number of runs the input caused.
class TestKeys : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void arrowKeysStepAndRestartOnce();
    void wheelStepsOnePerNotch();
    void typedValueIsCheckedAgainstTheRange();
    void digitsChoosePresets();
    void tabRunsThroughTheSidePanel();
    void heldKeyShowsTheOriginalInTheRightPane();

private:
    void openSmall();
    // cleanup() resets the controller before the folder, so a picture's file is still there while
    // the controller that opened it exists.
    std::unique_ptr<CountingController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestKeys::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_c = std::make_unique<CountingController>();
    // Swallows alerts, as a message box would wait for a click that never comes.
    m_c->setAlertPresenter([](QWidget*, const QString&, const QString&) {});
    m_c->window()->resize(1000, 800);
    m_c->window()->show();
    m_c->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_c->window()));
}

// Lets running work finish before the controller is destroyed. The null check covers an init()
// that stopped before making one.
void TestKeys::cleanup() {
    if (m_c)
        QVERIFY(waitUntilIdle(*m_c));
    m_c.reset();
    m_dir.reset();
}

// The second wait lets the run started by opening come to rest. Without it that run could still
// raise recordsMade after a case has noted its starting value.
void TestKeys::openSmall() {
    QVERIFY(openAndWait(*m_c, writeNoisyPicture(*m_dir, "p.png", QSize(200, 150))));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestKeys::arrowKeysStepAndRestartOnce() {
    openSmall();
    MyFloatSlider* s = m_c->presets()->controls().luminanceSlider;  // Moderate: 8 of 0 to 35
    s->setFocus();
    QCOMPARE(QApplication::focusWidget(), s);
    const int before = m_c->recordsMade;
    // Held keys: several steps, one restart once they stop.
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(s, Qt::Key_Right);
    // Four steps up and one down from 8 give 11, so an arrow key moves this slider by 1.
    QTest::keyClick(s, Qt::Key_Left);
    QCOMPARE(s->floatValue(), 11.f);
    QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(), QString("11"));
    QCOMPARE(m_c->recordsMade, before);  // nothing yet while the keys go on
    // Waits for the one restart, then for idle, and counts again: a second restart for the same
    // keys would show up only in that last comparison.
    QTRY_COMPARE_WITH_TIMEOUT(m_c->recordsMade, before + 1, 10000);
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, before + 1);
    QCOMPARE((*m_c->presets()->presetItemOfType(size_t(kDefaultPresetIndex))).luminance, 11.f);

    // Page steps are a tenth of the range; short ranges step by a tenth.
    QTest::keyClick(s, Qt::Key_PageUp);
    QCOMPARE(s->floatValue(), 14.5f);
    QTest::keyClick(s, Qt::Key_End);
    QCOMPARE(s->floatValue(), 35.f);
    m_c->sharpening()->controls().sharp00Slider->setFocus();
    const float sharp = m_c->sharpening()->controls().sharp00Slider->floatValue();
    QTest::keyClick(m_c->sharpening()->controls().sharp00Slider, Qt::Key_Right);
    QCOMPARE(m_c->sharpening()->controls().sharp00Slider->floatValue(), sharp + 0.1f);
}

// Starts at 3. Two notches give 5, a half notch changes nothing, the second half makes 6, and one
// notch back returns to 5. The five events that move the slider still cause a single run.
void TestKeys::wheelStepsOnePerNotch() {
    openSmall();
    MyFloatSlider* s = m_c->presets()->controls().thresholdSlider;  // 3 of 0 to 50
    const int before = m_c->recordsMade;
    // Builds the event by hand with an angle delta alone; 120 is Qt's value for one notch of an
    // ordinary wheel. sendEvent() delivers it before returning and does not take ownership, so the
    // event can live on the stack.
    auto wheel = [s](int delta) {
        const QPointF at(s->width() / 2.0, s->height() / 2.0);
        QWheelEvent ev(at, s->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(s, &ev);
    };
    wheel(120);
    wheel(120);
    wheel(60);  // half a notch waits for its other half
    QCOMPARE(s->floatValue(), 5.f);
    wheel(60);
    QCOMPARE(s->floatValue(), 6.f);
    wheel(-120);
    QCOMPARE(s->floatValue(), 5.f);
    QCOMPARE(m_c->presets()->controls().thresholdValueLabel->text(), QString("5"));
    QTRY_COMPARE_WITH_TIMEOUT(m_c->recordsMade, before + 1, 10000);
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, before + 1);
}

// A double click on the value label opens an editor holding the current value. Return with a
// refused entry leaves slider and editor as they were; with an accepted one it sets the value and
// closes the editor.
void TestKeys::typedValueIsCheckedAgainstTheRange() {
    QLabel* label = m_c->presets()->controls().luminanceValueLabel;
    SidePanelKeys* keys = m_c->findChild<SidePanelKeys*>();
    QVERIFY(keys);
    QTest::mouseDClick(label, Qt::LeftButton);
    QLineEdit* editor = keys->valueEditor();
    QVERIFY(editor && editor->isVisible());
    QCOMPARE(editor->text(), QString("8"));

    // The accepted entry stands last because it changes the value the refused ones are checked
    // against. The range ends at 35, so 35.01 lies just outside it.
    const struct {
        const char* typed;
        bool taken;
        float value;
    } cases[] = {
        {"500", false, 8}, {"abc", false, 8},     {"35.01", false, 8},
        {"", false, 8},    {"12.5", true, 12.5f},
    };
    for (const auto& c : cases) {
        // An accepted entry removes the editor, so the pointer is fetched again when there is
        // none; after a refusal the same editor is used on.
        if (!keys->valueEditor()) {
            QTest::mouseDClick(label, Qt::LeftButton);
            editor = keys->valueEditor();
        }
        editor->selectAll();
        QTest::keyClicks(editor, c.typed);
        QTest::keyClick(editor, Qt::Key_Return);
        QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), c.value);
        QCOMPARE(keys->valueEditor() == nullptr, c.taken);
    }
    // Only the label is rounded, 12.5 to 13. The slider and the preset keep 12.5, and the preset
    // may follow a little later, hence the waiting comparison.
    QCOMPARE(label->text(), QString("13"));
    QTRY_COMPARE((*m_c->presets()->presetItemOfType(size_t(kDefaultPresetIndex))).luminance, 12.5f);

    // Escape keeps the value.
    QTest::mouseDClick(label, Qt::LeftButton);
    // The earlier editor went away with the accepted value, so the old pointer must not be used
    // here.
    editor = keys->valueEditor();
    editor->selectAll();
    QTest::keyClicks(editor, "20");
    QTest::keyClick(editor, Qt::Key_Escape);
    QVERIFY(!keys->valueEditor());
    QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), 12.5f);
}

void TestKeys::digitsChoosePresets() {
    // Digits count from 1 and preset types from 0, so 5 chooses type 4. The sequence jumps about
    // so that each key has to cause a change, and it ends on type 2, which the checks below rely
    // on.
    for (int digit : {5, 1, 8, 3}) {
        QTest::keyClick(m_c->window(), Qt::Key(Qt::Key_0 + digit));
        QCOMPARE(m_c->presets()->currentType(), digit - 1);
    }
    QTest::keyClick(m_c->window(), Qt::Key_9);  // no ninth preset
    QCOMPARE(m_c->presets()->currentType(), 2);
    // The Auto card shows "A", and A chooses it, as a click does.
    QTest::keyClick(m_c->window(), Qt::Key_A);
    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
    QTest::keyClick(m_c->window(), Qt::Key_3);
    QCOMPARE(m_c->presets()->currentType(), 2);
    // A digit typed into a value field is a digit.
    SidePanelKeys* keys = m_c->findChild<SidePanelKeys*>();
    QTest::mouseDClick(m_c->presets()->controls().thresholdValueLabel, Qt::LeftButton);
    QLineEdit* editor = keys->valueEditor();
    QVERIFY(editor);
    editor->clear();
    // Had this key reached the window it would have chosen type 5, and the letter after it the
    // Auto preset; the type staying 2 shows that the field kept both.
    QTest::keyClick(editor, Qt::Key_6);
    QTest::keyClick(editor, Qt::Key_A);
    QCOMPARE(editor->text(), QString("6"));  // the field refuses the letter
    QCOMPARE(m_c->presets()->currentType(), 2);
}

// Lists the expected focus order, which runs through the preset sliders and on into the sharpening
// controls. Each Tab goes to whichever widget has the focus at that moment, so one extra or
// missing stop fails at the step where it occurs.
void TestKeys::tabRunsThroughTheSidePanel() {
    const QList<QWidget*> order{
        m_c->presets()->controls().luminanceSlider,  m_c->presets()->controls().chrominanceSlider,
        m_c->presets()->controls().thresholdSlider,  m_c->sharpening()->controls().sharp0Button,
        m_c->sharpening()->controls().sharp00Slider, m_c->sharpening()->controls().sharp1Button,
        m_c->sharpening()->controls().sharp10Slider, m_c->sharpening()->controls().sharp11Slider};
    order.first()->setFocus();
    for (int i = 1; i < order.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), order[i]);
    }
}

void TestKeys::heldKeyShowsTheOriginalInTheRightPane() {
    BeforeAfterPeek* peek = m_c->findChild<BeforeAfterPeek*>();
    QVERIFY(peek);
    QTest::keyPress(m_c->window(), Qt::Key_Space);  // nothing open: nothing to compare
    QVERIFY(!peek->isShowingOriginal());
    QTest::keyRelease(m_c->window(), Qt::Key_Space);

    openSmall();
    // Both panes are grabbed before a key goes down, as references for the held and the released
    // state. They have to differ, or a pane that never changed would pass.
    const QImage left = m_c->paneZoom()->original().clip->grab().toImage();
    const QImage right = m_c->paneZoom()->result().clip->grab().toImage();
    QVERIFY(left != right);  // the denoised result differs from the original
    // Kept to compare the address afterwards: the peek has to leave the same data source in place,
    // not swap in an equal one.
    SWImageDataSource* result = m_c->resultDataSource();
    const int runs = m_c->recordsMade;
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Backslash}) {
        QTest::keyPress(m_c->window(), key);
        QVERIFY(peek->isShowingOriginal());
        QCOMPARE(m_c->resultVariant()->caption()->text(), QString("Original"));
        // The right pane shows what the left one shows, pixel for pixel.
        const QImage shown = m_c->paneZoom()->result().clip->grab().toImage();
        // Both sides are brought to one pixel format, so the comparison is about the colours shown
        // and not about how each grab stores them.
        QCOMPARE(shown.convertToFormat(QImage::Format_RGB32),
                 left.convertToFormat(QImage::Format_RGB32));
        // Repeats change nothing; the release brings the result back.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(m_c->window(), &repeat);
        QVERIFY(peek->isShowingOriginal());
        QTest::keyRelease(m_c->window(), key);
        QVERIFY(!peek->isShowingOriginal());
        QCOMPARE(m_c->resultVariant()->caption()->text(), QString("Denoised"));
        QCOMPARE(m_c->paneZoom()->result().clip->grab().toImage(), right);
    }
    // No run and no new document for it.
    QCOMPARE(m_c->resultDataSource(), result);
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, runs);
}

QTEST_MAIN(TestKeys)
#include "test_keys.moc"
