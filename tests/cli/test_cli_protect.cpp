// velmora-cli denoise --protect-mask / --protect: the same pixels as the
// pipeline with the same mask, and the mask's errors.
#include "ProtectMask.h"
#include "cli_test_support.h"

namespace {

// 48 x 40 (the fixture's picture size): alpha 255 in a rectangle, 0 elsewhere.
RgbaImage rectangleMask(int w = 48, int h = 40) {
    RgbaImage m;
    m.width = w;
    m.height = h;
    // All zero means fully transparent, so whatever the loop does not reach is unmarked.
    m.pixels.assign(size_t(w) * h * 4, 0);
    for (int y = 10; y < 30; ++y)
        for (int x = 12; x < 36; ++x) {
            // The marks cover columns 12 to 35 and rows 10 to 29. The pixel at (20, 20) that a
            // test below looks at must stay inside them.
            uint8_t* p = &m.pixels[(size_t(y) * w + x) * 4];
            p[0] = p[3] = 255;  // premultiplied opaque red
        }
    return m;
}

}  // namespace

TEST_F(CliTest, ProtectMaskGivesThePipelinesPixels) {
    const fs::path in = writeImage("x.png", ImageFileType::PNG);
    std::string error;
    ASSERT_TRUE(encodeImageFile(rectangleMask(), (dir / "mask.png").string(), ImageFileType::PNG,
                                "", error))
        << error;
    RgbaImage source;
    ASSERT_TRUE(decodeImageFile(in.string(), source, error)) << error;
    // The result without a mask, which an amount of 0 has to reproduce exactly.
    RgbaImage plain;
    ASSERT_TRUE(denoiseFullImage(source, factoryPresetItem(kDefaultPresetIndex), SharpenSettings(),
                                 nullptr, &plain));

    struct Case {
        std::vector<std::string> extra;
        float amount;
    };
    // The second case passes no --protect and so checks the default amount; the last uses the form
    // with an equals sign.
    const Case cases[] = {{{"--protect", "0.8"}, 0.8f},
                          {{}, kDefaultProtectAmount},
                          {{"--protect", "1"}, 1.f},
                          {{"--protect=0"}, 0.f}};
    for (const Case& c : cases) {
        // Every case writes to the same out.png, so it has to be decoded before the next run
        // replaces it.
        std::vector<std::string> args{"denoise", "x.png",          "-o",
                                      "out.png", "--protect-mask", "mask.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const CliResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        RgbaImage written, mask;
        ASSERT_TRUE(decodeImageFile((dir / "out.png").string(), written, error)) << error;
        // The mask is read back from the file the program was given, so both sides start from the
        // same decoded pixels.
        ASSERT_TRUE(decodeImageFile((dir / "mask.png").string(), mask, error)) << error;
        auto weights = protectWeightsFromMask(mask, source.width, source.height, error);
        ASSERT_TRUE(weights) << error;
        RgbaImage expected;
        // The pipeline gets a plain pointer to the weights, so their owner has to live until the
        // call returns.
        ASSERT_TRUE(denoiseFullImage(source, factoryPresetItem(kDefaultPresetIndex),
                                     SharpenSettings(), nullptr, &expected, nullptr, weights.get(),
                                     c.amount));
        // EXPECT_TRUE on the comparison keeps a failure from printing the 48 * 40 * 4 = 7680 bytes
        // of each picture.
        EXPECT_TRUE(written.pixels == expected.pixels) << "amount " << c.amount;
        if (c.amount == 0.f) {
            EXPECT_TRUE(written.pixels == plain.pixels);
        }
        if (c.amount == 1.f) {  // inside the marks: the photo as it was
            for (int c4 = 0; c4 < 4; ++c4) {
                // Column 20 of row 20 starts at byte (20 * 48 + 20) * 4 = 3920, and c4 steps
                // through its four channels.
                EXPECT_EQ(written.pixels[(size_t(20) * 48 + 20) * 4 + c4],
                          source.pixels[(size_t(20) * 48 + 20) * 4 + c4]);
            }
        }
    }
}

TEST_F(CliTest, ProtectMaskErrors) {
    writeImage("x.png", ImageFileType::PNG);
    std::string error;
    ASSERT_TRUE(encodeImageFile(rectangleMask(40, 40), (dir / "small.png").string(),
                                ImageFileType::PNG, "", error))
        << error;
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"denoise", "x.png", "--protect-mask", "small.png"}, 1, "40 x 40"},
        {{"denoise", "x.png", "--protect-mask", "missing.png"}, 1, "missing.png"},
        {{"denoise", "x.png", "--protect", "0.5"}, 2, "--protect-mask"},
        {{"denoise", "x.png", "--protect-mask", "small.png", "--protect", "1.5"}, 2, "0 to 1"},
        {{"denoise", "x.png", "--protect-mask"}, 2, "needs"},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args);
        EXPECT_EQ(r.status, c.status) << c.args.back() << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Only the two inputs may be left: none of the failed runs leaves an output behind.
    EXPECT_EQ(listing(dir), std::vector<std::string>({"small.png", "x.png"}));

    // A batch does not carry one photo's marks to the others, and says so.
    const CliResult b = run({"batch", "x.png", "--dest", "out", "--protect-mask", "small.png"});
    // small.png does not fit the picture and made denoise fail above, yet the batch succeeds
    // because it leaves the mask aside.
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_NE(b.err.find("ignoring --protect-mask"), std::string::npos) << b.err;
    EXPECT_TRUE(fs::exists(dir / "out" / "x.png"));
}
