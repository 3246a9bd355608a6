// From a slider release to the combined preview drawn in the right pane, through
// the main-window controller, against the non-local-means peer.
//
// A 12-megapixel photo (the photo VELMORA_BENCH_PHOTO names, as
// scripts/bench.sh sets it to the mosaic of photos, else the clean sample
// resized to 4000 x 3000; Gaussian noise of sigma 25) is written to a
// temporary file and opened through the controller
// in an offscreen window whose left pane shows a 1920 x 1080 region at view
// scale 1. A luminance slider release is timed until the new combined result has
// been painted in the right pane; the peer is OpenCV's fastNlMeansDenoising
// (7 / 21, h = 22.5) on the same region's colour planes. A threshold-only change
// (a reuse run) on the same view is timed the same way. Medians of three. A
// third line splits the slider restart into phases read off the progress bar.
// --quick uses a 1000 x 750 photo and a 480 x 270 region; --verbose keeps the
// pipeline's and the engine's log.
#include "AppDelegate.h"
#include "MainWindowController.h"
#include "PaneZoomSync.h"
#include "StatusStrip.h"
#include "PresetPanel.h"
#include "MyFloatSlider.h"
#include "SWCenteringClipView.h"
#include "SWPaintView.h"
#include "peer_nlm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFrame>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTimer>

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Runs the event loop until `done` holds; false after `timeoutMs`.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        quick |= !std::strcmp(argv[i], "--quick");
        verbose |= !std::strcmp(argv[i], "--verbose");
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int PW = quick ? 1000 : 4000, PH = quick ? 750 : 3000;
    const int RW = quick ? 480 : 1920, RH = quick ? 270 : 1080;

    QApplication app(argc, argv);
    setUpApplication(app);

    const std::string photo = bench::photoPath(VELMORA_SAMPLES "/sample-clean.png");
    const cv::Mat rgba = bench::noisyPhoto(photo, PW, PH);
    if (rgba.empty()) {
        std::fprintf(stderr, "bench_slider: cannot read %s\n", photo.c_str());
        return 1;
    }
    QTemporaryDir dir;
    const QString path = dir.filePath("photo.png");
    {
        cv::Mat bgr;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        if (!cv::imwrite(path.toStdString(), bgr, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
            std::fprintf(stderr, "bench_slider: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    // No full-image run after each preview: it would share the processors with
    // the previews being timed.
    MainWindowController c(nullptr, [] { return uint64_t(0); });
    c.setAlertPresenter([](QWidget*, const QString& text, const QString&) {
        std::fprintf(stderr, "bench_slider: %s\n", qPrintable(text));
    });
    if (verbose)
        c.processingLink()->setRunLogToDebugOutput(true);
    QMainWindow* window = c.window();
    window->setMinimumSize(0, 0);
    window->show();

    int shown = 0;
    QObject::connect(&c, &MainWindowController::resultImageShown, [&] {
        c.paneZoom()->result().paint->repaint();  // drawn, not only scheduled
        ++shown;
    });

    double A = 0, B = 0, reuse = 0, startMs = 0, passesMs = 0, finishMs = 0;
    int regionW = 0, regionH = 0;
    {
        bool opened = false, ok = false;
        QObject::connect(&c, &MainWindowController::fileOpenFinished,
                         [&](const QString&, bool good) {
                             opened = true;
                             ok = good;
                         });
        c.openFilesWithURLArray({QUrl::fromLocalFile(path)});
        if (!spinUntil([&] { return opened; }, 120000) || !ok) {
            std::fprintf(stderr, "bench_slider: the photo did not open\n");
            return 1;
        }
        c.click100ScaleButton();  // one image pixel per screen pixel on the offscreen screen
        // Grow the window until the left pane shows RW x RH picture pixels.
        for (int i = 0; i < 6; ++i) {
            QCoreApplication::processEvents();
            const QSizeF v = c.paneZoom()->original().clip->boundsSize();
            const int dw = RW - int(v.width()), dh = RH - int(v.height());
            if (dw == 0 && dh == 0)
                break;
            window->resize(window->width() + 2 * dw, window->height() + dh);
        }
        QCoreApplication::processEvents();
        const PixelRect region = visibleRegionForPicture(c.visibleRect(), PW, PH);
        regionW = int(region.width);
        regionH = int(region.height);
        if (c.viewScale() != 1.0f)
            std::fprintf(stderr, "bench_slider: view scale %.3f, not 1\n", double(c.viewScale()));

        auto idle = [&] { return c.processingCore().threadCounter()->runningThreads() == 0; };
        // The resize's own restart, then a quiet start.
        if (!spinUntil(idle, 300000))
            return 1;
        spinUntil([] { return false; }, 300);
        if (!spinUntil(idle, 300000))
            return 1;

        // Where a slider restart's time goes, read off the progress bar: up to the
        // first engine report (thread, turn, tile look-ups), the two passes (the
        // fine pass reports up to 75 %, the blend starts at 85 %), and the blend,
        // sharpening, delivery and drawing after it.
        struct Phases {
            double start = 0, passes = 0, finish = 0;
        };
        std::vector<Phases> phases;
        auto timed = [&](const std::function<void()>& change) {
            const int before = shown;
            QElapsedTimer t;
            t.start();
            change();
            double first = -1, blend = -1;
            const double barWidth = std::max(1.0, double(c.statusStrip()->barSpan()));
            auto progress = [&] {
                const QFrame* bar = c.statusStrip()->progressBar();
                return bar && bar->isVisible() ? bar->width() / barWidth : 0.0;
            };
            auto done = [&] {
                const double now = t.nsecsElapsed() * 1e-9, p = progress();
                if (first < 0 && p > 0)
                    first = now;
                if (blend < 0 && p >= 0.8)
                    blend = now;
                return shown > before;
            };
            if (!spinUntil(done, 600000))
                return -1.0;
            const double s = t.nsecsElapsed() * 1e-9;
            if (first >= 0 && blend >= first)
                phases.push_back({first, blend - first, s - blend});
            spinUntil(idle, 600000);
            return s;
        };
        MyFloatSlider* luminance = c.presets()->controls().luminanceSlider;
        MyFloatSlider* threshold = c.presets()->controls().thresholdSlider;
        std::vector<double> slider, recombine;
        // Three values no earlier run computed: a value met before would come
        // from the tile cache.
        const int lumValues[] = {900, 800, 700};
        for (int v : lumValues) {
            // A drag that ends: the value is set while held, the release restarts.
            luminance->setSliderDown(true);
            luminance->setValue(v);
            slider.push_back(timed([&] { luminance->setSliderDown(false); }));
        }
        const std::vector<Phases> sliderPhases = phases;
        const int thrValues[] = {1000, 300, 1000};
        for (int v : thrValues) {
            threshold->setSliderDown(true);
            threshold->setValue(v);
            recombine.push_back(timed([&] { threshold->setSliderDown(false); }));
        }
        A = bench::median(slider);
        auto medianOf = [&](double Phases::*part) {
            std::vector<double> v;
            for (const Phases& ph : sliderPhases)
                v.push_back(ph.*part);
            return bench::median(v) * 1e3;
        };
        startMs = medianOf(&Phases::start);
        passesMs = medianOf(&Phases::passes);
        finishMs = medianOf(&Phases::finish);
        reuse = bench::median(recombine);

        const bench::PeerNlm nlm(rgba, cv::Rect(region.x, region.y, regionW, regionH));
        B = bench::medianOf3([&] { nlm.run(); });
    }

    std::printf("slider/peer time ratio: %.3f (slider-to-preview %.3f s, peer %.3f s, %s, region "
                "%dx%d of %dx%d)\n",
                A / B, A, B, bench::conditions().c_str(), regionW, regionH, PW, PH);
    std::printf("reuse/preview time ratio: %.3f (reuse %.1f ms, preview %.1f ms)\n", reuse / A,
                reuse * 1e3, A * 1e3);
    std::printf("slider-to-preview phases: to the first engine report %.0f ms, both passes %.0f "
                "ms, blend to drawn %.0f ms (medians)\n",
                startMs, passesMs, finishMs);
    c.shutdownProcessing();
    c.waitForProcessingThreads(30000);
    return 0;
}
