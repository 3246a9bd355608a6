// Pictures kept at the precision of their file: decoding into planes and
// writing them back at 8 or 16 bits, grey and alpha kept.
#include "PlanarImage.h"
#include "PlatformTestSupport.h"
#include "SampleRounding.h"
#include "fixture_codecs.h"

#include <exiv2/exiv2.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>

namespace {

// Runs during static initialisation, before any test makes OpenCV look at the variable; without it
// OpenCV refuses EXR files. The last argument 0 keeps a value already set in the environment, and
// setenv still returns 0 then.
const bool g_exrEnabled = [] { return setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0) == 0; }();

// 16-bit samples that are not multiples of 257, in OpenCV's channel order.
cv::Mat deepPicture(int w, int h, int channels) {
    // Each of x, y and c has its own weight, so swapped axes or channels change the values. In the
    // 517 x 403 picture the sum passes 65535 and wraps (x = 516 alone adds 316308), which does no
    // harm since samples are only compared with what was written.
    cv::Mat m(h, w, CV_16UC(channels));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c)
                m.ptr<uint16_t>(y)[x * channels + c] =
                    uint16_t(1000 + 613 * x + 401 * y + 7919 * c + (x * y) % 13);
    return m;
}

// Value of OpenCV channel `c` at (x, y) on the 0-255 scale.
float scaled(const cv::Mat& m, int x, int y, int c) {
    // Dividing by 257 maps 65535 to exactly 255 and keeps the fraction of other values: 1000
    // becomes about 3.891. The matrix must be 16-bit, as ptr does not convert.
    return float(m.ptr<uint16_t>(y)[x * m.channels() + c]) / 257.0f;
}

// An 8-bit value v widened to 16 bits is v * 257 (0x12 becomes 0x1212), so a picture for which
// this holds carries no more than 8 bits of precision.
bool allMultiplesOf257(const cv::Mat& m) {
    for (int y = 0; y < m.rows; ++y)
        for (int i = 0; i < m.cols * m.channels(); ++i)
            if (m.ptr<uint16_t>(y)[i] % 257 != 0)
                return false;
    return true;
}

class Planar : public ScratchDir {
protected:
    // Uses EXPECT because a gtest ASSERT cannot return from a function with a result. After a
    // failed decode the caller goes on with whatever is in the picture, so tests check the size
    // before they index into it where that matters.
    PlanarImage decode(const std::string& name) {
        PlanarImage out;
        std::string error;
        EXPECT_TRUE(decodePlanarImageFile(path(name), out, error)) << error;
        return out;
    }
    // The source is the path of the file whose metadata goes into the output, as the WebP test
    // shows. Options hold the bits per sample first and the quality second.
    void encode(const PlanarImage& picture, const std::string& name, ImageFileType type,
                EncodeOptions options = {}, const std::string& source = "") {
        std::string error;
        EXPECT_TRUE(encodePlanarImageFile(picture, path(name), type, source, error, options))
            << error;
    }
};

TEST_F(Planar, DeepFilesDecodeWithoutRoundingAndKeepGreyAndAlpha) {
    struct Case {
        const char* name;
        int channels;  // as written by OpenCV
        int colourPlanes;
        bool alpha;
    } cases[] = {
        {"rgb16.png", 3, 3, false},  {"rgb16.tif", 3, 3, false}, {"grey16.png", 1, 1, false},
        {"grey16.tif", 1, 1, false}, {"rgba16.png", 4, 3, true}, {"rgba16.tif", 4, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const cv::Mat written = deepPicture(9, 7, c.channels);
        ASSERT_TRUE(fixture_codecs::imwrite(path(c.name), written));
        const PlanarImage p = decode(c.name);
        ASSERT_EQ(p.width, 9);
        ASSERT_EQ(p.height, 7);
        EXPECT_EQ(p.sourceBits, 16);
        EXPECT_EQ(p.colourPlanes, c.colourPlanes);
        EXPECT_EQ(p.hasAlpha, c.alpha);
        EXPECT_FALSE(p.fitsEightBitRgb());
        // Planes R, G, B (A) from OpenCV's B, G, R (A).
        const int from[4] = {c.channels >= 3 ? 2 : 0, 1, 0, 3};
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x)
                for (int plane = 0; plane < p.planeCount(); ++plane) {
                    // Grey has one plane and reads channel 0. For colour the table swaps red and
                    // blue: plane 0 comes from channel 2, while alpha stays at 3.
                    const int channel = c.colourPlanes == 1 ? 0 : from[plane];
                    // A plane is stored row by row without padding, so (3, 2) in this picture of
                    // width 9 is sample 21. ASSERT stops at the first mismatch instead of printing
                    // one for every sample.
                    ASSERT_FLOAT_EQ(p.plane(plane)[size_t(y) * 9 + size_t(x)],
                                    scaled(written, x, y, channel))
                        << x << "," << y << " plane " << plane;
                }
    }
}

TEST_F(Planar, ExrDecodesToFractionalSrgbAndEightBitRgbFitsTheEightBitRun) {
    // All three channels get the same value, so this part tests the transfer curve and not the
    // channel order.
    cv::Mat linear(2, 3, CV_32FC3);
    const float values[3] = {0.0f, 0.18f, 1.0f};
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 2; ++y)
            linear.at<cv::Vec3f>(y, x) = cv::Vec3f(values[x], values[x], values[x]);
    ASSERT_TRUE(fixture_codecs::imwrite(path("l.exr"), linear));
    const PlanarImage exr = decode("l.exr");
    EXPECT_EQ(exr.sourceBits, 32);
    // 18 % grey is 46.1 % in sRGB: 117.6 on the 0-255 scale, not rounded.
    EXPECT_NEAR(exr.plane(0)[1], 117.55f, 0.1f);
    // A decoder that rounded to whole bytes would give 118 here, which equals its own rounding.
    EXPECT_NE(exr.plane(0)[1], std::round(exr.plane(0)[1]));
    // Samples 0, 1 and 2 are the first row's linear 0, 0.18 and 1, so the ends of the range must
    // land on 0 and 255.
    EXPECT_FLOAT_EQ(exr.plane(1)[2], 255.0f);
    EXPECT_FLOAT_EQ(exr.plane(2)[0], 0.0f);

    const RgbaImage eight = makeTestPicture(12, 10);
    ASSERT_TRUE(fixture_codecs::imwrite(path("e.png"), toBgr(eight)));
    const PlanarImage p = decode("e.png");
    EXPECT_TRUE(p.fitsEightBitRgb());
    RgbaImage viaDecoder;
    std::string error;
    ASSERT_TRUE(decodeImageFile(path("e.png"), viaDecoder, error)) << error;
    // The planar path and the RGBA decoder must agree byte for byte on an 8-bit RGB file,
    // otherwise a picture would change with the path it takes.
    EXPECT_EQ(planarToRgba(p).pixels, viaDecoder.pixels);
}

TEST_F(Planar, SixteenBitOutputKeepsTheFractions) {
    const cv::Mat written = deepPicture(11, 5, 3);
    ASSERT_TRUE(fixture_codecs::imwrite(path("in.png"), written));
    const PlanarImage p = decode("in.png");
    for (const char* name : {"out.png", "out.tif"}) {
        SCOPED_TRACE(name);
        ImageFileType type;
        ASSERT_TRUE(imageFileTypeForPath(name, type));
        encode(p, name, type, EncodeOptions{16, 0});
        const cv::Mat back = fixture_codecs::imread(path(name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.depth(), CV_16U);
        // Fails if the samples went through bytes on the way: the file would still be 16-bit, but
        // every sample would be a multiple of 257.
        EXPECT_FALSE(allMultiplesOf257(back));
        // NORM_INF is the largest single difference, so 0 means that every sample of every channel
        // came back unchanged.
        EXPECT_EQ(cv::norm(back, written, cv::NORM_INF), 0.0);

        // 8 bits when asked for, and always for formats without 16 bits.
        encode(p, std::string("8-") + name, type, EncodeOptions{8, 0});
        EXPECT_EQ(
            fixture_codecs::imread(path(std::string("8-") + name), cv::IMREAD_UNCHANGED).depth(),
            CV_8U);
    }
    // Asking for 16 bits in a format that has only 8 is not an error; the encode succeeds and the
    // depth is lowered.
    encode(p, "out.jpg", ImageFileType::JPEG, EncodeOptions{16, 0});
    EXPECT_EQ(fixture_codecs::imread(path("out.jpg"), cv::IMREAD_UNCHANGED).depth(), CV_8U);
}

TEST(SampleRounding, RoundsAsLroundAtHalvesAndEdges) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // The float just below 0.5 catches code that adds 0.5 and truncates, since that sum rounds up
    // to 1 in float. 2.5 catches rounding to even, which gives 2 where lround gives 3. Negative
    // numbers, NaN and the infinities test the clamping.
    std::vector<float> values = {0.0f,       1e-30f, std::nextafter(0.5f, 0.0f),
                                 0.5f,       1.5f,   2.5f,
                                 127.49999f, 254.5f, std::nextafter(255.0f, 0.0f),
                                 255.0f,     300.0f, -0.5f,
                                 -1.0f,      nan,    inf,
                                 -inf};
    // The step of 4093 picks 17 places spread from 0 to 65488, enough to cover the range without
    // testing every 16-bit step.
    for (int k = 0; k < 65536; k += 4093)  // just below and at halves of 16-bit steps
        for (float v :
             {(float(k) + 0.5f) / 257.0f, std::nextafter((float(k) + 0.5f) / 257.0f, 0.f)})
            values.push_back(v);
    for (float v : values) {
        SCOPED_TRACE(v);
        // The comparisons come before lround, whose result is unspecified for NaN or values too
        // large for long. NaN fails v > 0 and so becomes 0, like a negative number.
        const long byte = v > 0.0f ? (v < 255.0f ? std::lround(v) : 255) : 0;
        EXPECT_EQ(long(sampleToByte(v)), byte);
        // In double the product is exact: 24 significant bits times 257 fit easily into 53. In
        // float a value just below a half could be rounded onto it, and the expected word would be
        // one too high.
        const double d = double(v) * 257.0;
        const long word = d > 0.0 ? (d < 65535.0 ? std::lround(d) : 65535) : 0;
        EXPECT_EQ(long(sampleToWord(v)), word);
    }
}

TEST_F(Planar, LargeSixteenBitPngsKeepEverySample) {
    // Odd sizes over several of the PNG encoder's bands, grey, RGB and RGBA.
    for (int channels : {1, 3, 4}) {
        SCOPED_TRACE(channels);
        const cv::Mat written = deepPicture(517, 403, channels);
        ASSERT_TRUE(fixture_codecs::imwrite(path("big.png"), written));
        encode(decode("big.png"), "big-out.png", ImageFileType::PNG, EncodeOptions{16, 0});
        const cv::Mat back = fixture_codecs::imread(path("big-out.png"), cv::IMREAD_UNCHANGED);
        // Channels and depth are asserted before the norm because cv::norm throws when the two
        // matrices differ in type.
        ASSERT_EQ(back.channels(), channels);
        ASSERT_EQ(back.depth(), CV_16U);
        // Exact equality is possible although the samples pass through float: v / 257 is stored
        // with a relative error of at most 2^-24, which is about 0.004 after multiplying back at
        // 65535, far too little to change the rounded word.
        EXPECT_EQ(cv::norm(back, written, cv::NORM_INF), 0.0);
    }
}

TEST_F(Planar, SourcePicturesKeepEightBitColourAsBytesAndWriteTheSameFiles) {
    const cv::Mat bgr = toBgr(makeTestPicture(37, 21));
    cv::Mat bgra, grey;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);  // opaque, but four channels: planes
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    struct Case {
        const char* name;
        cv::Mat pixels;
        bool eightBit;
        int orientation;
    };
    // Only three-channel 8-bit pictures count as eight-bit; an opaque alpha channel, grey or
    // 16-bit samples each lead to planes. Of the EXIF orientations, 3 turns the picture upside
    // down, while 6 and 7 also swap its sides.
    const Case cases[] = {{"c.png", bgr, true, 1},
                          {"c.jpg", bgr, true, 1},
                          {"turned.jpg", bgr, true, 6},
                          {"upside.jpg", bgr, true, 3},
                          {"transverse.jpg", bgr, true, 7},
                          {"o.png", bgra, false, 1},
                          {"g.png", grey, false, 1},
                          {"d.png", deepPicture(37, 21, 3), false, 1},
                          {"d.tif", deepPicture(37, 21, 4), false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(fixture_codecs::imwrite(path(c.name), c.pixels));
        // Orientation 1 means upright, the same as having no tag, so those files stay as OpenCV
        // wrote them. The tag is a 16-bit SHORT, hence the cast.
        if (c.orientation != 1) {
            auto image = Exiv2::ImageFactory::open(path(c.name));
            image->readMetadata();
            image->exifData()["Exif.Image.Orientation"] = uint16_t(c.orientation);
            image->writeMetadata();
        }
        SourcePicture source;
        std::string error;
        DecodeNotes notes;
        ASSERT_TRUE(decodeSourcePicture(path(c.name), source, error, {}, notes)) << error;
        // The planar decode of the same file is the reference for everything below, so both
        // readers must treat the orientation alike.
        const PlanarImage planes = decode(c.name);
        EXPECT_EQ(source.eightBit(), c.eightBit);
        EXPECT_EQ(source.planes.width, planes.width);
        EXPECT_EQ(source.planes.height, planes.height);
        EXPECT_EQ(source.planes.colourPlanes, planes.colourPlanes);
        EXPECT_EQ(source.planes.hasAlpha, planes.hasAlpha);
        EXPECT_EQ(source.planes.sourceBits, planes.sourceBits);
        if (c.eightBit) {
            // An eight-bit source still fills in the size, plane count and bits in planes, but its
            // pixels are held in rgba alone. Code that reads planes.samples must therefore test
            // eightBit() first.
            EXPECT_TRUE(source.planes.samples.empty());
            EXPECT_TRUE(source.rgba.pixels == planarToRgba(planes).pixels);
        } else {
            EXPECT_TRUE(source.planes.samples == planes.samples);
        }
        // The 16-bit PNG row is also run for eight-bit sources, where the bytes have to be widened
        // just as the planes are. Both PNG rows use one name, so the second overwrites the first.
        for (const auto& [name, type, bits] : {std::tuple{"s.png", ImageFileType::PNG, 16},
                                               std::tuple{"s.png", ImageFileType::PNG, 8},
                                               std::tuple{"s.jpg", ImageFileType::JPEG, 8},
                                               std::tuple{"s.tif", ImageFileType::TIFF, 8}}) {
            EncodeOutcome outcome;
            // Replace is needed because the earlier rows and cases have already written files with
            // these names.
            ASSERT_TRUE(encodeSourcePicture(source, path(std::string("a") + name), type, "",
                                            ExistingTarget::Replace, outcome, error,
                                            EncodeOptions{bits, 0}))
                << error;
            encode(planes, std::string("b") + name, type, EncodeOptions{bits, 0});
            // Whole files are compared, not decoded pixels, so a difference in headers, filtering
            // or compression between the two encoders fails as well.
            EXPECT_EQ(readBytes(path(std::string("a") + name)),
                      readBytes(path(std::string("b") + name)))
                << name << " " << bits;
        }
    }
}

TEST_F(Planar, GreyStaysGreyAndAlphaIsKeptOrCompositedOntoWhite) {
    PlanarImage grey;
    grey.width = 6;
    grey.height = 4;
    grey.colourPlanes = 1;
    // The second sample is 10.4 so that the check below sees it rounded to 10.
    grey.samples = {0,   10.4f, 20,  30,  40,  50,  60,  70,  80,  90,  100, 110,
                    120, 130,   140, 150, 160, 170, 180, 190, 200, 210, 220, 255};
    // WebP has no grey mode, so it is the one format here that comes back with three channels.
    for (const auto& [name, type, channels] :
         {std::tuple{"g.png", ImageFileType::PNG, 1}, std::tuple{"g.tif", ImageFileType::TIFF, 1},
          std::tuple{"g.jpg", ImageFileType::JPEG, 1}, std::tuple{"g.bmp", ImageFileType::BMP, 1},
          std::tuple{"g.webp", ImageFileType::WEBP, 3}}) {
        SCOPED_TRACE(name);
        encode(grey, name, type);
        const cv::Mat back = fixture_codecs::imread(path(name), cv::IMREAD_UNCHANGED);
        EXPECT_EQ(back.channels(), channels);
        if (type != ImageFileType::JPEG) {
            // A row is interleaved, so index channels is the first sample of pixel 1: index 1 for
            // grey, 3 for the WebP. JPEG is left out because its loss may shift the value.
            EXPECT_EQ(back.ptr<uint8_t>(0)[channels], 10);
        }
    }

    // RGBA with every alpha value: kept exactly by PNG, TIFF and lossless WebP.
    PlanarImage rgba;
    rgba.width = 256;
    rgba.height = 2;
    rgba.hasAlpha = true;
    // Room for three colour planes and alpha has to be made before plane() is used to write into
    // the samples.
    rgba.samples.resize(rgba.planeSize() * 4);
    // With a width of 256, i % 256 is x. Green rises as alpha falls, so each alpha value meets its
    // own green: opaque with 0 at x = 0, clear with 255 at x = 255.
    for (size_t i = 0; i < rgba.planeSize(); ++i) {
        rgba.plane(0)[i] = 200.0f;
        rgba.plane(1)[i] = float(i % 256);
        rgba.plane(2)[i] = 40.0f;
        rgba.plane(3)[i] = float(255 - i % 256);
    }
    for (const auto& [name, type] :
         {std::pair{"a.png", ImageFileType::PNG}, std::pair{"a.tif", ImageFileType::TIFF},
          std::pair{"a.webp", ImageFileType::WEBP}}) {
        SCOPED_TRACE(name);
        encode(rgba, name, type);
        if (type == ImageFileType::TIFF) {
            // libtiff premultiplies 8-bit alpha while reading: colour only to +-1.
            const PlanarImage back = decode(name);
            ASSERT_TRUE(back.hasAlpha);
            for (size_t x = 0; x < 256; ++x) {
                // Sample 256 + x lies in the second row, so a mistake in stepping from row to row
                // shows too.
                ASSERT_EQ(back.plane(3)[256 + x], 255.0f - float(x)) << x;
                // Dividing by alpha magnifies the rounding done when premultiplying: an error of
                // 0.5 becomes 0.5 * 255 / 128, about 1, at x = 127. Further right it would exceed
                // the tolerance.
                if (x < 128) {
                    ASSERT_NEAR(back.plane(1)[256 + x], float(x), 1.0f) << x;
                }
            }
            continue;
        }
        const cv::Mat back = fixture_codecs::imread(path(name), cv::IMREAD_UNCHANGED);
        ASSERT_EQ(back.channels(), 4);
        for (int x = 0; x < 256; ++x) {
            const cv::Vec4b px = back.at<cv::Vec4b>(1, x);
            ASSERT_EQ(px[3], 255 - x) << x;
            // Colour under alpha 0 cannot be seen and an encoder may discard it, so green is not
            // compared at x = 255.
            if (px[3] != 0) {
                ASSERT_EQ(px[1], x) << x;  // straight colour, not premultiplied
            }
        }
    }
    // JPEG has no alpha: over white, so a fully transparent pixel is white.
    encode(rgba, "a.jpg", ImageFileType::JPEG);
    const cv::Mat jpeg = fixture_codecs::imread(path("a.jpg"), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(jpeg.channels(), 3);
    // Channel 0 is blue. The clear pixel's own blue is 40, so a value near 255 can only come from
    // the white behind it; the margin down to 235 allows for JPEG loss.
    EXPECT_GT(jpeg.at<cv::Vec3b>(0, 255)[0], 235);
    EXPECT_LT(jpeg.at<cv::Vec3b>(0, 0)[0], 80);  // opaque blue 40
}

// Grey with alpha, w x h: grey rises along the row (not a multiple of 257 at 16
// bits), alpha is opaque but for a half-transparent and a clear column.
struct GreyAlpha {
    int w = 7, h = 3;
    uint32_t grey(int x, int y, int bits) const {
        // The largest values, at x = 6 and y = 2, are 55608 and 228, so neither depth overflows.
        return bits == 16 ? uint32_t(1000 + 9001 * x + 301 * y) : uint32_t(20 + 33 * x + 5 * y);
    }
    uint32_t alpha(int x, int bits) const {
        const uint32_t max = bits == 16 ? 65535u : 255u;
        // Column 2 gets 32767 or 127 and column 5 gets 0. The row plays no part, which lets the
        // tests check alpha in any row.
        return x == 2 ? max / 2 : x == 5 ? 0u : max;
    }
    // Interleaved grey, alpha samples in the byte order given.
    std::vector<uint8_t> samples(int bits, bool bigEndian) const {
        std::vector<uint8_t> out;
        // PNG stores 16-bit samples high byte first, while the TIFF built below takes them low
        // byte first. At 8 bits the order makes no difference.
        auto put = [&](uint32_t v) {
            if (bits == 8)
                out.push_back(uint8_t(v));
            else if (bigEndian)
                out.insert(out.end(), {uint8_t(v >> 8), uint8_t(v)});
            else
                out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)});
        };
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                put(grey(x, y, bits)), put(alpha(x, bits));
        return out;
    }
    // A TIFF of them, black is zero (or white: the grey stored inverted).
    std::vector<uint8_t> tiff(int bits, bool whiteIsZero = false) const {
        using namespace tifffile;
        std::vector<uint8_t> px = samples(bits, false);
        // Each step covers one grey and one alpha sample, and only the grey bytes are flipped: at
        // 16 bits bytes 0 and 1, then 4 and 5. Flipping all bits gives max - v, so an 8-bit 20 is
        // stored as 235.
        if (whiteIsZero)
            for (size_t i = 0; i < px.size(); i += 2 * size_t(bits / 8))
                for (int k = 0; k < bits / 8; ++k)
                    px[i + size_t(k)] = uint8_t(~px[i + size_t(k)]);
        const uint16_t b = uint16_t(bits);
        // Each entry is tag, type, count and values, in the ascending order TIFF requires. Tag 258
        // gives the depth of both samples, 262 says whether zero is white or black, and 338 with
        // value 2 marks the second sample as alpha that is not premultiplied.
        return make({{256, 4, 1, longs({uint32_t(w)})},
                     {257, 4, 1, longs({uint32_t(h)})},
                     {258, 3, 2, shorts({b, b})},
                     {259, 3, 1, shorts({1})},
                     {262, 3, 1, shorts({uint16_t(whiteIsZero ? 0 : 1)})},
                     {273, 4, 1, longs({0})},
                     {277, 3, 1, shorts({2})},
                     {278, 4, 1, longs({uint32_t(h)})},
                     {279, 4, 1, longs({uint32_t(px.size())})},
                     {284, 3, 1, shorts({1})},
                     {338, 3, 1, shorts({2})}},
                    px);
    }
};

TEST_F(Planar, GreyWithAlphaIsReadWholeAndStaysGreyInEveryFormat) {
    const GreyAlpha g;
    for (const int bits : {8, 16}) {
        const std::string b = std::to_string(bits);
        writeBytes(path("ga" + b + ".png"),
                   pngfile::make(g.w, g.h, uint8_t(bits), 4, g.samples(bits, true)));
        writeBytes(path("ga" + b + ".tif"), g.tiff(bits));
        writeBytes(path("ga-white" + b + ".tif"), g.tiff(bits, true));
        // All three sources hold the same picture, so one set of expected values serves them; the
        // white-is-zero file passes only if the reader undoes the inversion.
        for (const std::string& source :
             {"ga" + b + ".png", "ga" + b + ".tif", "ga-white" + b + ".tif"}) {
            SCOPED_TRACE(source);
            const PlanarImage in = decode(source);
            ASSERT_EQ(in.colourPlanes, 1);
            ASSERT_TRUE(in.hasAlpha);
            EXPECT_EQ(in.sourceBits, bits);
            const float scale = bits == 16 ? 257.f : 1.f;
            for (int x = 0; x < g.w; ++x) {
                EXPECT_FLOAT_EQ(in.plane(1)[size_t(x)], float(g.alpha(x, bits)) / scale) << x;
                // Sample g.w + x is in row 1, to match grey(x, 1, bits). With a single colour
                // plane, alpha is plane 1, not plane 3.
                EXPECT_FLOAT_EQ(in.plane(0)[size_t(g.w + x)], float(g.grey(x, 1, bits)) / scale)
                    << x;
            }
            // Written back at its own depth: grey with alpha in PNG, the grey in
            // all three colour channels of a TIFF, for our reader and another.
            for (const auto& [out, type] : {std::pair{"out.png", ImageFileType::PNG},
                                            std::pair{"out.tif", ImageFileType::TIFF}}) {
                SCOPED_TRACE(out);
                encode(in, out, type, EncodeOptions{bits, 0});
                const PlanarImage back = decode(out);
                EXPECT_TRUE(back.hasAlpha);
                EXPECT_EQ(back.sourceBits, bits);
                const size_t n = back.planeSize();
                if (type == ImageFileType::PNG) {
                    // Byte 25 follows the 8-byte signature, the chunk's length and type (8), width
                    // and height (8) and the bit depth (1). Colour type 4 is grey with alpha.
                    EXPECT_EQ(readBytes(path(out))[25], 4) << "PNG colour type";
                    EXPECT_EQ(back.colourPlanes, 1);
                    EXPECT_EQ(back.samples, in.samples);
                } else if (bits == 16) {  // libtiff premultiplies 8-bit alpha while reading
                    ASSERT_EQ(back.colourPlanes, 3);
                    for (int c = 0; c < 3; ++c)
                        EXPECT_TRUE(std::equal(in.plane(0), in.plane(0) + n, back.plane(c))) << c;
                    // The TIFF has three colour planes in front of alpha, so the input's plane 1
                    // returns as plane 3.
                    EXPECT_TRUE(std::equal(in.plane(1), in.plane(1) + n, back.plane(3)));
                }
                const cv::Mat other = fixture_codecs::imread(path(out), cv::IMREAD_UNCHANGED);
                ASSERT_EQ(other.channels(), 4);
                // The element type has to follow the depth, since at<> does not convert. Row 1 is
                // read throughout.
                auto at = [&](int x, int c) {
                    return other.depth() == CV_16U ? uint32_t(other.at<cv::Vec4w>(1, x)[c])
                                                   : uint32_t(other.at<cv::Vec4b>(1, x)[c]);
                };
                for (int x = 0; x < g.w; ++x) {
                    EXPECT_EQ(at(x, 0), at(x, 1)) << x;
                    EXPECT_EQ(at(x, 0), at(x, 2)) << x;
                    // Alpha is compared exactly even for the 8-bit TIFF, because premultiplying
                    // alters the colour and leaves alpha as it is.
                    EXPECT_EQ(at(x, 3), g.alpha(x, bits)) << x;
                }
            }
            // Formats without alpha: grey over white, still one channel.
            for (const auto& [out, type] : {std::pair{"out.jpg", ImageFileType::JPEG},
                                            std::pair{"out.bmp", ImageFileType::BMP}}) {
                SCOPED_TRACE(out);
                encode(in, out, type);
                const cv::Mat other = fixture_codecs::imread(path(out), cv::IMREAD_UNCHANGED);
                EXPECT_EQ(other.channels(), 1);
                if (type == ImageFileType::BMP) {
                    // Column 5 is the clear one. Its own grey in row 0 is 185 at 8 bits, so 255
                    // shows that it was laid over white. The JPEG value is not checked because of
                    // its loss.
                    EXPECT_EQ(other.at<uint8_t>(0, 5), 255) << "a clear pixel is white";
                }
            }
        }
    }
}

TEST_F(Planar, WebpIsLosslessByDefaultLossyWithAQualityAndCarriesMetadata) {
    const std::string source = path("source.jpg");
    ASSERT_TRUE(fixture_codecs::imwrite(source, toBgr(makeTestPicture(64, 48))));
    {
        // The enclosing block releases the Exiv2 image before the encoder opens the same file for
        // its metadata.
        auto image = Exiv2::ImageFactory::open(source);
        image->readMetadata();
        image->exifData()["Exif.Image.Artist"] = "Velmora Tester";
        image->writeMetadata();
    }
    const PlanarImage p = rgbaToPlanar(makeTestPicture(64, 48));
    encode(p, "l.webp", ImageFileType::WEBP, {}, source);
    encode(p, "q.webp", ImageFileType::WEBP, EncodeOptions{8, 30}, source);
    // IMREAD_COLOR forces three 8-bit channels, so the result has the type of toBgr and the norm
    // can be taken.
    const cv::Mat lossless = fixture_codecs::imread(path("l.webp"), cv::IMREAD_COLOR);
    const cv::Mat lossy = fixture_codecs::imread(path("q.webp"), cv::IMREAD_COLOR);
    EXPECT_EQ(cv::norm(lossless, toBgr(makeTestPicture(64, 48)), cv::NORM_INF), 0.0);
    // A difference of 0 would mean that the quality was ignored and the file written losslessly.
    EXPECT_GT(cv::norm(lossy, toBgr(makeTestPicture(64, 48)), cv::NORM_INF), 0.0);
    for (const char* name : {"l.webp", "q.webp"}) {
        auto image = Exiv2::ImageFactory::open(path(name));
        image->readMetadata();
        auto artist = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Artist"));
        // findKey returns end() for a missing tag, and the assertion stops the test before that
        // iterator is dereferenced.
        ASSERT_NE(artist, image->exifData().end()) << name;
        EXPECT_EQ(artist->toString(), "Velmora Tester");
    }

    // JPEG quality changes the file; 100 stays the default.
    encode(p, "d.jpg", ImageFileType::JPEG);
    encode(p, "100.jpg", ImageFileType::JPEG, EncodeOptions{8, 100});
    encode(p, "20.jpg", ImageFileType::JPEG, EncodeOptions{8, 20});
    // Identical bytes show that leaving the quality out means 100, not merely something close to
    // it.
    EXPECT_EQ(readBytes(path("d.jpg")), readBytes(path("100.jpg")));
    EXPECT_LT(fs::file_size(path("20.jpg")), fs::file_size(path("100.jpg")));
}

TEST_F(Planar, ExtensionsWithoutAnEncoderAreNamed) {
    ImageFileType type;
    for (const char* name : {"a.png", "b.JPEG", "c.tiff", "d.webp", "e.gif", "f.bmp", "g.jpg"})
        EXPECT_TRUE(imageFileTypeForPath(name, type)) << name;
    // A format that can be read is not necessarily writable: EXR decodes in a test above but is
    // refused here. "dir.png/" ends in a separator, so its ".png" belongs to a folder.
    for (const char* name : {"a.xyz", "b.exr", "c.nef", "noextension", "dir.png/"})
        EXPECT_FALSE(imageFileTypeForPath(name, type)) << name;
    for (const char* ext : {"png", "jpeg", "tiff", "webp"})
        EXPECT_NE(writableExtensionsText().find(ext), std::string::npos);
}

}  // namespace
