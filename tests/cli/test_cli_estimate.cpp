// velmora-cli estimate and --preset auto, on the bundled sample and small pictures.
#include "cli_test_support.h"

#include "../fixtures/NoisyPhotos.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

// Runs the estimate command and the auto preset on crops of a clean sample that had noise of a
// chosen strength added, so that the printed figures can be held against a known level. noisyCrop
// writes each input into the test's directory, and the tests hand its path to run and pick the
// numbers out of standard output with regular expressions. The exit status is 0 on success, 1 when
// a file could not be read and 2 when the arguments are refused.
class CliEstimate : public CliTest {
protected:
    // A noisy crop of the bundled clean sample written as `name`.
    std::string noisyCrop(const std::string& name, double sigma, int side = 96) {
        std::string error;
        const RgbaImage clean = noisy_photos::load(VELMORA_SAMPLES, "sample-clean.png", error);
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function returning a string.
        EXPECT_FALSE(clean.empty()) << error;
        const RgbaImage noisy =
            noisy_photos::withNoise(noisy_photos::centre(clean, side, side), sigma, 11);
        const fs::path p = dir / name;
        EXPECT_TRUE(encodeImageFile(noisy, p.string(), ImageFileType::PNG, "", error)) << error;
        return p.string();
    }
};

}  // namespace

TEST_F(CliEstimate, OneLineAFileInBothForms) {
    // The space in the second name checks that such a path is printed whole; the greedy first
    // group of the pattern takes it in.
    const std::string a = noisyCrop("a.png", 10), b = noisyCrop("b b.png", 30);
    const CliResult text = run({"estimate", a, b});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::regex line(
        R"re((.*): luminance ([0-9.]+), colour ([0-9.]+) \(U [0-9.]+, V [0-9.]+\); )re"
        R"re(auto: luminance [0-9.]+, chrominance [0-9.]+, threshold [0-9.]+)re");
    std::istringstream lines(text.out);
    std::string l;
    std::vector<double> luma;
    std::vector<std::string> files;
    while (std::getline(lines, l)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, line)) << l;
        files.push_back(m[1]);
        luma.push_back(std::stod(m[2]));
    }
    // ASSERT guards the indexing below: luma has one entry for each file, in argument order.
    ASSERT_EQ(files, (std::vector<std::string>{a, b}));
    // Roughly the generated levels (0.67 sigma in the luminance plane).
    EXPECT_NEAR(luma[0], 6.7, 1.5);
    // The expected values are 0.67 * 10 = 6.7 and 0.67 * 30 = 20.1.
    EXPECT_NEAR(luma[1], 20.1, 3.0);

    const CliResult json = run({"estimate", "--json", a, b});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::regex object(R"re(\{"file": "(.*)", "luminance": ([0-9.]+), "colour": [0-9.]+, )re"
                            R"re("chroma_u": [0-9.]+, "chroma_v": [0-9.]+, "patches": [0-9]+, )re"
                            R"re("auto_luminance": [0-9.]+, "auto_chrominance": [0-9.]+, )re"
                            R"re("auto_threshold": [0-9.]+\})re");
    std::istringstream objects(json.out);
    for (size_t i = 0; std::getline(objects, l); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, object)) << l;
        // at() throws on a line too many, which fails the test instead of reading past the end.
        EXPECT_EQ(m[1], files.at(i));
        EXPECT_NEAR(std::stod(m[2]), luma[i], 0.06);
    }
}

TEST_F(CliEstimate, UnreadableFilesAreReportedAndTheRestMeasured) {
    const std::string good = noisyCrop("good.png", 10);
    std::ofstream(dir / "broken.png") << "not a picture";
    const CliResult text = run({"estimate", "missing.png", good, "broken.png"});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.err.find("missing.png"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find("broken.png"), std::string::npos) << text.err;
    // rfind with position 0 can match only at the start. The good file thus opens the output
    // although missing.png was named before it: in text form the errors stay on the other stream.
    EXPECT_EQ(text.out.rfind(good + ": luminance ", 0), 0u) << text.out;

    // In JSON every file still gets its line; a file name is escaped.
    const CliResult json = run({"estimate", "--json", "miss\"ing.png", good});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out.rfind(R"re({"file": "miss\"ing.png", "error": ")re", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("\n{\"file\": \"" + good + "\", \"luminance\": "), std::string::npos);
}

TEST_F(CliEstimate, BadUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {"estimate"}, {"estimate", "--jsn", "a.png"}, {"estimate", "--json"}};
    for (const auto& args : cases) {
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << args.back();
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_EQ(run({"estimate", "--help"}).status, 0);
}

TEST_F(CliEstimate, AutoPresetInDenoiseAndBatch) {
    const std::string a = noisyCrop("a.png", 25), b = noisyCrop("b.png", 5);
    // The preset is written in capitals here and in small letters below; both must be taken.
    const CliResult d = run({"denoise", a, "--preset", "AUTO", "-o", "out.png"});
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_NE(d.out.find("noise: luminance "), std::string::npos) << d.out;
    EXPECT_TRUE(fs::exists(dir / "out.png"));

    // Per file in a batch: the heavier noise gets the stronger setting.
    const CliResult batch = run({"batch", a, b, "--preset", "auto", "--dest", "outs"});
    ASSERT_EQ(batch.status, 0) << batch.err;
    const std::regex note(
        R"re((.*): noise: luminance ([0-9.]+), colour [0-9.]+; auto: luminance ([0-9.]+), .*)re");
    std::istringstream lines(batch.out);
    std::string l;
    std::vector<double> strength;
    while (std::getline(lines, l)) {
        std::smatch m;
        // Lines of another shape are passed over, so the count checked after the loop is what
        // proves that both files were noted.
        if (std::regex_match(l, m, note))
            strength.push_back(std::stod(m[3]));
    }
    ASSERT_EQ(strength.size(), 2u) << batch.out;
    // The entries follow the argument order, so strength[0] belongs to sigma 25 and strength[1] to
    // sigma 5.
    EXPECT_GT(strength[0], 2 * strength[1]);
    EXPECT_TRUE(fs::exists(dir / "outs" / "a.png"));
    EXPECT_TRUE(fs::exists(dir / "outs" / "b.png"));

    // The Auto preset's ranges are the widest preset's; values beyond them are refused.
    const CliResult over = run({"denoise", a, "--preset", "auto", "--luminance", "201"});
    EXPECT_EQ(over.status, 2);
    EXPECT_NE(over.err.find("\"Auto\""), std::string::npos) << over.err;
    EXPECT_EQ(
        run({"denoise", a, "--preset", "auto", "--luminance", "150", "-o", "strong.png"}).status,
        0);
}
