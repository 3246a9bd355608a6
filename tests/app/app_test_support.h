#pragma once
// Helpers of the application tests: pictures written to a temporary folder,
// a controller that counts the run requests it serves, and waiting for opens.

#include "AutoPresetPanel.h"
#include "MainWindowController.h"
#include "tiff_pages_fixture.h"
#include "window_parts.h"

#include <QCheckBox>

#include <QFile>
#include <QImage>
#include <QMainWindow>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <random>

// A noisy grey-and-colour picture (deterministic), saved as PNG or JPEG by suffix.
inline QString writeNoisyPicture(const QTemporaryDir& dir, const QString& name, QSize size,
                                 unsigned seed = 1) {
    QImage img(size, QImage::Format_RGB32);
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 20.f);
    auto clamp = [](float v) { return int(std::clamp(v, 0.f, 255.f)); };
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const float base = (x / 8 + y / 8) % 2 ? 170.f : 80.f;
            img.setPixel(x, y,
                         qRgb(clamp(base + noise(rng)), clamp(base * 0.8f + noise(rng)),
                              clamp(base * 0.6f + noise(rng))));
        }
    const QString path = dir.filePath(name);
    return img.save(path) ? path : QString();
}

// A JPEG whose scan stops halfway and whose file ends properly, so it opens
// and libjpeg fills in the rest with grey; made from writeNoisyPicture's.
inline QString writeDamagedJpeg(const QTemporaryDir& dir, const QString& name, QSize size) {
    QFile in(writeNoisyPicture(dir, "whole-" + name, size));
    if (!in.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = in.readAll();
    const qsizetype sos = bytes.indexOf("\xFF\xDA");
    if (sos <= 0)
        return {};
    const qsizetype scan =
        sos + 2 + (qsizetype(uchar(bytes[sos + 2])) << 8 | uchar(bytes[sos + 3]));
    QByteArray damaged = bytes.left(scan + (bytes.size() - scan) / 2);
    if (uchar(damaged.back()) == 0xFF)
        damaged.chop(1);
    damaged.append("\xFF\xD9");
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(damaged) != damaged.size())
        return {};
    return out.fileName();
}

// A TIFF of 2 x 2 grey pages written by greyTiffPages (each page's
// NewSubfileType as given, -1: none).
inline QString writeTiffPages(const QTemporaryDir& dir, const QString& name,
                              const std::vector<int>& subfileTypes) {
    const std::vector<uint8_t> bytes = greyTiffPages(subfileTypes);
    QFile out(dir.filePath(name));
    if (!out.open(QIODevice::WriteOnly) || out.write(reinterpret_cast<const char*>(bytes.data()),
                                                     qint64(bytes.size())) != qint64(bytes.size()))
        return {};
    return out.fileName();
}

// The window tests open photos with the default preset unless they choose
// "Start with Auto" themselves (test_autonoise does).
inline const bool kTestsStartWithoutAuto = (AutoPresetPanel::setStartWithAutoDefault(false), true);

// Counts what goes to and comes from the processing core: every preview or
// reuse request handed to it, the progress reports, the results shown.
class CountingController : public MainWindowController {
public:
    int recordsMade = 0;
    QList<int> progress;
    int resultsShown = 0;

    CountingController() {
        ProcessingLink* link = processingLink();
        QObject::connect(link, &ProcessingLink::runRequested, link, [this](RunVariant v) {
            if (v != RunVariant::FullImage)
                ++recordsMade;
        });
        QObject::connect(link, &ProcessingLink::previewProgress, link,
                         [this](int percent) { progress << percent; });
        QObject::connect(link, &ProcessingLink::previewReady, link, [this](const ResultRef& r) {
            if (r)
                ++resultsShown;
        });
    }
};

// The window as the tests use it: 1000 x 800, shown and exposed, open alerts
// swallowed.
inline bool showTestWindow(MainWindowController& c) {
    c.setAlertPresenter([](QWidget*, const QString&, const QString&) {});
    c.window()->resize(1000, 800);
    c.window()->show();
    return QTest::qWaitForWindowExposed(c.window());
}

// Opens `path` through the file list and waits for its outcome.
inline bool openAndWait(MainWindowController& c, const QString& path) {
    QSignalSpy spy(&c, &MainWindowController::fileOpenFinished);
    c.openFilesWithURLArray({QUrl::fromLocalFile(path)});
    if (spy.isEmpty() && !spy.wait(30000))
        return false;
    return spy.last().at(0).toString() == path && spy.last().at(1).toBool();
}

// Waits until no run of the controller is left, no result document is being
// made, and the event loop has delivered everything they posted.
inline bool waitUntilIdle(MainWindowController& c, int timeoutMs = 60000) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        QTest::qWait(20);
        const auto counter = c.processingCore().threadCounter();
        if (counter->runningThreads() == 0 && !c.resultDocumentPending()) {
            QTest::qWait(20);
            if (counter->runningThreads() == 0 && !c.resultDocumentPending())
                return true;
        }
    }
    return false;
}

// `velmora-cli denoise` of `source` into `output` with `options`; its stderr on failure.
inline QString runCli(const QString& source, const QString& output, const QStringList& options) {
    QProcess p;
    p.start(VELMORA_CLI, QStringList{"denoise", source, "-o", output, "-q"} + options);
    if (!p.waitForFinished(300000))
        return "velmora-cli did not finish";
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QString::fromLocal8Bit(p.readAllStandardError());
    return {};
}
