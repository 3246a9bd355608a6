/*
 * Gives each test a folder of its own, starts the program inside it, waits for it, and returns its
 * exit status and both output streams as strings. Pictures come from a seed and are written
 * through the image codec into that folder, ready to be named as arguments to run(). listing()
 * then shows which files are there, leaving out names that begin with a dot. CombinedSink has no
 * part in the child process: it receives results through the callback and keeps the bytes of the
 * combined one.
 */
#pragma once
// The fixture of the velmora-cli tests: a fresh folder per test, the program run
// without a shell, small reproducible pictures, and a sink that keeps the
// pipeline's combined full-image result.
#include "DenoisePresetItem.h"
#include "DenoiseRun.h"
#include "FullImageRun.h"
#include "ImageCodec.h"
#include "ProgressCallback.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

extern char** environ;
namespace fs = std::filesystem;

struct CliResult {
    int status = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh folder per test, removed afterwards.
class CliTest : public testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Test name and pid keep test processes that run side by side apart. Leftovers under a
        // reused pid are cleared first.
        dir = fs::temp_directory_path() /
              (std::string("velmora-cli-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs velmora-cli with `args`, no shell involved; stdout and stderr to files.
    CliResult run(const std::vector<std::string>& args) {
        std::vector<std::string> all{VELMORA_CLI};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const fs::path out = dir / ".stdout", err = dir / ".stderr";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // File actions run in the order added, so this takes effect after both captures are open;
        // relative arguments such as out.png then resolve inside `dir`.
        posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
        pid_t pid;
        CliResult r;
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
            int st = 0;
            waitpid(pid, &st, 0);
            // The status stays -1 both when the program cannot be started and when a signal ends
            // it.
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        r.out = slurp(out);
        r.err = slurp(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }

    static RgbaImage picture(int w, int h, uint32_t seed) {
        RgbaImage img;
        img.width = w;
        img.height = h;
        img.pixels.resize(size_t(w) * h * 4);
        std::mt19937 rng(seed);
        std::normal_distribution<float> noise(0.f, 15.f);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    // A colour ramp: x 10, y 5, channel 1 gives 40 + 30 + 10 + 30 = 110. At 48 x
                    // 40 the last corner reaches 319 in channel 2, so the clamp below is needed;
                    // converting an out-of-range float to uint8_t is undefined. Alpha stays 255
                    // and draws no noise.
                    const float base = c == 3 ? 255.f : 40.f + 3.f * x + 2.f * y + 30.f * c;
                    const float v = c == 3 ? base : base + noise(rng);
                    img.pixels[(size_t(y) * w + x) * 4 + c] = uint8_t(v < 0     ? 0
                                                                      : v > 255 ? 255
                                                                                : v);
                }
        return img;
    }
    fs::path writeImage(const std::string& name, ImageFileType type, uint32_t seed = 1) {
        const fs::path p = dir / name;
        std::string error;
        EXPECT_TRUE(encodeImageFile(picture(48, 40, seed), p.string(), type, "", error)) << error;
        return p;
    }
    std::vector<std::string> listing(const fs::path& d) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(d))
            if (e.path().filename().string()[0] != '.')
                names.push_back(e.path().filename().string());
        // The directory iterator promises no order, so the names are sorted before tests compare
        // them.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// The combined full-image result as the pipeline delivers it through the callback.
struct CombinedSink : ResultSink {
    std::vector<uint8_t> combined;
    void postProgress(int, DenoiseParameter*) override {}
    void postResult(std::unique_ptr<ParameterObject> r) override {
        // The bytes are moved out of the result, which is destroyed on return; a later combined
        // result would replace them.
        if (r->resultType == ResultFullCombined)
            combined = std::move(r->desData);
    }
};
