// velmora-cli bm3d end to end: the built program runs on 96 x 96 crops of the
// bundled sample photo in a temporary folder.
#include "cli_process.h"
#include "io_png.h"
#include "noise_metrics.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr unsigned kSide = 96;

// The code is the exit status, 128 plus the signal number for a killed child, or -1 when it could
// not be started.
struct CliResult {
    int code = -1;
    std::string out, err;
};

std::string readFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The value printed after `label` (e.g. "basic: PSNR = "), NaN when absent.
double printed(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    // NaN makes the comparisons in the tests false, so a figure missing from the output fails the
    // check instead of passing as zero.
    if (at == std::string::npos)
        return std::nan("");
    // strtod stops at the first character that cannot belong to a number, so whatever follows the
    // figure on its line does no harm.
    return std::strtod(out.c_str() + at + label.size(), nullptr);
}

// Compares two saved files, independently of what the program prints. The checks are EXPECT
// because a function that returns a value cannot use ASSERT.
float psnrOf(const fs::path& a, const fs::path& b) {
    std::vector<float> ia, ib;
    unsigned w, h, c;
    EXPECT_EQ(load_image(a.c_str(), ia, &w, &h, &c), 0) << a;
    EXPECT_EQ(load_image(b.c_str(), ib, &w, &h, &c), 0) << b;
    float psnr = 0.f, rmse = 0.f;
    EXPECT_EQ(compute_psnr(ia, ib, &psnr, &rmse), 0);
    return psnr;
}

class CliBm3d : public ::testing::Test {
protected:
    // One folder serves the whole suite and is not emptied between tests, so a test must not
    // overwrite the shared inputs.
    static fs::path dir;

    // Runs once before the first test and prepares the inputs: a clean colour crop, its noisy
    // version, the same pair in grey, a grey picture with alpha, and a file that is no picture.
    static void SetUpTestSuite() {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/velmora-cli-test-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;

        std::vector<float> sample;
        unsigned w, h, c;
        ASSERT_EQ(load_image(VELMORA_SAMPLES "/sample-clean.png", sample, &w, &h, &c), 0);
        ASSERT_EQ(c, 3u);
        // The crop starts at 200, 200 and is 96 pixels wide and high, so the sample must measure
        // at least 296 each way or the copy would read past its rows.
        ASSERT_GE(w, 200 + kSide);
        ASSERT_GE(h, 200 + kSide);
        const size_t n = size_t(kSide) * kSide;
        std::vector<float> clean(3 * n);
        // Pictures are stored one channel after the other. In the crop, channel 1, row 2, column 3
        // is at 9216 + 192 + 3 = 9411; in the sample the row and column are shifted by 200.
        for (unsigned ch = 0; ch < 3; ++ch)
            for (unsigned y = 0; y < kSide; ++y)
                for (unsigned x = 0; x < kSide; ++x)
                    clean[ch * n + y * kSide + x] =
                        sample[ch * size_t(w) * h + (200 + y) * size_t(w) + 200 + x];
        std::vector<float> noisy;
        // The strength matches the --sigma 25 that the tests pass for this file; the grey picture
        // below uses 20 in the same way.
        add_noise(clean, noisy, 25.f, 1u);
        ASSERT_EQ(save_image((dir / "clean.png").c_str(), clean, kSide, kSide, 3), 0);
        ASSERT_EQ(save_image((dir / "noisy.png").c_str(), noisy, kSide, kSide, 3), 0);

        // The first n values are the whole first channel, which serves as the grey picture.
        std::vector<float> grey(clean.begin(), clean.begin() + n), greyNoisy;
        add_noise(grey, greyNoisy, 20.f, 2u);
        ASSERT_EQ(save_image((dir / "grey-clean.png").c_str(), grey, kSide, kSide, 1), 0);
        ASSERT_EQ(save_image((dir / "grey-noisy.png").c_str(), greyNoisy, kSide, kSide, 1), 0);
        std::vector<float> greyAlpha(greyNoisy);
        // Growing to 2n appends a second plane filled with 255, an opaque alpha channel behind the
        // grey one.
        greyAlpha.resize(2 * n, 255.f);
        ASSERT_EQ(write_png_f32((dir / "grey-alpha-noisy.png").c_str(), greyAlpha.data(), kSide,
                                kSide, 2),
                  0);

        std::ofstream(dir / "not-a.png") << "plain text, not a PNG\n";
    }

    static void TearDownTestSuite() {
        // The error_code overload does not throw on a file system error, so a failed cleanup
        // cannot end the test program.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    static std::string at(const char* name) { return (dir / name).string(); }

    static CliResult run(const std::vector<std::string>& args) {
        // The number gives each call its own pair of capture files. It goes up only after the
        // second name is built, so both carry the same one.
        static int counter = 0;
        const fs::path outFile = dir / ("stdout-" + std::to_string(counter));
        const fs::path errFile = dir / ("stderr-" + std::to_string(counter++));
        std::vector<std::string> all{VELMORA_CLI, "bm3d"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        // No change of folder is requested, so the child keeps the test's working directory and
        // callers pass full paths from at().
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        CliResult r;
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        // Released before the result is looked at, so the failure path below does not leak it.
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return r;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The usual shell convention: a child ended by signal 11 gives 139, which cannot be
        // mistaken for the exit codes 0, 1 and 2 tested here.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.out = readFile(outFile);
        r.err = readFile(errFile);
        fs::remove(outFile);
        fs::remove(errFile);
        return r;
    }

    // No temporary of an atomic write may stay behind.
    static void expectNoPartialFiles() {
        // The tests call this after the child has ended; while a run is going, a name containing
        // .part- is expected.
        for (const auto& e : fs::directory_iterator(dir))
            EXPECT_EQ(e.path().filename().string().find(".part-"), std::string::npos) << e.path();
    }
};

// The static member needs this definition outside the class; SetUpTestSuite gives it its value.
fs::path CliBm3d::dir;

TEST_F(CliBm3d, BadArgumentsExitTwoWithUsage) {
    const std::string in = at("noisy.png"), out = at("bad-out.png");
    // Rows cover missing parts, numbers with something left over, values out of range, options
    // that need another one, unknown names, and files used in two roles. 4294967296 is 2 to the
    // power 32, one more than a 32-bit seed can hold. --seed and --noisy-out are refused without
    // --add-noise.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {in},
        {in, "--sigma", "25"},
        {in, "-o", out},
        {"--sigma", "25", "-o", out},
        {in, "--sigma", "abc", "-o", out},
        {in, "--sigma", "-5", "-o", out},
        {in, "--sigma", "0", "-o", out},
        {in, "--sigma", "15x", "-o", out},
        {in, "--sigma", "", "-o", out},
        {in, "--sigma", "nan", "-o", out},
        {in, "--sigma", "1e9", "-o", out},
        {in, "-o", out, "--sigma"},
        {in, "--sigma", "25", "-o", out, "--add-noise", "--seed", "abc"},
        {in, "--sigma", "25", "-o", out, "--add-noise", "--seed", "-1"},
        {in, "--sigma", "25", "-o", out, "--add-noise", "--seed", "4294967296"},
        {in, "--sigma", "25", "-o", out, "--add-noise", "--seed", "7 "},
        {in, "--sigma", "25", "-o", out, "--seed", "7"},
        {in, "--sigma", "25", "-o", out, "--noisy-out", at("bad-noisy.png")},
        {in, "--sigma", "25", "-o", out, "--transform", "haar"},
        {in, "--sigma", "25", "-o", out, "--colorspace", "lab"},
        {in, "--sigma", "25", "-o", out, "--bogus"},
        {in, "--sigma", "25", "-o", out, "--wiener=1"},
        {in, at("clean.png"), "--sigma", "25", "-o", out},
        {in, "--sigma", "25", "-o", at("bad-out.jpg")},
        {in, "--sigma", "25", "-o", in},
        {in, "--sigma", "25", "-o", out, "--basic-out", out},
        {in, "--sigma", "25", "-o", out, "--reference", out},
    };
    for (const auto& args : cases) {
        // Quotes around each argument make the empty one and the one with a trailing space visible
        // in a failure message.
        std::string joined;
        for (const auto& a : args)
            joined += "'" + a + "' ";
        SCOPED_TRACE(joined);
        const CliResult r = run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("usage: velmora-cli bm3d"), std::string::npos) << r.err;
        // No row may create bad-out.png. As the folder is shared, a file left by one row would
        // also fail the rows after it.
        EXPECT_FALSE(fs::exists(out));
    }
    // The input named as its own output is left as it was.
    EXPECT_EQ(psnrOf(in, at("noisy.png")), INFINITY);
}

TEST_F(CliBm3d, HelpExplainsEveryOption) {
    const CliResult r = run({"--help"});
    EXPECT_EQ(r.code, 0);
    // Besides the options themselves, the list holds the values accepted by --transform and
    // --colorspace.
    for (const char* opt : {"--sigma", "-o", "--add-noise", "--seed", "--noisy-out", "--wiener",
                            "--basic-out", "--transform", "--colorspace", "--reference", "dct",
                            "bior", "yuv", "ycbcr", "opp", "none"})
        EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
}

TEST_F(CliBm3d, UnusableFilesExitOneNamingThem) {
    const std::string in = at("noisy.png");
    const std::string missingDir = at("no-such-folder") + "/out.png";
    // The full sample is at least 296 pixels each way, so it cannot match the 96 x 96 input as a
    // reference.
    const std::string otherSize = std::string(VELMORA_SAMPLES) + "/sample-clean.png";
    // A folder with a .png name gets past the check of the file extension and fails only as an
    // output.
    fs::create_directory(dir / "a-folder.png");
    struct Case {
        std::vector<std::string> args;
        // The path that the error message has to contain, which differs from row to row so that
        // the message must blame the right file.
        std::string named;
    };
    const std::vector<Case> cases = {
        {{at("missing.png"), "--sigma", "25", "-o", at("keep.png")}, at("missing.png")},
        {{at("not-a.png"), "--sigma", "25", "-o", at("keep.png")}, at("not-a.png")},
        {{in, "--sigma", "25", "-o", at("keep.png"), "--reference", at("missing-ref.png")},
         at("missing-ref.png")},
        {{in, "--sigma", "25", "-o", at("keep.png"), "--reference", otherSize}, otherSize},
        {{in, "--sigma", "25", "-o", missingDir}, missingDir},
        {{in, "--sigma", "25", "-o", at("a-folder.png")}, at("a-folder.png")},
        {{in, "--sigma", "25", "-o", at("keep.png"), "--basic-out", missingDir}, missingDir},
        {{at("clean.png"), "--sigma", "25", "-o", at("keep.png"), "--add-noise", "--noisy-out",
          missingDir},
         missingDir},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // Written anew for every case, so that damage done by one run is not carried into the
        // check of the next.
        std::ofstream(dir / "keep.png") << "earlier result";
        const CliResult r = run(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        // One line of error, and no unfinished progress line on standard output
        // for it to follow on a terminal.
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
        // Text on standard output may be absent, but if there is some it has to end its line.
        EXPECT_TRUE(r.out.empty() || r.out.back() == '\n') << r.out;
        // A failed run leaves an existing output alone.
        EXPECT_EQ(readFile(dir / "keep.png"), "earlier result");
        expectNoPartialFiles();
    }
    fs::remove(dir / "keep.png");
}

TEST_F(CliBm3d, FirstPassBeatsTheNoisyInput) {
    const std::string out = at("basic-only.png");
    const CliResult r =
        run({at("noisy.png"), "--sigma", "25", "-o", out, "--reference", at("clean.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<float> img;
    unsigned w = 0, h = 0, c = 0;
    ASSERT_EQ(load_image(out.c_str(), img, &w, &h, &c), 0);
    EXPECT_EQ(w, kSide);
    EXPECT_EQ(h, kSide);
    EXPECT_EQ(c, 3u);

    const float noisyPsnr = psnrOf(at("noisy.png"), at("clean.png"));
    const float outPsnr = psnrOf(out, at("clean.png"));
    // 3 dB means an RMSE lower by a factor of about 1.41. Noise with an RMSE of 25 is about 20.2
    // dB, so the result has to come down to roughly 17.7.
    EXPECT_GT(outPsnr, noisyPsnr + 3.f);
    // The printed figures are those of the files.
    EXPECT_NEAR(printed(r.out, "noisy: PSNR = "), noisyPsnr, 0.01);
    // Recomputing the PSNR from the saved file ties the printed figure to what was written, not
    // only to the engine's own buffer.
    EXPECT_NEAR(printed(r.out, "basic: PSNR = "), outPsnr, 0.01);
    EXPECT_GT(printed(r.out, "noisy: RMSE = "), printed(r.out, "basic: RMSE = "));
    // Without --wiener there is no second pass, and no figures for one may be printed.
    EXPECT_EQ(r.out.find("final:"), std::string::npos);
    expectNoPartialFiles();
}

TEST_F(CliBm3d, WienerWritesFinalAndBasicEstimates) {
    const std::string out = at("final.png"), basic = at("basic.png");
    const CliResult r = run({at("noisy.png"), "--sigma", "25", "--wiener", "-o", out, "--basic-out",
                             basic, "--reference", at("clean.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const float noisyPsnr = psnrOf(at("noisy.png"), at("clean.png"));
    const float basicPsnr = psnrOf(basic, at("clean.png"));
    const float finalPsnr = psnrOf(out, at("clean.png"));
    EXPECT_GT(basicPsnr, noisyPsnr + 3.f);
    // The second pass must improve on the first by itself, not merely on the noisy input.
    EXPECT_GT(finalPsnr, basicPsnr);
    EXPECT_NEAR(printed(r.out, "basic: PSNR = "), basicPsnr, 0.01);
    EXPECT_NEAR(printed(r.out, "final: PSNR = "), finalPsnr, 0.01);
    // Without --wiener the same first pass is the output.
    const CliResult first = run({at("noisy.png"), "--sigma", "25", "-o", at("first.png")});
    ASSERT_EQ(first.code, 0) << first.err;
    // The comparison is byte for byte, so it needs both the engine and the PNG writer to give the
    // same result on every run.
    EXPECT_EQ(readFile(at("first.png")), readFile(basic));
}

TEST_F(CliBm3d, EveryTransformAndColourSpaceDenoises) {
    // Options left out of a row take their defaults, so the single-option rows vary one choice at
    // a time and the last one combines three.
    const std::vector<std::vector<std::string>> cases = {
        {"--transform", "dct", "--colorspace", "yuv"},
        {"--transform", "bior"},
        {"--colorspace", "ycbcr"},
        {"--colorspace", "opp"},
        {"--colorspace", "none"},
        {"--transform", "bior", "--colorspace", "opp", "--wiener"},
    };
    for (const auto& extra : cases) {
        std::string joined;
        for (const auto& a : extra)
            joined += a + " ";
        SCOPED_TRACE(joined);
        // The rows share one output file, so the check below uses the printed figures of each run
        // and not the picture.
        std::vector<std::string> args{at("noisy.png"),   "--sigma",     "25",           "-o",
                                      at("variant.png"), "--reference", at("clean.png")};
        args.insert(args.end(), extra.begin(), extra.end());
        const CliResult r = run(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_GT(printed(r.out, "basic: PSNR = "), printed(r.out, "noisy: PSNR = ") + 3.0)
            << r.out;
    }
}

TEST_F(CliBm3d, StrongNoiseUsesLargePatchesAndStillDenoises) {
    // sigma 40 switches the DCT passes to 12 x 12 patches.
    const CliResult r = run({at("clean.png"), "--sigma", "40", "--add-noise", "--seed", "5",
                             "--wiener", "-o", at("strong.png"), "--reference", at("clean.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const double noisy = printed(r.out, "noisy: PSNR = ");
    // Sigma 40 corresponds to about 16.1 dB before clipping, so both passes have to reach about 20
    // dB. The input is clean and the program adds the noise, so the same file serves as reference.
    EXPECT_GT(printed(r.out, "basic: PSNR = "), noisy + 4.0) << r.out;
    EXPECT_GT(printed(r.out, "final: PSNR = "), noisy + 4.0) << r.out;
}

TEST_F(CliBm3d, GreyPictureKeepsOneChannel) {
    // A grey PNG with alpha is denoised as grey, its alpha dropped.
    for (const char* input : {"grey-noisy.png", "grey-alpha-noisy.png"}) {
        SCOPED_TRACE(input);
        const std::string out = at("grey-out.png");
        const CliResult r = run({at(input), "--sigma", "20", "--wiener", "-o", out, "--reference",
                                 at("grey-clean.png")});
        ASSERT_EQ(r.code, 0) << r.err;
        std::vector<float> img;
        unsigned w = 0, h = 0, c = 0;
        ASSERT_EQ(load_image(out.c_str(), img, &w, &h, &c), 0);
        EXPECT_EQ(w, kSide);
        EXPECT_EQ(h, kSide);
        // One channel shows that the picture was neither widened to colour nor given its alpha
        // back.
        EXPECT_EQ(c, 1u);
        // Both inputs have the same grey values, so the plain grey file is the baseline for the
        // alpha variant too.
        EXPECT_GT(psnrOf(out, at("grey-clean.png")),
                  psnrOf(at("grey-noisy.png"), at("grey-clean.png")) + 3.f);
    }
}

TEST_F(CliBm3d, SeedMakesNoiseAndResultReproducible) {
    // Saves the noisy picture and the result under names made from the tag, so that the runs can
    // be compared with each other.
    auto runSeed = [&](const char* seed, const char* tag) {
        const CliResult r = run({at("clean.png"), "--sigma", "25", "--add-noise", "--seed", seed,
                                 "--noisy-out", at((std::string("noisy-") + tag + ".png").c_str()),
                                 "-o", at((std::string("out-") + tag + ".png").c_str())});
        EXPECT_EQ(r.code, 0) << r.err;
    };
    runSeed("42", "a");
    runSeed("42", "b");
    runSeed("43", "c");
    const std::string noisyA = readFile(dir / "noisy-a.png");
    // Two unreadable files would both read as empty and compare equal, so this is checked before
    // the comparisons.
    ASSERT_FALSE(noisyA.empty());
    EXPECT_EQ(noisyA, readFile(dir / "noisy-b.png"));
    EXPECT_EQ(readFile(dir / "out-a.png"), readFile(dir / "out-b.png"));
    EXPECT_NE(noisyA, readFile(dir / "noisy-c.png"));
    // The written noisy picture really carries noise of about sigma 25.
    const float noisyPsnr = psnrOf(dir / "noisy-a.png", dir / "clean.png");
    // Sigma 25 gives 20 * log10(255 / 25), about 20.2 dB, and clipping at black and white can
    // raise that a little. The limits of 19 and 22 dB stand for an RMSE of about 28.6 and 20.3.
    EXPECT_GT(noisyPsnr, 19.f);
    EXPECT_LT(noisyPsnr, 22.f);
    EXPECT_GT(psnrOf(dir / "out-a.png", dir / "clean.png"), noisyPsnr + 3.f);
}

}  // namespace

TEST_F(CliBm3d, InterruptedRunLeavesNothingBehind) {
    // Large enough, on one thread, to be caught while the engine runs.
    const unsigned side = 1600;
    const std::vector<float> big(size_t(side) * side * 3, 128.f);
    ASSERT_EQ(save_image(at("big.png").c_str(), big, side, side, 3), 0);
    const char* threads = std::getenv("OMP_NUM_THREADS");
    // The value is copied because the setenv call that follows may invalidate the pointer from
    // getenv; the null pointer itself still tells whether the variable was set.
    const std::string saved = threads ? threads : "";
    ::setenv("OMP_NUM_THREADS", "1", 1);
    // The child receives its copy of the environment when the constructor forks, so the old thread
    // setting can be put back right after. It runs inside `dir`, which lets the names be relative.
    CliProcess run(dir, {"bm3d", "big.png", "--sigma", "20", "--add-noise", "--wiener", "-o",
                         "big-out.png", "--basic-out", "big-basic.png"});
    threads ? ::setenv("OMP_NUM_THREADS", saved.c_str(), 1) : ::unsetenv("OMP_NUM_THREADS");

    // The temporary of the output is the sign that the run has got past its arguments. rfind from
    // position 0 tests for a prefix, as the rest of the name is not known here.
    const auto started = [] {
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string().rfind("big-out.png.part-", 0) == 0)
                return true;
        return false;
    };
    // Gives up after 20 seconds and sends the signal regardless, leaving the checks below to
    // decide.
    for (int i = 0; i < 4000 && !started(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    run.signal(SIGINT);
    const CliProcess::Result r = run.wait();

    // A child killed outright by SIGINT would show status -1 here; 1 means it noticed the signal,
    // cleaned up and exited by itself.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "big-out.png"));
    EXPECT_FALSE(fs::exists(dir / "big-basic.png"));
    expectNoPartialFiles();
    fs::remove(dir / "big.png");
}
