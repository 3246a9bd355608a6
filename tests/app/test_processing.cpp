// The window driving the processing threads: slider edits coalesced into one
// restart, threshold-only edits recombining stored passes, presets and reset,
// the editing protocol and its reusable row, sharpening, result variants,
// scrolling, and quitting while a preview computes.

#include "AppDelegate.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"
#include "MyBusyIndicator.h"
#include "MyFloatSlider.h"
#include "PresetTableCellView.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "app_test_support.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <memory>

// Drives a real controller window through its widgets and protocol calls, then checks what the
// processing core filed, what the panes show and how many runs were started. Before each test
// init() builds a fresh controller and temporary directory, and cleanup() destroys them, so
// presets and results do not carry over through the controller. Most tests first call openSmall(),
// which leaves a finished preview and an idle window. They then take a counter such as recordsMade
// as a baseline, make an edit, wait with waitUntilIdle() and compare the difference. A failed
// check inside a helper returns only from that helper, not from the test that called it.
class TestProcessing : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this once, before the first init(), so the application-wide setup is in place
    // before a window is built.
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    // Qt Test pairs this with the test of the same name by the _data suffix, so the two slots must
    // be renamed together.
    void labelsRoundHalvesAwayFromZero_data();
    void labelsRoundHalvesAwayFromZero();
    void firstPreviewIsShownWithDone();
    void quickSliderMovesRestartOnceWithTheLastValue();
    void dragRestartsOnlyOnRelease();
    void onlyTheLastOfThreeRunsIsFiled();
    void thresholdOnlyChangeRecombinesStoredPasses();
    void presetButtonsAndReset();
    void editingProtocolBoundsAndRow();
    void sharpeningControls();
    void sharpeningPanelReportsEachEditOnce();
    void resultVariantWithoutResultShowsTheSource();
    void resultPaneFollowsEachResultAndKeepsEarlierCopies();
    void scrollingFollowsAndRestartsOnce();
    void quittingWhileAPreviewComputesEndsCleanly();
    void pictureConversionIsPremultipliedOverBlack();

private:
    void openSmall(QSize size = QSize(64, 64));

    std::unique_ptr<CountingController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
};

// A failure here makes Qt Test skip the test function, so the tests can use m_c and m_dir without
// checking them.
void TestProcessing::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_c = std::make_unique<CountingController>();
    QVERIFY(showTestWindow(*m_c));
}

// The controller goes first, so the directory and the pictures in it outlive whatever the window
// still does with them.
void TestProcessing::cleanup() {
    m_c.reset();
    m_dir.reset();
}

// Brings the window to the state most tests start from: picture open, preview finished, nothing
// running. The last check matters because callers go on to dereference the stored results.
void TestProcessing::openSmall(QSize size) {
    const QString path = writeNoisyPicture(*m_dir, "small.png", size);
    QVERIFY(openAndWait(*m_c, path));
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCombined));
}

// The rows 2.5 and 0.5 are the telling ones: rounding halves to even would give 2 and 0 instead of
// 3 and 1. The rows 3.5 and 199.5 come out the same under both rules.
void TestProcessing::labelsRoundHalvesAwayFromZero_data() {
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("label");
    QTest::newRow("7.6") << 7.6f << "8";
    QTest::newRow("7.4") << 7.4f << "7";
    QTest::newRow("2.5") << 2.5f << "3";
    QTest::newRow("0.5") << 0.5f << "1";
    QTest::newRow("3.5") << 3.5f << "4";
    QTest::newRow("0") << 0.0f << "0";
    QTest::newRow("0.49") << 0.49f << "0";
    QTest::newRow("199.5") << 199.5f << "200";
}

void TestProcessing::labelsRoundHalvesAwayFromZero() {
    QFETCH(float, value);
    QFETCH(QString, label);
    QCOMPARE(wholeNumberLabel(value), label);

    // The label next to a slider follows its value at once.
    m_c->presets()->controls().luminanceSlider->setFloatMaximum(300);
    // The slider counts in whole steps, so 199.5 becomes 19950 at 100 steps a unit. lround matters
    // because a product such as 7.6f * 100 may land just under 760 and would be cut to 759. The
    // maximum was raised first so that 199.5 fits the range.
    m_c->presets()->controls().luminanceSlider->setValue(
        int(std::lround(value * MyFloatSlider::kStepsPerUnit)));
    QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(), label);
    // The table row has a label of its own, so it is checked separately; it needs no delegate for
    // this.
    PresetTableCellView row;
    row.setMaxThresholdValue(300);
    row.setThresholdValue(value);
    QCOMPARE(row.m_pPresetThresholdField->text(), label);
}

void TestProcessing::firstPreviewIsShownWithDone() {
    openSmall();
    const ResultRef combined = m_c->processingCore().lastResult(ResultPreviewCombined);
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewFine));
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCoarse));
    // The right pane shows the combined result, not the source.
    const QImage shown = m_c->resultDataSource()->mainImage();
    QCOMPARE(shown.size(), QSize(64, 64));
    // This QImage only wraps the result's bytes, 64 * 4 = 256 to a row, so combined has to stay
    // alive while expected is used.
    const QImage expected(combined->desData.data(), 64, 64, 64 * 4,
                          QImage::Format_RGBA8888_Premultiplied);
    // QImage treats pictures of different formats as unequal, so the shown image is converted to
    // the format of the result bytes before the comparison.
    QCOMPARE(shown.convertToFormat(QImage::Format_RGBA8888_Premultiplied), expected);
    QVERIFY(shown != m_c->dataSource()->mainImage());
    QCOMPARE(m_c->paneZoom()->result().paint->dataSource(), m_c->resultDataSource());
    QCOMPARE(m_c->statusStrip()->stateLabel()->text(), QString("Done"));
    QVERIFY(m_c->statusStrip()->stateLabel()->isVisible());
    QVERIFY(!m_c->statusStrip()->busyIndicator()->isAnimating());
    QVERIFY(m_c->progress.contains(95));
    QVERIFY(m_c->progress.contains(100));
    // A finished preview clears the pending change flags. Later tests rely on this when they read
    // a set flag as the effect of their own edit.
    const auto changes = m_c->processingCore().changesSincePreview();
    QVERIFY(!changes.settings && !changes.strengths && !changes.region);
}

void TestProcessing::quickSliderMovesRestartOnceWithTheLastValue() {
    openSmall();
    const int before = m_c->recordsMade;
    MyFloatSlider* s = m_c->presets()->controls().luminanceSlider;
    // Three clicks on the bar before the event loop runs again.
    s->setValue(1000);
    s->setValue(1500);
    s->setValue(2000);
    // The event loop has not run since the three moves, so no run can have been started by a
    // deferred report yet. The label, in contrast, already shows the last value: 2000 steps are
    // 20.
    QCOMPARE(m_c->recordsMade, before);  // deferred
    QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(), QString("20"));
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, before + 1);
    // Only the final 20 reaches the preset; the intermediate 10 and 15 are merged into the same
    // single restart.
    QCOMPARE((*m_c->presets()->presetItemOfType(kDefaultPresetIndex)).luminance, 20.0f);
    QVERIFY(!m_c->processingCore().changesSincePreview().settings);
}

void TestProcessing::dragRestartsOnlyOnRelease() {
    openSmall();
    const int before = m_c->recordsMade;
    MyFloatSlider* s = m_c->presets()->controls().chrominanceSlider;
    // Puts the slider into the state it has while the mouse holds its handle, so the setValue()
    // calls below count as drag moves and not as finished edits.
    s->setSliderDown(true);
    for (int v : {900, 1200, 1700}) {
        s->setValue(v);
        QTest::qWait(5);  // the event loop runs between drag events
    }
    // Allows time for a wrongly scheduled restart to show up before the counter is compared.
    QTest::qWait(50);
    QCOMPARE(m_c->recordsMade, before);
    QCOMPARE(m_c->presets()->controls().chrominanceValueLabel->text(), QString("17"));
    // During the drag only the label moves, to 17. The preset still holds the 6 it had before,
    // because the value is handed over on release.
    QCOMPARE((*m_c->presets()->presetItemOfType(kDefaultPresetIndex)).chrominance,
             6.0f);           // not yet
    s->setSliderDown(false);  // release
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, before + 1);
    QCOMPARE((*m_c->presets()->presetItemOfType(kDefaultPresetIndex)).chrominance, 17.0f);
}

void TestProcessing::onlyTheLastOfThreeRunsIsFiled() {
    openSmall();
    const int shownBefore = m_c->resultsShown;
    const ResultRef old = m_c->processingCore().lastResult(ResultPreviewCombined);
    // Three restarts in a row: the first two are cancelled before anything
    // of theirs can be filed.
    m_c->luminanceChangedWithCellID(kDefaultPresetIndex, 12);
    m_c->luminanceChangedWithCellID(kDefaultPresetIndex, 25);
    m_c->luminanceChangedWithCellID(kDefaultPresetIndex, 35);
    QVERIFY(waitUntilIdle(*m_c));
    // Exactly one more result was shown, so neither of the cancelled runs reached the pane. The
    // luminance of 35 below confirms that the survivor belongs to the last edit.
    QCOMPARE(m_c->resultsShown, shownBefore + 1);
    const ResultRef now = m_c->processingCore().lastResult(ResultPreviewCombined);
    QVERIFY(now && now != old);
    QCOMPARE((*m_c->presets()->presetItemOfType(kDefaultPresetIndex)).luminance, 35.0f);
}

void TestProcessing::thresholdOnlyChangeRecombinesStoredPasses() {
    // Whether the engine ran is what tells a full preview from a reuse run, so
    // no tile of an earlier run may be kept.
    m_c->processingCore().setTileCacheBytes(0);
    openSmall(QSize(160, 120));
    const ResultRef fine = m_c->processingCore().lastResult(ResultPreviewFine);
    const ResultRef coarse = m_c->processingCore().lastResult(ResultPreviewCoarse);
    const ResultRef combined = m_c->processingCore().lastResult(ResultPreviewCombined);

    // The log still holds the values of the opening preview, which did run the engine; it must be
    // emptied before each edit whose progress is judged.
    m_c->progress.clear();
    m_c->presets()->controls().thresholdSlider->setValue(4000);  // 40
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef recombined = m_c->processingCore().lastResult(ResultPreviewCombined);
    QVERIFY(recombined && recombined != combined);
    QCOMPARE((*m_c->presets()->presetItemOfType(kDefaultPresetIndex)).threshold, 40.0f);
    // No engine progress: only the blend ran, on the stored passes.
    for (int p : m_c->progress)
        QVERIFY2(p == 0 || p >= 85, qPrintable(QString::number(p)));
    const ResultRef fine2 = m_c->processingCore().lastResult(ResultPreviewFine);
    // The pixel data is compared and not the refs, so the check is about the passes' content,
    // whether or not they were filed anew.
    QCOMPARE(fine2->desData, fine->desData);
    QCOMPARE(m_c->processingCore().lastResult(ResultPreviewCoarse)->desData, coarse->desData);

    // A strength change denoises again: the engine reports on its way.
    m_c->progress.clear();
    m_c->presets()->controls().luminanceSlider->setValue(2000);
    QVERIFY(waitUntilIdle(*m_c));
    // One value strictly between 0 and 85 is enough to prove that the engine ran, so the loop
    // gathers the hits with |= and checks once at the end.
    bool engineProgress = false;
    for (int p : m_c->progress)
        engineProgress |= p > 0 && p < 85;
    QVERIFY(engineProgress);

    // After scrolling the region changed: a threshold edit runs a full preview.
    m_c->processingCore().settingsChanged(SettingsChange::Region);
    m_c->progress.clear();
    m_c->presets()->controls().thresholdSlider->setValue(1000);
    QVERIFY(waitUntilIdle(*m_c));
    engineProgress = false;
    for (int p : m_c->progress)
        engineProgress |= p > 0 && p < 85;
    QVERIFY(engineProgress);
    m_c->processingCore().setTileCacheBytes(TileCache::kDefaultBound);
}

void TestProcessing::presetButtonsAndReset() {
    // Before any image: the selection and the sliders follow, nothing runs.
    QCOMPARE(m_c->presets()->currentType(), kDefaultPresetIndex);
    // Preset 4 differs from the default one, so the values checked below can only come from the
    // switch: maximum 80, luminance 15, chrominance 10 and threshold 5.
    m_c->presets()->controls().allPresetTypeButtons[4]->click();
    QCOMPARE(m_c->presets()->currentType(), 4);
    QCOMPARE(m_c->presets()->lastType(), kDefaultPresetIndex);
    QCOMPARE(m_c->presets()->controls().luminanceSlider->floatMaximum(), 80.0f);
    QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), 15.0f);
    QCOMPARE(m_c->presets()->controls().chrominanceValueLabel->text(), QString("10"));
    QCOMPARE(m_c->presets()->controls().thresholdValueLabel->text(), QString("5"));
    QCOMPARE(m_c->recordsMade, 0);
    // Goes back to the default preset so that the preview made by openSmall() uses it and the
    // later click on the same button is a repeat.
    m_c->presets()->controls().allPresetTypeButtons[kDefaultPresetIndex]->click();

    openSmall();
    const int before = m_c->recordsMade;
    const ResultRef shown = m_c->processingCore().lastResult(ResultPreviewCombined);
    // The selected preset's button again: nothing starts, nothing changes.
    m_c->presets()->controls().allPresetTypeButtons[kDefaultPresetIndex]->click();
    QTest::qWait(50);
    QCOMPARE(m_c->recordsMade, before);
    QVERIFY(!m_c->processingCore().changesSincePreview().settings);
    QCOMPARE(m_c->processingCore().lastResult(ResultPreviewCombined), shown);

    // Another preset restarts at once; edits stay with their preset.
    m_c->presets()->controls().allPresetTypeButtons[5]->click();
    // The counter is read right after the click, with no event loop in between: a preset switch
    // restarts synchronously, unlike a slider edit.
    QCOMPARE(m_c->recordsMade, before + 1);
    QVERIFY(m_c->processingCore().changesSincePreview().strengths);
    // Gives preset 5 a luminance of 33 and, further down, the default preset one of 11. Returning
    // to preset 5 must then show 33, which proves that each preset keeps its own edits.
    m_c->presets()->controls().luminanceSlider->setValue(3300);
    QVERIFY(waitUntilIdle(*m_c));
    m_c->presets()->controls().allPresetTypeButtons[kDefaultPresetIndex]->click();
    m_c->presets()->controls().luminanceSlider->setValue(1100);
    QVERIFY(waitUntilIdle(*m_c));
    m_c->presets()->controls().allPresetTypeButtons[5]->click();
    QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(), QString("33"));

    // Reset restores only the current preset and restarts.
    const int beforeReset = m_c->recordsMade;
    m_c->presets()->controls().resetSettingButton->click();
    QCOMPARE(m_c->recordsMade, beforeReset + 1);
    QCOMPARE((*m_c->presets()->presetItemOfType(5)).luminance, 20.0f);
    QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(), QString("20"));
    // The default preset still has its edited 11, while preset 5 is back at its factory 20.
    QCOMPARE((*m_c->presets()->presetItemOfType(kDefaultPresetIndex)).luminance, 11.0f);
    QVERIFY(waitUntilIdle(*m_c));
}

void TestProcessing::editingProtocolBoundsAndRow() {
    openSmall();
    // A cell number past the presets sets the flags and nothing else.
    const int before = m_c->recordsMade;
    // Valid cell numbers end at kPresetCount - 1. Both 8 and 99 lie past that, so no preset may be
    // written and no run started, though the change flags are still set.
    m_c->luminanceChangedWithCellID(8, 30);
    m_c->thresholdChangedWithCellID(99, 30);
    m_c->resetValueWithCellID(8);
    const auto changes = m_c->processingCore().changesSincePreview();
    QVERIFY(changes.settings && changes.strengths);
    QTest::qWait(50);
    QCOMPARE(m_c->recordsMade, before);
    // Looks for the rejected value 30 in each preset. This works only as long as no preset has 30
    // as a value of its own.
    for (int type = 0; type < kPresetCount; ++type) {
        const DenoisePresetItem& item = *m_c->presets()->presetItemOfType(type);
        QVERIFY(item.luminance != 30.0f && item.threshold != 30.0f);
    }
    QVERIFY(waitUntilIdle(*m_c));

    // The reusable row edits its own preset through the same protocol.
    PresetTableCellView row;
    row.setDelegate(m_c.get());
    row.setCellID(6);
    row.setTypeTitle(QString());
    QCOMPARE(row.m_pPresetTypeTitle->text(), QString(""));
    row.setTypeTitle("Extreme");
    row.setMinLuminanceValue(0);
    row.setMaxLuminanceValue(150);
    row.setLuminanceValue(25);
    QCOMPARE(row.m_pPresetLuminanceField->text(), QString("25"));
    // The label rounds 77.6 to 78, but the preset must receive the exact 77.6. That is why the
    // text and the stored value are checked separately.
    row.m_pPresetLuminanceSlider->setValue(7760);  // 77.6
    QCOMPARE(row.m_pPresetLuminanceField->text(), QString("78"));
    QCOMPARE((*m_c->presets()->presetItemOfType(6)).luminance, 25.0f);  // deferred
    // The row reports its slider edit from the event loop, so the value is polled; the plain
    // comparison before it showed the preset still at 25.
    QTRY_COMPARE((*m_c->presets()->presetItemOfType(6)).luminance, 77.6f);
    row.m_pPresetThresholdSlider->setValue(1200);
    QTRY_COMPARE((*m_c->presets()->presetItemOfType(6)).threshold, 12.0f);
    // Reset is reported at once, so the factory values 25 and 8 can be compared without waiting.
    row.m_pResetButton->click();
    QCOMPARE((*m_c->presets()->presetItemOfType(6)).luminance, 25.0f);
    QCOMPARE((*m_c->presets()->presetItemOfType(6)).threshold, 8.0f);
    QVERIFY(waitUntilIdle(*m_c));

    // A row whose delegate is gone reports nothing.
    {
        // This block has no check of its own and passes by not crashing. The slider edit and the
        // reset both happen after the delegate is destroyed, so the row must notice that by
        // itself; the wait lets the deferred slider report run as well.
        PresetTableCellView orphan;
        auto other = std::make_unique<QObject>();
        orphan.setDelegate(other.get());
        other.reset();
        orphan.m_pPresetLuminanceSlider->setValue(500);
        orphan.m_pResetButton->click();
        QTest::qWait(20);
    }
}

void TestProcessing::sharpeningControls() {
    openSmall();
    const SharpeningControls& sharp = m_c->sharpening()->controls();
    QVERIFY(!sharp.sharp1Button->isChecked());
    const int before = m_c->recordsMade;
    // This slider belongs to the unsharp mask, whose box is sharp1Button. Moving it must leave the
    // other filter, sharp0Button, switched off.
    sharp.sharp10Slider->setValue(500);        // radius 5
    QVERIFY(sharp.sharp1Button->isChecked());  // switched on by moving its slider
    QVERIFY(!sharp.sharp0Button->isChecked());
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, before + 1);
    SharpenSettings s = m_c->sharpenSettings();
    QVERIFY(s.unsharpMaskOn && !s.sharpenLuminanceOn);
    QCOMPARE(s.unsharpRadius, 5.0f);
    QVERIFY(!m_c->processingCore()
                 .changesSincePreview()
                 .strengths);  // sharpening alone only recombines

    // Reset does not switch sharpening off: it turns both filters on and loads 0.3, 2 and 0.3. The
    // restart is counted before the event loop runs, so it is immediate.
    sharp.sharpResetButton->click();
    QVERIFY(sharp.sharp0Button->isChecked() && sharp.sharp1Button->isChecked());
    s = m_c->sharpenSettings();
    QCOMPARE(s.sharpness, 0.3f);
    QCOMPARE(s.unsharpRadius, 2.0f);
    QCOMPARE(s.unsharpIntensity, 0.3f);
    QCOMPARE(m_c->recordsMade, before + 2);
    QVERIFY(waitUntilIdle(*m_c));

    // Reset left this filter on, so the click turns it off. Switching a filter off also needs a
    // new run, since the shown result still contains it.
    sharp.sharp0Button->click();  // off again
    QCOMPARE(m_c->recordsMade, before + 3);
    QVERIFY(!m_c->sharpenSettings().sharpenLuminanceOn);
    QVERIFY(waitUntilIdle(*m_c));
}

void TestProcessing::sharpeningPanelReportsEachEditOnce() {
    // The panel on its own: restored values report nothing, a drag reports once
    // on release, a check box and Reset once each.
    SharpeningPanel panel;
    // The test owns the section here. It is declared after the panel and therefore destroyed
    // before it, and it must live as long as the controls are used.
    const std::unique_ptr<QWidget> section(panel.buildSection());
    const SharpeningControls& c = panel.controls();
    // The spy is attached before setSettings(), so a report caused by restoring values would be
    // counted and fail the zero check below.
    QSignalSpy edited(&panel, &SharpeningPanel::edited);

    SharpenSettings restored;
    restored.unsharpMaskOn = true;
    restored.unsharpRadius = 7.5f;
    panel.setSettings(restored);
    QCOMPARE(c.sharp10ValueLabel->text(), QString("7.5"));
    QVERIFY(c.sharp1Button->isChecked() && !c.sharp0Button->isChecked());

    // While the slider is held, 100 and then 150 change the label, ending at 1.5, and switch the
    // filter on, but nothing may be reported.
    c.sharp00Slider->setSliderDown(true);
    c.sharp00Slider->setValue(100);
    c.sharp00Slider->setValue(150);
    QCOMPARE(c.sharp00ValueLabel->text(), QString("1.5"));
    QVERIFY(c.sharp0Button->isChecked());  // moving a slider switches its filter on
    QTest::qWait(20);
    QCOMPARE(edited.count(), 0);  // neither the restore nor the held moves
    c.sharp00Slider->setSliderDown(false);
    // wait() only succeeds for a signal that arrives after it is called, so this also shows that
    // the report after release comes through the event loop and not from within setSliderDown().
    QVERIFY(edited.wait(5000));
    QCOMPARE(edited.count(), 1);
    QCOMPARE(panel.settings().sharpness, 1.5f);

    // The restored settings had this box checked, so the click turns the filter off. The Reset
    // that follows turns it on again and still reports once, although it changes several controls.
    c.sharp1Button->click();
    QCOMPARE(edited.count(), 2);
    c.sharpResetButton->click();
    QCOMPARE(edited.count(), 3);
    const SharpenSettings defaults = panel.settings();
    QVERIFY(defaults.sharpenLuminanceOn && defaults.unsharpMaskOn);
    QCOMPARE(defaults.unsharpRadius, SharpenSettings().unsharpRadius);
}

void TestProcessing::resultVariantWithoutResultShowsTheSource() {
    // No image: nothing happens.
    m_c->clickBM3DShowButton();
    QVERIFY(!m_c->resultDataSource());

    openSmall();
    // With a preview stored, this button puts the fine pass into the result pane in place of the
    // combined result.
    m_c->clickBM3DShowButton();
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef fine = m_c->processingCore().lastResult(ResultPreviewFine);
    const QImage fineView(fine->desData.data(), 64, 64, 64 * 4,
                          QImage::Format_RGBA8888_Premultiplied);
    QCOMPARE(
        m_c->resultDataSource()->mainImage().convertToFormat(QImage::Format_RGBA8888_Premultiplied),
        fineView);
    QCOMPARE(m_c->paneZoom()->result().paint->dataSource(), m_c->resultDataSource());

    // With the stored results cleared, the coarse variant has nothing to show, and the pane must
    // fall back to the source picture instead of keeping the fine one.
    m_c->processingCore().clearResultImageArray();
    m_c->processingCore().clearFullImageResultArray();
    m_c->clickBilateralShowButton();
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->resultDataSource()->mainImage(), m_c->dataSource()->mainImage());
}

void TestProcessing::resultPaneFollowsEachResultAndKeepsEarlierCopies() {
    // A result of the same size is copied into the shown result document; an
    // image taken from the pane before must keep what it showed.
    openSmall(QSize(160, 120));
    // Wraps the result's bytes without copying them, so the image is valid only while the result
    // lives. The tests hold a ref, or use the image within the expression that fetched the result.
    auto asResult = [](const ResultRef& r) {
        return QImage(r->desData.data(), r->width, r->height, r->width * 4,
                      QImage::Format_RGBA8888_Premultiplied);
    };
    // Fetches the document anew on each call, so the same lambda shows the current state after
    // every run.
    auto shown = [&] {
        return m_c->resultDataSource()->mainImage().convertToFormat(
            QImage::Format_RGBA8888_Premultiplied);
    };
    const ResultRef first = m_c->processingCore().lastResult(ResultPreviewCombined);
    QCOMPARE(shown(), asResult(first));
    // Taken without a deep copy, and on purpose: QImage shares its pixels, so this is the image
    // that would change if a later result were written over shared memory.
    const QImage taken = m_c->resultDataSource()->mainImage();

    m_c->presets()->controls().thresholdSlider->setValue(4000);
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef second = m_c->processingCore().lastResult(ResultPreviewCombined);
    QVERIFY(second && second->desData != first->desData);
    QCOMPARE(shown(), asResult(second));
    // The pane shows the second result while the earlier image still equals the first, so the
    // document's pixels were detached before they were overwritten.
    QCOMPARE(taken.convertToFormat(QImage::Format_RGBA8888_Premultiplied), asResult(first));
    QCOMPARE(m_c->paneZoom()->result().paint->dataSource(), m_c->resultDataSource());

    // The variants go through the same document.
    m_c->clickBM3DShowButton();
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(shown(), asResult(m_c->processingCore().lastResult(ResultPreviewFine)));
    m_c->clickBilateralShowButton();
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(shown(), asResult(m_c->processingCore().lastResult(ResultPreviewCoarse)));

    // A picture of another size gets a document of its own.
    const QString path = writeNoisyPicture(*m_dir, "other.png", QSize(90, 70), 3);
    QVERIFY(openAndWait(*m_c, path));
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef other = m_c->processingCore().lastResult(ResultPreviewCombined);
    QVERIFY(other);
    // The size is 90 by 70 and no longer 160 by 120, so the old document was not reused for the
    // new picture.
    QCOMPARE(m_c->resultDataSource()->size(), QSizeF(90, 70));
    QCOMPARE(shown(), asResult(other));
}

void TestProcessing::scrollingFollowsAndRestartsOnce() {
    openSmall(QSize(1200, 900));
    const int before = m_c->recordsMade;
    const QPointF start = m_c->paneZoom()->original().clip->boundsOrigin();
    // Each target is measured from start, not from the previous step, so the three moves end at an
    // offset of (30, 15) and not at their sum.
    for (int i = 1; i <= 3; ++i)
        m_c->paneZoom()->original().clip->scrollToPoint(start + QPointF(10 * i, 5 * i));
    // The other pane is already in step, without the event loop having run.
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(), start + QPointF(30, 15));
    QVERIFY(m_c->processingCore().changesSincePreview().region);
    QVERIFY(
        !m_c->processingCore().lastResult(ResultPreviewCombined));  // discarded at the first move
    QVERIFY(waitUntilIdle(*m_c));
    // The restart may come some time after the last move, so the counter is polled. The 300 ms
    // wait that follows would reveal a second restart from one of the earlier moves.
    QTRY_COMPARE(m_c->recordsMade, before + 1);
    QTest::qWait(300);
    QCOMPARE(m_c->recordsMade, before + 1);

    // The right pane leads the left one the same way.
    m_c->paneZoom()->result().clip->scrollToPoint(start);
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), start);
    QTRY_COMPARE(m_c->recordsMade, before + 2);

    // Panning by dragging moves the picture against the mouse.
    m_c->SWPaintViewMouseDragged(QPointF(-20, -10));
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), start + QPointF(20, 10));
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(), start + QPointF(20, 10));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestProcessing::quittingWhileAPreviewComputesEndsCleanly() {
    const QString path = writeNoisyPicture(*m_dir, "large.png", QSize(1600, 1200));
    QVERIFY(openAndWait(*m_c, path));
    m_c->click50ScaleButton();  // a larger region: a longer preview
    // Waits until the preview is under way; destroying the window earlier would not test a running
    // computation.
    QTRY_COMPARE_WITH_TIMEOUT(m_c->statusStrip()->stateLabel()->text(), QString("Preview"), 30000);
    // Fetched before the controller is destroyed and used afterwards, so the counter must be able
    // to outlive it.
    const auto counter = m_c->processingCore().threadCounter();
    QVERIFY(counter->runningThreads() > 0);
    // What quitting does: the window goes while its runs still compute.
    m_c.reset();
    QVERIFY(counter->waitUntilNoneRunning(std::chrono::seconds(60)));
    // Whatever they would still have posted goes nowhere.
    QTest::qWait(50);
}

void TestProcessing::pictureConversionIsPremultipliedOverBlack() {
    QImage src(2, 1, QImage::Format_ARGB32);
    // At alpha 128 the premultiplied channels are 200 * 128 / 255 = 100.4, 50.2 and 25.1. The
    // checks therefore expect 100, 50 and 25, with 1 allowed for rounding.
    src.setPixel(0, 0, qRgba(200, 100, 50, 128));
    src.setPixel(1, 0, qRgba(255, 255, 255, 0));
    uint8_t out[8];
    // Fills the buffer with a value that is not expected anywhere, so the zeros of the transparent
    // second pixel must really have been written.
    std::memset(out, 0xAB, sizeof out);
    NSImageRepToRGBADataArray(src, out, 2, 1);
    QVERIFY(std::abs(out[0] - 100) <= 1 && std::abs(out[1] - 50) <= 1 &&
            std::abs(out[2] - 25) <= 1);
    QCOMPARE(int(out[3]), 128);
    for (int i = 4; i < 8; ++i)
        QCOMPARE(int(out[i]), 0);
    // A different target size scales the picture to fill it.
    QImage red(4, 4, QImage::Format_RGB32);
    red.fill(Qt::red);
    uint8_t big[8 * 8 * 4];
    NSImageRepToRGBADataArray(red, big, 8, 8);
    // Row 7, column 7 is the last pixel, at byte 252 of 256. Red there shows that the 4 by 4
    // picture was scaled up and not just copied into a corner.
    QCOMPARE(int(big[(7 * 8 + 7) * 4]), 255);
    QCOMPARE(int(big[(7 * 8 + 7) * 4 + 3]), 255);
}

// The Q_OBJECT class is defined in this source file and not in a header, so its moc output has to
// be included after it.
QTEST_MAIN(TestProcessing)
#include "test_processing.moc"
