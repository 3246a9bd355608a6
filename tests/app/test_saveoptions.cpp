// The save and batch options: the application's saves equal `velmora-cli
// denoise` with the same options pixel for pixel (one pass and "Best quality",
// 8 and 16 bits, alpha), the options follow the format in the dialog and come
// back after a restart, and a run beyond the memory setting is refused.

#include "AppDelegate.h"
#include "AppSettings.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "PlanarImage.h"
#include "RunMemory.h"
#include "SaveBatchRunner.h"
#include "SaveProgressSheet.h"
#include "SaveOptions.h"
#include "app_test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QProgressDialog>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <random>

namespace {

struct Report {
    bool problem;
    QString text, informative;
};

PlanarImage decodedPlanar(const QString& path) {
    PlanarImage picture;
    std::string error;
    if (!decodePlanarImageFile(path.toStdString(), picture, error))
        qWarning("%s", error.c_str());
    return picture;
}

bool samePicture(const PlanarImage& a, const PlanarImage& b) {
    return !a.empty() && a.width == b.width && a.height == b.height &&
           a.colourPlanes == b.colourPlanes && a.hasAlpha == b.hasAlpha &&
           a.sourceBits == b.sourceBits && a.samples == b.samples;
}

// A noisy 16-bit picture whose samples use the low byte too; `alpha` adds a
// transparency ramp.
QString writeDeepPicture(const QTemporaryDir& dir, const QString& name, QSize size,
                         bool alpha = false) {
    QImage img(size, alpha ? QImage::Format_RGBA64 : QImage::Format_RGBX64);
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.f, 4000.f);
    auto clamp = [](float v) { return quint16(std::clamp(v, 0.f, 65535.f)); };
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const float base = 12000.f + 40000.f * float(x) / float(size.width());
            const quint16 a = alpha ? quint16(65535 * (y + 1) / size.height()) : 65535;
            img.setPixelColor(x, y,
                              QColor::fromRgba64(clamp(base + noise(rng)),
                                                 clamp(base * 0.7f + noise(rng)),
                                                 clamp(base * 0.5f + noise(rng)), a));
        }
    const QString path = dir.filePath(name);
    return img.save(path, "PNG") ? path : QString();
}

// The CLI's options for what a request asks.
QStringList cliOptionsOf(const SaveRequest& r) {
    QStringList o{"--passes", QString::number(r.passes)};
    if (r.quality)
        o << "--quality" << QString::number(r.quality);
    if (r.depth)
        o << "--depth" << QString::number(r.depth);
    return o;
}

template <class Dialog>
Dialog* activeModal() {
    return qobject_cast<Dialog*>(QApplication::activeModalWidget());
}

}  // namespace

class TestSaveOptions : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void appSavesEqualTheCli_data();
    void appSavesEqualTheCli();
    void batchWritesTheSourcesPrecisionWithTheSecondPass();
    void optionsFollowTheFormat_data();
    void optionsFollowTheFormat();
    void optionsComeBackAfterARestart();
    void aSaveBeyondTheMemorySettingIsRefused();
    void cancelDuringARunOfTheSavesOwnWritesNothing();

private:
    void makeController();
    SaveBatchRunner* runner() const { return m_c->findChild<SaveBatchRunner*>(); }
    bool saveAndWait(const SaveRequest& request);

    std::unique_ptr<MainWindowController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
    QList<Report> m_reports;
};

void TestSaveOptions::init() {
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_reports.clear();
    makeController();
}

void TestSaveOptions::cleanup() {
    m_c.reset();
    m_dir.reset();
    QSettings(kSettingsOrganization, kSettingsApplication).clear();
}

void TestSaveOptions::makeController() {
    // No background full-image run: a save starts the one it needs.
    m_c = std::make_unique<MainWindowController>(nullptr, [] { return uint64_t(0); });
    runner()->setReporter([this](QWidget*, bool problem, const QString& text,
                                 const QString& informative, const QString&) {
        m_reports << Report{problem, text, informative};
    });
    QVERIFY(showTestWindow(*m_c));
}

bool TestSaveOptions::saveAndWait(const SaveRequest& request) {
    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    if (!runner()->startSave(request))
        return false;
    if (finished.isEmpty() && !finished.wait(300000))
        return false;
    return finished.first().at(1).toBool();
}

void TestSaveOptions::appSavesEqualTheCli_data() {
    QTest::addColumn<QString>("source");  // "8", "16" or "16a" (with alpha)
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("passes");
    QTest::addColumn<int>("quality");
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("bits");  // of the written file

    // 8-bit RGB in one pass comes from the window's own full-image run.
    QTest::newRow("8-bit, one pass") << "8"
                                     << "out.png" << 1 << 0 << 0 << 8;
    QTest::newRow("8-bit, best quality") << "8"
                                         << "out.png" << 2 << 0 << 0 << 8;
    QTest::newRow("8-bit, best quality, JPEG 80") << "8"
                                                  << "out.jpg" << 2 << 80 << 0 << 8;
    QTest::newRow("16-bit, one pass") << "16"
                                      << "out.png" << 1 << 0 << 0 << 16;
    QTest::newRow("16-bit, best quality, TIFF") << "16"
                                                << "out.tif" << 2 << 0 << 0 << 16;
    QTest::newRow("16-bit to 8 bits") << "16"
                                      << "out.png" << 1 << 0 << 8 << 8;
    QTest::newRow("16-bit alpha, best quality") << "16a"
                                                << "out.png" << 2 << 0 << 0 << 16;
    QTest::newRow("8-bit to 16 bits") << "8"
                                      << "out.tif" << 1 << 0 << 16 << 16;
}

void TestSaveOptions::appSavesEqualTheCli() {
    QFETCH(QString, source);
    QFETCH(QString, output);
    QFETCH(int, passes);
    QFETCH(int, quality);
    QFETCH(int, depth);
    QFETCH(int, bits);

    const QSize size(96, 72);
    const QString path = source == "8"
                             ? writeNoisyPicture(*m_dir, "photo.png", size)
                             : writeDeepPicture(*m_dir, "photo.png", size, source == "16a");
    QVERIFY(!path.isEmpty());
    QVERIFY(openAndWait(*m_c, path) && waitUntilIdle(*m_c));

    SaveRequest request;
    request.targetPath = m_dir->filePath(output);
    QVERIFY(imageFileTypeOfPath(request.targetPath, request.format));
    request.passes = passes;
    request.quality = quality;
    request.depth = depth;
    QVERIFY(saveAndWait(request));
    QVERIFY2(m_reports.isEmpty(), qPrintable(m_reports.value(0).informative));

    const QString cliOutput = m_dir->filePath("cli-" + output);
    const QString error = runCli(path, cliOutput, cliOptionsOf(request));
    QVERIFY2(error.isEmpty(), qPrintable(error));

    const PlanarImage app = decodedPlanar(request.targetPath);
    QVERIFY(samePicture(app, decodedPlanar(cliOutput)));
    QCOMPARE(app.sourceBits, bits);
    QCOMPARE(app.hasAlpha, source == "16a");
    if (bits == 16 && source != "8") {
        // Precision kept: not 8-bit values widened (all multiples of 257).
        const bool fractional = std::any_of(app.samples.begin(), app.samples.end(),
                                            [](float v) { return v != std::floor(v); });
        QVERIFY(fractional);
    }
}

void TestSaveOptions::batchWritesTheSourcesPrecisionWithTheSecondPass() {
    const QString deep = writeDeepPicture(*m_dir, "deep.png", QSize(80, 60));
    const QString flat = writeNoisyPicture(*m_dir, "flat.jpg", QSize(80, 60));
    m_c->fileList()->setUrls({QUrl::fromLocalFile(deep), QUrl::fromLocalFile(flat)});
    const QString dest = m_dir->filePath("dest");
    QVERIFY(QDir().mkpath(dest));

    SaveOptions options;
    options.bestQuality = true;
    options.jpegQuality = 70;
    QSignalSpy finished(runner(), &SaveBatchRunner::batchFinished);
    QVERIFY(runner()->startBatch(dest, options));
    QVERIFY(finished.wait(300000));
    QCOMPARE(finished.first().at(0).toStringList(),
             (QStringList{dest + "/deep.png", dest + "/flat.jpg"}));

    for (const auto& [source, cliOptions] :
         {std::pair{deep, QStringList{"--passes", "2"}},
          std::pair{flat, QStringList{"--passes", "2", "--quality", "70"}}}) {
        const QString name = QFileInfo(source).fileName();
        const QString cli = m_dir->filePath("cli-" + name);
        const QString error = runCli(source, cli, cliOptions);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(samePicture(decodedPlanar(dest + "/" + name), decodedPlanar(cli)),
                 qPrintable(name));
    }
    QCOMPARE(decodedPlanar(dest + "/deep.png").sourceBits, 16);
}

void TestSaveOptions::optionsFollowTheFormat_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("shown");  // object names of the visible option fields
    QTest::addColumn<int>("quality");        // of the request, with the options set below
    QTest::addColumn<int>("depth");

    QTest::newRow("PNG") << "PNG (*.png)" << QStringList{"depth", "bestQuality"} << 0 << 16;
    QTest::newRow("TIFF") << "TIFF (*.tif *.tiff)" << QStringList{"depth", "bestQuality"} << 0
                          << 16;
    QTest::newRow("JPEG") << "JPEG (*.jpg *.jpeg)" << QStringList{"jpegQuality", "bestQuality"}
                          << 72 << 0;
    QTest::newRow("WebP") << "WebP (*.webp)"
                          << QStringList{"webpQuality", "webpLossless", "bestQuality"} << 0 << 0;
    QTest::newRow("GIF") << "GIF (*.gif)" << QStringList{"bestQuality"} << 0 << 0;
}

void TestSaveOptions::optionsFollowTheFormat() {
    QFETCH(QString, filter);
    QFETCH(QStringList, shown);
    QFETCH(int, quality);
    QFETCH(int, depth);

    std::unique_ptr<QFileDialog> dialog(
        SaveBatchRunner::createSaveDialog(m_c->window(), m_dir->filePath("beach-d.png")));
    dialog->open();
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(types);
    const int index = types->findText(filter);
    QVERIFY(index >= 0);
    types->setCurrentIndex(index);
    emit types->activated(index);

    dialog->findChild<QSpinBox*>("jpegQuality")->setValue(72);
    auto* depthBox = dialog->findChild<QComboBox*>("depth");
    depthBox->setCurrentIndex(depthBox->findData(16));
    dialog->findChild<QCheckBox*>("bestQuality")->setChecked(true);
    for (const char* name :
         {"jpegQuality", "webpQuality", "webpLossless", "depth", "bestQuality"}) {
        auto* field = dialog->findChild<QWidget*>(name);
        QVERIFY(field);
        QCOMPARE(field->isVisibleTo(dialog.get()), shown.contains(name));
    }
    const SaveRequest request = SaveBatchRunner::requestFromDialog(*dialog);
    QCOMPARE(request.quality, quality);  // WebP stays lossless (0) by default
    QCOMPARE(request.depth, depth);
    QCOMPARE(request.passes, 2);

    // A typed extension wins over the filter, for the options too.
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText("typed.jpg");
    QVERIFY(dialog->findChild<QSpinBox*>("jpegQuality")->isVisibleTo(dialog.get()));
    QCOMPARE(SaveBatchRunner::requestFromDialog(*dialog).quality, 72);
}

void TestSaveOptions::optionsComeBackAfterARestart() {
    const QString path = writeNoisyPicture(*m_dir, "beach.png", QSize(64, 48));
    QVERIFY(openAndWait(*m_c, path) && waitUntilIdle(*m_c));

    // Through the real dialogs: choose, then accept.
    QTimer::singleShot(0, this, [] {
        QTRY_VERIFY(activeModal<QFileDialog>());
        auto* dialog = activeModal<QFileDialog>();
        auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
        const int jpeg = types->findText("JPEG (*.jpg *.jpeg)");
        types->setCurrentIndex(jpeg);
        emit types->activated(jpeg);
        dialog->findChild<QSpinBox*>("jpegQuality")->setValue(64);
        dialog->findChild<QCheckBox*>("bestQuality")->setChecked(true);
        QMetaObject::invokeMethod(dialog, "accept");  // the Save button
    });
    QSignalSpy saved(runner(), &SaveBatchRunner::saveFinished);
    m_c->saveImage();
    QVERIFY(saved.wait(300000) || !saved.isEmpty());
    QVERIFY(saved.first().at(1).toBool());
    const QString written = m_dir->filePath("beach-d.jpg");
    const QString error =
        runCli(path, m_dir->filePath("cli.jpg"), {"--passes", "2", "--quality", "64"});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(samePicture(decodedPlanar(written), decodedPlanar(m_dir->filePath("cli.jpg"))));

    const QString dest = m_dir->filePath("dest");
    QVERIFY(QDir().mkpath(dest));
    QTimer::singleShot(0, this, [dest] {
        QTRY_VERIFY(activeModal<QFileDialog>());
        auto* dialog = activeModal<QFileDialog>();
        auto* format = dialog->findChild<QComboBox*>("batchFormat");
        format->setCurrentIndex(format->findData(int(ImageFileType::TIFF)));
        auto* depthBox = dialog->findChild<QComboBox*>("depth");
        depthBox->setCurrentIndex(depthBox->findData(16));
        dialog->findChild<QCheckBox*>("bestQuality")->setChecked(false);
        dialog->setDirectory(dest);
        dialog->findChild<QLineEdit*>("fileNameEdit")->clear();
        QMetaObject::invokeMethod(dialog, "accept");  // the Save button
    });
    QSignalSpy batched(runner(), &SaveBatchRunner::batchFinished);
    m_c->batchProcessImage();
    QVERIFY(batched.wait(300000) || !batched.isEmpty());
    QCOMPARE(batched.first().at(0).toStringList(), QStringList{dest + "/beach.tif"});
    QCOMPARE(decodedPlanar(dest + "/beach.tif").sourceBits, 16);
    QVERIFY(waitUntilIdle(*m_c));

    // The next run of the application.
    m_c.reset();
    makeController();
    std::unique_ptr<QFileDialog> save(
        SaveBatchRunner::createSaveDialog(m_c->window(), m_dir->filePath("x.png")));
    QCOMPARE(save->findChild<QSpinBox*>("jpegQuality")->value(), 64);
    QCOMPARE(save->findChild<QComboBox*>("depth")->currentData().toInt(), 16);
    QVERIFY(!save->findChild<QCheckBox*>("bestQuality")->isChecked());
    std::unique_ptr<QFileDialog> batch(SaveBatchRunner::createBatchDialog(m_c->window()));
    QCOMPARE(batch->findChild<QComboBox*>("batchFormat")->currentData().toInt(),
             int(ImageFileType::TIFF));
    const SaveOptions remembered = SaveOptions::load();
    QCOMPARE(remembered.jpegQuality, 64);
    QVERIFY(remembered.webpLossless);
}

void TestSaveOptions::aSaveBeyondTheMemorySettingIsRefused() {
    const QSize size(400, 300);
    const QString path = writeDeepPicture(*m_dir, "deep.png", size);
    // Enough for the window's 8-bit runs, not for the full-precision second pass.
    const uint64_t openMb = megabytes(estimateFullRunBytes(400, 300)) + 1;
    RunShape deepTwo;
    deepTwo.fullPrecision = true;
    deepTwo.passes = 2;
    QVERIFY(megabytes(estimateFullRunBytes(400, 300, deepTwo)) > openMb);
    QSettings(kSettingsOrganization, kSettingsApplication)
        .setValue(kMaxMemorySettingKey, qulonglong(openMb));
    QVERIFY(openAndWait(*m_c, path) && waitUntilIdle(*m_c));

    SaveRequest request{m_dir->filePath("out.tif"), ImageFileType::TIFF};
    request.passes = 2;
    QVERIFY(!saveAndWait(request));
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].informative.contains(path), qPrintable(m_reports[0].informative));
    QVERIFY2(m_reports[0].informative.contains("MB allowed (the MaxMemoryMB setting)"),
             qPrintable(m_reports[0].informative));
    QVERIFY(!QFileInfo::exists(request.targetPath));
}

void TestSaveOptions::cancelDuringARunOfTheSavesOwnWritesNothing() {
    const QString path = writeDeepPicture(*m_dir, "deep.png", QSize(600, 400));
    QVERIFY(openAndWait(*m_c, path) && waitUntilIdle(*m_c));
    SaveRequest request{m_dir->filePath("out.tif"), ImageFileType::TIFF};
    request.passes = 2;
    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    QVERIFY(runner()->startSave(request));
    // Once the run reports progress, the Cancel button of the sheet.
    QTRY_VERIFY_WITH_TIMEOUT(m_c->saveSheet()->progress() > 0, 120000);
    emit m_c->saveSheet()->dialog()->canceled();
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().at(2).toBool());
    QVERIFY(waitUntilIdle(*m_c));
    m_c.reset();  // joins the saving thread, which stops at the engine's next report
    QVERIFY(m_reports.isEmpty());
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"deep.png"});
}

QTEST_MAIN(TestSaveOptions)
#include "test_saveoptions.moc"
