// bench_quality: PSNR of velmora-cli bm3d (first pass and Wiener pass, DCT, YUV)
// against OpenCV's non-local means tuned per picture for its best PSNR, on clean
// 8-bit RGB photos with white Gaussian noise clamped to 8 bits. Prints a
// Markdown table. Its last column is the first pass's error near tile borders
// over its error on the whole picture.
//
//   bench_quality [--cli PATH] [--sigmas 10,25,40] [--seed N] [--coarse] PHOTO.png...
//
// Non-local means is searched over h = 0.2 sigma ... 1.6 sigma, both as
// fastNlMeansDenoising on the three planes and as fastNlMeansDenoisingColored
// (with hColor over the same range); the better of the two is reported.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/photo.hpp>

#include "tile_grid.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

// Root mean square error near the engine's tile borders (within 4 pixels of an
// inner border) over that of the whole picture: about 1 when tiles leave no seam.
double seamRatio(const cv::Mat& a, const cv::Mat& b) {
    constexpr int tile = int(bm3d_tiles::kTileSize), reach = 4;
    const bm3d_tiles::TileGrid g = bm3d_tiles::tile_grid(unsigned(a.cols), unsigned(a.rows));
    auto nearBorder = [&](int v, unsigned cells) {
        for (unsigned k = 1; k < cells; ++k)
            if (std::abs(v - int(k) * tile) < reach || std::abs(v + 1 - int(k) * tile) < reach)
                return true;
        return false;
    };
    double all = 0, near = 0;
    size_t nAll = 0, nNear = 0;
    for (int y = 0; y < a.rows; ++y)
        for (int x = 0; x < a.cols; ++x) {
            const bool n = nearBorder(x, g.nw) || nearBorder(y, g.nh);
            for (int c = 0; c < 3; ++c) {
                const double d =
                    double(a.at<cv::Vec3b>(y, x)[c]) - double(b.at<cv::Vec3b>(y, x)[c]);
                all += d * d;
                ++nAll;
                if (n)
                    near += d * d, ++nNear;
            }
        }
    return nNear ? std::sqrt(near / double(nNear)) / std::sqrt(all / double(nAll)) : 1.0;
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

}  // namespace

int main(int argc, char** argv) {
    std::string cli = VELMORA_CLI;
    std::vector<float> sigmas{10.f, 25.f, 40.f};
    unsigned seed = 7;
    bool coarse = false;
    std::vector<std::string> photos;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cli" && i + 1 < argc) {
            cli = argv[++i];
        } else if (a == "--sigmas" && i + 1 < argc) {
            sigmas.clear();
            std::stringstream ss(argv[++i]);
            std::string item;
            while (std::getline(ss, item, ','))
                sigmas.push_back(std::stof(item));
        } else if (a == "--seed" && i + 1 < argc) {
            seed = unsigned(std::stoul(argv[++i]));
        } else if (a == "--coarse") {
            coarse = true;
        } else if (a == "--help" || a == "-h" || (!a.empty() && a[0] == '-')) {
            std::fprintf(a[1] == 'h' || a == "--help" ? stdout : stderr,
                         "usage: bench_quality [--cli PATH] [--sigmas 10,25,40] [--seed N] "
                         "[--coarse] PHOTO.png...\n");
            return a == "--help" || a == "-h" ? 0 : 2;
        } else {
            photos.push_back(a);
        }
    }
    if (photos.empty())
        photos.push_back(VELMORA_SAMPLES "/sample-clean.png");

    char tmpl[] = "/tmp/velmora-quality-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const fs::path dir = tmpl;

    std::printf("| image | size | sigma | noisy | NLM tuned | first pass | Wiener | NLM setting | "
                "seams |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    std::fflush(stdout);
    int rc = 0;
    for (const std::string& photo : photos) {
        const cv::Mat clean = cv::imread(photo, cv::IMREAD_COLOR);
        if (clean.empty()) {
            std::fprintf(stderr, "bench_quality: cannot read %s\n", photo.c_str());
            rc = 1;
            continue;
        }
        for (float sigma : sigmas) {
            std::mt19937 rng(seed);
            std::normal_distribution<float> gauss(0.f, sigma);
            cv::Mat noisy(clean.size(), CV_8UC3);
            for (size_t i = 0; i < clean.total() * 3; ++i)
                noisy.data[i] = cv::saturate_cast<uint8_t>(float(clean.data[i]) + gauss(rng));
            const fs::path noisyPng = dir / "noisy.png", basicPng = dir / "basic.png",
                           finalPng = dir / "final.png";
            cv::imwrite(noisyPng.string(), noisy);
            char s[32];
            std::snprintf(s, sizeof s, "%g", sigma);
            if (spawn({cli, "bm3d", noisyPng.string(), "--sigma", s, "--wiener", "-o",
                       finalPng.string(), "--basic-out", basicPng.string()}) != 0) {
                std::fprintf(stderr, "bench_quality: velmora-cli failed on %s\n", photo.c_str());
                rc = 1;
                continue;
            }
            const cv::Mat basic = cv::imread(basicPng.string(), cv::IMREAD_COLOR);
            const cv::Mat final = cv::imread(finalPng.string(), cv::IMREAD_COLOR);
            const NlmBest nlm = tunedNlm(noisy, clean, sigma, coarse);
            std::printf("| %s | %dx%d | %g | %.2f | %.2f | %.2f | %.2f | %s | %.3f |\n",
                        fs::path(photo).filename().c_str(), clean.cols, clean.rows, sigma,
                        psnr8(noisy, clean), nlm.psnr, psnr8(basic, clean), psnr8(final, clean),
                        nlm.how.c_str(), seamRatio(basic, clean));
            std::fflush(stdout);
        }
    }
    fs::remove_all(dir);
    return rc;
}
