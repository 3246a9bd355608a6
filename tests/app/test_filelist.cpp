// The file list: several files at once, duplicates, choosing rows, deleting
// and clearing, the table's cells, and the busy indicator while decoding.

#include "AppDelegate.h"
#include "DropViews.h"
#include "FileList.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "PresetPanel.h"
#include "MyBusyIndicator.h"
#include "MyCustomedTableRowView.h"
#include "MyFloatSlider.h"
#include "SWImageDataSource.h"
#include "SWPaintView.h"
#include "app_test_support.h"

#include <QAction>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

// Exercises the list of opened files, mostly through a whole main window and once with the list
// alone. In the window tests rows are added, chosen and removed as a user would, and a spy on
// fileOpenFinished tells when decoding has ended. Pictures are given different sizes, so the size
// of the data source shows which one is really open. Where nothing should happen, a test waits a
// fixed time and then checks that no signal came. The last test plays the controller's part itself
// and looks only at the signals of the list.
class TestFileList : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { setUpApplication(*qApp); }
    void init();
    void cleanup();

    void threeFilesOpenTheFirst();
    void sameFileTwiceBothRowsOpenIt();
    void refusedAndUpperCaseExtensions();
    void deletingRowsFollowsTheOpenImage();
    void clearingClosesEverything();
    void clearingWhileDecodingShowsNothingLater();
    void tableCells();
    void theListAsksForRowsButNeverOpensThem();

private:
    void selectRow(int row);
    std::unique_ptr<MainWindowController> m_c;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFileList::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_c = std::make_unique<MainWindowController>();
    QVERIFY(showTestWindow(*m_c));
}

void TestFileList::cleanup() {
    // The controller goes first, so the folder with the pictures is still there while it shuts
    // down.
    m_c.reset();
    m_dir.reset();
}

void TestFileList::selectRow(int row) {
    // As a click on the row does it.
    QTableWidget* t = m_c->fileList()->tableView();
    // Sets the current row and selects it whole in one call, dropping the earlier selection. The
    // selection model's signals are left on, since it is through them that the row gets opened.
    t->selectionModel()->setCurrentIndex(
        t->model()->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TestFileList::threeFilesOpenTheFirst() {
    const QString a = writeNoisyPicture(*m_dir, "a.png", QSize(40, 30), 1);
    const QString b = writeNoisyPicture(*m_dir, "b.png", QSize(50, 20), 2);
    const QString c = writeNoisyPicture(*m_dir, "c.png", QSize(20, 60), 3);
    // The spy is in place before the files are handed over, so no early signal can be missed.
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    m_c->openFilesWithURLArray(
        {QUrl::fromLocalFile(a), QUrl::fromLocalFile(b), QUrl::fromLocalFile(c)});
    // Decoding runs elsewhere; the busy indicator turns meanwhile.
    QVERIFY(m_c->statusStrip()->busyIndicator()->isAnimating());
    QVERIFY(spy.wait(30000));
    // The first signal has already come; this pause gives a wrongly opened second file time to
    // report before the count is checked.
    QTest::qWait(50);
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().at(0).toString(), a);
    QCOMPARE(m_c->fileList()->urls().size(), 3);
    const QModelIndexList rows = m_c->fileList()->tableView()->selectionModel()->selectedRows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().row(), 0);
    QCOMPARE(m_c->dataSource()->size(), QSizeF(40, 30));

    // Choosing a waiting row opens it.
    selectRow(2);
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toString(), c);
    QCOMPARE(m_c->fileList()->currentIndex(), 2);
    // lastIndex() holds the row chosen before the current one, here the first file.
    QCOMPARE(m_c->fileList()->lastIndex(), 0);
    QCOMPARE(m_c->dataSource()->size(), QSizeF(20, 60));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestFileList::sameFileTwiceBothRowsOpenIt() {
    const QString a = writeNoisyPicture(*m_dir, "same.png", QSize(30, 30));
    const QString other = writeNoisyPicture(*m_dir, "other.png", QSize(20, 10));
    QVERIFY(openAndWait(*m_c, a));
    QVERIFY(openAndWait(*m_c, a));
    QVERIFY(openAndWait(*m_c, other));
    QCOMPARE(m_c->fileList()->urls().size(), 3);
    QCOMPARE(m_c->fileList()->urls()[0], m_c->fileList()->urls()[1]);
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    // Both rows have the same URL, so the path cannot tell them apart. Choosing row 1 while row
    // 0's equal file is open must still open it and move currentIndex() to 1.
    for (int row : {0, 1}) {
        selectRow(row);
        QVERIFY(spy.wait(30000));
        QCOMPARE(spy.last().at(0).toString(), a);
        QCOMPARE(m_c->dataSource()->size(), QSizeF(30, 30));
        QCOMPARE(m_c->fileList()->currentIndex(), row);
    }
    QVERIFY(waitUntilIdle(*m_c));
}

void TestFileList::refusedAndUpperCaseExtensions() {
    // A file in capitals is one of ours; a HEIC or a name without extension is not.
    QImage img(12, 8, QImage::Format_RGB32);
    img.fill(QColor(90, 120, 150));
    const QString jpg = m_dir->filePath("HOLIDAY.JPG");
    QVERIFY(img.save(jpg, "JPEG"));
    const QString heic = m_dir->filePath("phone.heic");
    const QString bare = m_dir->filePath("picture");
    // Both files hold valid PNG data, which shows that they are refused for their names and not
    // because decoding failed.
    QVERIFY(img.save(heic, "PNG"));
    QVERIFY(img.save(bare, "PNG"));

    m_c->openFilesWithURLArray({QUrl::fromLocalFile(heic), QUrl::fromLocalFile(bare)});
    // No signal is expected that could be waited for, so a short fixed pause stands in.
    QTest::qWait(50);
    QVERIFY(m_c->fileList()->urls().isEmpty());
    QVERIFY(!m_c->dataSource());
    // With every file refused, the large drop target must stay in place, just as before the
    // attempt.
    QVERIFY(!onlyWidget<UZDragDropView>(*m_c)->isHidden());

    QVERIFY(openAndWait(*m_c, jpg));
    QCOMPARE(m_c->dataSource()->size(), QSizeF(12, 8));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestFileList::deletingRowsFollowsTheOpenImage() {
    // Widths run from 24 to 28, so each picture is known by its width: p2 is 26 wide and p3 is 27.
    QList<QUrl> urls;
    for (int i = 0; i < 5; ++i)
        urls << QUrl::fromLocalFile(
            writeNoisyPicture(*m_dir, QString("p%1.png").arg(i), QSize(24 + i, 24), i));
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    m_c->openFilesWithURLArray(urls);
    QVERIFY(spy.wait(30000));
    selectRow(2);
    QVERIFY(spy.wait(30000));
    // The pointer is kept to show later that the same object is still open and was not replaced by
    // an equal one.
    SWImageDataSource* open = m_c->dataSource();
    QCOMPARE(open->size(), QSizeF(26, 24));
    QTableWidget* t = m_c->fileList()->tableView();
    // Rows marked for deletion without the selection handler opening them.
    auto select = [t](std::initializer_list<int> rows) {
        // Blocks the selection model's signals until the lambda returns. Without this, marking a
        // row would open it and the test would no longer control which image is open when Remove
        // is pressed.
        const QSignalBlocker quiet(t->selectionModel());
        t->clearSelection();
        for (int row : rows)
            t->selectionModel()->select(t->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    auto selectedRows = [t] {
        QList<int> rows;
        for (const QModelIndex& i : t->selectionModel()->selectedRows())
            rows << i.row();
        return rows;
    };

    // Other rows go: the open image stays, its row (now 1) stays selected.
    select({0, 4});
    const qsizetype opens = spy.size();
    buttonTitled<QPushButton>(*m_c, "Remove")->click();
    QCOMPARE(m_c->fileList()->urls(), (QList<QUrl>{urls[1], urls[2], urls[3]}));
    QCOMPARE(m_c->dataSource(), open);
    QCOMPARE(m_c->fileList()->currentIndex(), 1);
    QCOMPARE(selectedRows(), QList<int>{1});
    QVERIFY(buttonTitled<QPushButton>(*m_c, "Save")->isEnabled());
    // Gives an unwanted reopening time to show up in the count.
    QTest::qWait(50);
    QCOMPARE(spy.size(), opens);

    // Its own row goes: the row that takes its place opens and is selected.
    select({1});
    buttonTitled<QPushButton>(*m_c, "Remove")->click();
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toString(), urls[3].toLocalFile());
    QCOMPARE(m_c->dataSource()->size(), QSizeF(27, 24));
    // The original pane has to point at the new source, not at the one that belonged to the
    // removed row.
    QCOMPARE(m_c->paneZoom()->original().paint->dataSource(), m_c->dataSource());
    QCOMPARE(m_c->fileList()->currentIndex(), 1);
    QCOMPARE(selectedRows(), QList<int>{1});
    QCOMPARE(widgetNamed<QLabel>(*m_c, "imageInfoTitle")->text(), QString("p3.png"));

    // The last row goes while open: the new last row opens.
    select({1});
    buttonTitled<QPushButton>(*m_c, "Remove")->click();
    QVERIFY(spy.wait(30000));
    QCOMPARE(spy.last().at(0).toString(), urls[1].toLocalFile());
    QCOMPARE(m_c->fileList()->currentIndex(), 0);

    // Deleting the last row closes the image.
    select({0});
    buttonTitled<QPushButton>(*m_c, "Remove")->click();
    QVERIFY(m_c->fileList()->urls().isEmpty());
    QVERIFY(!m_c->dataSource());
    QVERIFY(!m_c->paneZoom()->original().paint->dataSource());
    QVERIFY(!m_c->paneZoom()->result().paint->dataSource());
    QVERIFY(!buttonTitled<QPushButton>(*m_c, "Save")->isEnabled());
    QVERIFY(waitUntilIdle(*m_c));
}

void TestFileList::clearingClosesEverything() {
    const QString a = writeNoisyPicture(*m_dir, "a.png", QSize(32, 32));
    QVERIFY(openAndWait(*m_c, a));
    QVERIFY(openAndWait(*m_c, a));
    QVERIFY(waitUntilIdle(*m_c));
    // Makes sure that a result exists before clearing, or its absence afterwards would prove
    // nothing.
    QVERIFY(m_c->processingCore().lastResult(ResultPreviewCombined));
    buttonTitled<QPushButton>(*m_c, "Clear")->click();
    QVERIFY(m_c->fileList()->urls().isEmpty());
    QCOMPARE(m_c->fileList()->tableView()->rowCount(), 0);
    QVERIFY(!m_c->dataSource());
    QVERIFY(!m_c->resultDataSource());
    QVERIFY(!m_c->paneZoom()->original().paint->dataSource());
    QVERIFY(!m_c->processingCore().lastResult(ResultPreviewCombined));
    QVERIFY(!menuItem(*m_c, QKeySequence::Save)->isEnabled());
    // The large drop target does not come back.
    QVERIFY(onlyWidget<UZDragDropView>(*m_c)->isHidden());
    // Nothing runs without a document.
    m_c->presets()->controls().luminanceSlider->setValue(1500);
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(!m_c->processingCore().lastResult(ResultPreviewCombined));
    QCOMPARE(m_c->presets()->controls().luminanceValueLabel->text(), QString("15"));
}

void TestFileList::clearingWhileDecodingShowsNothingLater() {
    // A large picture, so that decoding is very likely still running when Clear is pressed right
    // after.
    const QString big = writeNoisyPicture(*m_dir, "big.png", QSize(1500, 1000));
    QSignalSpy spy(m_c.get(), &MainWindowController::fileOpenFinished);
    m_c->openFilesWithURLArray({QUrl::fromLocalFile(big)});
    buttonTitled<QPushButton>(*m_c, "Clear")->click();  // before the decoder is done
    QVERIFY(!m_c->statusStrip()->busyIndicator()->isAnimating());
    // A fixed wait, since the point is that nothing arrives: a decoder finishing late must neither
    // report a file nor put its image on screen.
    QTest::qWait(1500);
    QVERIFY(waitUntilIdle(*m_c));
    QVERIFY(spy.isEmpty());
    QVERIFY(!m_c->dataSource());
    QVERIFY(!m_c->paneZoom()->original().paint->dataSource());
    QVERIFY(!m_c->paneZoom()->scaleIsChanging());  // scrolling is handled again after the next open
}

void TestFileList::tableCells() {
    const QString a = writeNoisyPicture(*m_dir, "holiday picture.png", QSize(16, 16));
    QVERIFY(openAndWait(*m_c, a));
    QTableWidget* t = m_c->fileList()->tableView();
    // The header titles are read from Qt::UserRole, so that is where the table has to keep them.
    QCOMPARE(t->horizontalHeaderItem(0)->data(Qt::UserRole).toString(), QString("Name"));
    QCOMPARE(t->horizontalHeaderItem(1)->data(Qt::UserRole).toString(), QString("Path"));
    QCOMPARE(t->item(0, 0)->text(), QString("holiday picture.png"));
    QCOMPARE(t->item(0, 1)->text(), a);
    // Both cells carry the full path as tool tip, so it can be read even where a column is too
    // narrow.
    QCOMPARE(t->item(0, 0)->toolTip(), a);
    QCOMPARE(t->item(0, 1)->toolTip(), a);
    QCOMPARE(t->rowHeight(0), 32);
    QVERIFY(qobject_cast<MyCustomedTableRowView*>(t->itemDelegate()));
    QVERIFY(waitUntilIdle(*m_c));
}

void TestFileList::theListAsksForRowsButNeverOpensThem() {
    // The list alone, with the open photo's path answered here.
    QString openPath;
    // The list learns which photo is open only by calling this function. The variable is captured
    // by reference, so assigning openPath below is all it takes to pretend that a request was
    // carried out.
    FileList list([&openPath] { return openPath; });
    // The test owns the table. Being declared after the list, it is destroyed before it.
    const std::unique_ptr<QTableWidget> table(list.buildTable());
    QSignalSpy asked(&list, &FileList::openRequested);
    QSignalSpy emptied(&list, &FileList::emptied);
    // These files need not exist: the list only passes their URLs on and nothing here decodes
    // them.
    const QList<QUrl> urls{QUrl::fromLocalFile("/p/a.png"), QUrl::fromLocalFile("/p/b.png"),
                           QUrl::fromLocalFile("/p/c.png")};

    list.append(urls);
    QCOMPARE(asked.size(), 1);  // the first one added, not the rows it selected
    QCOMPARE(asked.last().at(0).toUrl(), urls[0]);
    openPath = urls[0].toLocalFile();

    // Unlike the blocked selection in the deletion test, this lets the signals through, so the
    // list reacts as to a real click.
    auto click = [&](int row, QItemSelectionModel::SelectionFlags how) {
        table->selectionModel()->setCurrentIndex(table->model()->index(row, 0),
                                                 how | QItemSelectionModel::Rows);
    };
    click(2, QItemSelectionModel::ClearAndSelect);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked.last().at(0).toUrl(), urls[2]);
    QCOMPARE(list.currentIndex(), 2);
    QCOMPARE(list.lastIndex(), 0);
    openPath = urls[2].toLocalFile();

    // The new rows are the same files, yet neither filling the table nor the selection that goes
    // with it may count as a user's choice.
    list.setUrls(urls);  // replacing the list asks for nothing
    QCOMPARE(asked.size(), 2);
    click(2, QItemSelectionModel::ClearAndSelect);
    list.removeSelected();  // the open row goes: the new last row is asked for
    // The count rises by one over the click and the removal together, and that request is for
    // b.png, which is the last row once c.png is gone.
    QCOMPARE(asked.size(), 3);
    QCOMPARE(asked.last().at(0).toUrl(), urls[1]);
    QCOMPARE(list.currentIndex(), 1);
    QVERIFY(!list.isReloading());

    list.clear();
    // Clearing is told by emptied, once, and the number of open requests stays at 3 because there
    // is no row left to ask for.
    QCOMPARE(emptied.size(), 1);
    QVERIFY(list.urls().isEmpty());
    QCOMPARE(list.currentIndex(), 0);
    QCOMPARE(table->rowCount(), 0);
    QCOMPARE(asked.size(), 3);
}

QTEST_MAIN(TestFileList)
#include "test_filelist.moc"
