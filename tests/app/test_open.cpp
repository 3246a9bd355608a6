// Opening images: the file list filter, the 200 % step, both panes, centring,
// and a file that cannot be decoded (alert, previous picture kept).

#include <QColorSpace>
#include "AppDelegate.h"
#include "DropViews.h"
#include "IncomingFiles.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "SWCenteringClipView.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "SWScalingScrollView.h"
#include "app_test_support.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMimeData>
#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

namespace {

// A picture whose top row is red and bottom row blue, so orientation shows.
QString writePicture(const QTemporaryDir& dir, const QString& name, QSize size) {
    // RGB32 has no alpha channel, so the colours read back later are fully opaque.
    QImage img(size, QImage::Format_RGB32);
    img.fill(QColor(40, 160, 40));
    // Only the outermost rows are coloured. Blue is written second, so a picture one pixel high
    // would end up blue.
    for (int x = 0; x < size.width(); ++x) {
        img.setPixel(x, 0, qRgb(255, 0, 0));
        img.setPixel(x, size.height() - 1, qRgb(0, 0, 255));
    }
    const QString path = dir.filePath(name);
    // The format is named outright, so it does not hang on the spelling of the extension. A failed
    // save returns an empty string.
    if (!img.save(path, "PNG"))
        return {};
    return path;
}

// Makes a file that passes the extension filter, given a name such as broken.jpg, and then fails
// in decoding. The QFile destructor closes the file and flushes it on return, so the text is on
// disk before the caller opens it.
QString writeGarbage(const QTemporaryDir& dir, const QString& name) {
    QFile f(dir.filePath(name));
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write("this is not an image at all\n");
    return f.fileName();
}

// What the alert presenter has seen: the number of alerts, and the wording of the latest one only.
struct Alert {
    int count = 0;
    QString text, detail;
};

}  // namespace

class TestOpen : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void acceptedExtensions_data();
    void acceptedExtensions();
    void dropJudgement();
    void onlyAcceptableFilesEnterTheList();
    void openShowsBothPanesAtTheTwoHundredStep();
    void smallPictureIsCentredInsideThePane();
    void tinyPictureSizeBounds();
    void undecodableFileAlertsAndKeepsThePreviousPicture();
    void undecodableFirstFileShowsTheEmptyState();
    void newestOpenWins();
    void dropViewsHandTheFilesOver();
    void refusedFilesAreNamedInOneAlert();
    void folderAddsTheImagesInsideSortedByName();
    void dropOnThePanesOpensThePhotos();
    void bothPanesShowTheFileColourSpace();
    void openDialogStartsInTheOpenPhotosFolder();

private:
    // Returns whether a finished open was reported for this very path, also when decoding failed;
    // the success flag goes to ok. On a timeout it returns false and leaves ok untouched.
    bool openAndWait(const QString& path, bool* ok = nullptr);

    std::unique_ptr<MainWindowController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
    Alert m_alert;
};

void TestOpen::initTestCase() {
    setUpApplication(*qApp);
}

void TestOpen::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_c = std::make_unique<MainWindowController>();
    // QtTest runs all tests on one object, so the counts of the test before have to be wiped.
    m_alert = {};
    // The presenter stores the alert and returns at once, so a test can go on and check the
    // wording.
    m_c->setAlertPresenter([this](QWidget*, const QString& text, const QString& detail) {
        ++m_alert.count;
        m_alert.text = text;
        m_alert.detail = detail;
    });
    // The centring tests lean on this size: a pane must be smaller than a 1200x900 picture at the
    // first step and larger than a 64x48 one.
    m_c->window()->resize(1000, 800);
    m_c->window()->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_c->window()));
}

void TestOpen::cleanup() {
    // The controller goes before the folder that holds its open files.
    m_c.reset();
    m_dir.reset();
}

bool TestOpen::openAndWait(const QString& path, bool* ok) {
    // Connected before the open is requested. The isEmpty() test covers a signal that has already
    // come, which wait() would not count, as it looks only for new ones.
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    m_c->openFilesWithURLArray({QUrl::fromLocalFile(path)});
    if (spy.isEmpty() && !spy.wait(30000))
        return false;
    // The last report is used; its first argument is the path and its second tells whether
    // decoding worked.
    if (ok)
        *ok = spy.last().at(1).toBool();
    return spy.last().at(0).toString() == path;
}

// Each row becomes one run of acceptedExtensions(), with init() and cleanup() around it. The paths
// do not exist, so the verdict has to rest on the name alone.
void TestOpen::acceptedExtensions_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("jpg") << "/a/beach.jpg" << true;
    QTest::newRow("JPG capitals") << "/a/BEACH.JPG" << true;
    QTest::newRow("nef") << "/a/raw.nef" << true;
    QTest::newRow("exr") << "/a/hdr.exr" << true;
    QTest::newRow("heic") << "/a/phone.heic" << false;
    QTest::newRow("no extension") << "/a/README" << false;
    QTest::newRow("txt") << "/a/notes.txt" << false;
}

void TestOpen::acceptedExtensions() {
    // QFETCH finds the columns by name, so these variables must be called what the data function
    // calls them.
    QFETCH(QString, path);
    QFETCH(bool, accepted);
    QCOMPARE(MainWindowController::isAcceptedImagePath(path), accepted);
}

void TestOpen::dropJudgement() {
    // Anything local is taken, so that what cannot be added is explained.
    QVERIFY(!m_c->judgeWhetherAcceptDrop({}));
    QVERIFY(m_c->judgeWhetherAcceptDrop({"/x/a", "/x/b"}));
    QVERIFY(m_c->judgeWhetherAcceptDrop({"/x/a.heic"}));
    QVERIFY(m_c->judgeWhetherAcceptDrop({"/x/a.heic", "/x/b.TIF"}));
}

void TestOpen::onlyAcceptableFilesEnterTheList() {
    // The capital extension checks that the filter ignores case and that the list shows the name
    // as it is on disk.
    const QString good = writePicture(*m_dir, "Good.PNG", QSize(40, 30));
    const QString other = writePicture(*m_dir, "second.png", QSize(20, 20));
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    // Good and bad entries alternate, so the second and fourth have to move up to rows 0 and 1.
    m_c->openFilesWithURLArray(
        {QUrl::fromLocalFile(m_dir->filePath("notes.txt")), QUrl::fromLocalFile(good),
         QUrl::fromLocalFile(m_dir->filePath("phone.heic")), QUrl::fromLocalFile(other)});
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toString(), good);  // the first acceptable one is opened
    QCOMPARE(m_c->fileList()->urls().size(), 2);
    QCOMPARE(m_c->fileList()->tableView()->rowCount(), 2);
    QCOMPARE(m_c->fileList()->tableView()->item(0, 0)->text(), QString("Good.PNG"));
    // Column 0 holds the bare file name and column 1 the full path; the tooltip of the name
    // repeats the path.
    QCOMPARE(m_c->fileList()->tableView()->item(0, 1)->text(), good);
    QCOMPARE(m_c->fileList()->tableView()->item(1, 0)->toolTip(), other);
    const QModelIndexList selected = m_c->fileList()->tableView()->selectionModel()->selectedRows();
    QCOMPARE(selected.size(), 1);
    QCOMPARE(selected.first().row(), 0);
    QCOMPARE(m_c->fileList()->currentIndex(), 0);
    QVERIFY(!m_c->fileList()->isReloading());

    // A list of nothing acceptable changes nothing.
    m_c->openFilesWithURLArray({QUrl::fromLocalFile("/x/y.heic")});
    // Checked without waiting: the list must still hold two rows right after the call.
    QCOMPARE(m_c->fileList()->urls().size(), 2);

    // Adding the same file again appends it and opens it.
    QVERIFY(openAndWait(other));
    // Duplicates are kept: the file already in row 1 gets a new row 2, which becomes current,
    // while lastIndex() holds row 0, the one left behind.
    QCOMPARE(m_c->fileList()->urls().size(), 3);
    QCOMPARE(m_c->fileList()->currentIndex(), 2);
    QCOMPARE(m_c->fileList()->lastIndex(), 0);
}

void TestOpen::openShowsBothPanesAtTheTwoHundredStep() {
    const QString path = writePicture(*m_dir, "big.png", QSize(1200, 900));
    bool ok = false;
    QVERIFY(openAndWait(path, &ok));
    QVERIFY(ok);
    QCOMPARE(m_alert.count, 0);

    SWImageDataSource* doc = m_c->dataSource();
    QVERIFY(doc);
    QCOMPARE(doc->size(), QSizeF(1200, 900));
    QCOMPARE(m_c->paneZoom()->original().paint->dataSource(), doc);
    QVERIFY(m_c->resultDataSource());
    // The panes must not share one document, since the result is written into its own; at the
    // start it shows the same picture.
    QVERIFY(m_c->resultDataSource() != doc);
    QCOMPARE(m_c->paneZoom()->result().paint->dataSource(), m_c->resultDataSource());
    // Upright in both documents: red on top.
    QCOMPARE(QColor(doc->mainImage().pixel(5, 0)), QColor(255, 0, 0));
    QCOMPARE(QColor(doc->mainImage().pixel(5, 899)), QColor(0, 0, 255));
    QCOMPARE(m_c->resultDataSource()->mainImage().pixel(5, 0), doc->mainImage().pixel(5, 0));

    // 200 %: two device pixels per image pixel.
    QCOMPARE(m_c->paneZoom()->scaleIndex(), 0);
    // With a screen scale of 1 the factor is 2, with a screen scale of 2 it is 1: the zoom counts
    // device pixels. The maximum is 4, or the factor itself should that be larger.
    QCOMPARE(m_c->paneZoom()->scaleFactor(), 2.0f / m_c->paneZoom()->screenScale());
    QCOMPARE(m_c->paneZoom()->maxScaleFactor(), std::max(m_c->paneZoom()->scaleFactor(), 4.0f));
    QCOMPARE(m_c->paneZoom()->original().scroll->scaleFactor(),
             double(m_c->paneZoom()->scaleFactor()));
    QCOMPARE(m_c->paneZoom()->result().scroll->scaleFactor(),
             double(m_c->paneZoom()->scaleFactor()));

    // Centred, both panes at the same origin.
    const QSizeF visible = m_c->paneZoom()->original().clip->boundsSize();
    // The expected origin passes through the same constraint the pane uses, so rounding and limits
    // agree.
    const QPointF expected = SWCenteringClipView::constrainOrigin(
        QPointF(600 - visible.width() / 2, 450 - visible.height() / 2), QSizeF(1200, 900), visible);
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin(), expected);
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(), expected);
    // Makes sure the picture really is larger than the pane on this screen; otherwise the centring
    // of a small picture would be tested instead.
    QVERIFY(expected.x() > 0 && expected.y() > 0);

    // Title, controls, flags.
    QCOMPARE(widgetNamed<QLabel>(*m_c, "imageInfoTitle")->text(), QString("big.png"));
    QCOMPARE(m_c->openFilePath(), path);
    QVERIFY(buttonTitled<QPushButton>(*m_c, "Save")->isEnabled());
    QVERIFY(menuItem(*m_c, QKeySequence::Save)->isEnabled());
    // Opening a picture leaves nothing to undo or redo.
    QVERIFY(!menuItem(*m_c, QKeySequence::Undo)->isEnabled());
    QVERIFY(!menuItem(*m_c, QKeySequence(Qt::CTRL | Qt::Key_Y))->isEnabled());
    QVERIFY(!m_c->paneZoom()->scaleIsChanging());
    QVERIFY(onlyWidget<UZDragDropView>(*m_c)->isHidden());
    QCOMPARE(m_c->paneZoom()->pictureSize().width(), 1200);
    // The bounds follow from the picture: the smallest width is 1200 / 20 = 60, the largest height
    // 900 * 4 = 3600.
    QCOMPARE(m_c->paneZoom()->minPictureSize().width(), 60);
    QCOMPARE(m_c->paneZoom()->maxPictureSize().height(), 3600);
}

void TestOpen::smallPictureIsCentredInsideThePane() {
    const QString path = writePicture(*m_dir, "small.png", QSize(64, 48));
    QVERIFY(openAndWait(path));
    // Smaller than the pane at 200 %: centred with negative origins.
    const QSizeF visible = m_c->paneZoom()->original().clip->boundsSize();
    // The pane must exceed the picture both ways, or the origins below would not be negative.
    QVERIFY(visible.width() > 64 && visible.height() > 48);
    // A pane showing 240 units across would start at (64 - 240) / 2 = -88, which leaves the same
    // margin on both sides. The result is rounded to whole units.
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin().x(),
             std::round((64 - visible.width()) / 2));
    QCOMPARE(m_c->paneZoom()->original().clip->boundsOrigin().y(),
             std::round((48 - visible.height()) / 2));
    QCOMPARE(m_c->paneZoom()->result().clip->boundsOrigin(),
             m_c->paneZoom()->original().clip->boundsOrigin());
}

void TestOpen::tinyPictureSizeBounds() {
    QVERIFY(openAndWait(writePicture(*m_dir, "tiny.png", QSize(10, 10))));
    // A twentieth of 10 is 0.5, which ends up as 0, so code that uses the minimum has to cope with
    // an empty size. The maximum is 10 * 4 = 40.
    QCOMPARE(m_c->paneZoom()->minPictureSize().width(), 0);
    QCOMPARE(m_c->paneZoom()->minPictureSize().height(), 0);
    QCOMPARE(m_c->paneZoom()->maxPictureSize().width(), 40);
    QCOMPARE(m_c->paneZoom()->maxPictureSize().height(), 40);
    QCOMPARE(m_c->paneZoom()->pictureSize().width(), 10);
}

void TestOpen::undecodableFileAlertsAndKeepsThePreviousPicture() {
    const QString good = writePicture(*m_dir, "good.png", QSize(300, 200));
    QVERIFY(openAndWait(good));
    // The pointers are kept so that the checks below can tell the same documents from new ones
    // with equal content.
    SWImageDataSource* shown = m_c->dataSource();
    SWImageDataSource* shownResult = m_c->resultDataSource();
    const QImage before = shown->mainImage();

    const QString bad = writeGarbage(*m_dir, "broken.jpg");
    // Starts as true, so a false below can only have come from the report.
    bool ok = true;
    QVERIFY(openAndWait(bad, &ok));
    QVERIFY(!ok);

    QCOMPARE(m_alert.count, 1);
    QCOMPARE(m_alert.text, QString("The file can not be opened."));
    QVERIFY(!m_alert.detail.isEmpty());

    // The previous photo stays the open, usable one: its row, its title, Save.
    QCOMPARE(m_c->dataSource(), shown);
    QCOMPARE(m_c->paneZoom()->original().paint->dataSource(), shown);
    QCOMPARE(m_c->paneZoom()->original().paint->dataSource()->mainImage(), before);
    QCOMPARE(m_c->paneZoom()->result().paint->dataSource(), shownResult);
    QCOMPARE(m_c->openFilePath(), good);
    // The selection returns to row 0, although the broken file was added as row 1 and was the one
    // asked for.
    QCOMPARE(m_c->fileList()->currentIndex(), 0);
    const QModelIndexList rows = m_c->fileList()->tableView()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 0);
    QCOMPARE(widgetNamed<QLabel>(*m_c, "imageInfoTitle")->text(), QString("good.png"));
    QVERIFY(buttonTitled<QPushButton>(*m_c, "Save")->isEnabled());
    QVERIFY(menuItem(*m_c, QKeySequence::Save)->isEnabled());
    QVERIFY(!m_c->paneZoom()->scaleIsChanging());  // scroll handling is not left switched off
    // The broken file stays in the list: a failed open does not remove its row.
    QCOMPARE(m_c->fileList()->urls().size(), 2);
    // Its runs start again: a new preview arrives.
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCombined));

    // The next good open replaces everything.
    QVERIFY(openAndWait(good));
    QVERIFY(m_c->dataSource());
    QCOMPARE(m_c->paneZoom()->original().paint->dataSource(), m_c->dataSource());
    QVERIFY(buttonTitled<QPushButton>(*m_c, "Save")->isEnabled());
    QCOMPARE(m_alert.count, 1);
}

void TestOpen::undecodableFirstFileShowsTheEmptyState() {
    const QString bad = writeGarbage(*m_dir, "broken.jpg");
    bool ok = true;
    // With no picture to go back to, a failure has to leave both panes without a document, Save
    // disabled, the title blank and no row selected, even though the file was added.
    QVERIFY(openAndWait(bad, &ok));
    QVERIFY(!ok);
    QCOMPARE(m_alert.count, 1);
    QVERIFY(!m_c->dataSource());
    QVERIFY(!m_c->paneZoom()->original().paint->dataSource());
    QVERIFY(!m_c->paneZoom()->result().paint->dataSource());
    QVERIFY(!buttonTitled<QPushButton>(*m_c, "Save")->isEnabled());
    QVERIFY(widgetNamed<QLabel>(*m_c, "imageInfoTitle")->text().isEmpty());
    QVERIFY(m_c->fileList()->tableView()->selectionModel()->selectedRows().isEmpty());
}

void TestOpen::newestOpenWins() {
    // The first picture has 480000 pixels and the second 600, so the older decode is likely to be
    // the later one to finish.
    const QString a = writePicture(*m_dir, "a.png", QSize(800, 600));
    const QString b = writePicture(*m_dir, "b.png", QSize(30, 20));
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    // Both requested before either decode can report back.
    m_c->openFilesWithURLArray({QUrl::fromLocalFile(a)});
    m_c->openFilesWithURLArray({QUrl::fromLocalFile(b)});
    QVERIFY(spy.wait(30000));
    // Gives a late report from the first request time to arrive; the count of one below would
    // otherwise prove little.
    QTest::qWait(100);
    // The overtaken open is dropped in silence: it sends no finished signal at all, not even a
    // failed one.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).toString(), b);
    QCOMPARE(m_c->dataSource()->size(), QSizeF(30, 20));
    QCOMPARE(widgetNamed<QLabel>(*m_c, "imageInfoTitle")->text(), QString("b.png"));
}

void TestOpen::dropViewsHandTheFilesOver() {
    const QString png = writePicture(*m_dir, "dropped.png", QSize(50, 40));
    // Plays a drag on the middle of a widget and returns whether the last event sent was accepted:
    // the enter event, or the drop when drop is true. The mime data lives on the stack, which
    // works because sendEvent returns only after the widget has handled the event.
    auto drag = [](QWidget* target, const QStringList& paths, bool drop) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& p : paths)
            urls << QUrl::fromLocalFile(p);
        mime.setUrls(urls);
        const QPoint at(target->width() / 2, target->height() / 2);
        // A drop always follows an enter on the same target.
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        if (!drop)
            return enter.isAccepted();
        QDropEvent ev(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &ev);
        return ev.isAccepted();
    };
    QWidget* big = onlyWidget<UZDragDropView>(*m_c);
    QWidget* round = onlyWidget<MyRoundBackgroundView>(*m_c);
    m_c->clickAdjustButton();  // the small drop area lives on the file list page
    // A drag without files is refused at the enter event already.
    QVERIFY(!drag(round, {}, false));
    // One supported file among others is enough. These two calls only enter, so nothing is opened
    // yet.
    QVERIFY(drag(big, {"/x/phone.heic", png}, false));
    QVERIFY(drag(round, {png}, false));

    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    QVERIFY(drag(big, {"/x/phone.heic", png}, true));
    // wait() counts only signals that come after it is called, so this relies on the open
    // finishing later than the drop itself.
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toString(), png);
    // Only the PNG enters the list, the heic file does not.
    QCOMPARE(m_c->fileList()->urls().size(), 1);
    QVERIFY(onlyWidget<UZDragDropView>(*m_c)->isHidden());  // gone for the rest of the run

    QVERIFY(drag(round, {png}, true));
    QVERIFY(spy.wait(30000));
    // The same file dropped again gets a second row.
    QCOMPARE(m_c->fileList()->urls().size(), 2);
}

void TestOpen::refusedFilesAreNamedInOneAlert() {
    const QString good = writePicture(*m_dir, "good.png", QSize(20, 20));
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    // Three of the four are refused, each for a different reason: an unsupported type, a missing
    // extension and an address that is not local.
    m_c->openFilesWithURLArray(
        {QUrl::fromLocalFile(m_dir->filePath("phone.heic")), QUrl::fromLocalFile(good),
         QUrl::fromLocalFile(m_dir->filePath("README")), QUrl("https://example.org/a.png")});
    // Polls, as the alert may come only once the event loop runs.
    QTRY_COMPARE_WITH_TIMEOUT(m_alert.count, 1, 10000);
    QCOMPARE(m_alert.text, QString("3 items were not added."));
    const QStringList lines = m_alert.detail.split('\n');
    // One line for each refused item, in the order given, all in a single alert.
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QString("phone.heic: heic files are not supported"));
    QCOMPARE(lines[1], QString("README: the file name has no extension"));
    // Only the end is compared, which leaves open how the address is shown.
    QVERIFY(lines[2].endsWith("not a local file"));
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 30000);
    QCOMPARE(spy.last().at(0).toString(), good);
    QCOMPARE(m_c->fileList()->urls(), QList<QUrl>{QUrl::fromLocalFile(good)});
    // Lets the event loop run a little longer, so that a second alert would be counted.
    QTest::qWait(20);
    QCOMPARE(m_alert.count, 1);

    // A refusal alone still says so; nothing is added.
    m_c->openFilesWithURLArray({QUrl::fromLocalFile(m_dir->filePath("clip.HEIC"))});
    QTRY_COMPARE_WITH_TIMEOUT(m_alert.count, 2, 10000);
    QCOMPARE(m_alert.text, QString("One item was not added."));
    // The name keeps its capitals while the reason gives the extension in lower case.
    QCOMPARE(m_alert.detail, QString("clip.HEIC: heic files are not supported"));
    QCOMPARE(m_c->fileList()->urls().size(), 1);

    // A long list is cut short and counted.
    const RefusalMessage many =
        refusalMessage(QStringList(30, "x.heic: heic files are not supported"), 12);
    QCOMPARE(many.text, QString("30 items were not added."));
    QCOMPARE(many.detail.split('\n').size(), 13);
    QCOMPARE(many.detail.split('\n').last(), QString("… and 18 more"));
}

void TestOpen::folderAddsTheImagesInsideSortedByName() {
    QDir root(m_dir->path());
    // mkpath creates the parent folders as well. The inner folder is there to show that its
    // picture is not picked up.
    QVERIFY(root.mkpath("shoot/deeper"));
    QVERIFY(root.mkpath("empty"));
    const QString folder = m_dir->filePath("shoot");
    // Written out of order and with mixed case, so the list order cannot simply be the order of
    // creation.
    for (const char* name : {"b.png", "A.PNG", "c.png", "deeper/inner.png"})
        QVERIFY(!writePicture(*m_dir, QStringLiteral("shoot/") + name, QSize(10, 10)).isEmpty());
    QFile notes(folder + "/notes.txt");
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.close();

    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    m_c->openFilesWithURLArray(
        {QUrl::fromLocalFile(folder), QUrl::fromLocalFile(m_dir->filePath("empty"))});
    // Waits for exactly one finished open: a folder adds several rows but opens just one photo.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 30000);
    QStringList names;
    for (const QUrl& url : m_c->fileList()->urls())
        names << QFileInfo(url.toLocalFile()).fileName();
    // Not recursive; other files inside are passed over without a word.
    QCOMPARE(names, (QStringList{"A.PNG", "b.png", "c.png"}));
    // The photo opened is the first after sorting, not the first written.
    QCOMPARE(spy.last().at(0).toString(), folder + "/A.PNG");
    QTRY_COMPARE_WITH_TIMEOUT(m_alert.count, 1, 10000);
    // The whole text is compared, so neither notes.txt nor the inner folder may be mentioned; only
    // the folder with nothing to offer is.
    QCOMPARE(m_alert.detail, QString("empty: the folder holds no supported images"));
}

void TestOpen::dropOnThePanesOpensThePhotos() {
    const QString first = writePicture(*m_dir, "first.png", QSize(30, 20));
    const QString second = writePicture(*m_dir, "second.png", QSize(40, 20));
    QVERIFY(openAndWait(first));
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(second)});
    // Counts the drops made so far, for the expected list length in each round.
    int opened = 0;
    for (SWScalingScrollView* pane :
         {m_c->paneZoom()->original().scroll, m_c->paneZoom()->result().scroll}) {
        // A scroll area gets its drag and drop events on the viewport, so they are sent there and
        // not to the scroll view itself.
        QWidget* target = pane->viewport();
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        QVERIFY(drop.isAccepted());
        QVERIFY(spy.wait(30000));
        ++opened;
        QCOMPARE(spy.last().at(0).toString(), second);
        QCOMPARE(m_c->dataSource()->size(), QSizeF(40, 20));
        // The first photo plus one row for each drop: 2 after the first round, 3 after the second,
        // although the same file is dropped both times.
        QCOMPARE(m_c->fileList()->urls().size(), 1 + opened);
    }
}

void TestOpen::bothPanesShowTheFileColourSpace() {
    // The panes convert from the file's profile; the next photo without one is
    // shown as sRGB again.
    QImage wide(64, 48, QImage::Format_RGB32);
    wide.fill(QColor(20, 200, 40));
    // setColorSpace only attaches the profile; the pixel values stay (20, 200, 40). The PNG
    // carries the profile along with them.
    wide.setColorSpace(QColorSpace(QColorSpace::AdobeRgb));
    const QString widePath = m_dir->filePath("wide.png");
    QVERIFY(wide.save(widePath));
    QVERIFY(openAndWait(widePath));
    const QColorSpace adobe(QColorSpace::AdobeRgb);
    QVERIFY(m_c->paneZoom()->original().paint->sourceColorSpace() == adobe);
    QVERIFY(m_c->paneZoom()->result().paint->sourceColorSpace() == adobe);
    // The document keeps the file's own numbers. Conversion belongs to the panes, so a converted
    // value here would mean the picture was changed on opening.
    QCOMPARE(QColor(m_c->dataSource()->mainImage().pixel(3, 3)), QColor(20, 200, 40));

    // This picture has no profile set, so the panes have to drop the one from the photo before.
    QVERIFY(openAndWait(writePicture(*m_dir, "plain.png", QSize(64, 48))));
    const QColorSpace srgb(QColorSpace::SRgb);
    QVERIFY(m_c->paneZoom()->original().paint->sourceColorSpace() == srgb);
    QVERIFY(m_c->paneZoom()->result().paint->sourceColorSpace() == srgb);
}

// The generated main() needs only the class declaration, so the slot defined after it is still
// found and run.
QTEST_MAIN(TestOpen)
void TestOpen::openDialogStartsInTheOpenPhotosFolder() {
    // The next photo is most likely beside the one on screen (a card's folder),
    // not in the folder the program was started from.
    QVERIFY(QDir(m_dir->path()).mkpath("card/DCIM"));
    const QString photo = writePicture(*m_dir, "card/DCIM/first.png", QSize(40, 30));
    QVERIFY(openAndWait(photo));
    // Stays empty if no file dialog is ever found, and the comparison at the end then fails.
    QString shownFolder;
    QTimer poll;
    // selectFile() does not return while its dialog is open, so the check has to run from a timer
    // inside the dialog's own event loop.
    connect(&poll, &QTimer::timeout, this, [&] {
        // The cast skips ticks that come before the dialog is up, when there is no active modal
        // widget or it is of another type.
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            shownFolder = dialog->directory().absolutePath();
            // Closes the dialog without a choice, which lets selectFile() return. The folder has
            // to be read before this.
            dialog->reject();
        }
    });
    // Has to be started before selectFile(), as no line after that call is reached until the
    // dialog is gone.
    poll.start(10);
    m_c->selectFile();
    poll.stop();
    QCOMPARE(shownFolder, QFileInfo(photo).absolutePath());
}

#include "test_open.moc"
