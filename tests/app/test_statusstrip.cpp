// The status strip says what runs: "Preview" while a preview computes, "Full
// image N %" while the full-image run goes on (its progress in the bar), and
// "Done" only when nothing runs any more.

#include "AppDelegate.h"
#include "AppSettings.h"
#include "MainWindowController.h"
#include "StatusStripPresenter.h"
#include "app_test_support.h"

#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QSettings>
#include <QtTest>

namespace {

// Records the strip's text after every report of the core, and the bar's
// width after every full-image progress report.
class StripRecorder : public MainWindowController {
public:
    explicit StripRecorder(uint64_t memory)
        : MainWindowController(nullptr, [memory] { return memory; }) {
        // Connected after the window's own handlers: they see the strip as updated.
        ProcessingLink* link = processingLink();
        auto text = [this] { texts << statusStrip()->stateLabel()->text(); };
        QObject::connect(link, &ProcessingLink::previewStarted, link, text);
        QObject::connect(link, &ProcessingLink::previewEnded, link, text);
        QObject::connect(link, &ProcessingLink::fullImageRunEnded, link, text);
        QObject::connect(link, &ProcessingLink::fullImageProgress, link, [this](int) {
            texts << statusStrip()->stateLabel()->text();
            const QFrame* bar = statusStrip()->progressBar();
            barWidths << (bar->isVisible() ? bar->width() : 0);
        });
    }
    QStringList texts;
    QList<int> barWidths;
};

constexpr uint64_t kEnoughMemory = 8ull << 30;
constexpr uint64_t kTooLittleMemory = 4ull << 30;

}  // namespace

class TestStatusStrip : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void doneOnlyWhenTheFullImageRunHasEnded();
    void withoutAFullImageRunThePreviewEndsWithDone();
    void presenterFollowsWhatRuns();
    void aNoticeStandsWhereDoneWould();
    void openingIsSaidWhileTheFileDecodes();
    void aDamagedFileOpensWithAWarning();
    void furtherPagesOfATiffAreNamedOnOpening();
    void aPictureBeyondTheMemorySettingIsRefused();
    void aFailedRunIsSaidInTheStrip();
};

void TestStatusStrip::doneOnlyWhenTheFullImageRunHasEnded() {
    QTemporaryDir dir;
    StripRecorder c(kEnoughMemory);
    c.setAlertPresenter([](QWidget*, const QString&, const QString&) {});
    c.window()->resize(1000, 800);
    c.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window()));
    QVERIFY(openAndWait(c, writeNoisyPicture(dir, "p.png", QSize(160, 120))));
    QVERIFY(waitUntilIdle(c));
    QVERIFY(c.processingCore().lastResult(ResultFullCombined));

    // Preview first, then the full-image run with its percentage, "Done" last only.
    QVERIFY(c.texts.size() >= 4);
    QCOMPARE(c.texts.first(), QString("Preview"));
    QCOMPARE(c.texts.last(), QString("Done"));
    const qsizetype firstDone = c.texts.indexOf("Done");
    QCOMPARE(firstDone, c.texts.size() - 1);
    QStringList full;
    for (const QString& t : c.texts)
        if (t.startsWith("Full image "))
            full << t;
    QVERIFY(!full.isEmpty());
    QVERIFY(full.contains("Full image 100 %") || full.size() > 1);
    // The bar follows the full-image run when no preview runs.
    QVERIFY(!c.barWidths.isEmpty());
    QVERIFY(*std::max_element(c.barWidths.begin(), c.barWidths.end()) > 0);
    QVERIFY(!c.statusStrip()->progressBar()->isVisible());  // empty again at the end
}

void TestStatusStrip::withoutAFullImageRunThePreviewEndsWithDone() {
    QTemporaryDir dir;
    StripRecorder c(kTooLittleMemory);
    c.setAlertPresenter([](QWidget*, const QString&, const QString&) {});
    c.window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(c.window()));
    QVERIFY(openAndWait(c, writeNoisyPicture(dir, "p.png", QSize(64, 64))));
    QVERIFY(waitUntilIdle(c));
    QCOMPARE(c.texts, (QStringList{"Preview", "Done"}));
}

void TestStatusStrip::presenterFollowsWhatRuns() {
    // The presenter alone, with a scripted activity.
    QLabel label;
    RunActivity now;
    QList<int> bar;
    StatusStripPresenter p(
        &label, [&] { return now; }, [&](int percent) { bar << percent; });
    struct Step {
        const char* what;
        RunActivity activity;
        std::function<void()> report;
        QString text;
        QList<int> bar;
    };
    const Step steps[] = {
        {"preview starts", {true, false}, [&] { p.runStateReported(); }, "Preview", {}},
        {"full progress under a preview",
         {true, true},
         [&] { p.fullImageProgress(30); },
         "Preview",
         {}},
        {"preview done, full goes on",
         {false, true},
         [&] { p.runStateReported(); },
         "Full image 30 %",
         {30}},
        {"full progress", {false, true}, [&] { p.fullImageProgress(45); }, "Full image 45 %", {45}},
        {"out of range",
         {false, true},
         [&] { p.fullImageProgress(140); },
         "Full image 100 %",
         {100}},
        {"full ended", {false, false}, [&] { p.fullImageRunEnded(); }, "Done", {0}},
        {"a new full run starts at 0",
         {false, true},
         [&] { p.runStateReported(); },
         "Full image 0 %",
         {0}},
    };
    for (const Step& s : steps) {
        now = s.activity;
        bar.clear();
        s.report();
        QVERIFY2(label.text() == s.text, s.what);
        QVERIFY2(bar == s.bar, s.what);
    }
}

void TestStatusStrip::aNoticeStandsWhereDoneWould() {
    QLabel label;
    RunActivity now;
    StatusStripPresenter p(
        &label, [&] { return now; }, [](int) {});
    p.setNotice("photo.jpg is damaged");
    QCOMPARE(label.text(), QString("photo.jpg is damaged"));
    now = {true, false};
    p.runStateReported();
    QCOMPARE(label.text(), QString("Preview"));
    now = {false, false};
    p.runStateReported();
    QCOMPARE(label.text(), QString("photo.jpg is damaged"));
    p.setNotice(QString());
    QCOMPARE(label.text(), QString("Done"));
}

void TestStatusStrip::openingIsSaidWhileTheFileDecodes() {
    QTemporaryDir dir;
    const QString good = writeNoisyPicture(dir, "good.png", QSize(64, 64));
    const QString bad = dir.filePath("bad.png");
    QFile f(bad);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("not a picture") > 0);
    f.close();
    StripRecorder c(kTooLittleMemory);
    QVERIFY(showTestWindow(c));
    QLabel* state = c.statusStrip()->stateLabel();
    // Decoding and then preparing the picture run off the GUI thread; until
    // the picture is ready nothing is done. The end of the open, whether the
    // file opened, failed or was dropped from the list, says what runs again.
    const struct {
        const char* what;
        QString path;
        bool clearListMeanwhile;
        QString whenDecoded;
    } cases[] = {{"opens", good, false, "Opening"},
                 {"fails", bad, false, "Done"},
                 {"list cleared", good, true, ""}};
    for (const auto& e : cases) {
        QString whenDecoded;
        const QMetaObject::Connection seen = connect(&c, &MainWindowController::fileOpenFinished,
                                                     [&] { whenDecoded = state->text(); });
        QSignalSpy finished(&c, &MainWindowController::fileOpenFinished);
        c.openFilesWithURLArray({QUrl::fromLocalFile(e.path)});
        QVERIFY2(state->text() == "Opening", e.what);
        if (e.clearListMeanwhile)
            c.clearItemsInFileList();
        else
            QVERIFY(finished.wait(30000));
        QVERIFY(waitUntilIdle(c));
        disconnect(seen);
        QVERIFY2(whenDecoded == e.whenDecoded, qPrintable(QString(e.what) + ": " + whenDecoded));
        QVERIFY2(state->text() == "Done", qPrintable(QString(e.what) + ": " + state->text()));
    }
    // The photo's own runs follow the open in the strip.
    c.texts.clear();
    QVERIFY(openAndWait(c, good));
    QVERIFY(waitUntilIdle(c));
    QCOMPARE(c.texts, (QStringList{"Preview", "Done"}));
}

void TestStatusStrip::aDamagedFileOpensWithAWarning() {
    QTemporaryDir dir;
    const QString whole = writeNoisyPicture(dir, "whole.jpg", QSize(96, 80));
    const QString cut = writeDamagedJpeg(dir, "cut.jpg", QSize(96, 80));
    QVERIFY(!cut.isEmpty());

    StripRecorder c(kTooLittleMemory);
    QVERIFY(showTestWindow(c));
    QVERIFY(openAndWait(c, cut));
    QVERIFY(waitUntilIdle(c));
    QLabel* state = c.statusStrip()->stateLabel();
    QCOMPARE(state->text(), QString("cut.jpg is damaged; the result may show artefacts"));
    // All of it is shown, not cut off at the width "Done" needs.
    QVERIFY2(state->contentsRect().width() >= state->fontMetrics().horizontalAdvance(state->text()),
             qPrintable(QString::number(state->width())));
    // The next photo starts without it.
    QVERIFY(openAndWait(c, whole));
    QVERIFY(waitUntilIdle(c));
    QCOMPARE(c.statusStrip()->stateLabel()->text(), QString("Done"));
}

void TestStatusStrip::furtherPagesOfATiffAreNamedOnOpening() {
    QTemporaryDir dir;
    const QString whole = writeNoisyPicture(dir, "whole.png", QSize(96, 80));
    struct Case {
        const char* name;
        std::vector<int> subfileTypes;
        const char* notice;  // nullptr: "Done"
    };
    StripRecorder c(kTooLittleMemory);
    QVERIFY(showTestWindow(c));
    for (const Case& e : {Case{"pages.tif",
                               {-1, 2, 2},
                               "pages.tif has 2 more pages; only the "
                               "first is denoised"},
                          Case{"two.tif",
                               {-1, -1},
                               "two.tif has 1 more page; only the first is "
                               "denoised"},
                          Case{"preview.tif", {0, 1}, nullptr}}) {
        const QString path = writeTiffPages(dir, e.name, e.subfileTypes);
        QVERIFY(!path.isEmpty());
        QVERIFY2(openAndWait(c, path), e.name);
        QVERIFY2(waitUntilIdle(c), e.name);
        QCOMPARE(c.statusStrip()->stateLabel()->text(), QString(e.notice ? e.notice : "Done"));
        // The next photo starts without it.
        QVERIFY(openAndWait(c, whole));
        QVERIFY(waitUntilIdle(c));
        QCOMPARE(c.statusStrip()->stateLabel()->text(), QString("Done"));
    }
}

void TestStatusStrip::aPictureBeyondTheMemorySettingIsRefused() {
    QTemporaryDir dir;
    const QString path = writeNoisyPicture(dir, "p.png", QSize(400, 300));
    QSettings(kSettingsOrganization, kSettingsApplication).setValue(kMaxMemorySettingKey, 1);
    StripRecorder c(kTooLittleMemory);
    QVERIFY(showTestWindow(c));
    QString alert;
    c.setAlertPresenter(
        [&](QWidget*, const QString& title, const QString& text) { alert = title + "\n" + text; });
    QVERIFY(!openAndWait(c, path));
    QSettings(kSettingsOrganization, kSettingsApplication).remove(kMaxMemorySettingKey);
    QVERIFY2(alert.contains("MB allowed (the MaxMemoryMB setting)"), qPrintable(alert));
    QVERIFY(openAndWait(c, path));
}

namespace {
// Its preview fails as a run that ran out of memory does.
class FailingRuns : public StripRecorder {
public:
    FailingRuns() : StripRecorder(kTooLittleMemory) {
        ProcessingLink* link = processingLink();
        QObject::connect(link, &ProcessingLink::runEnded, link, [link](const RunOutcome& o) {
            if (o.kind == RunKind::Preview && o.status != RunOutcome::Status::Failed)
                emit link->runFailed(RunKind::Preview, "not enough memory to denoise this picture");
        });
    }
};
}  // namespace

void TestStatusStrip::aFailedRunIsSaidInTheStrip() {
    QTemporaryDir dir;
    FailingRuns c;
    QVERIFY(showTestWindow(c));
    QVERIFY(openAndWait(c, writeNoisyPicture(dir, "p.png", QSize(64, 64))));
    QVERIFY(waitUntilIdle(c));
    QCOMPARE(c.statusStrip()->stateLabel()->text(),
             QString("not enough memory to denoise this picture"));
    QVERIFY(c.window()->isEnabled());
}

QTEST_MAIN(TestStatusStrip)
#include "test_statusstrip.moc"
