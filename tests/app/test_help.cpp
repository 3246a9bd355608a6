// The tutorial window (when it shows, its box, its page and rectangle), the
// Help menu's links and the rating prompt. Settings live in a folder of this
// test process's own (test programs run side by side), emptied before every case.

#include "AppDelegate.h"
#include "AppSettings.h"
#include "BuildSettings.h"
#include "HelpWindow.h"
#include "MainWindowController.h"
#include "MyTitleView.h"
#include "PresetPanel.h"
#include "RatingPrompt.h"
#include "SaveProgressSheet.h"
#include "window_parts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QtTest>

namespace {

// Collects the tutorial windows that are on screen. A HelpWindow with a parent is still a window
// of its own, so topLevelWidgets() lists it; one that is closed but not yet deleted is hidden and
// drops out, so size() counts what a user would see.
QList<HelpWindow*> openHelpWindows() {
    QList<HelpWindow*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* h = qobject_cast<HelpWindow*>(w); h && h->isVisible())
            found << h;
    return found;
}

// Closes what openHelpWindows() finds. That call returns its own list, so windows going away
// during the loop do not disturb it.
void closeAllHelpWindows() {
    for (HelpWindow* h : openHelpWindows())
        h->close();
    // QtTest calls the cases without returning to an event loop, so a deletion put off by
    // deleteLater() would stay queued. Naming DeferredDelete here delivers it now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Finds a menu bar entry by its exact text, one level deep; the first match wins. With no match it
// returns null, and the callers trigger the result directly, so a renamed entry has to be renamed
// in the cases too.
QAction* menuAction(QMainWindow* window, const QString& text) {
    for (QAction* top : window->menuBar()->actions())
        if (top->menu())
            for (QAction* a : top->menu()->actions())
                if (a->text() == text)
                    return a;
    return nullptr;
}

// Records the addresses QDesktopServices is asked to open.
class UrlRecorder : public QObject {
    Q_OBJECT
public:
    // Kept in the order of the calls, so a case can compare order as well as content.
    QList<QUrl> urls;
public slots:
    // Has to stay a slot taking one QUrl: setUrlHandler() is given the name "open" as a string and
    // Qt looks it up at run time.
    void open(const QUrl& url) { urls << url; }
};

// A prompt that answers through the test.
struct FakeAsker {
    // Counts how often the question was put, answered or not.
    int asked = 0;
    // The callback of the latest question. A case calls it to answer, or leaves it alone to play a
    // user who never does.
    std::function<void(RatingPrompt::Answer)> pending;
    // The returned function holds this object's address, so the FakeAsker has to outlive the
    // prompt's use of it; the cases declare it before their RatingPrompt, which is therefore
    // destroyed first.
    RatingPrompt::Asker asker() {
        return [this](QWidget*, std::function<void(RatingPrompt::Answer)> done) {
            ++asked;
            pending = std::move(done);
        };
    }
};

}  // namespace

// Cases that stand for program starts: each new MainWindowController or RatingPrompt is one start,
// and what one start leaves to the next passes through QSettings. initTestCase() redirects those
// settings, init() empties them, and a case then writes the values it wants to find before it
// builds the object under test.
class TestHelp : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void contentRectangle_data();
    void contentRectangle();
    void tutorialAtStart_data();
    void tutorialAtStart();
    void tutorialComesHalfASecondAfterSetUp();
    void boxIsStoredAtOnceAndRulesTheNextStart();
    void windowContents();
    void pageAndImagesLoadFromResources();
    void keyboardTableListsTheWindowsShortcuts();
    void helpMenuOpensTheAddresses();

    void ratingAsksOnceAtTheNthLaunch();
    void ratingWaitsWhileBusy();
    void ratingUnansweredRunAsksAgain();
    void ratingOpensSoftwareCentreElseWebPage();
    void controllerPromptWaitsForSaveAndBatch();

private:
    // Lives as long as the test object, so the redirected settings path stays valid through the
    // last case; the folder is removed with it.
    QTemporaryDir m_settingsDir;
};

void TestHelp::initTestCase() {
    QVERIFY(m_settingsDir.isValid());
    // Has to come before the first QSettings object, because setPath() does not affect objects
    // that already exist.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    setUpApplication(*qApp);
    QSettings s(kSettingsOrganization, kSettingsApplication);
    // Guards the user's real settings: init() clears whatever store these names lead to. If this
    // check fails, QtTest runs none of the cases, so init() never gets that far.
    QVERIFY2(s.fileName().startsWith(m_settingsDir.path()), qPrintable(s.fileName()));
}

// QtTest calls this before each case and again before each data row, so a row never sees what the
// row before it stored.
void TestHelp::init() {
    QSettings s(kSettingsOrganization, kSettingsApplication);
    s.clear();
    s.sync();
}

// Also runs after a case that stopped at a failed check, so a window it left open is not counted
// by the next one.
void TestHelp::cleanup() {
    closeAllHelpWindows();
}

// The expected box is the frame shrunk to its middle 80 percent, with a tenth left free on each
// side. For the offset window, x is 200 + 160 = 360 and y is 50 + 100 = 150.
void TestHelp::contentRectangle_data() {
    QTest::addColumn<QRect>("frame");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("1000x800 at origin") << QRect(0, 0, 1000, 800) << QRect(100, 80, 800, 640);
    QTest::newRow("offset window") << QRect(200, 50, 1600, 1000) << QRect(360, 150, 1280, 800);
    // Fixes the rounding, to nearest with halves going up: 100.5 gives 101, 79.7 gives 80 and
    // 637.6 gives 638.
    QTest::newRow("sizes not divisible") << QRect(0, 0, 1005, 797) << QRect(101, 80, 804, 638);
}

void TestHelp::contentRectangle() {
    QFETCH(QRect, frame);
    QFETCH(QRect, expected);
    QCOMPARE(helpWindowContentRect(frame), expected);
}

void TestHelp::tutorialAtStart_data() {
    QTest::addColumn<bool>("atStart");  // false: started with --no-tutorial, or not the app
    // A QVariant rather than a bool, because there are three states: an invalid variant means the
    // key was never written, which differs from a stored false.
    QTest::addColumn<QVariant>("hidden");
    QTest::addColumn<bool>("shows");
    QTest::newRow("fresh user") << true << QVariant() << true;
    QTest::newRow("box stored off") << true << QVariant(false) << true;
    QTest::newRow("box stored on") << true << QVariant(true) << false;
    QTest::newRow("off for this run") << false << QVariant() << false;
}

void TestHelp::tutorialAtStart() {
    QFETCH(bool, atStart);
    QFETCH(QVariant, hidden);
    QFETCH(bool, shows);
    // For the fresh user nothing is written, so the key stays absent. The value has to be in place
    // before the controller is built, as it would be at a real start.
    if (hidden.isValid()) {
        QSettings s(kSettingsOrganization, kSettingsApplication);
        s.setValue(kHideHelpWindowKey, hidden);
    }
    MainWindowController c;
    c.setTutorialAtStart(atStart);
    // Called directly, so the rows need not sit through the delay that
    // tutorialComesHalfASecondAfterSetUp() covers.
    c.showHelpWindow();
    QCOMPARE(openHelpWindows().size(), shows ? 1 : 0);
}

// Never calls showHelpWindow(): the controller has to bring the window up by itself. The delay is
// bounded loosely, with no window straight after show() and one within ten seconds, so a slow
// machine does not fail the case.
void TestHelp::tutorialComesHalfASecondAfterSetUp() {
    MainWindowController c;
    c.setTutorialAtStart(true);
    c.window()->setGeometry(0, 0, 1000, 800);
    c.window()->show();
    // Taken before the tutorial appears; the expected place is worked out from the outer frame,
    // title bar included, and not from the client area.
    const QRect frame = c.window()->frameGeometry();
    QVERIFY(openHelpWindows().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(openHelpWindows().size(), 1, 10000);
    HelpWindow* h = openHelpWindows().first();
    QCOMPARE(h->parentWidget(), c.window());
    // Window modality blocks the parent window and leaves other windows of the program usable.
    QCOMPARE(h->windowModality(), Qt::WindowModal);
    QCOMPARE(h->geometry(), helpWindowContentRect(frame));
}

// Three controllers in turn play three starts on the same settings. The first ticks the box, so
// the second shows nothing; there the box is ticked and cleared through the menu's window, so the
// third shows the tutorial again. The blocks end each controller before the next begins.
void TestHelp::boxIsStoredAtOnceAndRulesTheNextStart() {
    {
        MainWindowController c;
        c.setTutorialAtStart(true);
        c.showHelpWindow();
        QCOMPARE(openHelpWindows().size(), 1);
        // Turns null by itself when the window is deleted, which lets the case tell a deleted
        // window from a hidden one.
        QPointer<HelpWindow> h = openHelpWindows().first();
        QVERIFY(!h->checkButton()->isChecked());
        // Clicks near the left end, where the box is drawn. The default position is the centre of
        // the widget, which may lie beyond the text and miss it.
        QTest::mouseClick(h->checkButton(), Qt::LeftButton, {},
                          QPoint(6, h->checkButton()->height() / 2));
        QVERIFY(h->checkButton()->isChecked());
        // Stored before the window closes: a crash now loses nothing.
        QCOMPARE(QSettings(kSettingsOrganization, kSettingsApplication)
                     .value(kHideHelpWindowKey)
                     .toBool(),
                 true);
        h->closeButton()->click();
        // Closing only schedules the deletion, so the queue has to be emptied before the null
        // check below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(h.isNull());
    }
    {
        MainWindowController next;
        next.setTutorialAtStart(true);
        next.showHelpWindow();
        QVERIFY(openHelpWindows().isEmpty());
        // The Help menu still brings it back; its box starts off, and turning
        // it off again stores false.
        menuAction(next.window(), "Velmora Tutorial")->trigger();
        QCOMPARE(openHelpWindows().size(), 1);
        HelpWindow* h = openHelpWindows().first();
        QVERIFY(!h->checkButton()->isChecked());
        // Ticked first so that clearing it is a real change: setChecked(false) on a box that is
        // already off emits no signal, and nothing would be stored.
        h->checkButton()->setChecked(true);
        h->checkButton()->setChecked(false);
        h->closeButton()->click();
    }
    MainWindowController third;
    third.setTutorialAtStart(true);
    third.showHelpWindow();
    QCOMPARE(openHelpWindows().size(), 1);
}

void TestHelp::windowContents() {
    MainWindowController c;
    c.window()->setGeometry(0, 0, 1000, 800);
    // Opens the window without asking the settings or the start flag, so the case depends on
    // neither.
    HelpWindow* h = HelpWindow::showOver(c.window());
    QCOMPARE(h->windowTitle(), QString("Velmora Tutorial"));
    QCOMPARE(h->titleView()->windowTitleText(), QString("Velmora Tutorial"));
    QCOMPARE(h->checkButton()->text(), QString(" Don't show this on startup"));
    QCOMPARE(h->closeButton()->text(), QString("Close"));
    QCOMPARE(h->closeButton()->size(), QSize(60, 28));
    // Browser between the title band and the 38-point bottom bar.
    const QRect browser = h->browser()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so the next part starts one below it.
    QCOMPARE(browser.top(), h->titleView()->geometry().bottom() + 1);
    // Rows left under the browser. In a window 640 high the last row is 639, so the browser has to
    // end at row 601.
    QCOMPARE(h->height() - 1 - browser.bottom(), 38);
    // Keeps more than 40 points free to the right of the button: in a window 800 wide its last
    // column may be 758 or less.
    QVERIFY(h->closeButton()->geometry().right() < h->width() - 40);
}

void TestHelp::pageAndImagesLoadFromResources() {
    MainWindowController c;
    HelpWindow* h = HelpWindow::showOver(c.window());
    QTextDocument* doc = h->browser()->document();
    const QString text = doc->toPlainText();
    QVERIFY2(text.contains("Welcome to Velmora"), "the bundled page did not load");
    for (const char* topic :
         {"Opening photos", "Presets", "Fine-tuning", "Result variants", "Sharpening",
          "Zoom and panning", "Saving", "batch processing", "Keyboard shortcuts"})
        QVERIFY2(text.contains(topic), topic);

    int images = 0;
    // An image in a QTextDocument is a text fragment whose format is an image format, so the walk
    // goes through each block's fragments and skips the others.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            const QString name = f.toImageFormat().name();
            // The names in the page may be relative. Resolved against the page's own address they
            // have to stay in qrc, inside the program, and so need no file on disk and no network.
            const QUrl url = doc->baseUrl().resolved(QUrl(name));
            QCOMPARE(url.scheme(), QString("qrc"));
            // The variant may hold an image, a pixmap or the undecoded bytes of the file, so the
            // three forms are tried in turn, and only a null result from the last is a failure.
            const QVariant data = doc->resource(QTextDocument::ImageResource, QUrl(name));
            QImage img = data.value<QImage>();
            if (img.isNull())
                img = data.value<QPixmap>().toImage();
            if (img.isNull())
                img = QImage::fromData(data.toByteArray());
            QVERIFY2(!img.isNull(), qPrintable("image did not load: " + name));
            ++images;
        }
    // Without a minimum, a page that had lost its images would pass, since the loop above would
    // have checked nothing.
    QVERIFY(images >= 8);
}

void TestHelp::keyboardTableListsTheWindowsShortcuts() {
    MainWindowController c;
    const QList<ShortcutRow> rows = shortcutRows(c.window());
    // Every shortcut of the menus appears, with its action's plain name.
    auto has = [&rows](const QString& action, const QKeySequence& keys) {
        for (const ShortcutRow& r : rows)
            if (r.action == action && r.keys == keys.toString(QKeySequence::NativeText))
                return true;
        return false;
    };
    QVERIFY(has("Open", QKeySequence::Open));
    QVERIFY(has("Save", QKeySequence::Save));
    QVERIFY(has("Zoom 100 %", QKeySequence(Qt::CTRL | Qt::Key_1)));
    QVERIFY(has("Fit in Window", QKeySequence(Qt::CTRL | Qt::Key_0)));
    QVERIFY(has("Auto Preset", QKeySequence(Qt::Key_A)));
    // The ampersand marks the underlined letter in a menu text and would be a stray character in
    // the table.
    for (const ShortcutRow& r : rows)
        QVERIFY2(!r.keys.isEmpty() && !r.action.contains('&'), qPrintable(r.action));
    // Undo is listed as Undo, not by the edit it would undo at this moment.
    c.presets()->controls().allPresetTypeButtons[4]->click();
    QVERIFY(menuItem(c, QKeySequence::Undo)->text().contains("Preset"));
    const QList<ShortcutRow> afterEdit = shortcutRows(c.window());
    // The comparison inside the loop is skipped when no row has the Undo keys, so finding the row
    // has to be checked separately.
    bool undoRow = false;
    for (const ShortcutRow& r : afterEdit)
        if (r.keys == QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText)) {
            QCOMPARE(r.action, QString("Undo"));
            undoRow = true;
        }
    QVERIFY(undoRow);

    HelpWindow* h = HelpWindow::showOver(c.window());
    const QString text = h->browser()->document()->toPlainText();
    for (const ShortcutRow& r : rows)
        QVERIFY2(text.contains(r.keys), qPrintable(r.keys));
    // The keys that are no menu command are in the table too.
    QVERIFY(text.contains("Show the original in the right pane"));
    QVERIFY(text.contains("Page Up"));
    // Names with markup characters are escaped, not parsed.
    QVERIFY(helpPageHtml({{"Fish & <Chips>", "Ctrl+F"}}).contains("Fish &amp; &lt;Chips&gt;"));
}

void TestHelp::helpMenuOpensTheAddresses() {
    UrlRecorder rec;
    // Both schemes are caught, so no browser starts whichever of the two the addresses use.
    QDesktopServices::setUrlHandler("https", &rec, "open");
    QDesktopServices::setUrlHandler("http", &rec, "open");
    MainWindowController c;
    menuAction(c.window(), "Velmora Help")->trigger();
    menuAction(c.window(), "User Forum")->trigger();
    // Unregistered before the comparison, because a failing QCOMPARE leaves the function at once
    // and would leave handlers pointing at a recorder that no longer exists.
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
    QCOMPARE(rec.urls, (QList<QUrl>{QUrl(VELMORA_HELP_URL), QUrl(VELMORA_FORUM_URL)}));
    QVERIFY(QUrl(VELMORA_HELP_URL).isValid() && QUrl(VELMORA_FORUM_URL).isValid());
}

// Plays six launches with the threshold at 3. Launches 1 and 2 stay silent, launch 3 asks and is
// declined, and launches 4 to 6 must not ask again.
void TestHelp::ratingAsksOnceAtTheNthLaunch() {
    FakeAsker fake;
    for (int launch = 1; launch <= 6; ++launch) {
        RatingPrompt p;
        p.setLaunchesBeforeAsking(3);
        p.setDelayMs(0);
        p.setAsker(fake.asker());
        p.setUrlOpener([](const QUrl&) { return true; });
        // Called last, when delay, asker and opener are in place, because this call counts the
        // launch; the count is read right after it.
        p.setStoreIdentifier("org.example.Test");
        p.setStoreIdentifier("org.example.Test");  // counted once per launch
        // Counting ends with the answer: at launch 5 the expected count is min(5, 3) = 3.
        QCOMPARE(RatingPrompt::launchCount(), std::min(launch, 3));
        if (launch < 3) {
            // With a delay of 0, 30 ms of running event loop is ample for a wrong question to turn
            // up.
            QTest::qWait(30);
            QCOMPARE(fake.asked, 0);
            continue;
        }
        if (launch == 3) {
            QTRY_COMPARE(fake.asked, 1);
            fake.pending(RatingPrompt::Answer::Decline);
            QVERIFY(RatingPrompt::answered());
            continue;
        }
        QTest::qWait(30);
        QCOMPARE(fake.asked, 1);  // never again after an answer
    }
}

// Ten stored launches make the question due at once, so the busy check is the only thing holding
// it back. The check reads the local flag by reference, and clearing the flag is enough: the
// prompt's own retry finds it.
void TestHelp::ratingWaitsWhileBusy() {
    QSettings(kSettingsOrganization, kSettingsApplication).setValue("RatingPrompt/launches", 10);
    FakeAsker fake;
    bool saving = true;
    RatingPrompt p;
    p.setDelayMs(0);
    p.setRetryMs(10);
    p.setAsker(fake.asker());
    p.setBusyCheck([&saving] { return saving; });
    p.setStoreIdentifier("org.example.Test");
    // Long enough for several retries at 10 ms, each of which has to find the program busy.
    QTest::qWait(60);
    QCOMPARE(fake.asked, 0);
    saving = false;
    QTRY_COMPARE(fake.asked, 1);
}

// The question counts as settled by an answer, not by having been shown. The first prompt is
// destroyed with its callback uncalled, so the second has to ask as well, which brings the shared
// count to 2.
void TestHelp::ratingUnansweredRunAsksAgain() {
    QSettings(kSettingsOrganization, kSettingsApplication).setValue("RatingPrompt/launches", 4);
    FakeAsker fake;
    {
        RatingPrompt p;
        p.setDelayMs(0);
        p.setAsker(fake.asker());
        p.setStoreIdentifier("org.example.Test");
        QTRY_COMPARE(fake.asked, 1);
    }  // the run ends with the question open
    QVERIFY(!RatingPrompt::answered());
    RatingPrompt again;
    again.setDelayMs(0);
    again.setAsker(fake.asker());
    again.setStoreIdentifier("org.example.Test");
    QTRY_COMPARE(fake.asked, 2);
}

void TestHelp::ratingOpensSoftwareCentreElseWebPage() {
    for (bool centre : {true, false}) {
        // Both passes run inside one case, so QtTest does not empty the settings between them; the
        // answer stored by the first would silence the second.
        init();
        QSettings(kSettingsOrganization, kSettingsApplication).setValue("RatingPrompt/launches", 4);
        FakeAsker fake;
        QList<QUrl> opened;
        RatingPrompt p;
        p.setDelayMs(0);
        p.setAsker(fake.asker());
        p.setRatingWebPage(QUrl("https://example.org/rate"));
        // Records each attempt and reports failure for the appstream address alone, and only in
        // the second pass. That failure is what has to lead to the web page.
        p.setUrlOpener([&opened, centre](const QUrl& u) {
            opened << u;
            return centre || u.scheme() != "appstream";
        });
        p.setStoreIdentifier("org.example.Test");
        QTRY_COMPARE(fake.asked, 1);
        fake.pending(RatingPrompt::Answer::Rate);
        // The order matters: the software centre is tried first, and the web page follows only
        // when that attempt fails.
        QList<QUrl> expected{QUrl("appstream://org.example.Test")};
        if (!centre)
            expected << QUrl("https://example.org/rate");
        QCOMPARE(opened, expected);
        QVERIFY(RatingPrompt::answered());
    }
}

// Sets no busy check of its own, so whatever holds the question back while the sheet is open comes
// from the controller. It uses the shared prompt because that is the one promptForRating() works
// with.
void TestHelp::controllerPromptWaitsForSaveAndBatch() {
    QSettings(kSettingsOrganization, kSettingsApplication).setValue("RatingPrompt/launches", 10);
    FakeAsker fake;
    RatingPrompt& shared = RatingPrompt::sharedInstance();
    shared.setDelayMs(0);
    shared.setRetryMs(10);
    shared.setAsker(fake.asker());
    MainWindowController c;
    // Opened before the prompt is started, so even its first try meets an open sheet.
    c.saveSheet()->open(SaveProgressSheet::savingTitle());
    c.promptForRating();
    QCOMPARE(shared.storeIdentifier(), QString(VELMORA_APP_ID));
    QTest::qWait(60);
    QCOMPARE(fake.asked, 0);
    // A batch follows the save without a gap.
    c.saveSheet()->close();
    // Close and open follow each other without a return to the event loop, so no retry can fall in
    // between and take the program for idle.
    c.saveSheet()->open("Denoising 1 of 2: a.png");
    QTest::qWait(60);
    QCOMPARE(fake.asked, 0);
    c.saveSheet()->close();
    QTRY_COMPARE(fake.asked, 1);
    fake.pending(RatingPrompt::Answer::Decline);
}

QTEST_MAIN(TestHelp)
#include "test_help.moc"
