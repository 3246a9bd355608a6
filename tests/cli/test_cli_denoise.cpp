// velmora-cli denoise / batch / presets, run as a separate program.
#include "cli_test_support.h"
#include "PlanarImage.h"
#include "RunMemory.h"
#include "fixture_codecs.h"
#include "tiff_pages_fixture.h"

#include <opencv2/core.hpp>

#include <cmath>

// The program and the library run on the same input with the same settings, and their pixels must
// match exactly. PNG output is lossless, so a difference means the command line passed something
// else to the pipeline or altered the result afterwards.
TEST_F(CliTest, DenoiseWritesExactlyThePipelinesFullImageResult) {
    const fs::path in = writeImage("x.png", ImageFileType::PNG);
    const CliResult r = run({"denoise", "x.png", "-o", "out.png", "--preset", "Medium",
                             "--luminance", "20", "--sharpen", "0.8", "--unsharp", "3,0.5"});
    ASSERT_EQ(r.status, 0) << r.err;

    RgbaImage source, written;
    std::string error;
    ASSERT_TRUE(decodeImageFile(in.string(), source, error)) << error;
    // The program resolves out.png against dir, so the test has to read it back through dir.
    ASSERT_TRUE(decodeImageFile((dir / "out.png").string(), written, error)) << error;

    // The index is not the number a user types: the presets command lists 3 as Moderate, while
    // item 3 here has to match "Medium".
    DenoisePresetItem item = factoryPresetItem(3);
    // Set after the preset is loaded, because --luminance overrides that one value and leaves the
    // rest of the preset as it was.
    item.luminance = 20;
    SharpenSettings sharpen;
    // Both switches must be on, since --sharpen and --unsharp each turn on their own filter as
    // well as setting its values. "3,0.5" is the radius followed by the intensity.
    sharpen.sharpenLuminanceOn = sharpen.unsharpMaskOn = true;
    sharpen.sharpness = 0.8f;
    sharpen.unsharpRadius = 3.f;
    sharpen.unsharpIntensity = 0.5f;
    CombinedSink sink;
    DenoiseParameter p;
    // The sink is handed over with the parameters, and the finished picture is read from
    // sink.combined after the run.
    fillFullImageParameter(p, source.width, source.height, item, sharpen, &sink);
    std::vector<float> floats;
    convertCharDataToFloatVector(source.pixels.data(), floats, source.width, source.height);
    run_bm3d_custom(source.pixels.data(), floats, &p, imageDenoiseProgressCallback);

    // Sizes are asserted first, so a wrong shape stops the test here instead of showing up as a
    // vague pixel mismatch.
    ASSERT_EQ(written.width, source.width);
    ASSERT_EQ(written.height, source.height);
    ASSERT_EQ(sink.combined.size(), written.pixels.size());
    // Comparing inside EXPECT_TRUE gives one short message on failure, where EXPECT_EQ would print
    // elements of both pixel vectors.
    EXPECT_TRUE(sink.combined == written.pixels) << "pixels differ from the pipeline's result";
    // Rules out the case where both sides agree only because neither changed the picture.
    EXPECT_NE(written.pixels, source.pixels);
}

// Three runs on one input show how the default name is chosen: the first takes x-d.png, the second
// finds that taken and moves on to "x-d 1.png", and the JPEG run gets plain x-d.jpg because that
// name is still free.
TEST_F(CliTest, DefaultOutputIsUniqueAndNothingIsOverwritten) {
    writeImage("x.png", ImageFileType::PNG);
    const std::string before = slurp(dir / "x.png");
    CliResult r = run({"denoise", "x.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("x-d.png"), std::string::npos) << r.out;
    const std::string first = slurp(dir / "x-d.png");
    r = run({"denoise", "x.png", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Quiet mode must leave both streams empty, including the output name that the run before it
    // printed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = run({"denoise", "x.png", "--format", "jpg", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The names are expected in byte order, which puts "x-d 1.png" first because a space sorts
    // before a dot.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"x-d 1.png", "x-d.jpg", "x-d.png", "x.png"}));
    EXPECT_EQ(slurp(dir / "x-d.png"), first);
    EXPECT_EQ(slurp(dir / "x.png"), before);
}

// The same file is named four ways: plainly, through a subfolder and back, by full path, and
// through a symbolic link. Comparing the path strings would miss the last three, so the check has
// to recognise the file itself.
TEST_F(CliTest, OutputEqualToInputIsRefused) {
    writeImage("x.png", ImageFileType::PNG);
    // The folder must exist, or "./sub/../x.png" would not resolve to the input.
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "x.png", dir / "link.png");
    const std::string before = slurp(dir / "x.png");
    for (const std::string& out : std::vector<std::string>{"x.png", "./sub/../x.png",
                                                           (dir / "x.png").string(), "link.png"}) {
        const CliResult r = run({"denoise", "x.png", "-o", out});
        // Status 1 marks a run that failed on its files; a command line that is wrong in itself
        // gives 2 in the tests below.
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find("input"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(dir / "x.png"), before);
    // An exact listing also catches a temporary file left behind by a refused run.
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.png", "sub", "x.png"}));
}

TEST_F(CliTest, ExplicitOutputIsReplacedAndTakesItsFormatFromTheName) {
    writeImage("x.png", ImageFileType::PNG);
    // old.bmp starts out holding PNG bytes, so finding "BM" at its start proves both that the file
    // was replaced and that the format came from the new name.
    fs::copy_file(dir / "x.png", dir / "old.bmp");
    ASSERT_EQ(run({"denoise", "x.png", "-o", "old.bmp", "-q"}).status, 0);
    EXPECT_EQ(slurp(dir / "old.bmp").substr(0, 2), "BM");
    // "JPEG" and ".jpeg" name the same format, so giving both is no conflict, and the case of the
    // value does not matter.
    ASSERT_EQ(run({"denoise", "x.png", "-o", "same.jpeg", "--format", "JPEG", "-q"}).status, 0);
    // The cast is needed because char may be signed: the first JPEG byte, 0xFF, would then read as
    // -1 and not equal 255.
    EXPECT_EQ(static_cast<unsigned char>(slurp(dir / "same.jpeg")[0]), 0xFF);
    // With no extension to go by, --format alone decides. "II" is the mark of a little-endian
    // TIFF.
    ASSERT_EQ(run({"denoise", "x.png", "-o", "plain", "--format", "tif", "-q"}).status, 0);
    EXPECT_EQ(slurp(dir / "plain").substr(0, 2), "II");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"old.bmp", "plain", "same.jpeg", "x.png"}));
}

// The luminance limit depends on the preset: without --preset it is 35, while Lightest stops at 10
// and so refuses 11. The -1 case also shows that a negative number is read as the option's value
// and not as another option.
TEST_F(CliTest, ValuesOutsideTheRangesAreRefusedWithTheRange) {
    writeImage("x.png", ImageFileType::PNG);
    struct Case {
        std::vector<std::string> args;
        std::string range;
    } cases[] = {
        {{"--luminance", "35.5"}, "0 to 35"},
        {{"--preset", "Lightest", "--luminance", "11"}, "0 to 10"},
        {{"--preset", "8", "--chrominance", "-1"}, "0 to 100"},
        {{"--threshold", "51"}, "0 to 50"},
        {{"--sharpen", "4.5"}, "0 to 4"},
        {{"--unsharp", "51,1"}, "0 to 50"},
        {{"--unsharp", "2,3.5"}, "0 to 3"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"denoise", "x.png"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        // The message must state the permitted range, so that the user can correct the value
        // without looking it up.
        EXPECT_NE(r.err.find(c.range), std::string::npos) << r.err;
    }
    // A refused command must leave no output, not even an empty file.
    EXPECT_EQ(listing(dir), std::vector<std::string>{"x.png"});
}

// Each of these must end with status 2. "0" and "9" lie just past the two ends of the preset
// numbers, and "Extreme" is refused because two presets share that name. "nan", "inf" and " 5" are
// texts that strtod would accept, so the number parser has to be stricter than that.
TEST_F(CliTest, UsageErrors) {
    writeImage("x.png", ImageFileType::PNG);
    const std::vector<std::vector<std::string>> cases = {
        {"denoise"},
        {"denoise", "x.png", "x.png"},
        {"denoise", "x.png", "--bogus"},
        {"denoise", "x.png", "--preset", "Gentle"},
        {"denoise", "x.png", "--preset", "0"},
        {"denoise", "x.png", "--preset", "9"},
        {"denoise", "x.png", "--preset", "Extreme"},
        {"denoise", "x.png", "--luminance"},
        {"denoise", "x.png", "--luminance", "5x"},
        {"denoise", "x.png", "--luminance", "nan"},
        {"denoise", "x.png", "--luminance", "inf"},
        {"denoise", "x.png", "--luminance", " 5"},
        {"denoise", "x.png", "--unsharp", "2"},
        {"denoise", "x.png", "--format", "heic"},
        {"denoise", "x.png", "--dest", "d"},
        {"denoise", "x.png", "-o", "y.jpg", "--format", "png"},
        {"batch", "x.png"},
        {"batch", "--dest", "d"},
        {"presets", "extra"},
    };
    for (const auto& args : cases) {
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
    }
    EXPECT_EQ(listing(dir), std::vector<std::string>{"x.png"});
    for (const char* cmd : {"denoise", "batch", "presets"}) {
        // Help is a successful request: status 0, with the text on standard output and not on the
        // error stream.
        const CliResult r = run({cmd, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("usage: velmora-cli"), std::string::npos);
    }
}

TEST_F(CliTest, EngineLogOnlyWithVerbose) {
    writeImage("x.png", ImageFileType::PNG);
    CliResult r = run({"denoise", "x.png", "-o", "a.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("time of"), std::string::npos) << r.out;
    // The tests capture stderr, so it is not a terminal here and a normal run must leave it empty.
    EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
    r = run({"denoise", "x.png", "-o", "b.png", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("time of combine = "), std::string::npos) << r.out;
    // Logging must not affect the result: both files have to be identical byte for byte.
    EXPECT_EQ(slurp(dir / "a.png"), slurp(dir / "b.png"));
}

// Seven inputs are given, three of them unreadable (missing, empty, not an image), which leaves
// four written. The existing out/a.png must survive, so the two mentions of a.png become "a 1.png"
// and "a 2.png".
TEST_F(CliTest, BatchSkipsWhatItCannotReadAndGoesOn) {
    writeImage("a.png", ImageFileType::PNG, 1);
    writeImage("b.jpeg", ImageFileType::JPEG, 2);
    std::ofstream(dir / "c.jpg").flush();  // empty
    std::ofstream(dir / "d.png") << "not an image";
    writeImage("e.tiff", ImageFileType::TIFF, 4);
    fs::create_directories(dir / "out");
    writeImage("out/a.png", ImageFileType::PNG, 9);
    const std::string existing = slurp(dir / "out/a.png");

    const CliResult r = run({"batch", "a.png", "missing.png", "b.jpeg", "c.jpg", "d.png", "e.tiff",
                             "a.png", "--dest", "out", "--preset", "Light"});
    // One skipped file is enough for status 1, even though the rest were written.
    EXPECT_EQ(r.status, 1);
    for (const char* bad : {"missing.png", "c.jpg", "d.png"})
        EXPECT_NE(r.err.find(std::string("skipping ") + bad), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 of 7 files written"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir / "out"),
              (std::vector<std::string>{"a 1.png", "a 2.png", "a.png", "b.jpeg", "e.tiff"}));
    EXPECT_EQ(slurp(dir / "out/a.png"), existing);
    EXPECT_EQ(static_cast<unsigned char>(slurp(dir / "out/b.jpeg")[0]), 0xFF) << "JPEG data";
    // Either byte order is a valid TIFF, so both marks are accepted.
    const std::string tiff = slurp(dir / "out/e.tiff").substr(0, 2);
    EXPECT_TRUE(tiff == "II" || tiff == "MM") << "TIFF data";
}

// When the format changes, the extension must change with it. The destination folders do not exist
// beforehand, so this also checks that batch creates them, including the nested new/folder.
TEST_F(CliTest, BatchNamesCarryTheFormatTheyAreWrittenIn) {
    writeImage("a.png", ImageFileType::PNG, 1);
    writeImage("b.bmp", ImageFileType::BMP, 2);
    writeImage("c.jpeg", ImageFileType::JPEG, 3);
    fs::copy_file(dir / "a.png", dir / "raw.pgm");  // a source extension we never write
    CliResult r =
        run({"batch", "a.png", "b.bmp", "c.jpeg", "--dest", "tif", "--format", "tif", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir / "tif"), (std::vector<std::string>{"a.tif", "b.tif", "c.tif"}));
    r = run({"batch", "raw.pgm", "--dest", "new/folder", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir / "new/folder"), std::vector<std::string>{"raw.png"});
    // The first byte of a PNG signature is not a letter, so the readable "PNG" starts at offset 1.
    EXPECT_EQ(slurp(dir / "new/folder/raw.png").substr(1, 3), "PNG");
}

TEST_F(CliTest, BatchWriteFailuresAreReported) {
    writeImage("a.png", ImageFileType::PNG);
    writeImage("b.png", ImageFileType::PNG);
    CliResult r = run({"batch", "a.png", "--dest", "a.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("not a folder"), std::string::npos) << r.err;
    // A folder where the output file should go: reported, and the batch goes on.
    fs::create_directories(dir / "out/a.png");
    // An existing file would make batch pick a numbered name, but a folder of that name makes the
    // item fail. b.png must still be written after it.
    r = run({"batch", "a.png", "b.png", "--dest", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipping a.png"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out/b.png"));
    // The folder in the way must stay as it was, with nothing placed inside it.
    EXPECT_EQ(listing(dir / "out/a.png"), std::vector<std::string>{});
}

TEST_F(CliTest, PresetsAreNumberedOneToEight) {
    // The listing numbers them as the cards do; an ambiguous name names both.
    CliResult r = run({"presets"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  1   Lightest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  3   Moderate"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  8   Extreme"), std::string::npos) << r.out;
    // Would catch a listing that printed the zero-based index.
    EXPECT_EQ(r.out.find("  0   "), std::string::npos) << r.out;
    writeImage("x.png", ImageFileType::PNG);
    // The lower-case spelling still matches the name, so the refusal comes from the ambiguity, and
    // the message offers both numbers.
    r = run({"denoise", "x.png", "--preset", "extreme"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("7 or 8"), std::string::npos) << r.err;
    r = run({"denoise", "--help"});
    EXPECT_NE(r.out.find("NAME|1-8"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("default 3 \"Moderate\""), std::string::npos) << r.out;
    // The range error says which of the two it means.
    r = run({"denoise", "x.png", "--preset", "7", "--luminance", "151"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("preset 7 \"Extreme\""), std::string::npos) << r.err;
}

TEST_F(CliTest, PresetsListsTheTableAndTheFilters) {
    const CliResult r = run({"presets"});
    ASSERT_EQ(r.status, 0);
    // Most of these texts pair a default with its range, so changing either one in the preset
    // table or the filter settings fails here.
    for (const char* text :
         {"Lightest", "Strongest", "Moderate", "8 (0 to 35)", "40 (0 to 200)", "(default)",
          "Sharpness", "0.3 (0 to 4)", "Unsharp Mask", "2 (0 to 50)", "0.3 (0 to 3)"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

namespace {

// A 16-bit-deep picture of `colours` planes with fractions a byte cannot hold.
PlanarImage deepPicture(int w, int h, int colours, bool alpha) {
    PlanarImage p;
    p.width = w;
    p.height = h;
    p.colourPlanes = colours;
    p.hasAlpha = alpha;
    p.sourceBits = 16;
    // The sample buffer can be sized only after the dimensions, colour planes and alpha flag are
    // set, because planeSize and planeCount depend on them.
    p.samples.resize(p.planeSize() * size_t(p.planeCount()));
    // A fixed seed makes repeated calls with the same arguments return the same picture.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.f, 12.f);
    // Samples are floats on a 0 to 255 scale: a ramp, an offset per plane, and noise. At x = 10, y
    // = 10 in plane 1 the value before noise is 50 + 21 + 13 + 30 = 114. The clamp keeps noise
    // from leaving the scale.
    for (int c = 0; c < colours; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                p.plane(c)[size_t(y) * w + x] =
                    std::clamp(50.f + 2.1f * x + 1.3f * y + 30.f * c + noise(rng), 0.f, 255.f);
    // Alpha is the plane after the colours. Its values are whole bytes, so 8-bit files hold them
    // exactly and can be compared for equality. Index 37 gives 259 % 256 = 3.
    if (alpha)
        for (size_t i = 0; i < p.planeSize(); ++i)
            p.plane(colours)[i] = float((i * 7) % 256);
    return p;
}

// Tells real 16-bit data from widened 8-bit data. On the 0 to 255 scale a 16-bit value is divided
// by 257, so 12850 gives exactly 50 while 12900 gives about 50.19. A single fractional sample is
// enough to return false.
bool allWholeBytes(const PlanarImage& p) {
    for (float v : p.samples)
        if (v != std::round(v))
            return false;
    return true;
}

// Peak signal-to-noise ratio in decibels over the colour channels; higher means closer. A mean
// squared error of 100 gives about 28.1. Identical pictures give infinity, and b must hold at
// least as many pixels as a, whose size bounds the loop.
double psnr(const RgbaImage& a, const RgbaImage& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        // Every fourth byte is alpha, which would dilute the error if it were counted.
        if (i % 4 == 3)
            continue;
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
        ++n;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / double(n)));
}

}  // namespace

TEST_F(CliTest, RoundTripsKeepDepthAlphaAndGrey) {
    auto write = [&](const std::string& name, const PlanarImage& p, ImageFileType type, int bits) {
        std::string error;
        EXPECT_TRUE(encodePlanarImageFile(p, (dir / name).string(), type, "", error,
                                          EncodeOptions{bits, 0}))
            << error;
    };
    // Kept in a variable because the WebP check at the end compares against its alpha plane.
    const PlanarImage rgba = deepPicture(40, 32, 3, true);
    write("deep.png", deepPicture(40, 32, 3, false), ImageFileType::PNG, 16);
    write("deep.tif", deepPicture(40, 32, 3, false), ImageFileType::TIFF, 16);
    write("rgba.png", rgba, ImageFileType::PNG, 8);
    write("grey.png", deepPicture(40, 32, 1, false), ImageFileType::PNG, 8);
    write("grey16.tif", deepPicture(40, 32, 1, false), ImageFileType::TIFF, 16);
    write("greya.png", deepPicture(40, 32, 1, true), ImageFileType::PNG, 8);
    write("greya16.png", deepPicture(40, 32, 1, true), ImageFileType::PNG, 16);
    {
        // Linear light in an EXR, written by the library itself.
        setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0);
        // cv::Mat takes rows before columns, so this is 40 wide and 32 high like the other
        // pictures.
        cv::Mat linear(32, 40, CV_32FC3);
        cv::randu(linear, 0.0f, 1.0f);
        ASSERT_TRUE(fixture_codecs::imwrite((dir / "lin.exr").string(), linear));
    }
    // The last three fields describe the expected output, not the input. Grey with 16-bit alpha
    // stays one plane in PNG but becomes three in TIFF, and JPEG drops the alpha.
    struct Case {
        std::string input, output;
        std::vector<std::string> extra;
        int bits, colourPlanes;
        bool alpha;
    } cases[] = {
        {"deep.png", "deep-d.png", {}, 16, 3, false},
        {"deep.tif", "deep-d.tif", {}, 16, 3, false},
        {"deep.png", "deep-8.png", {"--depth", "8"}, 8, 3, false},
        {"deep.png", "deep-d.jpg", {"--passes", "2"}, 8, 3, false},
        {"rgba.png", "rgba-d.png", {}, 8, 3, true},
        {"rgba.png", "rgba-16.tif", {"--depth", "16"}, 16, 3, true},
        {"grey.png", "grey-d.png", {}, 8, 1, false},
        {"grey.png", "grey-d.jpg", {"--quality", "90"}, 8, 1, false},
        {"grey16.tif", "grey-d.tif", {}, 16, 1, false},
        {"greya.png", "greya-d.png", {}, 8, 1, true},
        {"greya.png", "greya-d.jpg", {}, 8, 1, false},
        {"greya16.png", "greya-d.tif", {}, 16, 3, true},
        {"greya16.png", "greya-16.png", {}, 16, 1, true},
        {"lin.exr", "lin-d.tif", {}, 16, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " -> " + c.output);
        std::vector<std::string> args{"denoise", c.input, "-o", c.output};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        PlanarImage source, out;
        std::string error;
        ASSERT_TRUE(decodePlanarImageFile((dir / c.input).string(), source, error)) << error;
        ASSERT_TRUE(decodePlanarImageFile((dir / c.output).string(), out, error)) << error;
        EXPECT_EQ(out.sourceBits, c.bits);
        EXPECT_EQ(out.colourPlanes, c.colourPlanes);
        EXPECT_EQ(out.hasAlpha, c.alpha);
        ASSERT_EQ(out.width, 40);
        ASSERT_EQ(out.height, 32);
        if (c.bits == 16) {
            EXPECT_FALSE(allWholeBytes(out)) << "16-bit values are multiples of 257";
        }
        // Exact equality is asked for only at 8 bits. Each side finds alpha by its own colour
        // plane count, since that count may differ between source and output.
        if (c.alpha && c.bits == 8) {
            const size_t n = out.planeSize();
            EXPECT_TRUE(std::equal(out.plane(out.colourPlanes), out.plane(out.colourPlanes) + n,
                                   source.plane(source.colourPlanes)))
                << "alpha changed";
        }
        // The mean change in the first plane must exceed one level of 255, which a plain copy or
        // mere rounding would not reach. Plane 0 exists for grey and colour alike.
        double moved = 0;
        for (size_t i = 0; i < out.planeSize(); ++i)
            moved += std::fabs(out.plane(0)[i] - source.plane(0)[i]);
        EXPECT_GT(moved / double(out.planeSize()), 1.0) << "not denoised";
    }

    // Formats without alpha: over white, said once; WebP keeps it and reads back.
    CliResult r = run({"batch", "rgba.png", "rgba.png", "--dest", "j", "--format", "jpg"});
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t note = r.err.find("composited onto white");
    EXPECT_NE(note, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("composited onto white", note + 1), std::string::npos) << r.err;
    r = run({"denoise", "rgba.png", "-o", "rgba.webp"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // IMREAD_UNCHANGED is needed because the default mode would drop the alpha channel under test.
    const cv::Mat webp = fixture_codecs::imread((dir / "rgba.webp").string(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(webp.channels(), 4);
    ASSERT_EQ(webp.cols, 40);
    // Channels are interleaved, so the alpha of pixel i is at i * 4 + 3. Walking from a single
    // pointer relies on the rows being stored without gaps.
    for (int i = 0; i < 40 * 32; ++i)
        ASSERT_EQ(webp.ptr<uint8_t>()[i * 4 + 3], uint8_t(rgba.plane(3)[size_t(i)])) << i;
}

TEST_F(CliTest, PagesOfATiffThatAreNotDenoisedAreNamed) {
    struct Case {
        const char* name;
        std::vector<int> subfileTypes;
        const char* warning;  // nullptr: none
    };
    // The first two cases check plural and singular wording. In the last, subfile type 1 marks a
    // reduced-resolution copy in TIFF, so it is not a page the user would miss.
    for (const Case& c : {Case{"pages.tif", {-1, 2, 2}, "has 2 more pages; only the first"},
                          Case{"two.tif", {-1, -1}, "has 1 more page; only the first"},
                          Case{"preview.tif", {0, 1}, nullptr}}) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = greyTiffPages(c.subfileTypes);
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the program reads it.
        std::ofstream(dir / c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        // Both commands run with -q, which must not silence this warning: pages left out of the
        // result are something the user has to know.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"denoise", c.name, "-o", "out.tif", "-q"},
              std::vector<std::string>{"batch", c.name, "--dest", "batch", "-q"}}) {
            const CliResult r = run(args);
            EXPECT_EQ(r.status, 0) << r.err;
            if (c.warning) {
                EXPECT_NE(r.err.find(std::string(c.name) + " " + c.warning), std::string::npos)
                    << r.err;
            } else {
                EXPECT_EQ(r.err.find("page"), std::string::npos) << r.err;
            }
        }
        EXPECT_TRUE(fs::exists(dir / "out.tif"));
        EXPECT_TRUE(fs::exists(dir / "batch" / c.name));
    }
}

TEST_F(CliTest, TheMemoryBoundCountsTheDepthAndTheSecondPass) {
    // Enough for the 8-bit run of the size, not for the full-precision second pass.
    const int w = 400, h = 300;
    // The limit is one megabyte above the estimate for a plain run of this size, so a refusal can
    // only come from the added cost of depth and the second pass.
    const uint64_t bound = megabytes(estimateFullRunBytes(w, h)) + 1;
    RunShape deepTwo;
    deepTwo.fullPrecision = true;
    deepTwo.passes = 2;
    // Checks the premise: if the deeper run fitted the limit, the refusal expected below would
    // prove nothing.
    ASSERT_GT(megabytes(estimateFullRunBytes(w, h, deepTwo)), bound);
    std::string error;
    ASSERT_TRUE(encodePlanarImageFile(deepPicture(w, h, 3, false), (dir / "deep.png").string(),
                                      ImageFileType::PNG, "", error, EncodeOptions{16, 0}))
        << error;
    const std::string limit = std::to_string(bound) + "M";
    CliResult r =
        run({"denoise", "deep.png", "-o", "out.tif", "--passes", "2", "--max-memory", limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot denoise deep.png: denoising 400 x 300 pixels at full precision "
                         "with the second pass needs about "),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("MB allowed (--max-memory)"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir), std::vector<std::string>{"deep.png"});
}

TEST_F(CliTest, OutputsThatCannotBeWrittenAsAskedAreRefusedBeforeAnyWork) {
    writeImage("x.png", ImageFileType::PNG);
    // The input does not exist: a refusal after decoding would exit 1, not 2.
    const std::vector<std::vector<std::string>> cases = {
        {"denoise", "missing.png", "-o", "x.xyz"},
        {"denoise", "missing.png", "-o", "x.exr"},
        {"denoise", "missing.png", "-o", "noextension"},
        {"denoise", "missing.png", "-o", "a.jpg", "--depth", "16"},
        {"denoise", "missing.png", "-o", "a.webp", "--depth", "16"},
        {"denoise", "missing.png", "-o", "a.png", "--quality", "80"},
        {"denoise", "missing.png", "--quality", "0"},
        {"denoise", "missing.png", "--quality", "101", "--format", "jpg"},
        {"denoise", "missing.png", "--depth", "12"},
        {"denoise", "missing.png", "--passes", "3"},
        {"batch", "missing.png", "--dest", "d", "--format", "gif", "--depth", "16"},
    };
    // The list covers unknown and missing extensions, 16 bits for formats that cannot hold them,
    // quality for PNG, and values just outside a range such as 0 and 101. EXR is refused as output
    // although it can be read.
    for (const auto& args : cases) {
        const CliResult r = run(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(args) << r.err;
    }
    const CliResult r = run({"denoise", "x.png", "-o", "x.xyz"});
    EXPECT_EQ(r.status, 2);
    // With an existing input the refusal is the same, and it lists the extensions that can be
    // written.
    EXPECT_NE(r.err.find("png, jpg, jpeg, tif, tiff, webp, bmp, gif"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir), std::vector<std::string>{"x.png"});
}

TEST_F(CliTest, ErrorsNameTheWholePath) {
    writeImage("x.png", ImageFileType::PNG);
    fs::create_directories(dir / "sub/dir");
    std::ofstream(dir / "sub/dir/broken.png") << "not an image";
    // Status 1 and "cannot open" belong to a failed read, with the path as typed and not just the
    // file name.
    CliResult r = run({"denoise", "sub/dir/broken.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open sub/dir/broken.png: "), std::string::npos) << r.err;
    // Here -o needs an existing parent folder, unlike batch, which creates its --dest.
    r = run({"denoise", "x.png", "-o", "sub/none/out.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot write sub/none/out.png: "), std::string::npos) << r.err;
}

TEST_F(CliTest, SecondPassIsCleanerOnTheSampleAndBatchTakesIt) {
    // The sample carries noise of sigma 15: 10 and 10 are its levels in YUV.
    const std::string sample = std::string(VELMORA_SAMPLES) + "/sample.png";
    RgbaImage clean, one, two;
    std::string error;
    ASSERT_TRUE(decodeImageFile(std::string(VELMORA_SAMPLES) + "/sample-clean.png", clean, error));
    // The two runs differ only in --passes, so a difference in quality comes from the second pass.
    for (const auto& [passes, out] : {std::pair{"1", "one.png"}, std::pair{"2", "two.png"}}) {
        const CliResult r = run({"denoise", sample, "-o", out, "--luminance", "10", "--chrominance",
                                 "10", "--passes", passes});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    ASSERT_TRUE(decodeImageFile((dir / "one.png").string(), one, error));
    ASSERT_TRUE(decodeImageFile((dir / "two.png").string(), two, error));
    // The margin of 0.1 dB demands a real gain, not one from rounding.
    EXPECT_GT(psnr(two, clean), psnr(one, clean) + 0.1);

    writeImage("x.png", ImageFileType::PNG);
    ASSERT_EQ(run({"denoise", "x.png", "-o", "d.png", "--passes", "2"}).status, 0);
    ASSERT_EQ(run({"batch", "x.png", "--dest", "b", "--passes", "2"}).status, 0);
    ASSERT_EQ(run({"denoise", "x.png", "-o", "d1.png"}).status, 0);
    // Equal files show that batch passes --passes on. The next check is needed as well: if both
    // commands ignored the option, the files would also be equal, but then d1.png would match
    // d.png.
    EXPECT_EQ(slurp(dir / "b/x.png"), slurp(dir / "d.png"));
    EXPECT_NE(slurp(dir / "d1.png"), slurp(dir / "d.png"));
}
