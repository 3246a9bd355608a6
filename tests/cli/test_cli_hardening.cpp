// velmora-cli against careless use and hostile files: concurrent runs, pictures
// the output format cannot hold, damaged files, not enough memory.
#include "cli_process.h"

#include "ImageCodec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Runs the program as separate processes in a directory of the test's own and judges it by exit
// status, signal, messages and the files left behind. writePicture makes the inputs and
// visibleFiles lists the results. Constructing CliProcess objects first and waiting on them
// afterwards lets runs overlap, while CliProcess::run does one run to its end, under a memory
// limit if one is given. Status 1 stands for a picture that could not be processed, 2 for a bad
// argument.
class CliHardening : public testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // Test name and process id together keep test programs running side by side apart. An id
        // can come round again, hence the removal of any old directory before a new one is made.
        dir = fs::temp_directory_path() /
              (std::string("velmora-cli-hard-") + info->name() + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // A smooth noisy-looking picture; `seed` varies it.
    fs::path writePicture(const std::string& name, int w, int h, int seed = 1) {
        RgbaImage img;
        img.width = w;
        img.height = h;
        img.pixels.resize(size_t(w) * size_t(h) * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                uint8_t* px = &img.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4];
                // Only red and blue depend on the seed: the top-left pixel is (17, 0, 1) for seed
                // 1 and (34, 0, 2) for seed 2. The same arguments always give the same picture.
                px[0] = uint8_t((x * 3 + seed * 17) & 255);
                px[1] = uint8_t((y * 5 + (x ^ y)) & 255);
                px[2] = uint8_t((x * y + seed) & 255);
                px[3] = 255;
            }
        const fs::path p = dir / name;
        std::string error;
        EXPECT_TRUE(encodeImageFile(img, p.string(), ImageFileType::PNG, "", error)) << error;
        return p;
    }
    // Names beginning with a dot are left out. The order of a directory_iterator is unspecified,
    // so the names are sorted to make them comparable with a fixed list.
    std::vector<std::string> visibleFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename().string()[0] != '.')
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(CliHardening, ConcurrentRunsChoosingTheSameDefaultNameKeepBothOutputs) {
    writePicture("photo.png", 64, 48);
    // All three are created before the first wait, so that they compete for the same default name.
    std::vector<std::unique_ptr<CliProcess>> runs;
    for (int i = 0; i < 3; ++i)
        runs.push_back(std::make_unique<CliProcess>(
            dir, std::vector<std::string>{"denoise", "photo.png"}, "run" + std::to_string(i)));
    std::vector<std::string> reported;
    for (auto& run : runs) {
        const CliProcess::Result r = run->wait();
        ASSERT_EQ(r.status, 0) << r.err;
        reported.push_back(r.out);
    }
    // In byte order a space comes before a dot, which puts "photo-d 1.png" ahead of "photo-d.png".
    EXPECT_EQ(visibleFiles(), (std::vector<std::string>{"photo-d 1.png", "photo-d 2.png",
                                                        "photo-d.png", "photo.png"}));
    // Each run names the file it really wrote.
    std::sort(reported.begin(), reported.end());
    // Which run gets which name depends on timing, so the messages are compared as a sorted set.
    EXPECT_EQ(reported, (std::vector<std::string>{"wrote photo-d 1.png\n", "wrote photo-d 2.png\n",
                                                  "wrote photo-d.png\n"}));
}

TEST_F(CliHardening, BatchesIntoOneFolderNeverReplaceEachOthersOutputs) {
    std::vector<std::string> args{"batch"};
    for (const char* name : {"p0.png", "p1.png", "p2.png"}) {
        // args already holds "batch" and grows by one each round, so the seeds are 1, 2 and 3 and
        // the pictures differ.
        writePicture(name, 24, 20, int(args.size()));
        args.push_back(name);
    }
    args.insert(args.end(), {"--dest", "out", "-q"});
    CliProcess a(dir, args, "a"), b(dir, args, "b");
    ASSERT_EQ(a.wait().status, 0);
    ASSERT_EQ(b.wait().status, 0);
    size_t outputs = 0;
    for (const auto& e : fs::directory_iterator(dir / "out"))
        outputs += e.path().filename().string()[0] != '.';
    // Two batches of three pictures each; a replaced output would lower the count.
    EXPECT_EQ(outputs, 6u);
}

TEST_F(CliHardening, APictureTheOutputFormatCannotHoldIsRefusedBeforeAnyWork) {
    // JPEG stores the width in 16 bits, so 66000 is beyond its limit of 65535, while PNG holds it
    // easily.
    writePicture("wide.png", 66000, 100);
    // -v shows the engine's log: it must not have started.
    CliProcess::Result r = CliProcess::run(dir, {"denoise", "wide.png", "-o", "wide.jpg", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("too large for JPEG"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("step 1"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(dir / "wide.jpg"));

    fs::create_directories(dir / "out");
    r = CliProcess::run(dir, {"batch", "wide.png", "--dest", "out", "--format", "jpg", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipping wide.png"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("step 1"), std::string::npos) << r.out;
}

TEST_F(CliHardening, ADamagedJpegIsWarnedAboutOnceAndFailsOnlyWhenStrict) {
    // A JPEG whose scan stops halfway: libjpeg fills the rest with grey.
    const fs::path whole = writePicture("whole.png", 64, 48);
    RgbaImage picture;
    std::string error;
    ASSERT_TRUE(decodeImageFile(whole.string(), picture, error));
    ASSERT_TRUE(
        encodeImageFile(picture, (dir / "full.jpg").string(), ImageFileType::JPEG, "", error));
    std::ifstream in(dir / "full.jpg", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    size_t scan = 0;
    // Looks for the start-of-scan marker FF DA, beginning after the two bytes that open every
    // JPEG. The two bytes behind the marker give the header's length, high byte first and counting
    // themselves: 00 0C puts the coded data at i + 2 + 12. The bound i + 3 keeps both length bytes
    // inside the file.
    for (size_t i = 2; i + 3 < bytes.size() && !scan; ++i)
        if (uint8_t(bytes[i]) == 0xFF && uint8_t(bytes[i + 1]) == 0xDA)
            scan = i + 2 + (size_t(uint8_t(bytes[i + 2])) << 8 | uint8_t(bytes[i + 3]));
    ASSERT_GT(scan, 0u);
    // Keeps the headers and half of what follows: with scan at 600 in a file of 1600 bytes, 1100
    // remain.
    bytes.resize(scan + (bytes.size() - scan) / 2);
    // In coded data an FF is followed by a stuffed 00. If the cut falls between the two, the lone
    // FF has to go, or it would run into the marker added next.
    if (uint8_t(bytes.back()) == 0xFF)
        bytes.pop_back();
    // FF D9 is the end-of-image marker, so the file closes properly and only the picture data is
    // short.
    bytes.push_back(char(0xFF));
    bytes.push_back(char(0xD9));
    std::ofstream(dir / "cut.jpg", std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));

    CliProcess::Result r = CliProcess::run(dir, {"denoise", "cut.jpg"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Comparing the whole stream, not searching it, is what shows that the warning comes once and
    // alone.
    EXPECT_EQ(r.err,
              "velmora-cli denoise: warning: cut.jpg is damaged; the result may show artefacts\n");
    EXPECT_TRUE(fs::exists(dir / "cut-d.png"));

    r = CliProcess::run(dir, {"denoise", "cut.jpg", "--strict", "-o", "strict.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cut.jpg is damaged"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "strict.png"));

    fs::create_directories(dir / "out");
    // With --strict the damaged file is skipped and the batch ends with 1, but full.jpg must still
    // be written.
    r = CliProcess::run(dir, {"batch", "cut.jpg", "full.jpg", "--dest", "out", "--strict", "-q"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipping cut.jpg"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(dir / "out/full.jpg"));

    // An intact file gives no warning at all.
    r = CliProcess::run(dir, {"denoise", "full.jpg", "-q"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// The sanitizers' shadow memory needs the address space (gcc and clang say so
// differently).
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELMORA_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(VELMORA_TEST_SANITIZED)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

TEST_F(CliHardening, RunningOutOfMemoryIsReportedAndTheBatchGoesOn) {
    // A constant tested at run time keeps the body compiled in sanitized builds too.
    if (kSanitized)
        GTEST_SKIP() << "address-space limits and sanitizers do not mix";
    writePicture("big.png", 800, 600);
    writePicture("small.png", 40, 30);
    // From tight to roomy in small steps: below some limit the libraries do not
    // even load, just above it decoding fits but denoising does not (where
    // exactly depends on the libraries and the worker threads). Nothing may abort.
    bool sawDenoiseFailure = false, sawBatchGoOn = false;
    // The limit grows by 16 MB a round until both outcomes have been seen; mb << 20 turns it into
    // bytes, so 32 becomes 33554432.
    for (size_t mb = 32; mb <= 2048 && !(sawDenoiseFailure && sawBatchGoOn); mb += 16) {
        SCOPED_TRACE(std::to_string(mb) + " MB");
        // Removes the output of the previous round, so that the existence check below speaks of
        // this run only.
        fs::remove(dir / "big-d.png");
        const CliProcess::Result r =
            CliProcess::run(dir, {"denoise", "big.png", "-o", "big-d.png", "-q"}, mb << 20);
        if (r.status == 127)
            continue;  // the program itself did not fit
        // An abort would show up as a signal, not as an exit status.
        ASSERT_EQ(r.signal, 0) << r.err;
        ASSERT_TRUE(r.status == 0 || r.status == 1) << r.err;
        // This is how libstdc++ announces an exception nobody caught.
        EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << r.err;
        if (r.err.find("not enough memory to denoise big.png (needs about ") != std::string::npos) {
            sawDenoiseFailure = true;
            EXPECT_FALSE(fs::exists(dir / "big-d.png"));
        }

        // A batch under the same limit reports the big file and still writes the small one.
        fs::remove_all(dir / "out");
        fs::create_directories(dir / "out");
        const CliProcess::Result b = CliProcess::run(
            dir, {"batch", "big.png", "small.png", "--dest", "out", "-q"}, mb << 20);
        ASSERT_EQ(b.signal, 0) << b.err;
        // (Right at the edge even the small file may not fit; a little higher it does.)
        if (b.err.find("skipping big.png: not enough memory to denoise big.png") !=
                std::string::npos &&
            b.status == 1 && b.err.find("1 of 2 files written") != std::string::npos &&
            fs::exists(dir / "out/small.png"))
            sawBatchGoOn = true;
        // Higher limits could not fail either. If a flag is still unset by now, the checks after
        // the loop report it.
        if (r.status == 0 && b.status == 0)
            break;  // roomy enough for everything
    }
    EXPECT_TRUE(sawDenoiseFailure) << "no limit made the denoising itself run out of memory";
    EXPECT_TRUE(sawBatchGoOn) << "no limit made the batch skip the big file";
}

TEST_F(CliHardening, APictureWhoseRunCannotFitTheMemoryBoundIsRefusedBeforeDecoding) {
    writePicture("p.png", 400, 300);
    CliProcess::Result r = CliProcess::run(dir, {"denoise", "p.png", "--max-memory", "64M", "-v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open p.png: denoising 400 x 300 pixels needs about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("more than the 64 MB allowed (--max-memory)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("step 1"), std::string::npos) << r.out;

    // The same picture passes with a larger bound, so the refusal above was due to the bound
    // alone.
    r = CliProcess::run(dir, {"denoise", "p.png", "--max-memory", "2G", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* bad : {"lots", "0", "-5G", "12T"}) {
        r = CliProcess::run(dir, {"denoise", "p.png", "--max-memory", bad});
        // A value that cannot be used gives 2, unlike a valid bound that is too small, which gives
        // 1 above.
        EXPECT_EQ(r.status, 2) << bad;
    }
}

}  // namespace
