// velmora-cli denoise / batch / presets, run as a separate program.
#include "cli_test_support.h"

TEST_F(CliTest, DenoiseWritesExactlyThePipelinesFullImageResult) {
    const fs::path in = writeImage("x.png", ImageFileType::PNG);
    const CliResult r = run({"denoise", "x.png", "-o", "out.png", "--preset", "Medium",
                             "--luminance", "20", "--sharpen", "0.8", "--unsharp", "3,0.5"});
    ASSERT_EQ(r.status, 0) << r.err;

    RgbaImage source, written;
    std::string error;
    ASSERT_TRUE(decodeImageFile(in.string(), source, error)) << error;
    ASSERT_TRUE(decodeImageFile((dir / "out.png").string(), written, error)) << error;

    DenoisePresetItem item = factoryPresetItem(3);
    item.luminance = 20;
    SharpenSettings sharpen;
    sharpen.sharpenLuminanceOn = sharpen.unsharpMaskOn = true;
    sharpen.sharpness = 0.8f;
    sharpen.unsharpRadius = 3.f;
    sharpen.unsharpIntensity = 0.5f;
    CombinedSink sink;
    DenoiseParameter p;
    fillFullImageParameter(p, source.width, source.height, item, sharpen, &sink);
    std::vector<float> floats;
    convertCharDataToFloatVector(source.pixels.data(), floats, source.width, source.height);
    run_bm3d_custom(source.pixels.data(), floats, &p, imageDenoiseProgressCallback);

    ASSERT_EQ(written.width, source.width);
    ASSERT_EQ(written.height, source.height);
    ASSERT_EQ(sink.combined.size(), written.pixels.size());
    EXPECT_TRUE(sink.combined == written.pixels) << "pixels differ from the pipeline's result";
    EXPECT_NE(written.pixels, source.pixels);
}

TEST_F(CliTest, DefaultOutputIsUniqueAndNothingIsOverwritten) {
    writeImage("x.png", ImageFileType::PNG);
    const std::string before = slurp(dir / "x.png");
    CliResult r = run({"denoise", "x.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("x-d.png"), std::string::npos) << r.out;
    const std::string first = slurp(dir / "x-d.png");
    r = run({"denoise", "x.png", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    r = run({"denoise", "x.png", "--format", "jpg", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"x-d 1.png", "x-d.jpg", "x-d.png", "x.png"}));
    EXPECT_EQ(slurp(dir / "x-d.png"), first);
    EXPECT_EQ(slurp(dir / "x.png"), before);
}

TEST_F(CliTest, OutputEqualToInputIsRefused) {
    writeImage("x.png", ImageFileType::PNG);
    fs::create_directories(dir / "sub");
    fs::create_symlink(dir / "x.png", dir / "link.png");
    const std::string before = slurp(dir / "x.png");
    for (const std::string& out : std::vector<std::string>{"x.png", "./sub/../x.png", (dir / "x.png").string(), "link.png"}) {
        const CliResult r = run({"denoise", "x.png", "-o", out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_NE(r.err.find("input"), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(dir / "x.png"), before);
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"link.png", "sub", "x.png"}));
}

TEST_F(CliTest, ExplicitOutputIsReplacedAndTakesItsFormatFromTheName) {
    writeImage("x.png", ImageFileType::PNG);
    fs::copy_file(dir / "x.png", dir / "old.bmp");
    ASSERT_EQ(run({"denoise", "x.png", "-o", "old.bmp", "-q"}).status, 0);
    EXPECT_EQ(slurp(dir / "old.bmp").substr(0, 2), "BM");
    ASSERT_EQ(run({"denoise", "x.png", "-o", "same.jpeg", "--format", "JPEG", "-q"}).status, 0);
    EXPECT_EQ(static_cast<unsigned char>(slurp(dir / "same.jpeg")[0]), 0xFF);
    ASSERT_EQ(run({"denoise", "x.png", "-o", "plain", "--format", "tif", "-q"}).status, 0);
    EXPECT_EQ(slurp(dir / "plain").substr(0, 2), "II");
    EXPECT_EQ(listing(dir), (std::vector<std::string>{"old.bmp", "plain", "same.jpeg", "x.png"}));
}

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
        EXPECT_NE(r.err.find(c.range), std::string::npos) << r.err;
    }
    EXPECT_EQ(listing(dir), std::vector<std::string>{"x.png"});
}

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
        {"denoise", "x.png", "--format", "webp"},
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
    EXPECT_EQ(r.err, "") << "no progress bar when stderr is not a terminal";
    r = run({"denoise", "x.png", "-o", "b.png", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("time of combine = "), std::string::npos) << r.out;
    EXPECT_EQ(slurp(dir / "a.png"), slurp(dir / "b.png"));
}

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
    EXPECT_EQ(r.status, 1);
    for (const char* bad : {"missing.png", "c.jpg", "d.png"})
        EXPECT_NE(r.err.find(std::string("skipping ") + bad), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 of 7 files written"), std::string::npos) << r.err;
    EXPECT_EQ(listing(dir / "out"),
              (std::vector<std::string>{"a 1.png", "a 2.png", "a.png", "b.jpeg", "e.tiff"}));
    EXPECT_EQ(slurp(dir / "out/a.png"), existing);
    EXPECT_EQ(static_cast<unsigned char>(slurp(dir / "out/b.jpeg")[0]), 0xFF) << "JPEG data";
    const std::string tiff = slurp(dir / "out/e.tiff").substr(0, 2);
    EXPECT_TRUE(tiff == "II" || tiff == "MM") << "TIFF data";
}

TEST_F(CliTest, BatchNamesCarryTheFormatTheyAreWrittenIn) {
    writeImage("a.png", ImageFileType::PNG, 1);
    writeImage("b.bmp", ImageFileType::BMP, 2);
    writeImage("c.jpeg", ImageFileType::JPEG, 3);
    fs::copy_file(dir / "a.png", dir / "raw.pgm");  // a source extension we never write
    CliResult r = run({"batch", "a.png", "b.bmp", "c.jpeg", "--dest", "tif", "--format", "tif", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir / "tif"), (std::vector<std::string>{"a.tif", "b.tif", "c.tif"}));
    r = run({"batch", "raw.pgm", "--dest", "new/folder", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(listing(dir / "new/folder"), std::vector<std::string>{"raw.png"});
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
    r = run({"batch", "a.png", "b.png", "--dest", "out"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skipping a.png"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "out/b.png"));
    EXPECT_EQ(listing(dir / "out/a.png"), std::vector<std::string>{});
}

TEST_F(CliTest, PresetsAreNumberedOneToEight) {
    // The listing numbers them as the cards do; an ambiguous name names both.
    CliResult r = run({"presets"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  1   Lightest"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  3   Moderate"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  8   Extreme"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("  0   "), std::string::npos) << r.out;
    writeImage("x.png", ImageFileType::PNG);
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
    for (const char* text : {"Lightest", "Strongest", "Moderate", "8 (0 to 35)", "40 (0 to 200)",
                             "(default)", "Sharpness", "0.3 (0 to 4)", "Unsharp Mask",
                             "2 (0 to 50)", "0.3 (0 to 3)"})
        EXPECT_NE(r.out.find(text), std::string::npos) << text;
}
