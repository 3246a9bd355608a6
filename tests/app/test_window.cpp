// The main window after set-up, its resize layout on a real widget tree, the
// side panel tabs and the quit confirmation.

#include "AppDelegate.h"
#include "DropViews.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "MainWindowLayout.h"
#include "window_parts.h"
#include "PaneZoomSync.h"
#include "PresetPanel.h"
#include "SharpeningPanel.h"
#include "MyBusyIndicator.h"
#include "MyFloatSlider.h"
#include "MyTitleView.h"
#include "ResultSegmentControl.h"
#include "ResultVariantChooser.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "SaveProgressSheet.h"
#include "SWScalingScrollView.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

namespace {

// Answers the next modal QMessageBox by clicking the button titled `choice`,
// recording what the box showed.
struct BoxAnswer {
    QString text, informative;
    QStringList buttons;
    bool answered = false;
};

void answerNextMessageBox(const QString& choice, BoxAnswer* out) {
    QTimer::singleShot(0, qApp, [choice, out] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {  // not up yet: look again
            answerNextMessageBox(choice, out);
            return;
        }
        out->text = box->text();
        out->informative = box->informativeText();
        for (QAbstractButton* b : box->buttons())
            out->buttons << b->text();
        for (QAbstractButton* b : box->buttons())
            if (b->text() == choice) {
                out->answered = true;
                b->click();
                return;
            }
    });
}

}  // namespace

class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outletsExistInTheirInitialState();
    void presetPanelStartsAtPresetTwo();
    void sharpeningSlidersUseTheFilterRanges();
    void tabButtonsSwitchTheSidePanel();
    void resizeLaysOutThePanes();
    void resizeBurstEndsOnce();
    void quitCancelKeepsTheWindow();
    void quitQuitClosesTheWindow();
    void injectedConfirmation();
    void noDisplayIsReportedNotACrash();

private:
    std::unique_ptr<MainWindowController> makeController();
};

void TestWindow::initTestCase() {
    setUpApplication(*qApp);
}

std::unique_ptr<MainWindowController> TestWindow::makeController() {
    return std::make_unique<MainWindowController>();
}

void TestWindow::outletsExistInTheirInitialState() {
    auto c = makeController();
    const QList<QObject*> outlets = {c->window(),
                                     widgetNamed<MyTitleView>(*c, "windowTitleBand"),
                                     c->paneZoom()->original().scroll,
                                     c->paneZoom()->original().paint,
                                     c->paneZoom()->result().scroll,
                                     c->paneZoom()->result().paint,
                                     widgetNamed<QStackedWidget>(*c, "parameterSetTabView"),
                                     buttonTipped<QToolButton>(*c, "Presets and adjustments"),
                                     buttonTipped<QToolButton>(*c, "File list"),
                                     widgetNamed<QScrollArea>(*c, "presetScrollView"),
                                     c->paneZoom()->stepButton(0),
                                     c->paneZoom()->stepButton(1),
                                     c->paneZoom()->stepButton(2),
                                     c->paneZoom()->stepButton(3),
                                     buttonTitled<QPushButton>(*c, "Save"),
                                     menuItem(*c, QKeySequence::Save),
                                     menuItem(*c, QKeySequence::Undo),
                                     menuItem(*c, QKeySequence(Qt::CTRL | Qt::Key_Y)),
                                     widgetNamed<QLabel>(*c, "imageInfoTitle"),
                                     c->statusStrip()->stateLabel(),
                                     c->statusStrip()->infoLabel(),
                                     c->statusStrip()->busyIndicator(),
                                     c->statusStrip()->progressBar(),
                                     c->saveSheet(),
                                     c->saveSheet()->dialog(),
                                     c->fileList()->tableView(),
                                     buttonTitled<QPushButton>(*c, "Batch Process…"),
                                     onlyWidget<UZDragDropView>(*c),
                                     c->sharpening()->controls().sharp0Button,
                                     c->sharpening()->controls().sharp00Slider,
                                     c->sharpening()->controls().sharp1Button,
                                     c->sharpening()->controls().sharp10Slider,
                                     c->sharpening()->controls().sharp11Slider,
                                     c->resultVariant()->control(),
                                     c->presets()->controls().luminanceSlider,
                                     c->presets()->controls().chrominanceSlider,
                                     c->presets()->controls().thresholdSlider,
                                     c->presets()->controls().luminanceValueLabel,
                                     c->presets()->controls().chrominanceValueLabel,
                                     c->presets()->controls().thresholdValueLabel,
                                     c->presets()->controls().resetSettingButton,
                                     c->paneZoom()->original().clip,
                                     c->paneZoom()->result().clip};
    for (int i = 0; i < outlets.size(); ++i)
        QVERIFY2(outlets[i], qPrintable(QString("outlet %1 missing").arg(i)));
    QCOMPARE(int(c->presets()->controls().allPresetTypeButtons.size()), 8);
    for (int i = 0; i < 8; ++i)
        QCOMPARE(c->presets()->controls().allPresetTypeButtons[i]->property("tag").toInt(), i);

    // Panes: paint views inside the clip views, scale 1.
    QCOMPARE(c->paneZoom()->original().scroll->documentView(), c->paneZoom()->original().paint);
    QCOMPARE(c->paneZoom()->result().scroll->documentView(), c->paneZoom()->result().paint);
    QCOMPARE(c->paneZoom()->original().scroll->scaleFactor(), 1.0);
    QCOMPARE(c->paneZoom()->result().scroll->scaleFactor(), 1.0);
    QCOMPARE(c->paneZoom()->clipSize(), QSizeF(c->paneZoom()->original().clip->size()));
    QVERIFY(!c->paneZoom()->original().paint->dataSource());

    // No document: Save off; Undo and Redo off for good.
    QVERIFY(!c->dataSource());
    QVERIFY(!buttonTitled<QPushButton>(*c, "Save")->isEnabled());
    QVERIFY(!menuItem(*c, QKeySequence::Save)->isEnabled());
    QVERIFY(!menuItem(*c, QKeySequence::Undo)->isEnabled());
    QVERIFY(!menuItem(*c, QKeySequence(Qt::CTRL | Qt::Key_Y))->isEnabled());

    // File list.
    QCOMPARE(c->fileList()->tableView()->columnCount(), 2);
    QCOMPARE(c->fileList()->tableView()->horizontalHeaderItem(0)->text(), QString("Name"));
    QCOMPARE(c->fileList()->tableView()->horizontalHeaderItem(1)->text(), QString("Path"));
    QCOMPARE(c->fileList()->tableView()->horizontalHeaderItem(0)->data(Qt::UserRole).toString(),
             QString("Name"));
    QCOMPARE(c->fileList()->tableView()->horizontalHeaderItem(1)->data(Qt::UserRole).toString(),
             QString("Path"));
    QCOMPARE(c->fileList()->tableView()->rowCount(), 0);
    QVERIFY(c->fileList()->urls().isEmpty());

    // Texts, status and progress.
    QCOMPARE(c->resultVariant()->control()->selectedSegment(), 0);
    QCOMPARE(c->saveSheet()->title(), QString("Saving, please wait for a moment..."));
    QVERIFY(widgetNamed<QLabel>(*c, "imageInfoTitle")->text().isEmpty());
    QVERIFY(c->statusStrip()->stateLabel()->text().isEmpty());
    QVERIFY(c->statusStrip()->stateLabel()->isHidden());
    QVERIFY(c->statusStrip()->infoLabel()->isHidden());
    QVERIFY(c->statusStrip()->busyIndicator()->isHidden());
    QVERIFY(!c->statusStrip()->busyIndicator()->isAnimating());
    QCOMPARE(c->statusStrip()->progressBar()->width(), 0);
    QCOMPARE(buttonTitled(*c, "Open")->toolTip(), QString("Import image file"));
    QCOMPARE(buttonTitled(*c, "Save")->toolTip(), QString("Save result image"));
    QCOMPARE(buttonTitled<QPushButton>(*c, "Batch Process…")->toolTip(), QString("Batch Process"));

    // Save progress window: window-modal, hidden, and it stays hidden.
    QCOMPARE(c->saveSheet()->dialog()->windowModality(), Qt::WindowModal);
    // QProgressDialog pops itself up after a delay unless told otherwise.
    for (QTimer* t : c->saveSheet()->dialog()->findChildren<QTimer*>())
        QVERIFY(!t->isActive());
    c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window()));
    QTest::qWait(50);
    QVERIFY(c->saveSheet()->dialog()->isHidden());
    // The side panel is laid out 290 wide.
    QTRY_COMPARE(widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->geometry(),
                 computeMainWindowLayout(c->window()->centralWidget()->size(), 290.0f).tabView);

    // Scale state.
    QCOMPARE(c->paneZoom()->scaleFactor(), 1.0f);
    QCOMPARE(c->paneZoom()->minScaleFactor(), 0.05f);
    QCOMPARE(c->paneZoom()->maxScaleFactor(), 4.0f);
    QCOMPARE(c->paneZoom()->scaleIndex(), 0);
    const auto changes = c->processingCore().changesSincePreview();
    QVERIFY(changes.settings && changes.strengths && changes.region);
    QVERIFY(!c->saveSheet()->isOpen() && !c->fileList()->isReloading());
    QCOMPARE(c->fileList()->currentIndex(), 0);
    QCOMPARE(c->fileList()->lastIndex(), 0);

    // The large drop target invites a drop until the first image is open.
    QVERIFY(onlyWidget<UZDragDropView>(*c)->isVisible());
    QCOMPARE(onlyWidget<UZDragDropView>(*c)->delegate(), c.get());
}

void TestWindow::presetPanelStartsAtPresetTwo() {
    auto c = makeController();
    QCOMPARE(widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->currentIndex(), 0);
    QCOMPARE(c->presets()->currentType(), 2);
    QCOMPARE(c->presets()->lastType(), 2);
    for (int type = 0; type < kPresetCount; ++type)
        QVERIFY(c->presets()->presetItemOfType(type));
    QCOMPARE(kPresetCount, 8);
    QCOMPARE(c->presets()->presetNames(),
             QStringList({"Lightest", "Light", "Moderate", "Medium", "Strong", "Strongest",
                          "Extreme", "Extreme"}));

    // Preset 2 ("Moderate"): luminance 0..35 at 8, chrominance 0..30 at 6, threshold 0..50 at 3.
    QCOMPARE(c->presets()->controls().luminanceSlider->floatMinimum(), 0.0f);
    QCOMPARE(c->presets()->controls().luminanceSlider->floatMaximum(), 35.0f);
    QCOMPARE(c->presets()->controls().luminanceSlider->floatValue(), 8.0f);
    QCOMPARE(c->presets()->controls().chrominanceSlider->floatMaximum(), 30.0f);
    QCOMPARE(c->presets()->controls().chrominanceSlider->floatValue(), 6.0f);
    QCOMPARE(c->presets()->controls().thresholdSlider->floatMaximum(), 50.0f);
    QCOMPARE(c->presets()->controls().thresholdSlider->floatValue(), 3.0f);
    QCOMPARE(c->presets()->controls().luminanceValueLabel->text(), QString("8"));
    QCOMPARE(c->presets()->controls().chrominanceValueLabel->text(), QString("6"));
    QCOMPARE(c->presets()->controls().thresholdValueLabel->text(), QString("3"));

    // Button 2 carries its highlighted image, the others their plain one.
    const QImage on =
        MainWindowController::myCustomImageNamed("type2_on.png", c->paneZoom()->screenScale())
            .toImage();
    const QImage off =
        MainWindowController::myCustomImageNamed("type2.png", c->paneZoom()->screenScale())
            .toImage();
    QCOMPARE(c->presets()
                 ->controls()
                 .allPresetTypeButtons[2]
                 ->icon()
                 .pixmap(on.size())
                 .toImage()
                 .convertToFormat(on.format()),
             on);
    QVERIFY(c->presets()
                ->controls()
                .allPresetTypeButtons[2]
                ->icon()
                .pixmap(off.size())
                .toImage()
                .convertToFormat(off.format()) != off);
    for (int i = 0; i < 8; ++i)
        QVERIFY(!c->presets()->controls().allPresetTypeButtons[i]->icon().isNull());
}

void TestWindow::sharpeningSlidersUseTheFilterRanges() {
    auto c = makeController();
    struct {
        MyFloatSlider* s;
        float max, def;
    } rows[] = {{c->sharpening()->controls().sharp00Slider, 4.0f, 0.3f},
                {c->sharpening()->controls().sharp10Slider, 50.0f, 2.0f},
                {c->sharpening()->controls().sharp11Slider, 3.0f, 0.3f}};
    for (const auto& r : rows) {
        QCOMPARE(r.s->floatMinimum(), 0.0f);
        QCOMPARE(r.s->floatMaximum(), r.max);
        QCOMPARE(r.s->floatValue(), r.def);
    }
}

void TestWindow::tabButtonsSwitchTheSidePanel() {
    auto c = makeController();
    const float s = c->paneZoom()->screenScale();
    auto shows = [](QToolButton* b, const QString& name, float scale) {
        const QImage want = MainWindowController::myCustomImageNamed(name, scale).toImage();
        return b->icon().pixmap(want.size()).toImage().convertToFormat(want.format()) == want;
    };
    QVERIFY(shows(buttonTipped<QToolButton>(*c, "Presets and adjustments"), "settings_on.png", s));
    QVERIFY(shows(buttonTipped<QToolButton>(*c, "File list"), "files.png", s));
    buttonTipped<QToolButton>(*c, "File list")->click();
    QCOMPARE(widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->currentIndex(), 1);
    QVERIFY(shows(buttonTipped<QToolButton>(*c, "Presets and adjustments"), "settings.png", s));
    QVERIFY(shows(buttonTipped<QToolButton>(*c, "File list"), "files_on.png", s));
    buttonTipped<QToolButton>(*c, "Presets and adjustments")->click();
    QCOMPARE(widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->currentIndex(), 0);
    QVERIFY(shows(buttonTipped<QToolButton>(*c, "Presets and adjustments"), "settings_on.png", s));
}

void TestWindow::resizeLaysOutThePanes() {
    auto c = makeController();
    c->window()->resize(1000, 800);
    c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window()));
    QTRY_COMPARE(c->window()->centralWidget()->width(), 1000);
    QCOMPARE(c->paneZoom()->original().scroll->geometry().x(), 0);
    QCOMPARE(c->paneZoom()->original().scroll->width(), 355);
    QCOMPARE(c->paneZoom()->result().scroll->geometry().x(), 356);
    QCOMPARE(c->paneZoom()->result().scroll->width(), 355);
    QCOMPARE(widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->geometry().x(), 703);
    QCOMPARE(widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->width(), 306);
    QCOMPARE(c->statusStrip()->barSpan(), 711.0f);
    QCOMPARE(c->paneZoom()->clipSize(), QSizeF(c->paneZoom()->original().clip->size()));
    // The side panel's page starts exactly at the right pane's edge.
    QWidget* page = widgetNamed<QStackedWidget>(*c, "parameterSetTabView")->currentWidget();
    QCOMPARE(page->mapTo(c->window()->centralWidget(), QPoint(0, 0)).x(), 711);
    QCOMPARE(c->paneZoom()->result().scroll->height(), c->paneZoom()->original().scroll->height());

    // A full progress bar spans both panes.
    c->updateProgressWindow(100);
    QCOMPARE(c->statusStrip()->progressBar()->width(), 711);
    c->updateProgressWindow(50);
    QCOMPARE(c->statusStrip()->progressBar()->width(), 355);
    c->updateProgressWindow(0);
    QCOMPARE(c->statusStrip()->progressBar()->width(), 0);
}

void TestWindow::resizeBurstEndsOnce() {
    auto c = makeController();
    c->window()->resize(1200, 760);
    c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window()));
    QTRY_VERIFY(!c->paneZoom()->scaleIsChanging());  // the first layout's burst has ended
    QVERIFY(!c->paneZoom()->scaleIsChanging());
    QCOMPARE(c->paneZoom()->original().scroll->width(), 455);  // (1200 - 291) / 2 = 454.5

    // A burst of resize events, as a live resize delivers them, ends once.
    QSignalSpy ended(c.get(), &MainWindowController::windowResizeEnded);
    for (int i = 0; i < 5; ++i) {
        c->windowDidResize();
        QVERIFY(c->paneZoom()->scaleIsChanging());
        QVERIFY(c->processingCore().changesSincePreview().region);
    }
    QTRY_COMPARE(ended.size(), 1);
    QVERIFY(!c->paneZoom()->scaleIsChanging());
    QTest::qWait(30);
    QCOMPARE(ended.size(), 1);

    // During a save or a batch the layout still follows, and the end still
    // clears the flag.
    c->saveSheet()->open(SaveProgressSheet::savingTitle());
    c->windowDidResize();
    QTRY_COMPARE(ended.size(), 2);
    QVERIFY(!c->paneZoom()->scaleIsChanging());
}

void TestWindow::quitCancelKeepsTheWindow() {
    auto c = makeController();
    c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window()));
    c->presets()->selectType(5);  // some state that must survive
    BoxAnswer answer;
    answerNextMessageBox("Cancel", &answer);
    QVERIFY(!c->window()->close());
    QVERIFY(answer.answered);
    QCOMPARE(answer.text, QString("Quit the app?"));
    QCOMPARE(answer.informative, QString("Are you sure you want to quit the app?"));
    QVERIFY(answer.buttons.contains("Quit"));
    QVERIFY(answer.buttons.contains("Cancel"));
    QVERIFY(c->window()->isVisible());
    QCOMPARE(c->presets()->currentType(), 5);
}

void TestWindow::quitQuitClosesTheWindow() {
    auto c = makeController();
    c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c->window()));
    BoxAnswer answer;
    answerNextMessageBox("Quit", &answer);
    QVERIFY(c->window()->close());
    QVERIFY(answer.answered);
    QVERIFY(!c->window()->isVisible());
}

void TestWindow::injectedConfirmation() {
    auto c = makeController();
    c->window()->show();
    int asked = 0;
    bool allow = false;
    c->setQuitConfirmer([&](QWidget* w) {
        ++asked;
        return w == c->window() && allow;
    });
    QVERIFY(!c->window()->close());
    QVERIFY(c->window()->isVisible());
    allow = true;
    QVERIFY(c->window()->close());
    QCOMPARE(asked, 2);
}

void TestWindow::noDisplayIsReportedNotACrash() {
    QProcess p;
    QProcessEnvironment env;  // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", QDir::tempPath());
    p.setProcessEnvironment(env);
    p.start(VELMORA_EXECUTABLE, {});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY(p.exitCode() != 0);
    QVERIFY(QString::fromLocal8Bit(p.readAllStandardError()).contains("no display"));
}

QTEST_MAIN(TestWindow)
#include "test_window.moc"
