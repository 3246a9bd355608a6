// bench_engine: the BM3D first pass against OpenCV's non-local means on the same
// noisy photo, timed in the same run. One line per input size:
//   engine/peer time ratio: R (engine A s, peer B s, engine PSNR C dB, peer PSNR D dB,
//   engine peak RSS E MB, threads T, affinity N cpus, size WxH)
//   wiener/first time ratio: R (first pass A s, Wiener pass B s, both passes
//   peak RSS E MB, ...)
//
// The 12 MP input is the mosaic of photos at their own resolution that
// bench/make_mosaic.sh builds when VELMORA_BENCH_PHOTO (or --input) names it;
// without it, the 512 x 512 sample enlarged about 8x, far smoother
// than a camera picture: on it non-local means scores about as well as the first
// pass (33.45 against 33.02 dB at 12 MP), while on photos at their own resolution
// the first pass leads by 1.5 to 2 dB (bench_quality). The line is for speed.
//
// With --large (or VELMORA_BENCH_PHOTO_48), a third line compares the first
// pass's time per pixel on that picture, at its own size (bench/make_mosaic.sh
// builds an 8000 x 6000 mosaic of the same photos), with the 12 MP one:
//   linear cost 48/12 MP per pixel: R (12 MP first pass A s, 48 MP first pass
//   B s, ...)
//
// The engine runs in a forked child, so its peak RSS (wait4's ru_maxrss) holds the
// engine's own working set and not the peer's; it includes one float copy of the
// input kept for the repeated runs (144 MB at 12 MP). The parent never enters an OpenMP
// region before forking (OpenCV here runs on TBB), so the child's OpenMP team
// starts fresh.
#include "bm3d.h"
#include "peer_nlm.h"
#include "utilities.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kBaseWidth = 4000, kBaseHeight = 3000;

struct Sample {
    int width, height;
    cv::Mat clean, noisy;  // CV_8UC3, BGR
};

std::string fromEnvironment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

struct Options {
    std::string input = bench::photoPath(VELMORA_SAMPLES "/sample-clean.png");
    std::string large = fromEnvironment("VELMORA_BENCH_PHOTO_48");
    std::vector<cv::Size> sizes;
    int runs = 3;
    float sigma = 25.f;
    unsigned seed = 20251220;
    bool quiet = true;  // the engine's own log is dropped unless --engine-log
};

void usage(FILE* to) {
    std::fprintf(
        to, "usage: bench_engine [--quick] [--size WxH]... [--runs N] [--sigma S]\n"
            "                    [--input CLEAN.png] [--large CLEAN48.png] [--seed N]\n"
            "                    [--engine-log | --verbose]\n"
            "  default sizes 4000x3000 and 1155x866 (a centred crop); --quick: 1155x866 only.\n"
            "  Sizes up to 4000x3000 are centred crops of the photo resized to 4000x3000.\n"
            "  --large: also the first pass on that picture at its own size, per pixel\n"
            "  against the 4000x3000 one.\n");
}

bool parseInt(const char* s, long lo, long hi, long& out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (errno || end == s || *end || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

double psnr8(const cv::Mat& a, const cv::Mat& b) {
    double sum = 0;
    const size_t n = a.total() * a.channels();
    const uint8_t* pa = a.ptr<uint8_t>();
    const uint8_t* pb = b.ptr<uint8_t>();
    for (size_t i = 0; i < n; ++i) {
        const double d = double(pa[i]) - double(pb[i]);
        sum += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

void ignoreProgress(int32_t, int32_t, int32_t, const uint8_t*, DenoiseParameter*) {}

bool writeAll(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n) {
        const ssize_t k = ::write(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

bool readAll(int fd, void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n) {
        const ssize_t k = ::read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// Child side: `runs` timed engine runs on the noisy picture; sends the times and
// the last basic estimate (8-bit BGR) through `fd`.
[[noreturn]] void engineChild(std::vector<Sample>& samples, size_t which, const Options& o,
                              bool wiener, int fd) {
    if (o.quiet) {
        FILE* null = std::freopen("/dev/null", "w", stdout);
        (void)null;
    }
    const int w = samples[which].width, h = samples[which].height;
    cv::Mat noisy = samples[which].noisy;
    // Drop what the parent holds so that it does not count in this process's RSS.
    for (Sample& s : samples) {
        s.clean.release();
        s.noisy.release();
    }
    const size_t n = size_t(w) * h;
    std::vector<float> planar(3 * n);
    for (int y = 0; y < h; ++y) {
        const cv::Vec3b* row = noisy.ptr<cv::Vec3b>(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                planar[c * n + size_t(y) * w + x] = row[x][2 - c];
    }
    noisy.release();

    std::vector<float> sigmaTable(3);
    estimate_sigma(o.sigma, sigmaTable, 3, bm3d::YUV);
    std::vector<double> times;
    std::vector<float> work, basic, final;
    for (int r = 0; r < o.runs; ++r) {
        work = planar;
        DenoiseParameter param;
        param.lumaSigma = sigmaTable[0];
        param.chromaSigmaU = sigmaTable[1];
        param.chromaSigmaV = sigmaTable[2];
        param.imageWidth = w;
        param.imageHeight = h;
        param.channelCount = 3;
        param.useSdWeightHard = param.useSdWeightWiener = true;
        param.transformHard = param.transformWiener = bm3d::DCT;
        param.colorSpace = bm3d::YUV;
        param.regionWidth = unsigned(w);
        param.regionHeight = unsigned(h);
        param.fullImage = 1;
        param.viewScale = 1.f;
        param.runWienerPass = wiener ? 1 : 0;
        if (!o.quiet)
            param.log = [](void*, const char* line) { std::puts(line); };
        const auto t0 = std::chrono::steady_clock::now();
        const int rc = run_bm3d(o.sigma, work, basic, final, unsigned(w), unsigned(h), 3, true,
                                true, bm3d::DCT, bm3d::DCT, bm3d::YUV, &param, ignoreProgress);
        const auto t1 = std::chrono::steady_clock::now();
        if (rc != 0)
            std::_Exit(3);
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    std::vector<uint8_t> out(3 * n);
    for (size_t p = 0; p < n; ++p)
        for (int c = 0; c < 3; ++c) {
            const float v = std::floor(basic[c * n + p] + 0.5f);
            out[3 * p + (2 - c)] = uint8_t(std::clamp(v, 0.f, 255.f));
        }
    const bool ok = writeAll(fd, times.data(), times.size() * sizeof(double)) &&
                    writeAll(fd, out.data(), out.size());
    std::fflush(stdout);
    std::_Exit(ok ? 0 : 4);
}

// The clean picture with Gaussian noise, clamped to 8 bits. Fixed seed, so
// every run and every helper sees the same noisy picture.
cv::Mat withNoise(const cv::Mat& clean, const Options& o) {
    std::mt19937 rng(o.seed);
    std::normal_distribution<float> gauss(0.f, o.sigma);
    cv::Mat noisy(clean.size(), CV_8UC3);
    const size_t n = clean.total() * 3;
    const uint8_t* src = clean.ptr<uint8_t>();
    uint8_t* dst = noisy.ptr<uint8_t>();
    for (size_t i = 0; i < n; ++i)
        dst[i] = cv::saturate_cast<uint8_t>(float(src[i]) + gauss(rng));
    return noisy;
}

struct EngineResult {
    bool ok = false;
    double seconds = 0, psnr = 0, peakMB = 0;
};

EngineResult runEngine(std::vector<Sample>& samples, size_t which, const Options& o, bool wiener) {
    EngineResult res;
    int fds[2];
    if (::pipe(fds) != 0)
        return res;
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid < 0)
        return res;
    if (pid == 0) {
        ::close(fds[0]);
        engineChild(samples, which, o, wiener, fds[1]);
    }
    ::close(fds[1]);
    const Sample& s = samples[which];
    std::vector<double> times(size_t(o.runs));
    cv::Mat out(s.height, s.width, CV_8UC3);
    const bool got = readAll(fds[0], times.data(), times.size() * sizeof(double)) &&
                     readAll(fds[0], out.data, out.total() * 3);
    ::close(fds[0]);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench_engine: the engine run failed (status %d)\n", status);
        return res;
    }
    res.ok = true;
    res.seconds = median(times);
    res.psnr = psnr8(out, s.clean);
    res.peakMB = double(ru.ru_maxrss) / 1024.0;  // kilobytes on Linux
    return res;
}

// The photo at `path` resized to the 12 MP base size; empty when unreadable.
cv::Mat photoAtBaseSize(const std::string& path) {
    const cv::Mat photo = cv::imread(path, cv::IMREAD_COLOR);
    cv::Mat clean;
    if (!photo.empty())
        cv::resize(photo, clean, cv::Size(kBaseWidth, kBaseHeight), 0, 0, cv::INTER_CUBIC);
    return clean;
}

// The first pass on the large picture at its own size against the 12 MP one,
// per pixel. Their runs alternate (one run per child), so that both sizes see
// the same load on a shared machine.
int linearCostLine(const Options& o, const std::string& conditions) {
    cv::Mat clean = photoAtBaseSize(o.input);
    cv::Mat large = cv::imread(o.large, cv::IMREAD_COLOR);
    if (clean.empty() || large.empty()) {
        std::fprintf(stderr, "bench_engine: cannot read %s\n",
                     (clean.empty() ? o.input : o.large).c_str());
        return 1;
    }
    std::vector<Sample> samples;
    samples.push_back({kBaseWidth, kBaseHeight, clean, withNoise(clean, o)});
    samples.push_back({large.cols, large.rows, large, withNoise(large, o)});
    clean.release();
    large.release();
    Options once = o;
    once.runs = 1;
    std::vector<double> t12, tBig;
    double peakMB = 0;
    for (int r = 0; r < o.runs; ++r) {
        const EngineResult a = runEngine(samples, 0, once, false);
        const EngineResult b = runEngine(samples, 1, once, false);
        if (!a.ok || !b.ok)
            return 1;
        t12.push_back(a.seconds);
        tBig.push_back(b.seconds);
        peakMB = std::max(peakMB, b.peakMB);
    }
    const double pixels12 = double(kBaseWidth) * kBaseHeight;
    const double pixelsBig = double(samples[1].width) * samples[1].height;
    const double first12 = median(t12), firstBig = median(tBig);
    std::printf("linear cost %.0f/%.0f MP per pixel: %.3f (12 MP first pass %.3f s, %.0f MP "
                "first pass %.3f s, peak RSS %.0f MB, %s, size %dx%d)\n",
                pixelsBig / 1e6, pixels12 / 1e6, (firstBig / pixelsBig) / (first12 / pixels12),
                first12, pixelsBig / 1e6, firstBig, peakMB, conditions.c_str(), samples[1].width,
                samples[1].height);
    std::fflush(stdout);
    return 0;
}

// Sets option `a` from its value `s` (null when the command line ended); false
// when the value is missing or out of range.
bool setValueOption(const std::string& a, const char* s, Options& o) {
    if (!s)
        return false;
    long v = 0;
    if (a == "--runs") {
        if (!parseInt(s, 1, 99, v))
            return false;
        o.runs = int(v);
    } else if (a == "--seed") {
        if (!parseInt(s, 0, 0x7fffffff, v))
            return false;
        o.seed = unsigned(v);
    } else if (a == "--sigma") {
        char* end = nullptr;
        const double d = std::strtod(s, &end);
        if (*end || !(d > 0 && d <= 255))
            return false;
        o.sigma = float(d);
    } else if (a == "--input") {
        o.input = s;
    } else if (a == "--large") {
        o.large = s;
    } else {  // --size
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(s, "%dx%d%c", &w, &h, &tail) != 2 || w < 1 || h < 1 || w > kBaseWidth ||
            h > kBaseHeight)
            return false;
        o.sizes.emplace_back(w, h);
    }
    return true;
}

bool takesValue(const std::string& a) {
    return a == "--runs" || a == "--seed" || a == "--sigma" || a == "--input" || a == "--large" ||
           a == "--size";
}

// The options of the command line, with the default sizes filled in; an exit
// status when the run ends here (help shown, or a usage error).
std::optional<int> parseOptions(int argc, char** argv, Options& o) {
    bool quick = false, largeGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a == "--engine-log" || a == "--verbose") {
            o.quiet = false;
        } else if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (takesValue(a)) {
            if (!setValueOption(a, i + 1 < argc ? argv[++i] : nullptr, o))
                return usage(stderr), 2;
            largeGiven = largeGiven || a == "--large";
        } else {
            usage(stderr);
            return 2;
        }
    }
    if (quick && !largeGiven)
        o.large.clear();  // the environment's 48 MP picture is not for a quick run
    if (o.sizes.empty()) {
        if (!quick)
            o.sizes.emplace_back(kBaseWidth, kBaseHeight);
        o.sizes.emplace_back(1155, 866);
    }
    return std::nullopt;
}

// The clean and noisy centred crops of the photo at the sizes asked for; empty
// (reported) when the photo cannot be read.
std::vector<Sample> centredCrops(const Options& o) {
    cv::Mat clean = photoAtBaseSize(o.input);
    if (clean.empty()) {
        std::fprintf(stderr, "bench_engine: cannot read %s\n", o.input.c_str());
        return {};
    }
    const cv::Mat noisy = withNoise(clean, o);
    std::vector<Sample> samples;
    for (const cv::Size& sz : o.sizes) {
        const cv::Rect r((kBaseWidth - sz.width) / 2, (kBaseHeight - sz.height) / 2, sz.width,
                         sz.height);
        samples.push_back({sz.width, sz.height, clean(r).clone(), noisy(r).clone()});
    }
    return samples;
}

// Median seconds of the peer on the sample's noisy picture; its last result in
// `out`. One call on the three planes together: this overload takes a
// per-channel h and accepts CV_8UC3 with NORM_L2.
double peerSeconds(const Sample& s, const Options& o, cv::Mat& out) {
    const float h = 0.9f * o.sigma;  // 22.5 for sigma 25
    std::vector<double> times;
    for (int r = 0; r < o.runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        cv::fastNlMeansDenoising(s.noisy, out, std::vector<float>{h, h, h}, 7, 21, cv::NORM_L2);
        const auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
    }
    return median(times);
}

// The engine/peer and wiener/first lines of one sample; false when a run failed.
bool sampleLines(std::vector<Sample>& samples, size_t i, const Options& o,
                 const std::string& conditions) {
    const EngineResult e = runEngine(samples, i, o, false);
    if (!e.ok)
        return false;
    const EngineResult both = runEngine(samples, i, o, true);
    if (!both.ok)
        return false;
    const Sample& s = samples[i];
    cv::Mat peerOut;
    const double peer = peerSeconds(s, o, peerOut);
    std::printf("engine/peer time ratio: %.3f (engine %.3f s, peer %.3f s, engine PSNR %.2f dB, "
                "peer PSNR %.2f dB, engine peak RSS %.0f MB, %s, size %dx%d)\n",
                e.seconds / peer, e.seconds, peer, e.psnr, psnr8(peerOut, s.clean), e.peakMB,
                conditions.c_str(), s.width, s.height);
    const double wienerPass = both.seconds - e.seconds;
    std::printf("wiener/first time ratio: %.3f (first pass %.3f s, Wiener pass %.3f s, both "
                "passes peak RSS %.0f MB, %s, size %dx%d)\n",
                wienerPass / e.seconds, e.seconds, wienerPass, both.peakMB, conditions.c_str(),
                s.width, s.height);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Fixed mmap threshold: large buffers go back to the system when freed, so
    // the forked engine child can drop the parent's pictures from its RSS.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);

    Options o;
    if (const std::optional<int> status = parseOptions(argc, argv, o))
        return *status;
    std::vector<Sample> samples = centredCrops(o);
    if (samples.empty())
        return 1;
    const std::string conditions = bench::conditions();
    for (size_t i = 0; i < samples.size(); ++i)
        if (!sampleLines(samples, i, o, conditions))
            return 1;
    return o.large.empty() ? 0 : linearCostLine(o, conditions);
}
