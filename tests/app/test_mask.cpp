// The protect mask in the window: the toggle hands the marking tools to both
// panes, strokes are undone exactly, a new amount is a reuse run, and the
// full-image result (what saving writes) equals velmora-cli's for the same mask.

#include "AppDelegate.h"
#include "ImageCodec.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "PresetPanel.h"
#include "MyFloatSlider.h"
#include "ProtectMaskController.h"
#include "SaveBatchRunner.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWImageTools.h"
#include "SWPaintView.h"
#include "app_test_support.h"

#include <QCheckBox>
#include <QSlider>
#include <QUndoStack>
#include <QtTest>

namespace {

// The event carries both the local and the global position. sendEvent delivers it before
// returning, so the event can live on the stack and the view has reacted by the next line.
void sendMouse(QWidget* w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               const QPointF& pos) {
    QMouseEvent event(type, pos, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// A brush stroke through picture points, in the view's own coordinates.
void stroke(SWPaintView* view, const QList<QPointF>& picturePoints) {
    // The list must hold at least one point, since first() and last() are taken from it below.
    QList<QPointF> pts;
    // The half is added after the mapping, so it is half a view unit and not half a picture pixel,
    // whatever the zoom.
    for (const QPointF& p : picturePoints)
        pts << view->mapFromDocument(p) + QPointF(0.5, 0.5);
    // Press and release name the button that changed. A move changes none, so it passes NoButton
    // and reports the held left button in the buttons set, which is how a view tells a drag from a
    // hover.
    sendMouse(view, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, pts.first());
    for (const QPointF& p : pts.mid(1))
        sendMouse(view, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, p);
    sendMouse(view, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, pts.last());
}

// Tells a full run from a reuse run by the progress values alone: true as soon as one lies
// strictly between 0 and 85. {0, 12, 85} gives true, {0, 85, 100} and an empty list give false.
// Clear the recorded progress before the run to be judged.
bool engineRan(const QList<int>& progress) {
    for (int p : progress)
        if (p > 0 && p < 85)
            return true;
    return false;
}

}  // namespace

class TestMask : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void toggleHandsTheToolsToBothPanes();
    void strokesUndoAndRedoExactly();
    void amountIsAReuseRunAndZeroIsTheUnmaskedResult();
    void fullImageResultEqualsTheCommandLines();
    void savedFileHasTheMaskAndABatchSaysItLeavesItOut();

private:
    // Members are destroyed in reverse order of declaration, which would remove the folder before
    // the controller; cleanup() therefore resets both by hand.
    std::unique_ptr<CountingController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Runs before each test, so every one starts with its own window, folder and open picture. When a
// check fails here, QtTest does not run the test itself.
void TestMask::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_c = std::make_unique<CountingController>();
    QVERIFY(showTestWindow(*m_c));
    m_path = writeNoisyPicture(*m_dir, "small.png", QSize(64, 48));
    QVERIFY(openAndWait(*m_c, m_path));
    QVERIFY(waitUntilIdle(*m_c));
    // The first preview has to be finished, because the tests take it as the baseline without a
    // mask.
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCombined));
}

void TestMask::cleanup() {
    // The controller goes first, while the folder with its open picture still exists.
    m_c.reset();
    m_dir.reset();
}

void TestMask::toggleHandsTheToolsToBothPanes() {
    ProtectMaskController* mask = m_c->protectMask();
    auto* toggle = m_c->window()->findChild<QCheckBox*>("maskToggle");
    QVERIFY(toggle);
    QVERIFY(!m_c->paneZoom()->original().paint->toolbox());
    // click() emits its signals before it returns, so the checks below need no waiting.
    toggle->click();
    QVERIFY(mask->isMaskOn());
    QVERIFY(m_c->paneZoom()->original().paint->toolbox());
    QVERIFY(m_c->paneZoom()->result().paint->toolbox());
    QCOMPARE(m_c->paneZoom()->original().paint->cursor().pixmap().isNull(), false);

    // A drag paints instead of panning, and both documents get the marks.
    const QPointF origin = m_c->paneZoom()->original().clip->boundsOrigin();
    // The stroke goes to the result pane and the origin is read from the original one, so a pan
    // passed on between the panes would show as well.
    stroke(m_c->paneZoom()->result().paint, {{10, 10}, {30, 12}, {50, 14}});
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), origin);
    QVERIFY(qAlpha(m_c->resultDataSource()->maskImage().pixel(30, 12)) > 0);
    QCOMPARE(m_c->dataSource()->maskImage(), m_c->resultDataSource()->maskImage());
    // A stroke is stored at 65 % opacity, not fully opaque: 0.65 * 255 = 165.75, rounded to 166.
    QCOMPARE(qAlpha(m_c->dataSource()->maskImage().pixel(30, 12)), qRound(0.65 * 255));

    toggle->click();
    QVERIFY(!m_c->paneZoom()->original().paint->toolbox());
    QVERIFY(!m_c->paneZoom()->result().paint->toolbox());
}

void TestMask::strokesUndoAndRedoExactly() {
    ProtectMaskController* mask = m_c->protectMask();
    mask->setMaskOn(true);
    mask->setBrushSize(4);
    // copy() makes a deep copy, so the snapshot owns its pixels whatever is painted into the
    // document later.
    const QImage empty = m_c->dataSource()->maskImage().copy();
    stroke(m_c->paneZoom()->original().paint, {{5, 5}, {40, 30}});
    const QImage first = m_c->dataSource()->maskImage().copy();
    QVERIFY(first != empty);
    // Drawn in the other pane than the first stroke, yet undone in the same order. The two paths
    // cross near (32, 24), so taking this one back must leave the first one's marks there as they
    // were.
    stroke(m_c->paneZoom()->result().paint, {{60, 5}, {10, 40}});
    const QImage second = m_c->dataSource()->maskImage().copy();
    QVERIFY(second != first);
    QVERIFY(menuItem(*m_c, QKeySequence::Undo)->isEnabled());

    menuItem(*m_c, QKeySequence::Undo)->trigger();
    QCOMPARE(m_c->dataSource()->maskImage(), first);
    QCOMPARE(m_c->resultDataSource()->maskImage(), first);
    menuItem(*m_c, QKeySequence::Undo)->trigger();
    QCOMPARE(m_c->dataSource()->maskImage(), empty);
    // Two undos empty the stack, so switching the mask on and setting the brush size added no
    // steps of their own.
    QVERIFY(!menuItem(*m_c, QKeySequence::Undo)->isEnabled());
    menuItem(*m_c, QKeySequence(Qt::CTRL | Qt::Key_Y))->trigger();
    menuItem(*m_c, QKeySequence(Qt::CTRL | Qt::Key_Y))->trigger();
    QCOMPARE(m_c->dataSource()->maskImage(), second);

    // Clearing is a single step: one undo further down brings both strokes back. With no marks
    // left the protect settings carry no weights at all, and the undo has to restore those too.
    mask->clearMask();
    QCOMPARE(m_c->dataSource()->maskImage(), empty);
    QVERIFY(!mask->protectSettings().weights);
    menuItem(*m_c, QKeySequence::Undo)->trigger();
    QCOMPARE(m_c->dataSource()->maskImage(), second);
    QVERIFY(mask->protectSettings().weights);
    QCOMPARE(menuItem(*m_c, QKeySequence::Undo)->shortcut(), QKeySequence(QKeySequence::Undo));

    // Strokes and parameter edits share the window's one stack.
    QSlider* t = m_c->presets()->controls().thresholdSlider;
    // Moves by 500 towards the side that has room, so the value really changes. A step past the
    // maximum would be clamped and might emit nothing.
    t->setValue(t->value() + (t->value() + 500 <= t->maximum() ? 500 : -500));
    // Waits until the top step is the threshold edit; otherwise the undo below could take back a
    // stroke instead.
    QTRY_VERIFY(menuItem(*m_c, QKeySequence::Undo)->text().contains("Threshold"));
    menuItem(*m_c, QKeySequence::Undo)->trigger();  // the threshold edit
    QCOMPARE(m_c->dataSource()->maskImage(), second);
    menuItem(*m_c, QKeySequence(Qt::CTRL | Qt::Key_Y))->trigger();

    // Another picture starts without marks; the old picture's steps leave it alone.
    QVERIFY(openAndWait(*m_c, writeNoisyPicture(*m_dir, "other.png", QSize(64, 48), 2)));
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(!mask->protectSettings().weights);
    const QImage fresh = m_c->dataSource()->maskImage().copy();
    // At most three steps remain: two strokes and the threshold edit, as pushing that edit dropped
    // the undone clear. The bound of eight only keeps the loop finite.
    for (int i = 0; i < 8 && menuItem(*m_c, QKeySequence::Undo)->isEnabled(); ++i)
        menuItem(*m_c, QKeySequence::Undo)->trigger();
    QCOMPARE(m_c->dataSource()->maskImage(), fresh);
}

void TestMask::amountIsAReuseRunAndZeroIsTheUnmaskedResult() {
    ProtectMaskController* mask = m_c->protectMask();
    ProcessingCore& core = m_c->processingCore();
    const ResultRef unmasked = core.lastResult(ResultPreviewCombined);
    const ResultRef fine = core.lastResult(ResultPreviewFine);

    // Fully marked rectangle at alpha 1 (as a mask file would give it).
    QImage marks = SWImageTools::makeImage(m_c->dataSource()->size());
    {
        // The inner block ends the painter before the image is handed on.
        QPainter p(&marks);
        p.fillRect(QRect(8, 8, 30, 20), QColor(255, 0, 0, 255));
    }
    // Cleared before the amount changes, so that engineRan() sees only values reported from here
    // on.
    m_c->progress.clear();
    mask->setAmountPercent(100);
    mask->restoreMaskRect(marks.rect(), marks);  // what an undo step writes
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef protectedResult = core.lastResult(ResultPreviewCombined);
    QVERIFY(protectedResult && protectedResult != unmasked);
    QVERIFY(!engineRan(m_c->progress));
    // The fine result keeps its bytes: protection shows in the combined result only.
    QCOMPARE(core.lastResult(ResultPreviewFine)->desData, fine->desData);
    const std::shared_ptr<const PictureData> picture = core.picture();
    QVERIFY(picture);
    // The marked rectangle covers x 8 to 37 and y 8 to 27. With alpha 1 and 100 % the result there
    // must be the source byte for byte, in all four channels.
    for (int y = 8; y < 28; ++y)
        for (int x = 8; x < 38; ++x) {
            // Four bytes per pixel, rows without padding: (8, 8) in the 64 wide picture starts at
            // (8 * 64 + 8) * 4 = 2080.
            const size_t i = (size_t(y) * picture->width + x) * 4;
            for (int c = 0; c < 4; ++c)
                QCOMPARE(protectedResult->desData[i + c], picture->rgba[i + c]);
        }

    QVERIFY(!mask->batchNotice().isEmpty());  // a batch would not use these marks

    m_c->progress.clear();
    // The marks stay in place; the amount alone switches their effect off, and the batch notice
    // goes with it.
    mask->setAmountPercent(0);
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(mask->batchNotice().isEmpty());
    QVERIFY(!engineRan(m_c->progress));
    QCOMPARE(core.lastResult(ResultPreviewCombined)->desData, unmasked->desData);
}

void TestMask::fullImageResultEqualsTheCommandLines() {
    ProtectMaskController* mask = m_c->protectMask();
    mask->setMaskOn(true);
    mask->setAmountPercent(70);
    stroke(m_c->paneZoom()->original().paint, {{5, 30}, {58, 20}});
    // The preview run set off by the stroke has to end before the full-image run is started.
    QVERIFY(waitUntilIdle(*m_c));
    m_c->processingCore().processFullImageInThread(m_c->processingRequest(RunVariant::FullImage));
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef full = m_c->processingCore().lastResult(ResultFullCombined);
    QVERIFY(full);

    // What velmora-cli does with the same photo and the mask saved as PNG.
    const QString maskPath = m_dir->filePath("mask.png");
    // PNG is lossless, so the alpha values read back below are the ones painted here.
    QVERIFY(m_c->dataSource()->maskImage().save(maskPath));
    std::string error;
    RgbaImage source, maskPicture, expected;
    QVERIFY(decodeImageFile(m_path.toStdString(), source, error));
    QVERIFY(decodeImageFile(maskPath.toStdString(), maskPicture, error));
    auto weights = protectWeightsFromMask(maskPicture, source.width, source.height, error);
    QVERIFY2(weights, error.c_str());
    // Preset and sharpening come from the window, and 0.7f is the 70 % set above. Any difference
    // in these inputs would break the byte comparison.
    QVERIFY(denoiseFullImage(
        source, (*m_c->presets()->presetItemOfType(size_t(m_c->presets()->currentType()))),
        m_c->sharpenSettings(), nullptr, &expected, nullptr, weights.get(), 0.7f));
    QVERIFY(full->desData == expected.pixels);
    RgbaImage unmasked;
    QVERIFY(denoiseFullImage(
        source, (*m_c->presets()->presetItemOfType(size_t(m_c->presets()->currentType()))),
        m_c->sharpenSettings(), nullptr, &unmasked));
    // Keeps the equality above from holding trivially: the mask must have changed something.
    QVERIFY(full->desData != unmasked.pixels);
}

void TestMask::savedFileHasTheMaskAndABatchSaysItLeavesItOut() {
    ProtectMaskController* mask = m_c->protectMask();
    mask->setMaskOn(true);
    mask->setAmountPercent(100);
    stroke(m_c->paneZoom()->original().paint, {{5, 10}, {58, 40}});
    QVERIFY(waitUntilIdle(*m_c));
    auto* runner = m_c->findChild<SaveBatchRunner*>();
    QVERIFY(runner);
    QStringList reports;
    // Headline and detail are joined into one string, so the batch check can find the notice in
    // either of them.
    runner->setReporter([&](QWidget*, bool, const QString& text, const QString& informative,
                            const QString&) { reports << text + "\n" + informative; });

    const QString target = m_dir->filePath("saved.png");
    // The spy has to exist before the save starts, or an early signal would be missed.
    QSignalSpy saved(runner, &SaveBatchRunner::saveFinished);
    QVERIFY(runner->startSave({target, ImageFileType::PNG}));
    QTRY_VERIFY_WITH_TIMEOUT(!saved.isEmpty(), 120000);
    QVERIFY(saved.first().at(1).toBool());

    // velmora-cli with the same photo and the mask saved as PNG.
    const QString maskPath = m_dir->filePath("mask.png");
    QVERIFY(m_c->dataSource()->maskImage().save(maskPath));
    std::string error;
    RgbaImage source, maskPicture, expected, written;
    QVERIFY(decodeImageFile(m_path.toStdString(), source, error));
    QVERIFY(decodeImageFile(maskPath.toStdString(), maskPicture, error));
    QVERIFY(decodeImageFile(target.toStdString(), written, error));
    auto weights = protectWeightsFromMask(maskPicture, source.width, source.height, error);
    // Compares the decoded pixels of the saved file, not its bytes, with a run at weight 1.f, the
    // 100 % set above.
    QVERIFY(denoiseFullImage(
        source, (*m_c->presets()->presetItemOfType(size_t(m_c->presets()->currentType()))),
        m_c->sharpenSettings(), nullptr, &expected, nullptr, weights.get(), 1.f));
    QVERIFY(written.pixels == expected.pixels);

    // A batch writes the photos as they are, and says so.
    QVERIFY(waitUntilIdle(*m_c));
    const QString dest = m_dir->filePath("batch");
    QVERIFY(QDir().mkpath(dest));
    QSignalSpy batch(runner, &SaveBatchRunner::batchFinished);
    QVERIFY(runner->startBatch(dest));
    QTRY_VERIFY_WITH_TIMEOUT(!batch.isEmpty(), 120000);
    QVERIFY(!reports.isEmpty());
    QVERIFY2(reports.last().contains(mask->batchNotice()), qPrintable(reports.last()));
    RgbaImage batchOut, plain;
    QVERIFY(decodeImageFile(QDir(dest).filePath("small.png").toStdString(), batchOut, error));
    // The same run without weights: the marks are still in the window, but the batch output must
    // equal this one.
    QVERIFY(denoiseFullImage(
        source, (*m_c->presets()->presetItemOfType(size_t(m_c->presets()->currentType()))),
        m_c->sharpenSettings(), nullptr, &plain));
    QVERIFY(batchOut.pixels == plain.pixels);
}

QTEST_MAIN(TestMask)
#include "test_mask.moc"
