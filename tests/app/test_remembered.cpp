// What the window remembers between runs: preset and values, sharpening, the
// zoom step when it is kept, the window geometry and the recent files.

#include "AppDelegate.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"
#include "MyFloatSlider.h"
#include "RememberedState.h"
#include "app_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QToolButton>
#include <QtTest>

// Plays consecutive runs of the application within one process and checks what the second run
// recovers from the first. A run is a controller made by makeController(), with a RememberedState
// attached that reads and writes the one settings file m_ini. Tests save through one controller,
// or write the file directly, and then call restore() or restoreGeometry() on a new one. init()
// makes a new directory, and with it an empty settings file, for each test.
class TestRemembered : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void settingsComeBackInTheNextRun();
    void valuesThatDoNotFitAreIgnored();
    void aRestoredWindowStaysOnTheScreen();
    void zoomIsKeptOnlyWhenChosen();
    void recentFilesNewestFirstAndMissingOnesGreyed();

private:
    std::unique_ptr<MainWindowController> makeController();
    RememberedState* storeOf(MainWindowController& c);
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_ini;
};

void TestRemembered::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_ini = m_dir->filePath("settings.ini");
}

void TestRemembered::cleanup() {
    m_dir.reset();
}

// Builds one "run" of the application. The RememberedState is not kept here: it belongs to the
// controller as a child object, which is how storeOf() finds it and why it goes away with the
// controller.
std::unique_ptr<MainWindowController> TestRemembered::makeController() {
    auto c = std::make_unique<MainWindowController>();
    // Swallows alerts, so a message cannot stop a test by waiting for someone to close it.
    c->setAlertPresenter([](QWidget*, const QString&, const QString&) {});
    new RememberedState(*c, std::make_unique<QSettings>(m_ini, QSettings::IniFormat));
    // A known starting size that differs from the 1100 by 720 saved later, so a restored size
    // cannot be confused with the initial one.
    c->window()->resize(1000, 800);
    return c;
}

RememberedState* TestRemembered::storeOf(MainWindowController& c) {
    return c.findChild<RememberedState*>();
}

void TestRemembered::settingsComeBackInTheNextRun() {
    const QString a = writeNoisyPicture(*m_dir, "a.png", QSize(40, 30));
    {
        // The inner block is the first run. Its controller and settings object are destroyed at
        // the closing brace, before the second run opens the same file.
        auto c = makeController();
        storeOf(*c)->restore();  // nothing stored yet: the defaults stay
        QCOMPARE(c->presets()->currentType(), kDefaultPresetIndex);
        c->window()->show();
        c->presets()->controls().allPresetTypeButtons[4]->click();
        c->presets()->controls().luminanceSlider->setValue(4000);
        // Slider edits reach the preset through the event loop. Without this the new luminance
        // might not be there yet when the state is saved.
        QCoreApplication::processEvents();
        c->sharpening()->controls().sharp0Button->click();
        c->sharpening()->controls().sharp10Slider->setValue(1250);
        QCoreApplication::processEvents();
        storeOf(*c)->keepZoomAction()->setChecked(true);
        QVERIFY(openAndWait(*c, a));
        c->click50ScaleButton();
        c->window()->resize(1100, 720);
        // Saves while the preview may still be computing; the remembered values do not depend on a
        // finished run.
        storeOf(*c)->save();
        QVERIFY(waitUntilIdle(*c));
    }
    auto c = makeController();
    RememberedState* store = storeOf(*c);
    // Geometry is restored by a call of its own, separate from the parameters, and before the
    // window is shown.
    QVERIFY(store->restoreGeometry());
    QCOMPARE(c->window()->size(), QSize(1100, 720));
    store->restore();
    QCOMPARE(c->presets()->currentType(), 4);
    QCOMPARE((*c->presets()->presetItemOfType(4)).luminance, 40.f);
    QCOMPARE(c->presets()->controls().luminanceSlider->floatValue(), 40.f);
    QCOMPARE(c->presets()->controls().luminanceValueLabel->text(), QString("40"));
    // Only the luminance of preset 4 was edited, so its chrominance must still be the factory
    // value after the round trip.
    QCOMPARE((*c->presets()->presetItemOfType(4)).chrominance, factoryPresetItem(4).chrominance);
    QVERIFY(c->sharpening()->controls().sharp0Button->isChecked());
    QCOMPARE(c->sharpening()->controls().sharp10Slider->floatValue(), 12.5f);
    QCOMPARE(c->sharpening()->controls().sharp10ValueLabel->text(), QString("12.5"));
    QVERIFY(store->keepZoomAction()->isChecked());
    QCOMPARE(c->paneZoom()->scaleIndex(), 2);
    QCOMPARE(store->recentFiles(), QStringList{a});
    // Undo starts from the restored state.
    QVERIFY(!menuItem(*c, QKeySequence::Undo)->isEnabled());
    // The first open keeps the remembered step.
    c->window()->show();
    QVERIFY(openAndWait(*c, a));
    // An open normally goes back to step 0; here the kept step 2 has to survive it.
    QCOMPARE(c->paneZoom()->scaleIndex(), 2);
    QVERIFY(waitUntilIdle(*c));
}

void TestRemembered::aRestoredWindowStaysOnTheScreen() {
    // A window at the top of the screen, with no decorations around it (as
    // under a bare X server), comes back where it was, not pushed down by room
    // for a title bar it does not have and so partly below the screen.
    const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
    QRect saved;
    {
        auto c = makeController();
        // Lifts the minimum size, so the window can take exactly the available area even on a
        // small test screen.
        c->window()->setMinimumSize(QSize(0, 0));
        c->window()->setGeometry(avail);
        c->window()->show();
        // The frame geometry is only reliable once the window is on the screen, so it is read
        // after the window is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(c->window()));
        saved = c->window()->frameGeometry();
        storeOf(*c)->save();
    }
    // Confirms that the window really was at the top left corner; otherwise the comparison at the
    // end would not cover the case.
    QCOMPARE(saved.topLeft(), avail.topLeft());
    auto c = makeController();
    c->window()->setMinimumSize(QSize(0, 0));
    QVERIFY(storeOf(*c)->restoreGeometry());
    c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window()));
    QCOMPARE(c->window()->frameGeometry(), saved);
}

void TestRemembered::valuesThatDoNotFitAreIgnored() {
    {
        QSettings s(m_ini, QSettings::IniFormat);
        // Each entry fails in its own way: a preset number past the end, a negative strength, text
        // in place of a number, a radius beyond the slider, and a zoom step that does not exist.
        // Keeping the zoom is switched on so that the bad step is actually considered.
        const struct {
            const char* key;
            QVariant value;
        } bad[] = {{"parameters/preset", 99},
                   {"parameters/luminance", -5},
                   {"parameters/sharpness", "sharp"},
                   {"parameters/unsharpRadius", 1e9},
                   {"zoom/keep", true},
                   {"zoom/step", 7}};
        for (const auto& b : bad)
            s.setValue(b.key, b.value);
    }
    auto c = makeController();
    // Read before restore(), so the checks compare with the controller's own defaults and need no
    // fixed numbers.
    const float sharpness = c->sharpening()->controls().sharp00Slider->floatValue();
    const float radius = c->sharpening()->controls().sharp10Slider->floatValue();
    storeOf(*c)->restore();
    QCOMPARE(c->presets()->currentType(), kDefaultPresetIndex);
    QCOMPARE(c->presets()->controls().luminanceSlider->floatValue(),
             factoryPresetItem(kDefaultPresetIndex).luminance);
    QCOMPARE(c->sharpening()->controls().sharp00Slider->floatValue(), sharpness);
    QCOMPARE(c->sharpening()->controls().sharp10Slider->floatValue(), radius);
    QCOMPARE(c->paneZoom()->scaleIndex(), 0);
    // A preset whose value is out of its own range keeps the factory value.
    {
        QSettings s(m_ini, QSettings::IniFormat);
        // Values are judged one by one and against the range of the stored preset: luminance 11 is
        // dropped because this preset ends at 10, while threshold 7 from the same file is
        // accepted.
        s.setValue("parameters/preset", 0);
        s.setValue("parameters/luminance", 11);  // Lightest goes to 10
        s.setValue("parameters/threshold", 7);
    }
    auto d = makeController();
    storeOf(*d)->restore();
    QCOMPARE(d->presets()->currentType(), 0);
    QCOMPARE(d->presets()->presetItemOfType(0)->luminance, factoryPresetItem(0).luminance);
    QCOMPARE(d->presets()->presetItemOfType(0)->threshold, 7.f);
}

void TestRemembered::zoomIsKeptOnlyWhenChosen() {
    const QString a = writeNoisyPicture(*m_dir, "a.png", QSize(60, 40), 1);
    const QString b = writeNoisyPicture(*m_dir, "b.png", QSize(60, 40), 2);
    auto c = makeController();
    c->window()->show();
    QAction* keep = storeOf(*c)->keepZoomAction();
    QVERIFY(!keep->isChecked());  // off by default
    QVERIFY(openAndWait(*c, a));
    // Picked while the option is off, so the next open must discard it and return to step 0.
    c->paneZoom()->stepButton(2)->click();
    QVERIFY(openAndWait(*c, b));
    QCOMPARE(c->paneZoom()->scaleIndex(), 0);  // every open starts at 200 %
    keep->setChecked(true);
    c->paneZoom()->stepButton(3)->click();
    QVERIFY(openAndWait(*c, a));
    QCOMPARE(c->paneZoom()->scaleIndex(), 3);
    // A second change after the option was switched on shows that the latest step is kept, not the
    // one in use when the box was checked.
    c->paneZoom()->stepButton(1)->click();
    QVERIFY(openAndWait(*c, b));
    QCOMPARE(c->paneZoom()->scaleIndex(), 1);
    // Step 1 maps one picture pixel to one screen pixel: with a screen scale of 2 the factor is
    // 0.5.
    QCOMPARE(c->paneZoom()->scaleFactor(), 1.0f / c->paneZoom()->screenScale());
    QVERIFY(waitUntilIdle(*c));
}

void TestRemembered::recentFilesNewestFirstAndMissingOnesGreyed() {
    auto c = makeController();
    RememberedState* store = storeOf(*c);
    QMenu* menu = store->recentMenu();
    QVERIFY(!menu->isEnabled());  // nothing yet
    QStringList paths;
    // Twelve paths are made but no files, so whether an entry exists on disk can be decided one by
    // one further down.
    for (int i = 0; i < 12; ++i)
        paths << m_dir->filePath(QStringLiteral("p%1.png").arg(i));
    for (const QString& p : paths)
        store->addRecentFile(p);
    store->addRecentFile(paths[5]);  // again: to the top, once
    QStringList want{paths[5]};
    // Builds the expected order: p5 first, then p11, p10 and so on downwards, skipping p5 so that
    // it appears once. The list stops at kRecentFileCount, so the oldest paths drop out.
    for (int i = 11; want.size() < RememberedState::kRecentFileCount; --i)
        if (i != 5)
            want << paths[i];
    QCOMPARE(store->recentFiles(), want);

    QVERIFY(!writeNoisyPicture(*m_dir, "p11.png", QSize(20, 20)).isEmpty());
    // Sent by hand because the menu is never really opened here; the entries and their enabled
    // state are read only after this signal.
    emit menu->aboutToShow();
    QList<QAction*> entries;
    // Actions without data are not file entries and are left out of the count.
    for (QAction* a : menu->actions())
        if (a->data().isValid())
            entries << a;
    QCOMPARE(entries.size(), RememberedState::kRecentFileCount);
    // Index 1 is p11.png, the newest path after the repeated p5.png. The text shows only the file
    // name, and the full path is in the tool tip.
    QCOMPARE(entries[1]->text(), QString("p11.png"));
    QVERIFY(entries[1]->isEnabled());
    QCOMPARE(entries[1]->toolTip(), paths[11]);
    QVERIFY(!entries[0]->isEnabled());  // p5.png was never written
    QVERIFY(entries[0]->toolTip().contains(paths[5]));
    QVERIFY(entries[0]->toolTip().contains("missing"));

    // Choosing one opens it; it stays on top of the list.
    c->window()->show();
    // The spy has to exist before the entry is triggered, or the signal of a quick open could be
    // missed.
    QSignalSpy spy(c.get(), &MainWindowController::fileOpenFinished);
    entries[1]->trigger();
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toString(), paths[11]);
    // p11.png was second, below p5.png, so opening it from the menu has moved it to the front.
    QCOMPARE(store->recentFiles().first(), paths[11]);
    QVERIFY(waitUntilIdle(*c));
}

QTEST_MAIN(TestRemembered)
#include "test_remembered.moc"
