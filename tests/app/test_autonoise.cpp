// The Auto preset in the window (chosen on opening, its card, its reset, the
// noise line, the saved "Start with Auto") and the Noise result view (what the
// denoiser removed, made from results at hand without a run).

#include "AppDelegate.h"
#include "AppSettings.h"
#include "AutoPresetPanel.h"
#include "MainWindowController.h"
#include "PresetPanel.h"
#include "MyFloatSlider.h"
#include "RemovedNoise.h"
#include "ResultSegmentControl.h"
#include "ResultVariantChooser.h"
#include "SWImageDataSource.h"
#include "SaveBatchRunner.h"
#include "FileList.h"
#include "app_test_support.h"

#include "../fixtures/NoisyPhotos.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QToolButton>
#include <QtTest>

class TestAutoNoise : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void removedNoiseImage_data();
    void removedNoiseImage();
    void noiseViewIsMidGreyAtStrengthZeroAndShowsNoiseWhenStrong();
    void autoIsChosenOnOpeningWithThePhotosValues();
    void startWithAutoOffKeepsThePresetAndIsSaved();
    void undoComesBackToTheOpenedPhotosAuto();
    void batchWithAutoMeasuresEachPhoto();

private:
    // A picture with white Gaussian noise of `sigma` on R, G, B over smooth shading.
    QString writePicture(const QString& name, double sigma, int side = 96);
    void clickSegment(int index);
    QImage shownResult() const {
        return m_c->resultDataSource()->mainImage().convertToFormat(
            QImage::Format_RGBA8888_Premultiplied);
    }

    std::unique_ptr<CountingController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_settingsDir;
};

void TestAutoNoise::initTestCase() {
    // A settings file of this program's own, so that no saved choice of a
    // user or of another test program running at the same time leaks in.
    QVERIFY(m_settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    // The application's own default, which the shared test support turns off.
    AutoPresetPanel::setStartWithAutoDefault(true);
    setUpApplication(*qApp);
}

void TestAutoNoise::init() {
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_c = std::make_unique<CountingController>();
    QVERIFY(showTestWindow(*m_c));
}

void TestAutoNoise::cleanup() {
    m_c.reset();
    m_dir.reset();
}

QString TestAutoNoise::writePicture(const QString& name, double sigma, int side) {
    RgbaImage clean;
    clean.width = clean.height = side;
    clean.pixels.resize(size_t(side) * side * 4);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            uint8_t* p = &clean.pixels[(size_t(y) * side + x) * 4];
            p[0] = uint8_t(70 + x);
            p[1] = uint8_t(90 + y / 2);
            p[2] = uint8_t(150 - x / 3);
            p[3] = 255;
        }
    const RgbaImage noisy = noisy_photos::withNoise(clean, sigma, 3);
    QImage img(noisy.pixels.data(), side, side, side * 4, QImage::Format_RGBA8888);
    const QString path = m_dir->filePath(name);
    return img.save(path) ? path : QString();
}

void TestAutoNoise::clickSegment(int index) {
    ResultSegmentControl* seg = m_c->resultVariant()->control();
    QTest::mouseClick(seg, Qt::LeftButton, {}, seg->segmentFrame(index).center());
}

void TestAutoNoise::removedNoiseImage_data() {
    QTest::addColumn<int>("original");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("shown");
    QTest::newRow("equal") << 77 << 77 << 128;
    QTest::newRow("removed brightness") << 110 << 100 << 168;
    QTest::newRow("added brightness") << 100 << 110 << 88;
    QTest::newRow("clamped high") << 250 << 10 << 255;
    QTest::newRow("clamped low") << 10 << 250 << 0;
}

void TestAutoNoise::removedNoiseImage() {
    QFETCH(int, original);
    QFETCH(int, result);
    QFETCH(int, shown);
    QImage a(3, 2, QImage::Format_RGBA8888_Premultiplied), b(3, 2, QImage::Format_RGB32);
    a.fill(QColor(original, original, 0));
    b.fill(QColor(result, result, 0));
    const QImage d = ::removedNoiseImage(a, b);
    QCOMPARE(d.size(), QSize(3, 2));
    QCOMPARE(d.pixelColor(2, 1), QColor(shown, shown, 128));
    QVERIFY(::removedNoiseImage(a, QImage()).isNull());
    QVERIFY(::removedNoiseImage(a, b.copy(0, 0, 2, 2)).isNull());
}

void TestAutoNoise::noiseViewIsMidGreyAtStrengthZeroAndShowsNoiseWhenStrong() {
    m_c->presets()->autoPreset()->startWithAutoBox()->setChecked(false);
    QVERIFY(openAndWait(*m_c, writePicture("noisy.png", 20)));
    QVERIFY(waitUntilIdle(*m_c));
    // Strength 0 everywhere: the result is the picture itself.
    const quint64 cell = quint64(m_c->presets()->currentType());
    m_c->luminanceChangedWithCellID(cell, 0.f);
    m_c->chrominanceChangedWithCellID(cell, 0.f);
    m_c->thresholdChangedWithCellID(cell, 0.f);
    QVERIFY(waitUntilIdle(*m_c));

    const int records = m_c->recordsMade;
    const ResultRef combined = m_c->processingCore().lastResult(ResultPreviewCombined);
    const auto threads = m_c->processingCore().threadArray();
    QSignalSpy shown(m_c.get(), &MainWindowController::resultImageShown);
    clickSegment(kNoiseSegment);
    QCOMPARE(m_c->resultVariant()->control()->selectedSegment(), int(kNoiseSegment));
    // No run is started for it: no new thread, nothing running, no record made.
    QCOMPARE(m_c->processingCore().threadArray(), threads);
    QCOMPARE(m_c->processingCore().threadCounter()->runningThreads(), 0);
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->recordsMade, records);
    QCOMPARE(m_c->processingCore().lastResult(ResultPreviewCombined), combined);

    QImage grey(shownResult().size(), QImage::Format_RGBA8888_Premultiplied);
    grey.fill(QColor(128, 128, 128));
    QCOMPARE(shownResult(), grey);

    // The strongest preset takes texture and noise away: the view shows them,
    // and it stays chosen as the new result comes in.
    m_c->presets()->controls().allPresetTypeButtons[7]->click();
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->resultVariant()->control()->selectedSegment(), int(kNoiseSegment));
    const QImage strong = shownResult();
    double sum = 0, sum2 = 0;
    const int n = strong.width() * strong.height();
    for (int y = 0; y < strong.height(); ++y)
        for (int x = 0; x < strong.width(); ++x) {
            const double v = qRed(strong.pixel(x, y));
            sum += v;
            sum2 += v * v;
        }
    const double mean = sum / n, sd = std::sqrt(sum2 / n - mean * mean);
    QVERIFY2(sd > 20, qPrintable(QString("sd %1").arg(sd)));  // 4 x the removed noise of ~20
    QVERIFY(std::abs(mean - 128) < 10);

    // The combined result comes back on its segment; saving reads the results,
    // which the view never replaced.
    clickSegment(kCombinedSegment);
    QVERIFY(waitUntilIdle(*m_c));
    const ResultRef now = m_c->processingCore().lastResult(ResultPreviewCombined);
    const QImage combinedView(now->desData.data(), now->width, now->height, now->width * 4,
                              QImage::Format_RGBA8888_Premultiplied);
    QCOMPARE(shownResult(), combinedView);
}

void TestAutoNoise::autoIsChosenOnOpeningWithThePhotosValues() {
    m_c->presets()->autoPreset()->startWithAutoBox()->setChecked(true);
    const QString path = writePicture("auto.png", 25);
    QVERIFY(openAndWait(*m_c, path));
    QVERIFY(waitUntilIdle(*m_c));

    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
    const QRegularExpression line(R"(^Noise: luminance ([0-9.]+), colour ([0-9.]+)$)");
    const auto m = line.match(m_c->presets()->autoPreset()->noiseLabel()->text());
    QVERIFY2(m.hasMatch(), qPrintable(m_c->presets()->autoPreset()->noiseLabel()->text()));
    const NoiseLevels truth = noiseLevelsOfRgbSigma(25);
    QVERIFY(std::abs(m.captured(1).toDouble() - truth.luminance) < 0.15 * truth.luminance);
    QVERIFY(std::abs(m.captured(2).toDouble() - truth.colour()) < 0.15 * truth.colour());

    // The sliders and the run carry the Auto values for this photo.
    const DenoisePresetItem expected = autoPresetItem(m_c->presets()->autoPreset()->noise());
    // (The sliders hold hundredths.)
    QVERIFY(std::abs(m_c->presets()->controls().luminanceSlider->floatValue() -
                     expected.luminance) < 0.006f);
    QVERIFY(std::abs(m_c->presets()->controls().chrominanceSlider->floatValue() -
                     expected.chrominance) < 0.006f);
    QVERIFY(std::abs(m_c->presets()->controls().thresholdSlider->floatValue() -
                     expected.threshold) < 0.006f);
    DenoisePresetItem current;
    QVERIFY(m_c->currentPresetItem(current));
    QCOMPARE(current.luminance, expected.luminance);

    // Edited, left for a preset and chosen again: the edit is kept; Reset
    // brings the photo's values back; the eight presets are untouched.
    // The editing protocol's cells are the eight: cell 8 leaves Auto alone.
    m_c->luminanceChangedWithCellID(quint64(kAutoPresetType), 44.f);
    QVERIFY(m_c->presets()->autoPreset()->item().luminance != 44.f);
    m_c->presets()->controls().luminanceSlider->setFloatValue(33.f);
    m_c->denoiseParametersChanged(m_c->presets()->controls().luminanceSlider);
    QCOMPARE(m_c->presets()->autoPreset()->item().luminance, 33.f);
    m_c->presets()->controls().allPresetTypeButtons[3]->click();
    QCOMPARE(m_c->presets()->currentType(), 3);
    QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), 12.f);
    m_c->presets()->autoPreset()->card()->click();
    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
    QCOMPARE(m_c->presets()->controls().luminanceSlider->floatValue(), 33.f);
    m_c->presets()->controls().resetSettingButton->click();
    QVERIFY(std::abs(m_c->presets()->controls().luminanceSlider->floatValue() -
                     expected.luminance) < 0.006f);
    for (int i = 0; i < kPresetCount; ++i)
        QCOMPARE((*m_c->presets()->presetItemOfType(size_t(i))).luminance,
                 factoryPresetItem(i).luminance);
    QVERIFY(waitUntilIdle(*m_c));

    // Auto stays the choice for the next photo, with that photo's values.
    m_c->presets()->autoPreset()->startWithAutoBox()->setChecked(false);
    QVERIFY(openAndWait(*m_c, writePicture("light.png", 5)));
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
    QVERIFY(m_c->presets()->controls().luminanceSlider->floatValue() < expected.luminance / 2);
}

void TestAutoNoise::startWithAutoOffKeepsThePresetAndIsSaved() {
    // The default is on.
    QVERIFY(MainWindowController().presets()->autoPreset()->startWithAuto());

    // A click saves the choice at once; a new window starts with it.
    QCheckBox* box = m_c->presets()->autoPreset()->startWithAutoBox();
    box->setChecked(true);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    QVERIFY(!box->isChecked());
    QCOMPARE(QSettings(kSettingsOrganization, kSettingsApplication)
                 .value(AutoPresetPanel::kStartWithAutoKey)
                 .toBool(),
             false);
    QVERIFY(!MainWindowController().presets()->autoPreset()->startWithAuto());

    QVERIFY(openAndWait(*m_c, writePicture("plain.png", 15)));
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->presets()->currentType(), kDefaultPresetIndex);
    // The noise is still measured and shown.
    QVERIFY(m_c->presets()->autoPreset()->noiseLabel()->text().startsWith("Noise: luminance "));
    QVERIFY(m_c->presets()->autoPreset()->hasNoise());
}

void TestAutoNoise::undoComesBackToTheOpenedPhotosAuto() {
    m_c->presets()->autoPreset()->startWithAutoBox()->setChecked(true);
    QAction* undo = menuItem(*m_c, QKeySequence::Undo);
    const PresetControls& controls = m_c->presets()->controls();
    // Opening chose Auto; the first edit after each open is undone to the
    // Auto values of the photo on screen, not to what was chosen before.
    for (const double sigma : {25.0, 5.0}) {
        QVERIFY(openAndWait(*m_c, writePicture(QString("p%1.png").arg(sigma), sigma)));
        QVERIFY(waitUntilIdle(*m_c));
        QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
        const float luminance = controls.luminanceSlider->floatValue();
        const float threshold = controls.thresholdSlider->floatValue();

        controls.allPresetTypeButtons[4]->click();
        QCOMPARE(m_c->presets()->currentType(), 4);
        QVERIFY(undo->isEnabled());
        undo->trigger();
        QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
        QCOMPARE(controls.luminanceSlider->floatValue(), luminance);
        QCOMPARE(controls.thresholdSlider->floatValue(), threshold);
        QVERIFY(waitUntilIdle(*m_c));
        controls.allPresetTypeButtons[4]->click();  // left for the next photo
    }
    // Undoing on past this photo's steps, a step made on the first photo keeps
    // this photo's Auto values: those measured for the other photo are no
    // strengths for this one.
    undo->trigger();
    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
    const float luminance = controls.luminanceSlider->floatValue();
    undo->trigger();
    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);
    QCOMPARE(controls.luminanceSlider->floatValue(), luminance);
    QVERIFY(waitUntilIdle(*m_c));
}

void TestAutoNoise::batchWithAutoMeasuresEachPhoto() {
    m_c->presets()->autoPreset()->startWithAutoBox()->setChecked(true);
    const QString heavy = writePicture("heavy.png", 30), light = writePicture("light.png", 4);
    QVERIFY(openAndWait(*m_c, heavy));
    QVERIFY(waitUntilIdle(*m_c));
    QCOMPARE(m_c->presets()->currentType(), kAutoPresetType);

    m_c->fileList()->setUrls({QUrl::fromLocalFile(heavy), QUrl::fromLocalFile(light)});
    const QString dest = m_dir->filePath("out");
    QVERIFY(QDir().mkpath(dest));
    auto* runner = m_c->findChild<SaveBatchRunner*>();
    runner->setReporter([](QWidget*, bool, const QString&, const QString&, const QString&) {});
    QSignalSpy finished(runner, &SaveBatchRunner::batchFinished);
    QVERIFY(runner->startBatch(dest));
    QVERIFY(finished.wait(300000));

    // Each photo with the strengths for its own noise, as the CLI's Auto gives.
    for (const QString& source : {heavy, light}) {
        const QString name = QFileInfo(source).fileName();
        QFile saved(dest + "/" + name), cli(m_dir->filePath("cli-" + name));
        const QString error = runCli(source, cli.fileName(), {"--preset", "auto"});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QVERIFY(cli.open(QIODevice::ReadOnly));
        QVERIFY2(saved.readAll() == cli.readAll(), qPrintable(name));
    }
}

QTEST_MAIN(TestAutoNoise)
#include "test_autonoise.moc"
