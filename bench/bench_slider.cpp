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
#include <functional>
#include <vector>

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

// The picture written as a PNG in `dir` for the controller to open; empty
// (reported) when it cannot be written.
QString writePhoto(const cv::Mat& rgba, const QTemporaryDir& dir) {
    const QString path = dir.filePath("photo.png");
    cv::Mat bgr;
    cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
    if (!cv::imwrite(path.toStdString(), bgr, {cv::IMWRITE_PNG_COMPRESSION, 1})) {
        std::fprintf(stderr, "bench_slider: cannot write %s\n", qPrintable(path));
        return {};
    }
    return path;
}

// Opens `path` at view scale 1 and grows the window until the left pane shows
// rw x rh picture pixels; false (reported) when the photo did not open.
bool openAtScale1(MainWindowController& c, QMainWindow* window, const QString& path, int rw,
                  int rh) {
    bool opened = false, ok = false;
    QObject::connect(&c, &MainWindowController::fileOpenFinished, [&](const QString&, bool good) {
        opened = true;
        ok = good;
    });
    c.openFilesWithURLArray({QUrl::fromLocalFile(path)});
    if (!spinUntil([&] { return opened; }, 120000) || !ok) {
        std::fprintf(stderr, "bench_slider: the photo did not open\n");
        return false;
    }
    c.click100ScaleButton();  // one image pixel per screen pixel on the offscreen screen
    for (int i = 0; i < 6; ++i) {
        QCoreApplication::processEvents();
        const QSizeF v = c.paneZoom()->original().clip->boundsSize();
        const int dw = rw - int(v.width()), dh = rh - int(v.height());
        if (dw == 0 && dh == 0)
            break;
        window->resize(window->width() + 2 * dw, window->height() + dh);
    }
    QCoreApplication::processEvents();
    return true;
}

// Times a change from the call until the controller's next result has been
// painted in the right pane, and says where a slider restart's time goes, read
// off the progress bar: up to the first engine report (thread, turn, tile
// look-ups), the two passes (the fine pass reports up to 75 %, the blend starts
// at 85 %), and the blend, sharpening, delivery and drawing after it.
class PreviewClock {
public:
    struct Phases {
        double start = 0, passes = 0, finish = 0;
    };

    explicit PreviewClock(MainWindowController& c) : m_c(c) {
        QObject::connect(&c, &MainWindowController::resultImageShown, [this] {
            m_c.paneZoom()->result().paint->repaint();  // drawn, not only scheduled
            ++m_shown;
        });
    }

    bool idle() const { return m_c.processingCore().threadCounter()->runningThreads() == 0; }
    bool waitIdle(int timeoutMs) const {
        return spinUntil([this] { return idle(); }, timeoutMs);
    }

    // Seconds until the change's result was drawn, -1 on a time-out; records its
    // phases when the progress bar showed them.
    double time(const std::function<void()>& change) {
        const int before = m_shown;
        QElapsedTimer t;
        t.start();
        change();
        double first = -1, blend = -1;
        const double barWidth = std::max(1.0, double(m_c.statusStrip()->barSpan()));
        auto done = [&] {
            const double now = t.nsecsElapsed() * 1e-9, p = progress(barWidth);
            if (first < 0 && p > 0)
                first = now;
            if (blend < 0 && p >= 0.8)
                blend = now;
            return m_shown > before;
        };
        if (!spinUntil(done, 600000))
            return -1.0;
        const double s = t.nsecsElapsed() * 1e-9;
        if (first >= 0 && blend >= first)
            m_phases.push_back({first, blend - first, s - blend});
        waitIdle(600000);
        return s;
    }

    const std::vector<Phases>& phases() const { return m_phases; }

private:
    // The progress bar's filled fraction of `barWidth`; 0 while it is hidden.
    double progress(double barWidth) const {
        const QFrame* bar = m_c.statusStrip()->progressBar();
        return bar && bar->isVisible() ? bar->width() / barWidth : 0.0;
    }

    MainWindowController& m_c;
    int m_shown = 0;
    std::vector<Phases> m_phases;
};

// The median of one phase over `phases`, in milliseconds.
double medianMs(const std::vector<PreviewClock::Phases>& phases,
                double PreviewClock::Phases::*part) {
    std::vector<double> v;
    for (const PreviewClock::Phases& ph : phases)
        v.push_back(ph.*part);
    return bench::median(v) * 1e3;
}

// Each value set on `slider` as a drag that ends: the value is set while held,
// the release restarts. The seconds of each, to the result drawn.
std::vector<double> timedReleases(PreviewClock& clock, MyFloatSlider* slider,
                                  const std::vector<int>& values) {
    std::vector<double> times;
    for (int v : values) {
        slider->setSliderDown(true);
        slider->setValue(v);
        times.push_back(clock.time([&] { slider->setSliderDown(false); }));
    }
    return times;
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
    const QString path = writePhoto(rgba, dir);
    if (path.isEmpty())
        return 1;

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
    PreviewClock clock(c);

    if (!openAtScale1(c, window, path, RW, RH))
        return 1;
    const PixelRect region = visibleRegionForPicture(c.visibleRect(), PW, PH);
    const int regionW = int(region.width), regionH = int(region.height);
    if (c.viewScale() != 1.0f)
        std::fprintf(stderr, "bench_slider: view scale %.3f, not 1\n", double(c.viewScale()));
    // The resize's own restart, then a quiet start.
    if (!clock.waitIdle(300000))
        return 1;
    spinUntil([] { return false; }, 300);
    if (!clock.waitIdle(300000))
        return 1;

    // Three values no earlier run computed: a value met before would come from
    // the tile cache.
    const std::vector<double> slider =
        timedReleases(clock, c.presets()->controls().luminanceSlider, {900, 800, 700});
    const std::vector<PreviewClock::Phases> sliderPhases = clock.phases();
    const std::vector<double> recombine =
        timedReleases(clock, c.presets()->controls().thresholdSlider, {1000, 300, 1000});
    const double A = bench::median(slider), reuse = bench::median(recombine);

    const bench::PeerNlm nlm(rgba, cv::Rect(region.x, region.y, regionW, regionH));
    const double B = bench::medianOf3([&] { nlm.run(); });

    std::printf("slider/peer time ratio: %.3f (slider-to-preview %.3f s, peer %.3f s, %s, region "
                "%dx%d of %dx%d)\n",
                A / B, A, B, bench::conditions().c_str(), regionW, regionH, PW, PH);
    std::printf("reuse/preview time ratio: %.3f (reuse %.1f ms, preview %.1f ms)\n", reuse / A,
                reuse * 1e3, A * 1e3);
    std::printf("slider-to-preview phases: to the first engine report %.0f ms, both passes %.0f "
                "ms, blend to drawn %.0f ms (medians)\n",
                medianMs(sliderPhases, &PreviewClock::Phases::start),
                medianMs(sliderPhases, &PreviewClock::Phases::passes),
                medianMs(sliderPhases, &PreviewClock::Phases::finish));
    c.shutdownProcessing();
    c.waitForProcessingThreads(30000);
    return 0;
}
