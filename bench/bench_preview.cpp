// Preview-sized run of the pipeline against the non-local-means peer.
//
// A 12-megapixel picture (the photo VELMORA_BENCH_PHOTO names, as
// scripts/bench.sh sets it to the mosaic of photos, else the clean sample
// resized to 4000 x 3000; Gaussian noise of sigma 25) is previewed on a
// 1920 x 1080 region at view scale 1: both passes, the blend and the result
// callbacks, preset "Moderate". The peer is
// OpenCV's fastNlMeansDenoising (7 / 21, h = 22.5) on the same region's three
// colour planes. Each side is timed three times; medians are compared.
// --quick uses a 1000 x 750 picture and a 480 x 270 region; --verbose keeps the
// pipeline's and the engine's log.
#include "DenoisePresetItem.h"
#include "DenoiseRun.h"
#include "FullImageRun.h"
#include "ProgressCallback.h"
#include "RunLog.h"
#include "peer_nlm.h"

#include <omp.h>

#include <cstdio>
#include <cstring>
#include <vector>

using bench::medianOf3;

int main(int argc, char** argv) {
    bool quick = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        quick |= !std::strcmp(argv[i], "--quick");
        verbose |= !std::strcmp(argv[i], "--verbose");
    }
    const int PW = quick ? 1000 : 4000, PH = quick ? 750 : 3000;
    const int RW = quick ? 480 : 1920, RH = quick ? 270 : 1080;
    const int RX = (PW - RW) / 2, RY = (PH - RH) / 2;

    const std::string photo = bench::photoPath(VELMORA_SAMPLES "/sample-clean.png");
    const cv::Mat rgba = bench::noisyPhoto(photo, PW, PH);
    if (rgba.empty()) {
        std::fprintf(stderr, "bench_preview: cannot read %s\n", photo.c_str());
        return 1;
    }
    std::vector<float> floats(size_t(PW) * PH * 3);
    convertCharDataToFloatVector(rgba.data, floats, PW, PH);

    const DenoisePresetItem preset = factoryPresetItem(kDefaultPresetIndex);
    auto preview = [&] {
        DenoiseParameter p;
        fillRegionParameter(p, PW, PH, preset, SharpenSettings(), nullptr, RX, RY, uint32_t(RW),
                            uint32_t(RH), 1.0f);
        if (verbose)
            p.log = logLineToStdout;
        global_totalPercent.store(0);
        run_bm3d_custom(rgba.data, floats, &p, imageDenoiseProgressCallback);
    };

    const bench::PeerNlm nlm(rgba, cv::Rect(RX, RY, RW, RH));
    auto peer = [&] { nlm.run(); };

    const double a = medianOf3(preview);
    const double b = medianOf3(peer);
    std::printf(
        "preview/peer time ratio: %.3f (preview %.3f s, peer %.3f s, %s, region %dx%d of %dx%d)\n",
        a / b, a, b, bench::conditions().c_str(), RW, RH, PW, PH);
    return 0;
}
