// The application's command line: the parse as a table, and the executable's
// answers with no display at all.
#include "CommandLine.h"

#include <QDir>
#include <QProcess>
#include <QtTest>

// Tests the command line at two levels: the parser called directly in this process, and the built
// program started as a child process. Qt Test runs each test slot once per row of the slot with
// the same name plus _data, and QFETCH picks the columns up by name, so names and types must agree
// in both. The parser rows compare the returned fields; the program rows compare the exit code and
// what arrives on the two output streams.
class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void answersWithoutDisplay_data();
    void answersWithoutDisplay();
};

void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("tutorial");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("outputHas");
    QTest::addColumn<QString>("errorHas");

    // An empty outputHas or errorHas means there is no text to look for. Rows with run false are
    // not compared on tutorial and files, so their values there only fill the columns.
    const QStringList none;
    QTest::newRow("nothing") << QStringList{} << true << 0 << true << none << ""
                             << "";
    QTest::newRow("files in order") << QStringList{"b.jpg", "/x/a b.png"} << true << 0 << true
                                    << QStringList{"b.jpg", "/x/a b.png"} << ""
                                    << "";
    QTest::newRow("no tutorial") << QStringList{"--no-tutorial", "a.jpg"} << true << 0 << false
                                 << QStringList{"a.jpg"} << ""
                                 << "";
    QTest::newRow("option after file")
        << QStringList{"a.jpg", "--no-tutorial"} << true << 0 << false << QStringList{"a.jpg"} << ""
        << "";
    // After "--" everything is a file name. The second "--no-tutorial" therefore lands in files,
    // and tutorial stays true.
    QTest::newRow("dash file after --")
        << QStringList{"--", "-odd.jpg", "--no-tutorial"} << true << 0 << true
        << QStringList{"-odd.jpg", "--no-tutorial"} << ""
        << "";
    QTest::newRow("empty argument ignored")
        << QStringList{"", "a.jpg"} << true << 0 << true << QStringList{"a.jpg"} << ""
        << "";
    // Help wins over a file given with it: run is false, yet the exit code is 0 because nothing
    // went wrong.
    QTest::newRow("help") << QStringList{"--help", "a.jpg"} << false << 0 << true << none
                          << "--no-tutorial"
                          << "";
    QTest::newRow("short help") << QStringList{"-h"} << false << 0 << true << none
                                << "Usage: velmora"
                                << "";
    QTest::newRow("version") << QStringList{"--version"} << false << 0 << true << none
                             << "velmora 0."
                             << "";
    QTest::newRow("unknown long") << QStringList{"--frobnicate", "a.jpg"} << false << 2 << true
                                  << none << ""
                                  << "frobnicate";
    // The message must contain the whole word. Reading -platform as a cluster of one-letter
    // options and reporting them letter by letter would fail this row.
    QTest::newRow("unknown single dash")
        << QStringList{"-platform", "xcb"} << false << 2 << true << none << ""
        << "platform";
    // The option is known but takes no value, so "=yes" is an error with exit code 2 and not a way
    // to set it.
    QTest::newRow("value to a switch")
        << QStringList{"--no-tutorial=yes"} << false << 2 << true << none << ""
        << "no-tutorial";
}

void TestCommandLine::parse() {
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(bool, tutorial);
    QFETCH(QStringList, files);
    QFETCH(QString, outputHas);
    QFETCH(QString, errorHas);

    // The program name goes first, as in argv; the rows hold only what follows it.
    const CommandLineParse p = parseCommandLine(QStringList{"velmora"} + args);
    QCOMPARE(p.run, run);
    QCOMPARE(p.exitCode, exitCode);
    // Options count only when the application is to run, and such a parse must leave both texts
    // empty.
    if (run) {
        QCOMPARE(p.options.showTutorial, tutorial);
        QCOMPARE(p.options.files, files);
        QVERIFY(p.output.isEmpty());
        QVERIFY(p.error.isEmpty());
    }
    if (!outputHas.isEmpty()) {
        QVERIFY2(p.output.contains(outputHas), qPrintable(p.output));
        QVERIFY(p.error.isEmpty());
    }
    if (!errorHas.isEmpty()) {
        // The prefix is checked apart from the row's text, so each expected error also has to name
        // the program that reports it.
        QVERIFY2(p.error.startsWith("velmora: ") && p.error.contains(errorHas),
                 qPrintable(p.error));
        QVERIFY(p.output.isEmpty());
    }
}

void TestCommandLine::answersWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--version"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "velmora "
                             << "";
    QTest::newRow("unknown") << QStringList{"--bogus"} << 2 << ""
                             << "bogus";
    // Without a display, a valid command line still ends with the display message.
    QTest::newRow("valid, no display") << QStringList{"--no-tutorial", "a.jpg"} << 1 << ""
                                       << "no display";
}

void TestCommandLine::answersWithoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    QProcess p;
    QProcessEnvironment env;  // no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM
    // The environment starts empty and gets just these two variables, so the result does not
    // depend on the desktop session the test is run from.
    env.insert("PATH", qEnvironmentVariable("PATH"));
    env.insert("HOME", QDir::tempPath());
    p.setProcessEnvironment(env);
    p.start(VELMORA_EXECUTABLE, args);
    // This is also false when the program could not be started, so a wrong executable path fails
    // here and not at the exit code.
    QVERIFY(p.waitForFinished(60000));
    // An exit code means something only after a normal exit, so a crash has to be ruled out first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), exitCode);
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    if (!stdoutHas.isEmpty())
        QVERIFY2(out.contains(stdoutHas), qPrintable(out));
    if (!stderrHas.isEmpty())
        QVERIFY2(err.contains(stderrHas), qPrintable(err));
}

// Creates no GUI application, so the test itself also runs on a machine without a display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
