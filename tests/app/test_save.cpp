// Saving the open photo and batch processing: the dialog's names, a save that
// must first compute its full-image result, refused and failed writes, batch
// naming and skipped entries, and cancelling.

#include "AppDelegate.h"
#include "FileNaming.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "SaveBatchRunner.h"
#include "SaveProgressSheet.h"
#include "app_test_support.h"

#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <exiv2/exiv2.hpp>

#include <unistd.h>

namespace {

// One call of the runner's reporter, kept so that a test can count the reports and read their
// wording afterwards.
struct Report {
    bool problem;
    QString text, informative, details;
};

// A failed decode only logs a warning and hands back the image as it stands, so the caller's own
// checks of size or pixels have to notice it.
RgbaImage decoded(const QString& path) {
    RgbaImage image;
    std::string error;
    if (!decodeImageFile(path.toStdString(), image, error))
        qWarning("%s", error.c_str());
    return image;
}

// What `velmora-cli denoise` computes for a file with the default settings.
RgbaImage cliResult(const QString& source) {
    // The expected pixels are computed in this process by a direct call, without the controller or
    // the save runner, so a mistake in either of them shows up as a difference.
    RgbaImage result;
    if (!denoiseFullImage(decoded(source), factoryPresetItem(kDefaultPresetIndex),
                          SharpenSettings(), nullptr, &result))
        return RgbaImage{};  // matches no saved picture
    return result;
}

// Equality is exact, with no tolerance. The sizes must be compared too, because a 60 x 40 and a 40
// x 60 picture hold the same number of pixels.
bool samePixels(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
}

// Hidden entries are listed as well, so a leftover temporary file with a leading dot would be
// seen. Sorting by name lets callers compare the result with a fixed list.
QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A JPEG stored on its side (orientation 6) with an artist tag.
QString writeRotatedJpeg(const QString& path) {
    // The sides differ so that a quarter turn shows in the size, and the single red row at the top
    // lets a turn in the wrong direction show in the pixels.
    QImage img(60, 40, QImage::Format_RGB32);
    img.fill(QColor(90, 140, 60));
    for (int x = 0; x < 60; ++x)
        img.setPixel(x, 0, qRgb(250, 10, 10));
    // An empty path tells the caller that the picture could not be written, so it has to be
    // checked before use.
    if (!img.save(path, "JPEG", 95))
        return {};
    auto image = Exiv2::ImageFactory::open(path.toStdString());
    image->readMetadata();
    // The tag is a 16-bit value in EXIF, and the cast makes Exiv2 store it as one. Only metadata
    // is changed here, so the picture data stays 60 x 40 on its side.
    image->exifData()["Exif.Image.Orientation"] = uint16_t(6);
    image->exifData()["Exif.Image.Artist"] = "Velmora test";
    image->writeMetadata();
    return path;
}

// An unreadable file and an empty one both give an empty array, so a caller that compares two
// files must first check that one of them is not empty.
QByteArray contentsOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A file that cannot be opened gives an empty array, which differs from the 32 bytes of a real
// SHA-256 hash.
QByteArray hashOf(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

}  // namespace

// Each test drives the controller or its save runner and reads the outcome from signal spies, from
// m_reports and from the files in a temporary folder. In saveFinished, argument 1 is success and
// argument 2 is cancelled. In batchFinished, argument 0 lists the written paths, 1 the failures
// and 2 whether it was cancelled.
class TestSave : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    // Qt Test calls init() and cleanup() around each test, and around each data row of a test, so
    // no controller, folder or report carries over.
    void init();
    void cleanup();

    void dialogNamesFollowTheFormat_data();
    void dialogNamesFollowTheFormat();
    void saveBeforeAnyFullResultComputesItAndWritesItUpright();
    void rotatedJpegSavesAsTheCliWritesIt_data();
    void rotatedJpegSavesAsTheCliWritesIt();
    void saveRightAfterOpeningOutlastsThePreparation();
    void theSourceItselfIsRefused();
    void failedWriteIsReportedAndLeavesNothing_data();
    void failedWriteIsReportedAndLeavesNothing();
    void cancelWhileWaitingWritesNothing();
    void sheetIsWindowModalDuringASave();
    void batchNamesAreUniqueAndASubFolderIsReported();
    void progressSheetRisesOnlyAndClosesWithoutCancel();
    void batchSkipsBadEntriesAndTouchesNoSource();
    void batchNamesTheDamagedSources();
    void batchNamesTheSourcesWithFurtherPages();
    void cancelDuringABatchWritesNothingMore();

private:
    // A controller whose full-image runs start only when asked (a save).
    void makeController();
    bool open(const QString& path);
    // The runner is looked up among the controller's children on each call, so the pointer must
    // not be used once m_c has been reset.
    SaveBatchRunner* runner() const { return m_c->findChild<SaveBatchRunner*>(); }
    bool waitForSave(QSignalSpy& spy, int ms = 120000);
    // Batch-saves `sources` into the folder `dest` of the temporary one; the
    // summary's informative text when every source was saved, else empty.
    QString batchSummaryOfWholeSave(const QStringList& sources, const QString& dest);

    std::unique_ptr<MainWindowController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
    // Filled by the reporter that makeController() installs. Tests that trigger several reports
    // clear it in between, so that a count of 1 means the latest action.
    QList<Report> m_reports;
};

void TestSave::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Cleared before the controller is made, since its reporter appends to this list.
    m_reports.clear();
    makeController();
}

// The controller goes first, so that it is gone before the folder with its open files is deleted.
void TestSave::cleanup() {
    m_c.reset();
    m_dir.reset();
}

void TestSave::makeController() {
    m_c = std::make_unique<MainWindowController>(nullptr, [] { return uint64_t(0); });
    // The lambda holds this object and appends to m_reports, which outlives the controller because
    // cleanup() destroys the controller between tests.
    runner()->setReporter([this](QWidget*, bool problem, const QString& text,
                                 const QString& informative, const QString& details) {
        m_reports << Report{problem, text, informative, details};
    });
    QVERIFY(showTestWindow(*m_c));
}

QString TestSave::batchSummaryOfWholeSave(const QStringList& sources, const QString& dest) {
    QList<QUrl> urls;
    for (const QString& s : sources)
        urls << QUrl::fromLocalFile(s);
    m_c->fileList()->setUrls(urls);
    const QString folder = m_dir->filePath(dest);
    // The spy has to exist before the batch starts, as it records only signals sent after its
    // creation.
    QSignalSpy finished(runner(), &SaveBatchRunner::batchFinished);
    // The conditions run from left to right, so the wait of up to five minutes is reached only
    // when the folder exists and the batch has really started.
    if (!QDir().mkpath(folder) || !runner()->startBatch(folder) || !finished.wait(300000))
        return {};
    // Exactly one report is accepted, so m_reports must be empty when this is called. A second
    // call in the same test would count two reports and return an empty string.
    if (finished.first().at(0).toStringList().size() != sources.size() || m_reports.size() != 1 ||
        m_reports[0].problem)
        return {};
    return m_reports[0].informative;
}

// Waits for the open and then for the work that follows it. A test that wants to save during that
// later work calls openAndWait() alone.
bool TestSave::open(const QString& path) {
    return openAndWait(*m_c, path) && waitUntilIdle(*m_c);
}

// QSignalSpy::wait() returns true only for a new signal, so one that arrived before this call
// would be waited for in vain. The emptiness check covers that case, and it also means a spy must
// be cleared before it is used for a second save.
bool TestSave::waitForSave(QSignalSpy& spy, int ms) {
    return !spy.isEmpty() || spy.wait(ms);
}

void TestSave::dialogNamesFollowTheFormat_data() {
    QTest::addColumn<QString>("filter");  // chosen in the dialog ("" keeps PNG)
    QTest::addColumn<QString>("typed");   // typed over the proposal ("" keeps it)
    QTest::addColumn<QString>("shown");   // the name field afterwards
    QTest::addColumn<QString>("saved");   // the file name of the request
    // The enum travels as an int, and the test casts the request's format the same way before
    // comparing.
    QTest::addColumn<int>("format");

    // With nothing typed or chosen, beach.jpg leads to the proposal beach-d.png, and the request
    // repeats it.
    QTest::newRow("proposal") << ""
                              << ""
                              << "beach-d.png"
                              << "beach-d.png" << int(ImageFileType::PNG);
    QTest::newRow("JPEG") << "JPEG (*.jpg *.jpeg)"
                          << ""
                          << "beach-d.jpg"
                          << "beach-d.jpg" << int(ImageFileType::JPEG);
    QTest::newRow("TIFF") << "TIFF (*.tif *.tiff)"
                          << ""
                          << "beach-d.tif"
                          << "beach-d.tif" << int(ImageFileType::TIFF);
    // There is no extension to replace, so choosing GIF leaves the field at "plain". The ".gif" is
    // added only when the request is built.
    QTest::newRow("typed without extension") << "GIF (*.gif)"
                                             << "plain"
                                             << "plain"
                                             << "plain.gif" << int(ImageFileType::GIF);
    // The type list still says PNG here, yet the request must be for BMP, because a known
    // extension in the name outranks the list.
    QTest::newRow("typed extension wins") << ""
                                          << "other.bmp"
                                          << "other.bmp"
                                          << "other.bmp" << int(ImageFileType::BMP);
    // Choosing a type replaces whatever follows the last dot, even if it is no image extension:
    // "v1.final" becomes "v1.jpg".
    QTest::newRow("other extension replaced") << "JPEG (*.jpg *.jpeg)"
                                              << "v1.final"
                                              << "v1.jpg"
                                              << "v1.jpg" << int(ImageFileType::JPEG);
    // The counterpart of the row above: with no type chosen the name is left alone, and since
    // ".final" names no format the request appends ".png" to the whole of it.
    QTest::newRow("unknown extension kept") << ""
                                            << "v2.final"
                                            << "v2.final"
                                            << "v2.final.png" << int(ImageFileType::PNG);
}

void TestSave::dialogNamesFollowTheFormat() {
    QFETCH(QString, filter);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, saved);
    QFETCH(int, format);

    const QString proposed = QString::fromStdString(
        denoisedFilePath(m_dir->filePath("beach.jpg").toStdString(), ImageFileType::PNG));
    std::unique_ptr<QFileDialog> dialog(SaveBatchRunner::createSaveDialog(m_c->window(), proposed));
    // open() returns at once, unlike exec(), so the test can work on the dialog's widgets while it
    // is showing.
    dialog->open();
    // These are the object names that Qt's own, non-native file dialog gives its name field and
    // type list. The check below fails if a native dialog is used instead.
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    QVERIFY(edit && types);
    QCOMPARE(types->currentText(), QString("PNG (*.png)"));
    // The name is typed before the type is chosen, because the row with "v1.final" expects the
    // choice to change a name that is already there.
    if (!typed.isEmpty())
        edit->setText(typed);
    if (!filter.isEmpty()) {
        const int index = types->findText(filter);
        QVERIFY(index >= 0);
        // Setting the index from code does not send activated(), which Qt reserves for a choice by
        // the user, so the next line sends it by hand.
        types->setCurrentIndex(index);
        emit types->activated(index);  // what a choice in the pop-up sends
    }
    QCOMPARE(edit->text(), shown);
    // The request is read from the dialog's current state, without accepting it first.
    const SaveRequest request = SaveBatchRunner::requestFromDialog(*dialog);
    QCOMPARE(request.targetPath, m_dir->filePath(saved));
    QCOMPARE(int(request.format), format);
}

void TestSave::saveBeforeAnyFullResultComputesItAndWritesItUpright() {
    const QString source = writeRotatedJpeg(m_dir->filePath("beach.jpg"));
    QVERIFY(!source.isEmpty());
    QVERIFY(open(source));
    // Without this precondition the save could pick up a finished result, and the test would no
    // longer show that saving computes one.
    QVERIFY(!m_c->processingCore().lastResult(ResultFullCombined));

    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    const QString target = m_dir->filePath("out.png");
    QString proposedSeen;
    // Takes the place of the dialog: it receives the proposed path and answers with a fixed
    // target. The captured locals must live until saveImage() has called it.
    runner()->setTargetChooser([&](QWidget*, const QString& proposed) {
        proposedSeen = proposed;
        return std::optional<SaveRequest>(SaveRequest{target, ImageFileType::PNG});
    });
    m_c->saveImage();
    // Can be checked straight away, because saveImage() calls the chooser before it returns.
    QCOMPARE(proposedSeen, m_dir->filePath("beach-d.png"));
    QVERIFY(runner()->isSaving());
    QVERIFY(waitForSave(finished));
    QCOMPARE(finished.first().at(1).toBool(), true);
    // A single save that succeeds reports nothing, whereas a batch ends with a summary even when
    // all went well.
    QVERIFY(m_reports.isEmpty());
    QVERIFY(!runner()->isSaving());
    QVERIFY(!m_c->saveSheet()->dialog()->isVisible());

    const RgbaImage written = decoded(target);
    QCOMPARE(written.width, 40);  // upright: the stored 60 x 40 turned a quarter
    QCOMPARE(written.height, 60);
    QVERIFY(samePixels(written, cliResult(source)));
    auto image = Exiv2::ImageFactory::open(target.toStdString());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    QCOMPARE(QString::fromStdString(exif.findKey(Exiv2::ExifKey("Exif.Image.Artist"))->toString()),
             QString("Velmora test"));
    // The pixels have already been turned upright, so the tag must say 1. If it still said 6, a
    // viewer would turn the picture a second time.
    QCOMPARE(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1L);
    // The exact list also shows that no temporary file was left beside the target.
    QCOMPARE(entriesOf(m_dir->path()), (QStringList{"beach.jpg", "out.png"}));

    // A second save takes the result now filed, without computing again.
    finished.clear();
    // The number of runs is taken before the save and compared right after it starts. An unchanged
    // count means that no new run was added.
    const size_t runs = m_c->processingCore().threadArray().size();
    QVERIFY(runner()->startSave({m_dir->filePath("again.tif"), ImageFileType::TIFF}));
    QCOMPARE(m_c->processingCore().threadArray().size(), runs);
    QVERIFY(waitForSave(finished));
    QVERIFY(finished.first().at(1).toBool());
    // TIFF is written without loss here, so its pixels must equal those of the PNG, not merely
    // resemble them.
    QVERIFY(samePixels(decoded(m_dir->filePath("again.tif")), written));
}

void TestSave::rotatedJpegSavesAsTheCliWritesIt_data() {
    QTest::addColumn<QString>("way");  // "save" or "batch"
    QTest::addColumn<int>("passes");

    // One pass takes the window's own full-image run, two a run of the save's own.
    QTest::newRow("save, one pass") << "save" << 1;
    QTest::newRow("save, best quality") << "save" << 2;
    // The batch goes through its own signal and names its own output, so the test below handles it
    // in a separate branch.
    QTest::newRow("batch, one pass") << "batch" << 1;
}

void TestSave::rotatedJpegSavesAsTheCliWritesIt() {
    QFETCH(QString, way);
    QFETCH(int, passes);
    const QString source = writeRotatedJpeg(m_dir->filePath("beach.jpg"));
    QVERIFY(!source.isEmpty());
    QVERIFY(open(source));

    QString saved;
    if (way == "save") {
        saved = m_dir->filePath("out.jpg");
        SaveRequest request{saved, ImageFileType::JPEG};
        // Set separately from the braces above, which give only the path and the format. The same
        // number is passed to the command line tool below, and the two must agree for the files to
        // match.
        request.passes = passes;
        QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
        QVERIFY(runner()->startSave(request));
        QVERIFY(waitForSave(finished));
        QVERIFY(finished.first().at(1).toBool());
    } else {
        m_c->fileList()->setUrls({QUrl::fromLocalFile(source)});
        // A separate folder keeps the output name beach.jpg. In the source's own folder that name
        // would already be taken.
        const QString dest = m_dir->filePath("out");
        QVERIFY(QDir().mkpath(dest));
        QSignalSpy finished(runner(), &SaveBatchRunner::batchFinished);
        QVERIFY(runner()->startBatch(dest));
        QVERIFY(finished.wait(300000));
        saved = dest + "/beach.jpg";
    }
    // Allows for both ways: a save leaves no report and a batch leaves its summary. value(0) gives
    // a default Report for an empty list, where [0] would be out of range.
    QVERIFY2(m_reports.isEmpty() || !m_reports[0].problem, qPrintable(m_reports.value(0).text));

    const QString cli = m_dir->filePath("cli.jpg");
    // runCli() hands back an error text, and an empty one means that the tool succeeded.
    const QString error = runCli(source, cli, {"--passes", QString::number(passes)});
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // The same file, byte for byte: pixels, EXIF and its rewritten tags.
    const QByteArray app = contentsOf(saved);
    // contentsOf() returns an empty array for a missing file, so without this check two missing
    // files would count as equal.
    QVERIFY(!app.isEmpty());
    QVERIFY(app == contentsOf(cli));
    auto image = Exiv2::ImageFactory::open(saved.toStdString());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    QCOMPARE(QString::fromStdString(exif.findKey(Exiv2::ExifKey("Exif.Image.Artist"))->toString()),
             QString("Velmora test"));
    QCOMPARE(exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"))->toLong(), 1L);
    const RgbaImage written = decoded(saved);
    QCOMPARE(written.width, 40);
    QCOMPARE(written.height, 60);
}

void TestSave::saveRightAfterOpeningOutlastsThePreparation() {
    // The preparation that follows an open drops every other run when it
    // finishes, the full-image run this save waits for among them.
    const QString source = writeNoisyPicture(*m_dir, "fresh.png", QSize(200, 150));
    // Uses openAndWait() rather than open(), which would also wait until the controller is idle
    // and so let the preparation finish before the save starts.
    QVERIFY(openAndWait(*m_c, source));
    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    QVERIFY(runner()->startSave({m_dir->filePath("out.png"), ImageFileType::PNG}));
    QVERIFY(waitForSave(finished));
    QVERIFY(finished.first().at(1).toBool());
    QVERIFY(samePixels(decoded(m_dir->filePath("out.png")), cliResult(source)));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestSave::theSourceItselfIsRefused() {
    const QString source = writeNoisyPicture(*m_dir, "photo.png", QSize(32, 32));
    QVERIFY(open(source));
    const QByteArray before = hashOf(source);
    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    // Named directly and through another spelling of the same path.
    for (const QString& target : {source, m_dir->path() + "/./photo.png"}) {
        // Cleared on each pass, so that the count of 1 below belongs to this spelling alone.
        m_reports.clear();
        // The refusal is immediate: startSave() returns false, the report is already there and no
        // sheet appears. Compare the failed writes below, where the save starts and fails later.
        QVERIFY(!runner()->startSave({target, ImageFileType::PNG}));
        QCOMPARE(m_reports.size(), 1);
        QVERIFY(m_reports[0].informative.contains("photo.png"));
        QVERIFY(!m_c->saveSheet()->dialog()->isVisible());
    }
    // Waiting first gives a wrongly started save the time to finish, so that the empty spy and the
    // unchanged hash below mean something.
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(finished.isEmpty());
    QCOMPARE(hashOf(source), before);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"photo.png"});
}

void TestSave::failedWriteIsReportedAndLeavesNothing_data() {
    QTest::addColumn<QString>("where");  // relative to the temporary folder
    // What to create beforehand: a trailing slash makes a folder, any other text makes an empty
    // file, and an empty string makes nothing. "locked/" also loses its write permission.
    QTest::addColumn<QString>("prepare");
    QTest::newRow("missing folder") << "gone/out.png"
                                    << "";
    QTest::newRow("parent is a file") << "file/out.png"
                                      << "file";
    // The folder takes the very name of the output, so its parent can be written to but the file
    // cannot be put in place.
    QTest::newRow("target is a folder") << "box/out.png"
                                        << "box/out.png/";
    QTest::newRow("read-only folder") << "locked/out.png"
                                      << "locked/";
}

void TestSave::failedWriteIsReportedAndLeavesNothing() {
    QFETCH(QString, where);
    QFETCH(QString, prepare);
    if (prepare == "locked/" && ::geteuid() == 0)
        QSKIP("a read-only folder does not stop the superuser");
    const QString source = writeNoisyPicture(*m_dir, "photo.png", QSize(32, 32));
    QVERIFY(open(source));
    if (prepare.endsWith('/')) {
        QVERIFY(QDir(m_dir->path()).mkpath(prepare));
    } else if (!prepare.isEmpty()) {
        QFile f(m_dir->filePath(prepare));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    // The folder that should hold the output, for example "box" for "box/out.png". For
    // "gone/out.png" it does not exist, so its listing is empty both before and after.
    const QString folder = QFileInfo(m_dir->filePath(where)).absolutePath();
    // Read and execute permission remain, so the folder can still be listed while no file can be
    // created in it.
    if (prepare == "locked/")
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    const QStringList before = entriesOf(folder);

    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    // The save is accepted even though the target cannot be written. The failure arrives later,
    // through saveFinished and the report.
    QVERIFY(runner()->startSave({m_dir->filePath(where), ImageFileType::PNG}));
    QVERIFY(waitForSave(finished));
    QCOMPARE(finished.first().at(1).toBool(), false);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY2(m_reports[0].text.contains("out.png"), qPrintable(m_reports[0].text));
    QVERIFY2(!m_reports[0].informative.isEmpty(), "no reason given");
    QCOMPARE(entriesOf(folder), before);  // no temporary file left behind
    QVERIFY(!m_c->saveSheet()->dialog()->isVisible());
    // Write permission is given back so that the temporary folder can be removed with whatever is
    // in it.
    if (prepare == "locked/")
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestSave::cancelWhileWaitingWritesNothing() {
    // The picture is larger than in most tests here, so that its full-image run is still going
    // when Cancel is sent.
    const QString source = writeNoisyPicture(*m_dir, "large.png", QSize(900, 700));
    QVERIFY(open(source));
    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    // Created after the first open has finished, so it sees only the opening that follows the
    // cancel.
    QSignalSpy opened(m_c.get(), &MainWindowController::fileOpenFinished);
    QVERIFY(runner()->startSave({m_dir->filePath("out.png"), ImageFileType::PNG}));
    QVERIFY(m_c->saveSheet()->dialog()->isVisible());
    emit m_c->saveSheet()->dialog()->canceled();  // the sheet's Cancel button
    // The signal has arrived by the time emit returns, so cancelling ends the save at once rather
    // than when the computation stops.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(2).toBool(), true);  // cancelled
    QVERIFY(!m_c->saveSheet()->dialog()->isVisible());
    QVERIFY(!runner()->isSaving());
    // The selected file is opened again, and nothing is written.
    QVERIFY(opened.wait(30000));
    QVERIFY(waitUntilIdle(*m_c));
    // Keeps the event loop running a little longer, so that a late write or report would still
    // show in the checks below.
    QTest::qWait(100);
    QCOMPARE(entriesOf(m_dir->path()), QStringList{"large.png"});
    QVERIFY(m_reports.isEmpty());
}

void TestSave::sheetIsWindowModalDuringASave() {
    const QString source = writeNoisyPicture(*m_dir, "large.png", QSize(900, 700));
    QVERIFY(open(source));
    // Counts how often a target is asked for. It must stay at 1 through the click and the two
    // calls made while the save is running.
    int asked = 0;
    runner()->setTargetChooser([&](QWidget*, const QString&) {
        ++asked;
        return std::optional<SaveRequest>(
            SaveRequest{m_dir->filePath("out.png"), ImageFileType::PNG});
    });
    QSignalSpy finished(runner(), &SaveBatchRunner::saveFinished);
    m_c->saveImage();
    QCOMPARE(asked, 1);
    QVERIFY(m_c->saveSheet()->dialog()->isVisible());
    QCOMPARE(m_c->saveSheet()->dialog()->windowModality(), Qt::WindowModal);
    QCOMPARE(QApplication::activeModalWidget(), m_c->saveSheet()->dialog());
    // Neither the window's Save button nor a second request starts another save.
    QTest::mouseClick(buttonTitled<QPushButton>(*m_c, "Save"), Qt::LeftButton);
    m_c->saveImage();
    m_c->batchProcessImage();
    QCOMPARE(asked, 1);
    QVERIFY(waitForSave(finished));
    // A second save that slipped through would show here as another finish.
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().at(1).toBool());
}

void TestSave::batchNamesAreUniqueAndASubFolderIsReported() {
    const QString a = writeNoisyPicture(*m_dir, "a.png", QSize(24, 24), 1);
    const QString b = writeNoisyPicture(*m_dir, "b.png", QSize(24, 24), 2);
    const QString c = writeNoisyPicture(*m_dir, "c.jpg", QSize(24, 24), 3);
    const QString d = writeNoisyPicture(*m_dir, "d.ppm", QSize(24, 24), 4);
    // mkpath() creates "dest" and the folder inside it in one go. Writing the output for c.jpg
    // then fails, which makes it the one failure of this batch.
    QDir(m_dir->path()).mkpath("dest/c.jpg");  // a folder named like c's output
    const QString dest = m_dir->filePath("dest");
    QFile::copy(a, dest + "/a.png");
    // Taken before the batch, to prove later that the file already there was neither replaced nor
    // changed.
    const QByteArray existing = hashOf(dest + "/a.png");

    // The same file twice in the list; d's extension is no output format.
    m_c->fileList()->setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b),
                              QUrl::fromLocalFile(c), QUrl::fromLocalFile(d),
                              QUrl::fromLocalFile(a)});

    QSignalSpy finished(runner(), &SaveBatchRunner::batchFinished);
    QSignalSpy sheetOpened(runner(), &SaveBatchRunner::progressSheetOpened);
    QSignalSpy sheetUpdated(runner(), &SaveBatchRunner::progressSheetUpdated);
    QSignalSpy sheetClosed(runner(), &SaveBatchRunner::progressSheetClosed);
    runner()->setFolderChooser([&](QWidget*) { return dest; });
    m_c->batchProcessImage();
    QVERIFY(runner()->isBatchRunning());
    QVERIFY(m_c->saveSheet()->isOpen());
    QVERIFY(finished.wait(120000));
    QVERIFY(!runner()->isBatchRunning());

    // The sheet counts the entries one to five, its bar never goes back, and it
    // closes once, ready for a single save.
    QCOMPARE(sheetOpened.size(), 1);
    QCOMPARE(sheetOpened.first().at(0).toString(), QString("Denoising 1 of 5: a.png"));
    QVERIFY(!sheetUpdated.isEmpty());
    int lastPercent = 0;
    for (const QList<QVariant>& update : sheetUpdated) {
        QVERIFY(update.at(0).toString().startsWith("Denoising "));
        // Equal values are allowed, since the title may change while the percentage stays the
        // same.
        QVERIFY(update.at(1).toInt() >= lastPercent);
        lastPercent = update.at(1).toInt();
    }
    QCOMPARE(sheetUpdated.last().at(0).toString(), QString("Denoising 5 of 5: a.png"));
    // With five entries, four finished ones make 80 percent, so updates during the last entry lie
    // between 80 and 100. The last one need not reach 100.
    QVERIFY(lastPercent >= 80 && lastPercent <= 100);
    QCOMPARE(sheetClosed.size(), 1);
    QVERIFY(!m_c->saveSheet()->isOpen());
    QCOMPARE(m_c->saveSheet()->title(), SaveProgressSheet::savingTitle());
    QCOMPARE(m_c->saveSheet()->progress(), 0);
    const QStringList written = finished.first().at(0).toStringList();
    const QStringList failures = finished.first().at(1).toStringList();
    // "a.png" is taken, so the first a becomes "a 1.png". The second finds both names taken and
    // becomes "a 2.png". d.ppm falls back to PNG, c is missing because it failed, and the order is
    // that of the list.
    QCOMPARE(written,
             (QStringList{dest + "/a 1.png", dest + "/b.png", dest + "/d.png", dest + "/a 2.png"}));
    QCOMPARE(failures.size(), 1);
    QVERIFY2(failures[0].contains("c.jpg"), qPrintable(failures[0]));
    QCOMPARE(hashOf(dest + "/a.png"), existing);
    QCOMPARE(m_reports.size(), 1);  // the summary names the one that failed
    QVERIFY(m_reports[0].text.contains("4 of 5"));
    QVERIFY(m_reports[0].informative.contains(dest));
    QVERIFY(m_reports[0].informative.contains("c.jpg"));
    QVERIFY(samePixels(decoded(dest + "/b.png"), cliResult(b)));
    // The space sorts before the dot, which puts "a 1.png" ahead of "a.png". The "c.jpg" in this
    // list is the folder made above.
    QCOMPARE(entriesOf(dest),
             (QStringList{"a 1.png", "a 2.png", "a.png", "b.png", "c.jpg", "d.png"}));
}

void TestSave::batchSkipsBadEntriesAndTouchesNoSource() {
    QDir(m_dir->path()).mkpath("src");
    QList<QUrl> urls;
    QStringList bad;
    for (int i = 0; i < 50; ++i) {
        const QString name = QString("p%1.png").arg(i, 2, 10, QChar('0'));
        QString path = writeNoisyPicture(*m_dir, "src/" + name, QSize(16, 12), unsigned(i + 1));
        QVERIFY(!path.isEmpty());
        // Picks 3, 13, 23, 33 and 43, and i / 10 turns these into the kinds 0 to 4. So p03 and p33
        // are cut in half, p13 and p43 have their first bytes overwritten with words, and p23 is
        // emptied.
        if (i % 10 == 3) {  // five bad ones: truncated, not an image, empty
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            const int kind = i / 10;
            if (kind == 0 || kind == 3)
                f.resize(f.size() / 2);
            else if (kind == 1 || kind == 4)
                f.write("not an image at all, just words.");
            else
                f.resize(0);
            bad << name;
        }
        urls << QUrl::fromLocalFile(path);
    }
    // Hashed after the damage is done, so the bad files too are compared with the state in which
    // the batch found them.
    QHash<QString, QByteArray> sources;
    for (const QUrl& url : urls)
        sources[url.toLocalFile()] = hashOf(url.toLocalFile());
    m_c->fileList()->setUrls(urls);

    const QString dest = m_dir->filePath("out");
    QDir().mkpath(dest);
    QSignalSpy finished(runner(), &SaveBatchRunner::batchFinished);
    QVERIFY(runner()->startBatch(dest));
    QVERIFY(finished.wait(300000));
    QCOMPARE(finished.first().at(0).toStringList().size(), 45);
    const QStringList failures = finished.first().at(1).toStringList();
    QCOMPARE(failures.size(), 5);
    // Each bad file must appear in exactly one failure, which rules out both a missing name and
    // one reported twice.
    for (const QString& name : bad)
        QVERIFY2(failures.filter(name).size() == 1, qPrintable(name));
    QCOMPARE(entriesOf(dest).size(), 45);
    QCOMPARE(m_reports.size(), 1);
    QVERIFY(m_reports[0].problem && m_reports[0].text.contains("45 of 50"));
    for (auto it = sources.cbegin(); it != sources.cend(); ++it)
        QCOMPARE(hashOf(it.key()), it.value());
    // The count shows that nothing was added next to the sources or removed from among them.
    QCOMPARE(entriesOf(m_dir->filePath("src")).size(), 50);
    QVERIFY(waitUntilIdle(*m_c));
}

void TestSave::batchNamesTheDamagedSources() {
    const QString whole = writeNoisyPicture(*m_dir, "whole.jpg", QSize(64, 48));
    // Unlike the cut files of the previous test, this one can still be decoded, so it counts as
    // saved and is mentioned in the summary instead of among the failures.
    const QString cut = writeDamagedJpeg(*m_dir, "cut.jpg", QSize(64, 48));
    QVERIFY(!cut.isEmpty());
    // Both are saved; the summary says which came from a damaged file.
    const QString summary = batchSummaryOfWholeSave({whole, cut}, "out");
    // This check also catches a batch that failed, because the helper then returns an empty text,
    // in which the check for "whole.jpg" below would find nothing wrong.
    QVERIFY2(summary.contains("cut.jpg is damaged"), qPrintable(summary));
    QVERIFY2(!summary.contains("whole.jpg"), qPrintable(summary));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestSave::batchNamesTheSourcesWithFurtherPages() {
    // Three entries make the first page and the "2 more" that the summary must mention.
    // preview.tif has a second entry as well, but must go unnamed.
    const QString pages = writeTiffPages(*m_dir, "pages.tif", {-1, 2, 2});
    const QString preview = writeTiffPages(*m_dir, "preview.tif", {0, 1});
    QVERIFY(!pages.isEmpty() && !preview.isEmpty());
    // Both are saved; only the one whose other pages are left out is named.
    const QString summary = batchSummaryOfWholeSave({pages, preview}, "paged");
    QVERIFY2(summary.contains("pages.tif has 2 more pages; only the first is denoised"),
             qPrintable(summary));
    QVERIFY2(!summary.contains("preview.tif"), qPrintable(summary));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestSave::progressSheetRisesOnlyAndClosesWithoutCancel() {
    QWidget window;
    // The sheet is tried on its own under a plain widget, with no controller or save involved.
    SaveProgressSheet sheet(&window);
    QSignalSpy cancels(&sheet, &SaveProgressSheet::cancelRequested);
    QVERIFY(!sheet.isOpen());
    sheet.open("Denoising 1 of 2: a.png");
    QVERIFY(sheet.isOpen());
    QCOMPARE(sheet.progress(), 0);
    sheet.update("Denoising 1 of 2: a.png", 40);
    // A late report of an earlier percentage does not move the bar back.
    sheet.update("Denoising 2 of 2: b.png", 30);
    // After 40, the report of 30 leaves the bar at 40, but its title is still taken over.
    QCOMPARE(sheet.progress(), 40);
    QCOMPARE(sheet.title(), QString("Denoising 2 of 2: b.png"));
    // A percentage beyond the range is held at 100.
    sheet.update("Denoising 2 of 2: b.png", 250);
    QCOMPARE(sheet.progress(), 100);
    sheet.close();
    QVERIFY(!sheet.isOpen());
    QVERIFY(sheet.dialog()->isHidden());
    // Closing puts the bar and the title back, so the next save does not begin with the values of
    // the last one.
    QCOMPARE(sheet.progress(), 0);
    QCOMPARE(sheet.title(), SaveProgressSheet::savingTitle());
    // Closing from code must not look like a cancel, or each finished save would also ask to be
    // cancelled.
    QCOMPARE(cancels.size(), 0);
    sheet.open(SaveProgressSheet::savingTitle());
    emit sheet.dialog()->canceled();  // its Cancel button
    QCOMPARE(cancels.size(), 1);
}

void TestSave::cancelDuringABatchWritesNothingMore() {
    QList<QUrl> urls;
    for (int i = 0; i < 6; ++i)
        urls << QUrl::fromLocalFile(
            writeNoisyPicture(*m_dir, QString("p%1.png").arg(i), QSize(300, 240), unsigned(i)));
    // Opened through the controller rather than put straight into the list, so that a file is
    // selected and can be opened again after the cancel.
    m_c->openFilesWithURLArray(urls);
    QVERIFY(waitUntilIdle(*m_c));
    const QString dest = m_dir->filePath("out");
    QDir().mkpath(dest);

    QSignalSpy finished(runner(), &SaveBatchRunner::batchFinished);
    QSignalSpy opened(m_c.get(), &MainWindowController::fileOpenFinished);
    QVERIFY(runner()->startBatch(dest));
    QVERIFY(m_c->saveSheet()->dialog()->isVisible());
    // Cancelling only after the first output has landed makes sure that the batch is stopped
    // midway and not before it has begun.
    QTRY_VERIFY_WITH_TIMEOUT(!entriesOf(dest).isEmpty(), 120000);
    QTRY_VERIFY(m_c->saveSheet()->title().contains(" of 6"));
    emit m_c->saveSheet()->dialog()->canceled();
    // The listing is taken after the cancel has been handled, so anything that appears later was
    // written in spite of it.
    const QStringList atCancel = entriesOf(dest);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().at(2).toBool(), true);
    QVERIFY(!runner()->isBatchRunning());
    QVERIFY(!m_c->saveSheet()->dialog()->isVisible());
    // With all six written there would have been nothing left to cancel, and the checks below
    // would prove nothing.
    QVERIFY(atCancel.size() < 6);
    QVERIFY(opened.wait(30000));  // the selected file again
    QVERIFY(waitUntilIdle(*m_c));
    // The batch thread ends at its next check; by then nothing more has landed.
    m_c.reset();
    // Checks the number and then each name, so that no file may be added or swapped for another
    // after the cancel.
    QVERIFY(entriesOf(dest).size() <= atCancel.size());
    for (const QString& name : entriesOf(dest))
        QVERIFY(atCancel.contains(name));
}

// The macro supplies main(), which creates the application object and runs the private slots. The
// moc include has to follow the class, because a Q_OBJECT class declared in a .cpp file needs its
// generated code in the same file.
QTEST_MAIN(TestSave)
#include "test_save.moc"
