// bench_cli: how much of `velmora-cli denoise` at 12 MP is spent outside the
// denoising run (decoding, encoding, metadata). The photo (the mosaic when
// VELMORA_BENCH_PHOTO names it, else the sample enlarged) gets Gaussian noise of
// sigma 25 and is written as a JPEG; the CLI denoises it to PNG three times
// with --verbose, which prints the run's own time and its steps. Two lines:
//   cli-overhead fraction: F (total A s, denoise run B s, peak RSS M MB, threads N, size WxH)
//   cli-overhead steps: decode D s, encode E s, rest R s
// --quick uses a 1000 x 750 picture.
#include "peer_nlm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Spawned {
    bool ok = false;
    double seconds = 0, peakMB = 0;
};

// Runs argv with standard output into `logPath`; wall time and peak RSS.
Spawned spawnTimed(std::vector<std::string> args, const std::string& logPath) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    Spawned r;
    pid_t pid = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    r.peakMB = double(ru.ru_maxrss) / 1024.0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return r;
}

// The value after the last "time of STEP = " in the log, or -1.
double stepTime(const std::string& logPath, const std::string& step) {
    std::ifstream in(logPath);
    std::string line;
    double t = -1;
    const std::string key = "time of " + step + " = ";
    while (std::getline(in, line))
        if (auto p = line.find(key); p == 0)
            t = std::stod(line.substr(p + key.size()));
    return t;
}

// The CLI's steps outside the run, as --verbose names them.
const char* const kOutsideSteps[] = {"decode", "encode"};

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    for (int i = 1; i < argc; ++i)
        quick |= !std::strcmp(argv[i], "--quick");
    const int PW = quick ? 1000 : 4000, PH = quick ? 750 : 3000;
    const std::string photo = bench::photoPath(VELMORA_SAMPLES "/sample-clean.png");
    const cv::Mat rgba = bench::noisyPhoto(photo, PW, PH);
    if (rgba.empty()) {
        std::fprintf(stderr, "bench_cli: cannot read %s\n", photo.c_str());
        return 1;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("velmora-bench-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string in = (dir / "noisy.jpg").string(), out = (dir / "out.png").string();
    const std::string log = (dir / "log.txt").string();
    {
        cv::Mat bgr;
        cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
        if (!cv::imwrite(in, bgr, {cv::IMWRITE_JPEG_QUALITY, 95})) {
            std::fprintf(stderr, "bench_cli: cannot write %s\n", in.c_str());
            return 1;
        }
    }
    std::vector<double> totals, runs, fractions, peaks;
    std::vector<std::vector<double>> steps(std::size(kOutsideSteps));
    for (int r = 0; r < 3; ++r) {
        fs::remove(out);
        const Spawned s = spawnTimed({VELMORA_CLI, "denoise", in, "-o", out, "--verbose"}, log);
        const double t = stepTime(log, "full-image run");
        if (!s.ok || t < 0) {
            std::fprintf(stderr, "bench_cli: velmora-cli denoise failed (log %s)\n", log.c_str());
            return 1;
        }
        totals.push_back(s.seconds);
        runs.push_back(t);
        fractions.push_back((s.seconds - t) / s.seconds);
        peaks.push_back(s.peakMB);
        for (size_t k = 0; k < steps.size(); ++k)
            steps[k].push_back(std::max(0.0, stepTime(log, kOutsideSteps[k])));
    }
    std::printf("cli-overhead fraction: %.3f (total %.3f s, denoise run %.3f s, peak RSS %.0f MB, "
                "%s, size %dx%d)\n",
                bench::median(fractions), bench::median(totals), bench::median(runs),
                bench::median(peaks), bench::conditions().c_str(), PW, PH);
    // Where the time outside the run goes; "rest" is start-up, exit and the
    // steps between (the run's own copies of its result).
    double named = 0;
    std::printf("cli-overhead steps:");
    for (size_t k = 0; k < steps.size(); ++k) {
        named += bench::median(steps[k]);
        std::printf(" %s %.3f s,", kOutsideSteps[k], bench::median(steps[k]));
    }
    std::printf(" rest %.3f s\n", bench::median(totals) - bench::median(runs) - named);
    fs::remove_all(dir);
    return 0;
}
