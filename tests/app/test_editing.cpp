// Editing parameters as a user does: undo and redo, the edited mark of a
// preset card, the tool tips of the side panel, the window title and the
// About box.

#include "AboutBox.h"
#include "AppDelegate.h"
#include "ControlHints.h"
#include "MainWindowController.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"
#include "MyElidedLabel.h"
#include "MyFloatSlider.h"
#include "MyNORespondTextField.h"
#include "ParameterUndo.h"
#include "ResultSegmentControl.h"
#include "ResultVariantChooser.h"
#include "app_test_support.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

// Drives a complete main window through its controls and checks what the user would see
// afterwards. A new controller and temporary folder are made for each test, so undo history,
// preset values and title start from their defaults every time. Edits go through the real buttons
// and sliders, undo and redo through the menu actions, and the results are read back from widgets
// and from the stored presets. Tests that open a photo wait for processing to settle before they
// count or compare anything.
class TestEditing : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void undoAndRedoStepThroughEdits();
    void undoRestartsProcessingWithTheRestoredValues();
    void aVariantChosenByCodeIsNoEdit();
    void editedPresetIsMarkedUntilReset();
    void toolTipsNameValuesAndRanges();
    void titleNamesThePhotoOnScreen();
    void aboutBoxNamesTheLibraries();

private:
    // A slider edit as a click on the bar makes it: one deferred restart.
    void slide(MyFloatSlider* slider, float value);
    std::unique_ptr<CountingController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestEditing::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_c = std::make_unique<CountingController>();
    // Alerts are swallowed, so no message box can stop the run waiting for a click.
    m_c->setAlertPresenter([](QWidget*, const QString&, const QString&) {});
    m_c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_c->window()));
}

// Runs after a failed init() as well, hence the check for a controller. Work in progress is
// allowed to finish first, and the controller goes before the folder so that its picture files
// outlast it.
void TestEditing::cleanup() {
    if (m_c)
        QVERIFY(waitUntilIdle(*m_c));
    m_c.reset();
    m_dir.reset();
}

void TestEditing::slide(MyFloatSlider* slider, float value) {
    // The slider counts in whole steps. Rounding to the nearest one keeps a product that falls
    // just below a whole number from losing a step.
    slider->setValue(int(std::lround(value * MyFloatSlider::kStepsPerUnit)));
    QCoreApplication::processEvents();  // the deferred restart
}

void TestEditing::undoAndRedoStepThroughEdits() {
    // The actions are looked up by shortcut, so a changed key binding makes this test fail as
    // well.
    QAction* undo = menuItem(*m_c, QKeySequence::Undo);
    QAction* redo = menuItem(*m_c, QKeySequence(Qt::CTRL | Qt::Key_Y));
    QVERIFY(!undo->isEnabled() && !redo->isEnabled());
    QCOMPARE(undo->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    QVERIFY(redo->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)));

    // Four kinds of edit, one step each.
    m_c->presets()->controls().allPresetTypeButtons[4]->click();  // Strong: 15, 10, 5
    slide(m_c->presets()->controls().luminanceSlider, 40);
    m_c->sharpening()->controls().sharp0Button->click();
    // Remembers the state after the click, so the test need not know whether sharpening starts on
    // or off; !sharpOn is then the state before the edit.
    const bool sharpOn = m_c->sharpening()->controls().sharp0Button->isChecked();
    // A real mouse click is needed here: a variant set through choose() would add no undo step.
    QTest::mouseClick(m_c->resultVariant()->control(), Qt::LeftButton, {},
                      m_c->resultVariant()->control()->segmentFrame(1).center());
    QCOMPARE(m_c->resultVariant()->control()->selectedSegment(), 1);
    QVERIFY(undo->isEnabled());
    QVERIFY(!redo->isEnabled());
    // Clicking the chosen preset again changes nothing and adds no step.
    m_c->presets()->controls().allPresetTypeButtons[4]->click();

    // The state expected after one undo. undoText names the step that the next undo would take
    // back, not the one just undone.
    struct Expect {
        int preset;
        float luminance;
        bool sharpOn;
        QString undoText;
    };
    // The edits come back in reverse order. After the third undo luminance is 15, the value Strong
    // brought with it, and after the fourth it is the default preset's 8 and the menu text names
    // no step. A surplus step from the repeated preset click would shift every row by one.
    const Expect back[] = {
        {4, 40, sharpOn, "&Undo Sharpening"},  // after undoing the variant
        {4, 40, !sharpOn, "&Undo Luminance"},  // after undoing the sharpening
        {4, 15, !sharpOn, "&Undo Preset"},     // after undoing the slider
        {kDefaultPresetIndex, 8, !sharpOn, "&Undo"},
    };
    for (const Expect& e : back) {
        undo->trigger();
        QCOMPARE(m_c->presets()->currentType(), e.preset);
        QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), e.luminance);
        QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(),
                 wholeNumberLabel(e.luminance));
        QCOMPARE(m_c->sharpening()->controls().sharp0Button->isChecked(), e.sharpOn);
        QCOMPARE(undo->text(), e.undoText);
    }
    // The variant was restored by the first undo, and the three that followed must not have moved
    // it again.
    QCOMPARE(m_c->resultVariant()->control()->selectedSegment(), 0);
    QVERIFY(!undo->isEnabled());
    QVERIFY(redo->isEnabled());

    // Redo all the way, then a new edit drops what was undone.
    for (int i = 0; i < 4; ++i)
        redo->trigger();
    QCOMPARE(m_c->presets()->currentType(), 4);
    QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), 40.f);
    // Slider and stored preset are checked separately, since a redo that moved only the slider
    // would leave the old value in the preset.
    QCOMPARE((*m_c->presets()->presetItemOfType(4)).luminance, 40.f);
    QCOMPARE(m_c->resultVariant()->control()->selectedSegment(), 1);
    // One undo leaves the variant waiting to be redone. The threshold edit has to discard it, or a
    // redo would bring back a step from a history that no longer applies.
    undo->trigger();
    slide(m_c->presets()->controls().thresholdSlider, 9);
    QVERIFY(!redo->isEnabled());
    undo->trigger();
    // The new edit is a step of its own: its undo gives back Strong's threshold of 5 and not an
    // older state.
    QCOMPARE(m_c->presets()->controls().thresholdSlider->floatValue(), 5.f);
}

void TestEditing::undoRestartsProcessingWithTheRestoredValues() {
    QVERIFY(openAndWait(*m_c, writeNoisyPicture(*m_dir, "p.png", QSize(48, 48))));
    // The preview started by opening has to be finished before the edit, or its record could be
    // counted together with later ones.
    QVERIFY(waitUntilIdle(*m_c));
    slide(m_c->presets()->controls().luminanceSlider, 20);
    QVERIFY(waitUntilIdle(*m_c));
    // Taken when all is idle, so the difference at the end belongs to the undo alone.
    const int before = m_c->recordsMade;
    menuItem(*m_c, QKeySequence::Undo)->trigger();
    // Read before waiting: the preset must hold the old value as soon as the action returns, so
    // that the restarted processing works with 8 and not 20.
    QCOMPARE((*m_c->presets()->presetItemOfType(size_t(kDefaultPresetIndex))).luminance, 8.f);
    QVERIFY(waitUntilIdle(*m_c));
    // One new preview, with the value undone; undo itself added no step.
    QCOMPARE(m_c->recordsMade, before + 1);
    // Only one edit was made, so the history must be empty again. If restoring the slider had been
    // recorded as an edit, undo would still be enabled.
    QVERIFY(!menuItem(*m_c, QKeySequence::Undo)->isEnabled());
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCombined));
}

void TestEditing::aVariantChosenByCodeIsNoEdit() {
    // Undo puts a variant back through choose(): shown, but no step of its own,
    // and the caption follows the marked segment either way.
    ResultVariantChooser* chooser = m_c->resultVariant();
    QSignalSpy chosen(chooser, &ResultVariantChooser::variantChosen);
    QSignalSpy clicked(chooser, &ResultVariantChooser::variantClicked);
    // choose() reports variantChosen, which says that the variant changed, but not variantClicked,
    // which is kept for the user's own choice.
    chooser->choose(kNoiseSegment);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chosen.first().at(0).toInt(), int(kNoiseSegment));
    QCOMPARE(clicked.size(), 0);
    QCOMPARE(chooser->variant(), int(kNoiseSegment));
    QCOMPARE(chooser->caption()->text(), QString("Removed noise × 4"));
    // select() is the quiet way: the marked segment and caption change, but the count of
    // variantChosen stays at 1.
    chooser->select(kCombinedSegment);
    QCOMPARE(chosen.size(), 1);
    QCOMPARE(chooser->caption()->text(), QString("Denoised"));
    // A click gives both signals, one each, with the segment's number as argument.
    QTest::mouseClick(chooser->control(), Qt::LeftButton, {},
                      chooser->control()->segmentFrame(kFineSegment).center());
    QCOMPARE(chosen.size(), 2);
    QCOMPARE(clicked.size(), 1);
    QCOMPARE(clicked.first().at(0).toInt(), int(kFineSegment));
}

void TestEditing::editedPresetIsMarkedUntilReset() {
    QToolButton* card =
        m_c->presets()->controls().allPresetTypeButtons[size_t(kDefaultPresetIndex)];
    QToolButton* other = m_c->presets()->controls().allPresetTypeButtons[5];
    EditedMark* mark = EditedMark::of(card);
    QVERIFY(mark);
    // isHidden() tells whether the mark itself was hidden. isVisible() would also depend on the
    // widgets around it.
    QVERIFY(mark->isHidden());
    QVERIFY(!card->toolTip().contains("edited"));

    slide(m_c->presets()->controls().chrominanceSlider, 12);
    QVERIFY(!mark->isHidden());
    QVERIFY(card->toolTip().contains("(edited)"));
    // The tip has to quote the value now set, not the factory value, besides saying that the
    // preset is edited.
    QVERIFY(card->toolTip().contains("chrominance 12"));
    QVERIFY(EditedMark::of(other)->isHidden());  // only the edited preset
    QVERIFY(card->rect().contains(mark->geometry()));

    // Another preset keeps the mark of the edited one.
    other->click();
    QVERIFY(!mark->isHidden());
    // Reset is pressed with the edited card chosen again, because the other preset was the current
    // one until here.
    card->click();
    m_c->presets()->controls().resetSettingButton->click();
    QVERIFY(mark->isHidden());
    QVERIFY(!card->toolTip().contains("edited"));

    // Back at the factory value by hand is no edit either.
    slide(m_c->presets()->controls().luminanceSlider, 9);
    QVERIFY(!mark->isHidden());
    // The mark depends on comparing values and not on whether the slider was touched: 9 differs
    // from the factory value 8 and shows it, going back to 8 hides it.
    slide(m_c->presets()->controls().luminanceSlider, 8);
    QVERIFY(mark->isHidden());
}

void TestEditing::toolTipsNameValuesAndRanges() {
    // Cards: number, name and the three values.
    const struct {
        int index;
        QString tip;
    } cards[] = {
        {0, "1 · Lightest\nLuminance 2, chrominance 2, threshold 3"},
        {2, "3 · Moderate\nLuminance 8, chrominance 6, threshold 3"},
        {6, "7 · Extreme\nLuminance 25, chrominance 20, threshold 8"},
        {7, "8 · Extreme\nLuminance 40, chrominance 30, threshold 10"},
    };
    for (const auto& c : cards)
        QCOMPARE(m_c->presets()->controls().allPresetTypeButtons[size_t(c.index)]->toolTip(),
                 c.tip);

    // Sliders: what they do and the range of the chosen preset.
    QVERIFY(m_c->presets()->controls().luminanceSlider->toolTip().endsWith("(0 to 35)"));
    QVERIFY(m_c->presets()->controls().chrominanceSlider->toolTip().endsWith("(0 to 30)"));
    QVERIFY(m_c->presets()->controls().thresholdSlider->toolTip().endsWith("(0 to 50)"));
    m_c->presets()->controls().allPresetTypeButtons[7]->click();
    QVERIFY(m_c->presets()->controls().luminanceSlider->toolTip().endsWith("(0 to 200)"));
    QVERIFY(m_c->sharpening()->controls().sharp00Slider->toolTip().endsWith("(0 to 4)"));
    QVERIFY(m_c->sharpening()->controls().sharp10Slider->toolTip().endsWith("(0 to 50)"));
    QVERIFY(m_c->sharpening()->controls().sharp11Slider->toolTip().endsWith("(0 to 3)"));
    // For these buttons only the presence of a tip is checked, so its wording may change freely.
    for (QWidget* w : std::initializer_list<QWidget*>{
             m_c->sharpening()->controls().sharp0Button, m_c->sharpening()->controls().sharp1Button,
             m_c->sharpening()->controls().sharpResetButton,
             m_c->presets()->controls().resetSettingButton})
        QVERIFY(!w->toolTip().isEmpty());
    // Each result variant has its own.
    for (int i = 0; i < 3; ++i)
        QVERIFY(m_c->resultVariant()->control()->segmentToolTip(i).startsWith(
            m_c->resultVariant()->control()->label(i)));
}

void TestEditing::titleNamesThePhotoOnScreen() {
    QCOMPARE(m_c->window()->windowTitle(), QString("Velmora"));
    QVERIFY(openAndWait(*m_c, writeNoisyPicture(*m_dir, "harbour.png", QSize(30, 20))));
    QCOMPARE(m_c->window()->windowTitle(), QString("harbour.png — Velmora"));
    QCOMPARE(widgetNamed<QLabel>(*m_c, "imageSizeInfo")->text(), QString("30 × 20"));
    buttonTitled<QPushButton>(*m_c, "Clear")->click();
    QCOMPARE(m_c->window()->windowTitle(), QString("Velmora"));

    // A long name in the narrowest window is shortened in the middle, not cut
    // off, and the size stands after what is shown, clear of the zoom buttons.
    const QString longName =
        "IMG_20241221_a_really_long_name_of_a_holiday_photo_from_the_camera.png";
    // The window is made narrow before the photo is opened, so the name has to fit the little room
    // there is from the start.
    m_c->window()->resize(m_c->window()->minimumSize());
    QVERIFY(openAndWait(*m_c, writeNoisyPicture(*m_dir, longName, QSize(30, 20))));
    // The cast gives null for a plain QLabel, which could not shorten its text and has no
    // shownText().
    auto* title = qobject_cast<MyElidedLabel*>(widgetNamed<QLabel>(*m_c, "imageInfoTitle"));
    QVERIFY(title);
    // text() keeps the full name; only shownText() is shortened.
    QCOMPARE(title->text(), longName);
    const QString shown = title->shownText();
    // Start, extension and the ellipsis character (U+2026) must all be there, which holds only
    // when the cut is made in the middle.
    QVERIFY2(shown.startsWith("IMG_") && shown.endsWith(".png") && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    // The label may be wider than the text it draws, so the right edge is worked out from the
    // width of the shortened text.
    const int shownRight = title->x() + title->fontMetrics().horizontalAdvance(shown);
    QVERIFY(shownRight <= title->x() + title->contentsRect().width());
    const QLabel* size = widgetNamed<QLabel>(*m_c, "imageSizeInfo");
    QVERIFY(size->x() > shownRight);
    // The end of the size text is again measured by its font, then compared with the left edge of
    // the first zoom button. x() counts from the parent widget, so these comparisons need widgets
    // placed in the same one.
    QVERIFY(size->x() + size->fontMetrics().horizontalAdvance(size->text()) <
            buttonTipped<QToolButton>(*m_c, "200 %")->x());
}

void TestEditing::aboutBoxNamesTheLibraries() {
    const QStringList lines = aboutLibraryLines();
    const QStringList names{"Qt", "OpenCV", "FFTW", "exiv2", "LibRaw", "giflib", "libimagequant"};
    // A wrong count ends the test here, which keeps lines[i] within range in the loop. The order
    // of names matters too.
    QCOMPARE(lines.size(), names.size());
    // A line is a name, a version with at least two numbers, and a remark in brackets. "Abc 1.2.3
    // (note)" matches: "1.2" meets the digits and ".3" the part up to the next space. "Abc 1
    // (note)" does not, for want of a second number.
    const QRegularExpression version(QStringLiteral("^\\S+ \\d+\\.\\d+[^ ]* \\(.+\\)$"));
    for (int i = 0; i < names.size(); ++i) {
        // The added space makes the name match as a whole word, so a longer name that merely
        // begins the same way is refused.
        QVERIFY2(lines[i].startsWith(names[i] + ' '), qPrintable(lines[i]));
        QVERIFY2(version.match(lines[i]).hasMatch(), qPrintable(lines[i]));
    }
    // qVersion() gives the Qt library loaded at run time, which can differ from the one compiled
    // against.
    QVERIFY(lines[0].contains(QString::fromLatin1(qVersion())));
    const QString text = aboutText();
    QVERIFY(text.contains(QRegularExpression(QStringLiteral("<h3>Velmora \\d+\\.\\d+"))));
    QVERIFY(text.contains("Licence"));
    // Reachable from the Help menu.
    QAction* about = nullptr;
    // The entry is searched by its role and not by its text, so the text can be checked on its own
    // afterwards. Menu bar entries without a submenu are skipped.
    for (QAction* menu : m_c->window()->menuBar()->actions())
        if (menu->menu())
            for (QAction* a : menu->menu()->actions())
                if (a->menuRole() == QAction::AboutRole)
                    about = a;
    QVERIFY(about);
    QCOMPARE(about->text(), QString("&About Velmora"));
}

QTEST_MAIN(TestEditing)
#include "test_editing.moc"
