// bench_estimate: the noise estimate against the full-image denoise of the same
// photo (its peer: the run the estimate chooses the strengths of), timed in the
// same run on a 12 MP picture (the 512 x 512 sample enlarged, noise of sigma 25):
//   estimate/denoise time ratio: R (estimate A s, denoise B s, size WxH, cores N,
//   luminance noise measured M for true T)
// The estimate is timed as the median of five runs, the denoise once.
//   bench_estimate [--quick]   (--quick: 1 MP)
#include "AutoPreset.h"
#include "DenoiseRun.h"
#include "FullImageRun.h"
#include "NoiseEstimate.h"

#include "../tests/fixtures/NoisyPhotos.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    const bool quick = argc > 1 && !std::strcmp(argv[1], "--quick");
    const int width = quick ? 1200 : 4000, height = quick ? 900 : 3000;
    constexpr double kSigma = 25;

    std::string error;
    const RgbaImage sample = noisy_photos::load(VELMORA_SAMPLES, "sample-clean.png", error);
    if (sample.empty()) {
        std::fprintf(stderr, "bench_estimate: %s\n", error.c_str());
        return 1;
    }
    RgbaImage clean;
    clean.width = width;
    clean.height = height;
    clean.pixels.resize(size_t(width) * height * 4);
    customResizeImage(sample.pixels.data(), sample.width, sample.height, clean.pixels.data(), width,
                      height);
    const RgbaImage noisy = noisy_photos::withNoise(clean, kSigma, 20261220);

    using Clock = std::chrono::steady_clock;
    std::vector<double> times;
    NoiseLevels noise;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = Clock::now();
        noise = estimateNoise(noisy.pixels.data(), width, height);
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    const double estimate = times[2];

    const DenoisePresetItem item = autoPresetItem(noise);
    RgbaImage out;
    const auto t0 = Clock::now();
    bool ok;
    ok = denoiseFullImage(noisy, item, SharpenSettings(), nullptr, &out);
    const double denoise = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!ok) {
        std::fprintf(stderr, "bench_estimate: the denoise failed\n");
        return 1;
    }
    std::printf("estimate/denoise time ratio: %.4f (estimate %.3f s, denoise %.2f s, size %dx%d, "
                "cores %d, luminance noise measured %.2f for true %.2f)\n",
                estimate / denoise, estimate, denoise, width, height, omp_get_max_threads(),
                double(noise.luminance), double(noiseLevelsOfRgbSigma(float(kSigma)).luminance));
    return 0;
}
