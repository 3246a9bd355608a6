// bench_quality: PSNR of velmora-cli bm3d (first pass and Wiener pass, DCT, YUV)
// against OpenCV's non-local means tuned per picture for its best PSNR, on clean
// 8-bit RGB photos with white Gaussian noise clamped to 8 bits. Prints a
// Markdown table; its last four columns are seam figures for each pass:
// - near/all: the root mean square error within 4 samples of the engine's inner
//   tile borders over that of the whole picture (content decides it as much as
//   seams do: a face crossed by a border raises it);
// - cut/uncut: the error near the borders over the error on the same pixels in
//   a run on the picture cropped by half a tile, whose borders lie elsewhere
//   (and the same with the two runs' roles swapped): the noise and content are
//   the same, only the cut differs, so about 1 when tiles leave no seam.
//
//   bench_quality [--cli PATH] [--sigmas 10,25,40] [--seed N] [--coarse] [--no-peer]
//                 PHOTO.png...
//
// Non-local means is searched over h = 0.2 sigma ... 1.6 sigma, both as
// fastNlMeansDenoising on the three planes and as fastNlMeansDenoisingColored
// (with hColor over the same range); the better of the two is reported.
// --coarse halves the steps of h; --no-peer skips non-local means (its search
// takes hours at 12 MP) for the engine's own figures.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>

#include "tile_grid.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

double psnr8(const cv::Mat& a, const cv::Mat& b) {
    double sum = 0;
    const size_t n = a.total() * a.channels();
    for (size_t i = 0; i < n; ++i) {
        const double d = double(a.data[i]) - double(b.data[i]);
        sum += d * d;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

// Where a pixel lies against a grid's inner cuts: its distance to the nearest
// one (in x or y) and to the picture's edges, in the content's coordinates.
// `shift` places a picture cropped by that many samples on the left and top.
struct Cuts {
    bm3d_tiles::TileGrid grid;
    int shift = 0;

    static int nearest(int v, unsigned cells, unsigned tile) {
        int best = std::numeric_limits<int>::max();
        for (unsigned k = 1; k < cells; ++k) {
            const int cut = int(k * tile);  // first sample of tile k
            best = std::min(best, v < cut ? cut - 1 - v : v - cut);
        }
        return best;
    }
    int toCut(int x, int y) const {
        return std::min(nearest(x - shift, grid.nw, grid.tile),
                        nearest(y - shift, grid.nh, grid.tile));
    }
    int toEdge(int x, int y) const {
        const int lx = x - shift, ly = y - shift;
        return std::min({lx, ly, int(grid.width) - 1 - lx, int(grid.height) - 1 - ly});
    }
};

// Sums of squared 8-bit errors over a set of pixels.
struct Sse {
    double sum = 0;
    size_t n = 0;
    void add(const cv::Vec3b& a, const cv::Vec3b& b) {
        for (int c = 0; c < 3; ++c) {
            const double d = double(a[c]) - double(b[c]);
            sum += d * d;
        }
        n += 3;
    }
    double rms() const { return n ? std::sqrt(sum / double(n)) : 0.0; }
};

// Samples from a cut that count as near it; and how far a pixel must lie from
// the other run's cuts and edges to count as computed without a cut (past the
// reach of its matching and of the Wiener pass's matching on the basic estimate).
constexpr int kNearCut = 4, kClear = 64;

struct SeamFigures {
    double nearOverAll = 1;   // near the cuts over the whole picture, one run
    double cutOverUncut = 1;  // near the cuts over the same pixels computed uncut
};

// Run `a` on the whole picture, run `b` on it cropped by `shift` on the left
// and top, so b's cuts fall between a's. Both runs' bands near their own cuts,
// where the other run has no cut nearby, are compared with the other run there.
SeamFigures seamFigures(const cv::Mat& clean, const cv::Mat& a, const cv::Mat& b, int shift) {
    const Cuts ca{bm3d_tiles::tile_grid(unsigned(a.cols), unsigned(a.rows)), 0};
    const Cuts cb{bm3d_tiles::tile_grid(unsigned(b.cols), unsigned(b.rows)), shift};
    Sse all, nearA, cut, uncut;
    for (int y = 0; y < clean.rows; ++y)
        for (int x = 0; x < clean.cols; ++x) {
            const cv::Vec3b& c = clean.at<cv::Vec3b>(y, x);
            const cv::Vec3b& pa = a.at<cv::Vec3b>(y, x);
            all.add(pa, c);
            const bool nearOfA = ca.toCut(x, y) < kNearCut;
            if (nearOfA)
                nearA.add(pa, c);
            if (x < shift || y < shift)
                continue;
            const cv::Vec3b& pb = b.at<cv::Vec3b>(y - shift, x - shift);
            const bool clearOfB = cb.toCut(x, y) >= kClear && cb.toEdge(x, y) >= kClear;
            const bool nearOfB = cb.toCut(x, y) < kNearCut;
            const bool clearOfA = ca.toCut(x, y) >= kClear && ca.toEdge(x, y) >= kClear;
            if (nearOfA && clearOfB) {
                cut.add(pa, c);
                uncut.add(pb, c);
            } else if (nearOfB && clearOfA) {
                cut.add(pb, c);
                uncut.add(pa, c);
            }
        }
    SeamFigures f;
    if (nearA.n)
        f.nearOverAll = nearA.rms() / all.rms();
    if (uncut.n)
        f.cutOverUncut = cut.rms() / uncut.rms();
    return f;
}

int spawn(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct NlmBest {
    double psnr = -1;
    std::string how;
};

NlmBest tunedNlm(const cv::Mat& noisy, const cv::Mat& clean, float sigma, bool coarse) {
    NlmBest best;
    const float step = coarse ? 0.2f : 0.1f;
    cv::Mat out;
    char how[96];
    for (float f = 0.2f; f <= 1.6f + 1e-4f; f += step) {
        const float h = f * sigma;
        cv::fastNlMeansDenoising(noisy, out, std::vector<float>{h, h, h}, 7, 21, cv::NORM_L2);
        const double p = psnr8(out, clean);
        if (p > best.psnr) {
            std::snprintf(how, sizeof how, "planes h=%.1f", h);
            best = {p, how};
        }
        for (float g = 0.2f; g <= 1.6f + 1e-4f; g += 0.2f) {
            const float hc = g * sigma;
            cv::fastNlMeansDenoisingColored(noisy, out, h, hc, 7, 21);
            const double q = psnr8(out, clean);
            if (q > best.psnr) {
                std::snprintf(how, sizeof how, "colored h=%.1f hColor=%.1f", h, hc);
                best = {q, how};
            }
        }
    }
    return best;
}

struct Options {
    std::string cli = VELMORA_CLI;
    std::vector<float> sigmas{10.f, 25.f, 40.f};
    unsigned seed = 7;
    bool coarse = false;
    bool peer = true;
    std::vector<std::string> photos;
};

constexpr const char* kUsage = "usage: bench_quality [--cli PATH] [--sigmas 10,25,40] [--seed N] "
                               "[--coarse] [--no-peer] PHOTO.png...\n";

// Fills `o` from the arguments; returns the exit code when the program should
// stop (help or a bad argument), else -1.
int parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--cli" && hasValue) {
            o.cli = argv[++i];
        } else if (a == "--sigmas" && hasValue) {
            o.sigmas.clear();
            std::stringstream ss(argv[++i]);
            std::string item;
            while (std::getline(ss, item, ','))
                o.sigmas.push_back(std::stof(item));
        } else if (a == "--seed" && hasValue) {
            o.seed = unsigned(std::stoul(argv[++i]));
        } else if (a == "--coarse") {
            o.coarse = true;
        } else if (a == "--no-peer") {
            o.peer = false;
        } else if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        } else {
            o.photos.push_back(a);
        }
    }
    if (o.photos.empty())
        o.photos.push_back(VELMORA_SAMPLES "/sample-clean.png");
    return -1;
}

cv::Mat addNoise(const cv::Mat& clean, float sigma, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.f, sigma);
    cv::Mat noisy(clean.size(), CV_8UC3);
    for (size_t i = 0; i < clean.total() * 3; ++i)
        noisy.data[i] = cv::saturate_cast<uint8_t>(float(clean.data[i]) + gauss(rng));
    return noisy;
}

struct Estimates {
    cv::Mat basic, final;
};

// Both passes of velmora-cli bm3d on `noisy`; false when the CLI failed.
bool denoise(const Options& o, const fs::path& dir, const cv::Mat& noisy, float sigma,
             Estimates& out) {
    const fs::path noisyPng = dir / "noisy.png", basicPng = dir / "basic.png",
                   finalPng = dir / "final.png";
    cv::imwrite(noisyPng.string(), noisy);
    char s[32];
    std::snprintf(s, sizeof s, "%g", sigma);
    if (spawn({o.cli, "bm3d", noisyPng.string(), "--sigma", s, "--wiener", "-o", finalPng.string(),
               "--basic-out", basicPng.string()}) != 0)
        return false;
    out.basic = cv::imread(basicPng.string(), cv::IMREAD_COLOR);
    out.final = cv::imread(finalPng.string(), cv::IMREAD_COLOR);
    return !out.basic.empty() && !out.final.empty();
}

// One table row: the photo at one sigma, denoised whole and, for the seam
// figures, cropped by half a tile so that the second run's cuts fall between
// the first run's.
bool runCase(const Options& o, const fs::path& dir, const std::string& photo, const cv::Mat& clean,
             float sigma) {
    constexpr int shift = int(bm3d_tiles::kTileSize / 2);
    const cv::Mat noisy = addNoise(clean, sigma, o.seed);
    Estimates whole, shifted;
    const bool canShift = clean.cols > shift && clean.rows > shift;
    if (!denoise(o, dir, noisy, sigma, whole) ||
        (canShift &&
         !denoise(o, dir,
                  noisy(cv::Rect(shift, shift, noisy.cols - shift, noisy.rows - shift)).clone(),
                  sigma, shifted))) {
        std::fprintf(stderr, "bench_quality: velmora-cli failed on %s\n", photo.c_str());
        return false;
    }
    SeamFigures first, wiener;
    if (canShift) {
        first = seamFigures(clean, whole.basic, shifted.basic, shift);
        wiener = seamFigures(clean, whole.final, shifted.final, shift);
    }
    const NlmBest nlm = o.peer ? tunedNlm(noisy, clean, sigma, o.coarse) : NlmBest{0, "-"};
    char peer[16] = "-";
    if (o.peer)
        std::snprintf(peer, sizeof peer, "%.2f", nlm.psnr);
    std::printf("| %s | %dx%d | %g | %.2f | %s | %.2f | %.2f | %s | %.3f | %.3f | %.3f | %.3f |\n",
                fs::path(photo).filename().c_str(), clean.cols, clean.rows, sigma,
                psnr8(noisy, clean), peer, psnr8(whole.basic, clean), psnr8(whole.final, clean),
                nlm.how.c_str(), first.nearOverAll, wiener.nearOverAll, first.cutOverUncut,
                wiener.cutOverUncut);
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int rc = parseOptions(argc, argv, o); rc >= 0)
        return rc;
    char tmpl[] = "/tmp/velmora-quality-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;
    std::printf("| image | size | sigma | noisy | NLM tuned | first pass | Wiener | NLM setting | "
                "near/all first | near/all Wiener | cut/uncut first | cut/uncut Wiener |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int rc = 0;
    for (const std::string& photo : o.photos) {
        const cv::Mat clean = cv::imread(photo, cv::IMREAD_COLOR);
        if (clean.empty()) {
            std::fprintf(stderr, "bench_quality: cannot read %s\n", photo.c_str());
            rc = 1;
            continue;
        }
        for (float sigma : o.sigmas)
            if (!runCase(o, dir, photo, clean, sigma))
                rc = 1;
    }
    fs::remove_all(dir);
    return rc;
}
