/*
 * Checks decodeImageFile from the outside: files are produced with OpenCV or built by hand,
 * decoded, and compared with known pixels, page counts or error texts. The result is expected to
 * be 8-bit RGBA, top row first, with colour premultiplied by alpha, whatever the depth, channel
 * layout or orientation of the file. The Decode fixture adds roundTrip for files that must decode
 * and expectRefused for files that must not. Formats that depend on the OpenCV build are skipped
 * when no test file can be written. The last test covers the check by file name alone.
 */
#include "ImageCodec.h"
#include "PlatformTestSupport.h"
#include "fixture_codecs.h"
#include "tiff_pages_fixture.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <functional>

namespace {

// The fixtures write EXR too, which OpenCV only does with this switch set.
const bool g_exrEnabled = [] { return setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0) == 0; }();

// Both helpers rely on the scratch folder of the base class. Names are given relative to it in
// roundTrip, while expectRefused takes a full path because that path is part of the expected
// message.
class Decode : public ScratchDir {
protected:
    // Writes `bgr` with OpenCV and decodes it back.
    RgbaImage roundTrip(const std::string& name, const cv::Mat& mat, std::vector<int> params = {}) {
        // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT
        // and the picture is returned regardless. Callers therefore check its size before they
        // touch single pixels.
        const std::string file = path(name);
        EXPECT_TRUE(fixture_codecs::imwrite(file, mat, params)) << name;
        RgbaImage out;
        std::string error;
        EXPECT_TRUE(decodeImageFile(file, out, error)) << error;
        return out;
    }

    // States the contract of a failed decode: it returns false, gives a one-line message starting
    // with "cannot open", the path and a colon, and leaves the output picture as it was. An empty
    // reasonPart accepts any reason, for cases where the wording is not fixed.
    void expectRefused(const std::string& file, const std::string& reasonPart = "",
                       const DecodeOptions& options = {}) {
        RgbaImage out;
        out.width = 7;  // must stay as it was
        std::string error;
        EXPECT_FALSE(decodeImageFile(file, out, error, options)) << file;
        // Searching backwards from position 0 can match only at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(error.rfind("cannot open " + file + ": ", 0), 0u) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        if (!reasonPart.empty()) {
            EXPECT_NE(error.find(reasonPart), std::string::npos) << error;
        }
        // The 7 set before the call would be lost if the decoder reset or partly filled the output
        // before it failed.
        EXPECT_EQ(out.width, 7);
        EXPECT_TRUE(out.pixels.empty());
    }
};

TEST_F(Decode, LosslessRasterFormatsRoundTripExactly) {
    // A width of 23 makes 69 bytes per BGR row, which BMP pads to 72, so a decoder that ignores
    // row padding shows up as a difference.
    const RgbaImage picture = makeTestPicture(23, 17);
    const cv::Mat bgr = toBgr(picture);
    for (const char* name : {"p.png", "p.bmp", "p.tif", "p.tiff", "p.ppm"}) {
        SCOPED_TRACE(name);
        const RgbaImage out = roundTrip(name, bgr);
        EXPECT_EQ(out.width, 23);
        EXPECT_EQ(out.height, 17);
        EXPECT_EQ(maxDifference(out, picture), 0);
    }
}

TEST_F(Decode, JpegVariantsAndUpperCaseExtension) {
    const RgbaImage picture = makeTestPicture(40, 32);
    for (const char* name : {"p.jpg", "p.jpeg", "p.jpe", "P.JPG"}) {
        SCOPED_TRACE(name);
        const RgbaImage out = roundTrip(name, toBgr(picture), {cv::IMWRITE_JPEG_QUALITY, 98});
        ASSERT_EQ(out.width, 40);
        ASSERT_EQ(out.height, 32);
        // JPEG is lossy, so only the mean is limited. A swap of red and blue would go far beyond
        // it, as the two differ strongly over much of the picture.
        EXPECT_LT(meanDifference(out, picture), 3.0);
        EXPECT_EQ(pixelAt(out, 5, 5)[3], 255);
    }
}

TEST_F(Decode, ProgressiveAndRestartMarkerJpegs) {
    const RgbaImage picture = makeTestPicture(50, 30);
    // Each variant is one OpenCV flag followed by its value. The same file name is reused, so
    // every pass overwrites the file of the one before.
    const std::vector<std::vector<int>> variants = {{cv::IMWRITE_JPEG_PROGRESSIVE, 1},
                                                    {cv::IMWRITE_JPEG_RST_INTERVAL, 2},
                                                    {cv::IMWRITE_JPEG_OPTIMIZE, 1}};
    for (const auto& params : variants) {
        SCOPED_TRACE(params[0]);
        const RgbaImage out = roundTrip("v.jpg", toBgr(picture), params);
        EXPECT_EQ(out.width, 50);
        // The limit is wider than in the quality 98 test, since no quality is passed here and the
        // encoder uses its default.
        EXPECT_LT(meanDifference(out, picture), 4.0);
    }
}

TEST_F(Decode, GreyAndBitmapFormatsExpandToGreyRgba) {
    cv::Mat grey(9, 11, CV_8UC1);
    for (int y = 0; y < grey.rows; ++y)
        for (int x = 0; x < grey.cols; ++x)
            grey.at<uint8_t>(y, x) = uint8_t(x * 20 + y);
    // Only 0 and 255 occur because a bitmap stores one bit per pixel. Eleven columns are not a
    // multiple of 8, so a packed row ends in a partly used byte, and the pattern shifts by one per
    // row to expose misaligned rows.
    cv::Mat bits(9, 11, CV_8UC1);
    for (int y = 0; y < bits.rows; ++y)
        for (int x = 0; x < bits.cols; ++x)
            bits.at<uint8_t>(y, x) = (x + y) % 3 ? 255 : 0;

    for (const auto& [name, source] : {std::pair{"g.pgm", grey}, std::pair{"b.pbm", bits}}) {
        SCOPED_TRACE(name);
        const RgbaImage out = roundTrip(name, source);
        ASSERT_EQ(out.width, 11);
        ASSERT_EQ(out.height, 9);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 11; ++x) {
                const uint8_t* p = pixelAt(out, x, y);
                const uint8_t v = source.at<uint8_t>(y, x);
                ASSERT_EQ(p[0], v);
                ASSERT_EQ(p[1], v);
                ASSERT_EQ(p[2], v);
                ASSERT_EQ(p[3], 255);
            }
    }
}

TEST_F(Decode, MultiPageTiffsDecodeTheFirstPageAndCountTheOthers) {
    struct Case {
        const char* name;
        std::vector<int> subfileTypes;
        int otherPages;
    };
    // The first page is not counted, nor is a later one of type 1. In "mixed", the four types 0,
    // 1, 2, 0 leave the third and the fourth page, so 2 is expected; in "preview" nothing is left.
    for (const Case& c : {Case{"one", {-1}, 0}, Case{"three", {-1, -1, 2}, 2},
                          Case{"preview", {0, 1}, 0}, Case{"mixed", {0, 1, 2, 0}, 2}}) {
        SCOPED_TRACE(c.name);
        const std::string file = path(std::string(c.name) + ".tif");
        writeBytes(file, greyTiffPages(c.subfileTypes));
        RgbaImage out;
        DecodeNotes notes;
        std::string error;
        ASSERT_TRUE(decodeImageFile(file, out, error, {}, notes)) << error;
        ASSERT_EQ(out.width, 2);
        EXPECT_EQ(pixelAt(out, 1, 1)[0], 40);  // the first page
        EXPECT_EQ(notes.otherPages, c.otherPages);
        // Further pages are a plain fact about the file and must not be reported as damage.
        EXPECT_FALSE(notes.damaged);
    }
    // A chain that loops back or leaves the file ends the count, not the decode.
    std::vector<uint8_t> looping = greyTiffPages({-1, -1});
    // The last four bytes are taken as the second directory's link to the next one, so this
    // depends on greyTiffPages ending its output with that link.
    const size_t lastLink = looping.size() - 4;
    looping[lastLink] = 12;  // back to the first page's directory
    writeBytes(path("loop.tif"), looping);
    RgbaImage out;
    DecodeNotes notes;
    std::string error;
    ASSERT_TRUE(decodeImageFile(path("loop.tif"), out, error, {}, notes)) << error;
    // The second page counts once; coming back to the first directory must end the walk, or the
    // count would grow without end.
    EXPECT_EQ(notes.otherPages, 1);
}

TEST_F(Decode, SixteenBitTiffAndPgmScaleToEightBits) {
    cv::Mat colour(6, 8, CV_16UC3);
    cv::Mat grey(6, 8, CV_16UC1);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) {
            // A multiple of 257 is the exact 16-bit form of an 8-bit value: 257 * 90 is 90. The
            // extra 100 is less than half a step, so 23230 must still become 90. The order is
            // blue, green, red.
            colour.at<cv::Vec3w>(y, x) = cv::Vec3w(uint16_t(257 * (x * 30) + 100),
                                                   uint16_t(257 * (y * 40)), uint16_t(65535));
            grey.at<uint16_t>(y, x) = uint16_t(257 * (x + y * 8) + 50);
        }
    const RgbaImage c = roundTrip("deep.tif", colour);
    ASSERT_EQ(c.width, 8);
    EXPECT_EQ(pixelAt(c, 3, 2)[0], 255);  // red 65535
    EXPECT_EQ(pixelAt(c, 3, 2)[1], 80);   // green 257 * 80
    EXPECT_EQ(pixelAt(c, 3, 2)[2], 90);   // blue 257 * 90 + 100

    const RgbaImage g = roundTrip("deep.pgm", grey);
    ASSERT_EQ(g.width, 8);
    // At x = 5, y = 3 the sample is 257 * (5 + 3 * 8) + 50 = 7503, which scales to 29.
    EXPECT_EQ(pixelAt(g, 5, 3)[0], 29);
    EXPECT_EQ(pixelAt(g, 5, 3)[2], 29);
}

TEST_F(Decode, TiffAlphaKindsAllEndPremultiplied) {
    // Straight (200, 100, 50) at alpha 128 is (100, 50, 25) premultiplied; files
    // with associated alpha store the latter already.
    struct Case {
        const char* name;
        int bits, extraSamples;
    };
    // The third number is the ExtraSamples value: 0 leaves the tag out, 1 means associated and 2
    // unassociated alpha. A fourth channel without the tag is expected to be treated as straight
    // alpha.
    for (const Case& c :
         {Case{"plain8.tif", 8, 0}, Case{"assoc8.tif", 8, 1}, Case{"unassoc8.tif", 8, 2},
          Case{"plain16.tif", 16, 0}, Case{"assoc16.tif", 16, 1}, Case{"unassoc16.tif", 16, 2}}) {
        SCOPED_TRACE(c.name);
        const bool associated = c.extraSamples == 1;
        // Both inputs describe the same visible colour, so one set of expectations serves all
        // cases. Multiplying associated data a second time would give about 50 instead of 100 for
        // red.
        const std::vector<int> colour =
            associated ? std::vector<int>{100, 50, 25} : std::vector<int>{200, 100, 50};
        std::vector<uint8_t> pixels;
        for (int i = 0; i < 4; ++i)
            for (int v : {colour[0], colour[1], colour[2], 128}) {
                // Writing the byte twice gives v * 257, for example 100 becomes 0x6464 = 25700,
                // the same value in either byte order.
                if (c.bits == 16)
                    pixels.push_back(uint8_t(v));  // v * 257, little-endian
                pixels.push_back(uint8_t(v));
            }
        writeBytes(path(c.name), tifffile::rgba(2, 2, c.bits, c.extraSamples, pixels));
        RgbaImage out;
        std::string error;
        ASSERT_TRUE(decodeImageFile(path(c.name), out, error)) << error;
        ASSERT_EQ(out.width, 2);
        const uint8_t* p = pixelAt(out, 1, 1);
        // A tolerance of 1 leaves room for rounding at either depth; 200 * 128 / 255 is 100.4.
        EXPECT_NEAR(p[0], 100, 1);
        EXPECT_NEAR(p[1], 50, 1);
        EXPECT_NEAR(p[2], 25, 1);
        EXPECT_EQ(p[3], 128);
    }
}

TEST_F(Decode, PngAlphaIsPremultiplied) {
    // OpenCV order is blue, green, red, alpha, so this is red 200, green 100, blue 50 at alpha
    // 128.
    cv::Mat bgra(4, 5, CV_8UC4, cv::Scalar(50, 100, 200, 128));
    bgra.at<cv::Vec4b>(0, 0) = cv::Vec4b(10, 20, 30, 0);
    bgra.at<cv::Vec4b>(1, 1) = cv::Vec4b(10, 20, 30, 255);
    const RgbaImage out = roundTrip("alpha.png", bgra);
    ASSERT_EQ(out.width, 5);
    const uint8_t* half = pixelAt(out, 2, 2);
    EXPECT_EQ(half[0], 100);  // 200 * 128 / 255
    EXPECT_EQ(half[1], 50);
    EXPECT_EQ(half[2], 25);
    EXPECT_EQ(half[3], 128);
    const uint8_t* clear = pixelAt(out, 0, 0);
    // The file stores colour 10, 20, 30 under alpha 0, and premultiplying must clear it. The OR is
    // 0 only if all four bytes are.
    EXPECT_EQ(clear[0] | clear[1] | clear[2] | clear[3], 0);
    const uint8_t* opaque = pixelAt(out, 1, 1);
    EXPECT_EQ(opaque[0], 30);
    EXPECT_EQ(opaque[3], 255);
}

TEST_F(Decode, PaletteGreyAlphaAndProfilePngs) {
    // Palette of three colours; the third half transparent through tRNS.
    const std::vector<uint8_t> palette = {200, 100, 50, 10, 20, 30, 255, 255, 255};
    // One byte per pixel, three per row. Pixel (2, 0) uses entry 2, which is white with alpha 128,
    // so each premultiplied colour value becomes 128 as well.
    const std::vector<uint8_t> indices = {0, 1, 2, 2, 1, 0};
    writeBytes(path("palette.png"),
               pngfile::make(3, 2, 8, 3, indices, {{"PLTE", palette}, {"tRNS", {255, 255, 128}}}));
    RgbaImage out;
    std::string error;
    ASSERT_TRUE(decodeImageFile(path("palette.png"), out, error)) << error;
    ASSERT_EQ(out.width, 3);
    ASSERT_EQ(out.height, 2);
    EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 0, 0), pixelAt(out, 0, 0) + 4),
              (std::vector<uint8_t>{200, 100, 50, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 2, 0), pixelAt(out, 2, 0) + 4),
              (std::vector<uint8_t>{128, 128, 128, 128}));

    // 16-bit grey with alpha (big-endian samples): grey 0x8000, alpha 0xFFFF / 0x0000.
    const std::vector<uint8_t> greyAlpha = {0x80, 0x00, 0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00};
    // The second pixel holds grey 0xC000 under alpha 0, so its colour has to disappear. The first
    // one shows 0x8000 coming out as 128.
    writeBytes(path("grey-alpha.png"), pngfile::make(2, 1, 16, 4, greyAlpha));
    ASSERT_TRUE(decodeImageFile(path("grey-alpha.png"), out, error)) << error;
    ASSERT_EQ(out.width, 2);
    EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 0, 0), pixelAt(out, 0, 0) + 4),
              (std::vector<uint8_t>{128, 128, 128, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 1, 0), pixelAt(out, 1, 0) + 4),
              (std::vector<uint8_t>{0, 0, 0, 0}));

    // An embedded profile changes nothing about the pixels.
    const std::vector<uint8_t> rgb = {10, 20, 30, 40, 50, 60};
    // The profile has to be one that libpng accepts, or the file would not test an embedded
    // profile at all.
    writeBytes(path("icc.png"),
               pngfile::make(2, 1, 8, 2, rgb, {pngfile::iccChunk(makeIccProfile())}));
    ASSERT_TRUE(decodeImageFile(path("icc.png"), out, error)) << error;
    EXPECT_EQ(std::vector<uint8_t>(pixelAt(out, 1, 0), pixelAt(out, 1, 0) + 4),
              (std::vector<uint8_t>{40, 50, 60, 255}));
}

TEST_F(Decode, ExifOrientationIsAppliedOnce) {
    // A red block at the stored top-left; orientation 6 shows the picture turned a
    // quarter clockwise, so the block ends up top-right and the size transposed.
    // Orientation 3 (half turn) puts it bottom-right at the stored size.
    RgbaImage picture = makeTestPicture(40, 24);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            uint8_t* p = &picture.pixels[(size_t(y) * 40 + x) * 4];
            p[0] = 255, p[1] = 0, p[2] = 0;
        }
    struct Case {
        const char* name;
        uint16_t orientation;
        int width, height, blockX, blockY;
    };
    // blockX and blockY name a point inside the block after turning. For orientation 6 a stored
    // (x, y) moves to (23 - y, x), so the 8 x 8 block covers x 16 to 23 and y 0 to 7, and (20, 3)
    // lies in it. Turning twice would show too: orientation 6 would give the wrong size and
    // orientation 3 would bring the block back to the top left.
    for (const Case& c :
         {Case{"turned.jpg", 6, 24, 40, 20, 3}, Case{"turned.tif", 6, 24, 40, 20, 3},
          Case{"upside.jpg", 3, 40, 24, 36, 20}, Case{"upside.tif", 3, 40, 24, 36, 20},
          Case{"mirror.tif", 2, 40, 24, 36, 3}, Case{"across.jpg", 5, 24, 40, 3, 3},
          Case{"plain.jpg", 1, 40, 24, 3, 3}}) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        ASSERT_TRUE(fixture_codecs::imwrite(file, toBgr(picture), {cv::IMWRITE_JPEG_QUALITY, 98}));
        {
            // The inner scope releases the Exiv2 image, and with it its hold on the file, before
            // the decoder opens the same path.
            auto image = Exiv2::ImageFactory::open(file);
            image->readMetadata();
            image->exifData()["Exif.Image.Orientation"] = c.orientation;
            image->writeMetadata();
        }
        RgbaImage out;
        std::string error;
        ASSERT_TRUE(decodeImageFile(file, out, error)) << error;
        ASSERT_EQ(out.width, c.width);
        ASSERT_EQ(out.height, c.height);
        const uint8_t* block = pixelAt(out, c.blockX, c.blockY);
        EXPECT_GT(block[0], 220);
        EXPECT_LT(block[1], 40);
        // Orientations 1 and 5 keep the block at the top left, since 5 mirrors along the diagonal,
        // so the check would be wrong for them. For 5 the swapped size is what shows the change.
        if (c.blockX > 8 || c.blockY > 8) {
            EXPECT_LT(pixelAt(out, 3, 3)[0], 220);  // not at top-left any more
        }
    }
}

TEST_F(Decode, ExrLinearLightBecomesSrgb) {
    // The flag is computed before main, so the variable is in the environment before any test
    // runs. With overwrite 0 a value that is already set stays, and setenv still reports success.
    ASSERT_TRUE(g_exrEnabled);
    cv::Mat linear(3, 4, CV_32FC3, cv::Scalar(0.5f, 0.2140f, 0.0f));  // B, G, R
    // Outside the range from 0 to 1: blue 4.0 must clamp to 255 and green -1.0 to 0 rather than
    // wrap. Red 1.0 is the upper end and gives exactly 255.
    linear.at<cv::Vec3f>(1, 1) = cv::Vec3f(4.0f, -1.0f, 1.0f);
    const std::string file = path("light.exr");
    if (!fixture_codecs::imwrite(file, linear))
        GTEST_SKIP() << "this OpenCV build writes no OpenEXR";
    RgbaImage out;
    std::string error;
    ASSERT_TRUE(decodeImageFile(file, out, error)) << error;
    ASSERT_EQ(out.width, 4);
    ASSERT_EQ(out.height, 3);
    const uint8_t* p = pixelAt(out, 0, 0);
    EXPECT_EQ(p[0], 0);
    EXPECT_NEAR(p[1], 128, 1);  // linear 0.214 is sRGB 0.5
    EXPECT_NEAR(p[2], 188, 1);  // linear 0.5 is sRGB 0.735
    EXPECT_EQ(p[3], 255);
    const uint8_t* clamped = pixelAt(out, 1, 1);
    EXPECT_EQ(clamped[0], 255);
    EXPECT_EQ(clamped[1], 0);
    EXPECT_EQ(clamped[2], 255);

    // OpenEXR colour is premultiplied: half-covered linear (0, 0.214, 0.5) is
    // sRGB (0, 128, 188) at half coverage.
    cv::Mat covered(2, 2, CV_32FC4, cv::Scalar(0.25f, 0.107f, 0.0f, 0.5f));
    ASSERT_TRUE(fixture_codecs::imwrite(path("alpha.exr"), covered));
    ASSERT_TRUE(decodeImageFile(path("alpha.exr"), out, error)) << error;
    const uint8_t* half = pixelAt(out, 1, 0);
    EXPECT_EQ(half[0], 0);
    EXPECT_NEAR(half[1], 64, 1);
    EXPECT_NEAR(half[2], 94, 1);
    EXPECT_EQ(half[3], 128);
}

TEST_F(Decode, Jpeg2000WhereTheBuildHasIt) {
    const std::string file = path("p.jp2");
    const RgbaImage picture = makeTestPicture(96, 64);
    bool written = false;
    try {
        // Without the codec, OpenCV may return false or throw. Both leave written false, so the
        // test is skipped instead of failing.
        written = fixture_codecs::imwrite(file, toBgr(picture));
    } catch (const cv::Exception&) {
    }
    if (!written)
        GTEST_SKIP() << "this OpenCV build has no JPEG 2000 codec";
    RgbaImage out;
    std::string error;
    ASSERT_TRUE(decodeImageFile(file, out, error)) << error;
    EXPECT_EQ(out.width, 96);
    EXPECT_EQ(out.height, 64);
    // The encoder may be lossy, so the mean is limited here and exact equality is not asked for.
    EXPECT_LT(meanDifference(out, picture), 2.0);
}

TEST_F(Decode, SampleFilesDecode) {
    for (const char* name : {"sample.jpg", "sample.png", "sample-clean.png"}) {
        RgbaImage out;
        std::string error;
        // VELMORA_SAMPLES must be defined by the build as the path of the sample folder. Only
        // success and a buffer that fits the reported size are checked, not the content of the
        // pictures.
        EXPECT_TRUE(decodeImageFile(std::string(VELMORA_SAMPLES) + "/" + name, out, error))
            << error;
        EXPECT_FALSE(out.empty());
        EXPECT_EQ(out.pixels.size(), size_t(out.width) * out.height * 4);
    }
}

TEST_F(Decode, UnsupportedNamesAreRefused) {
    // Real PNG bytes are used so that only the name can be the reason for the refusal. ".png"
    // counts as a hidden file without an extension.
    const std::vector<uint8_t> png = [&] {
        std::vector<uchar> buf;
        fixture_codecs::imencode(".png", toBgr(makeTestPicture(4, 4)), buf);
        return std::vector<uint8_t>(buf.begin(), buf.end());
    }();
    for (const char* name : {"photo.heic", "photo", "photo.", "photo.gif", ".png"}) {
        SCOPED_TRACE(name);
        writeBytes(path(name), png);
        expectRefused(path(name));
    }
    expectRefused(path("missing.png"), "no such file");
    fs::create_directory(path("folder.png"));
    expectRefused(path("folder.png"), "folder");
    // The extension .nef is accepted, so this refusal has to come from the content, which is PNG
    // and not raw data.
    writeBytes(path("beach.nef"), png);
    expectRefused(path("beach.nef"), "not a supported raw file");
}

TEST_F(Decode, DamagedFilesAreRefusedWithAReason) {
    const cv::Mat bgr = toBgr(makeTestPicture(64, 48));
    auto encoded = [&](const char* ext) {
        std::vector<uchar> buf;
        EXPECT_TRUE(fixture_codecs::imencode(ext, bgr, buf));
        return std::vector<uint8_t>(buf.begin(), buf.end());
    };
    auto half = [](std::vector<uint8_t> v) {
        v.resize(v.size() / 2);
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Every case needs its own reason, so that a user can tell an empty file, a foreign one and a
    // cut one apart.
    const std::vector<Case> cases = {
        {"empty.png", {}, "empty"},
        {"text.jpg", {'h', 'e', 'l', 'l', 'o', '\n'}, "not an image"},
        {"cut.png", half(encoded(".png")), "truncated"},
        {"cut.jpg", half(encoded(".jpg")), "truncated"},
        {"cut.tif", half(encoded(".tif")), "truncated"},
        {"cut.bmp", half(encoded(".bmp")), "truncated"},
        {"cut.ppm", half(encoded(".ppm")), "truncated"},
        {"header.png",
         [&] {
             auto v = encoded(".png");
             // 33 bytes are the 8-byte signature plus the IHDR chunk of 25: length 4, type 4, data
             // 13, checksum 4. The size is readable but no pixel data follows.
             v.resize(33);
             return v;
         }(),
         "truncated"},
    };
    // EXR and JPEG 2000 where this OpenCV build writes them.
    for (const char* ext : {".exr", ".jp2"}) {
        std::vector<uchar> buf;
        cv::Mat source;
        // EXR takes floats, so the bytes are scaled from 0..255 to 0..1; for JPEG 2000 they stay
        // as they are.
        toBgr(makeTestPicture(96, 64))
            .convertTo(source, std::string(ext) == ".exr" ? CV_32F : CV_8U,
                       std::string(ext) == ".exr" ? 1.0 / 255 : 1.0);
        try {
            if (!fixture_codecs::imencode(ext, source, buf))
                continue;
        } catch (const cv::Exception&) {
            continue;
        }
        std::vector<uint8_t> bytes(buf.begin(), buf.begin() + long(buf.size() / 2));
        const std::string name = std::string("cut") + ext;
        writeBytes(path(name), bytes);
        // No reason is demanded here; the prefix, the single line and the untouched output are
        // still checked.
        expectRefused(path(name));
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), c.bytes);
        expectRefused(path(c.name), c.reason);
    }

    // Garbage after a valid signature must not crash any decoder.
    for (const char* ext : {".png", ".jpg", ".tif", ".bmp", ".ppm"}) {
        std::vector<uint8_t> bytes = encoded(ext);
        // The first 16 bytes stay intact, so the signature still matches. After that every seventh
        // byte changes for certain: the new value differs from the old by 30 * b + 17, which is
        // odd and so never 0 modulo 256.
        for (size_t i = 16; i < bytes.size(); i += 7)
            bytes[i] = uint8_t(bytes[i] * 31 + 17);
        const std::string file = path(std::string("noise") + ext);
        writeBytes(file, bytes);
        RgbaImage out;
        std::string error;
        // Decoding may succeed or fail, as damage to pixel data can go unnoticed. If it fails, the
        // message must still have the usual form.
        if (!decodeImageFile(file, out, error)) {
            EXPECT_EQ(error.rfind("cannot open " + file + ": ", 0), 0u) << error;
        }
    }
}

TEST_F(Decode, AbsurdSizesAreRefusedBeforeDecoding) {
    // Just a PNG signature and an IHDR claiming 100000 x 100000 pixels.
    std::vector<uint8_t> header = {0x89, 'P',  'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0,    0, 0,
                                   13,   'I',  'H', 'D', 'R',  0,    1,    0x86, 0xA0, 0, 1,
                                   0x86, 0xA0, 8,   6,   0,    0,    0,    0,    0,    0, 0};
    // 0x000186A0 is 100000, so the claim is 10^10 pixels or 40 GB of RGBA. The checksum field
    // holds only zeros and no pixel data follows, yet the reported reason must be the size.
    writeBytes(path("huge.png"), header);
    expectRefused(path("huge.png"), "too large");

    // A BMP header claiming 50000 x 50000.
    std::vector<uint8_t> bmp(54, 0);
    // Sets the data offset 54 (14 + 40), the info header size 40 and 24 bits per pixel. Width and
    // height follow at 18 and 22. Their product of 2.5 * 10^9 exceeds a signed 32-bit integer, so
    // a check done in int would overflow.
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 54, bmp[14] = 40, bmp[28] = 24;
    const uint32_t side = 50000;
    std::memcpy(&bmp[18], &side, 4);
    std::memcpy(&bmp[22], &side, 4);
    writeBytes(path("huge.bmp"), bmp);
    expectRefused(path("huge.bmp"), "too large");

    // A complete, valid picture over the caller's limit.
    ASSERT_TRUE(fixture_codecs::imwrite(path("valid.jpg"), toBgr(makeTestPicture(64, 64))));
    DecodeOptions small;
    // The picture has 64 * 64 = 4096 pixels. It is refused at a limit of 1000 and accepted at
    // exactly 4096, so the limit itself is still allowed.
    small.maxPixels = 1000;
    expectRefused(path("valid.jpg"), "too large", small);
    small.maxPixels = 64 * 64;
    RgbaImage out;
    std::string error;
    EXPECT_TRUE(decodeImageFile(path("valid.jpg"), out, error, small)) << error;
}

// The list names each of the 16 extensions once, in mixed case. Adding a format means changing
// both the count and the list. None of the files exist, so the answer must come from the name
// alone.
TEST(Extensions, SixteenAcceptedAnyCase) {
    EXPECT_EQ(supportedImageExtensions().size(), 16u);
    for (const char* ok :
         {"a.png", "a.BMP", "a.Jpg", "a.jpeg", "a.jpe", "a.pbm", "a.pgm", "a.ppm", "a.tiff",
          "a.TIF", "a.exr", "a.jp2", "a.raw", "a.ARW", "a.rw2", "/x/y.nef"})
        EXPECT_TRUE(isSupportedImageFile(ok)) << ok;
    // Only the last extension of the final path component counts: a folder called dir.png does not
    // help, nor does .png before .txt.
    for (const char* bad : {"a.heic", "a", "a.", "a.gif", "dir.png/file", "a.png.txt", ".png"})
        EXPECT_FALSE(isSupportedImageFile(bad)) << bad;
}

}  // namespace
