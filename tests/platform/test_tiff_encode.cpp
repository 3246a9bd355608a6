// Our TIFF writer, read back by libtiff (through OpenCV's codec module) and by
// exiv2: every layout it writes, sizes down to one row or one column, strips
// that need the LZW table cleared, and the same bytes for any thread count.
#include "PlatformTestSupport.h"
#include "TiffEncode.h"
#include "fixture_codecs.h"

#include <exiv2/exiv2.hpp>
#include <omp.h>
#include <opencv2/imgproc.hpp>

#include <random>

namespace {

enum class Content { Noise, Flat, Ramp };

// Straight samples in R, G, B, A order; noise defeats LZW so that its table
// fills and is cleared many times within a strip, flat and ramp make long strings.
cv::Mat pictureOf(int w, int h, int channels, int bits, Content content) {
    cv::Mat m(h, w, CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, channels));
    std::mt19937 random(uint32_t(w * 7919 + h * 131 + channels * 17 + bits));
    const int top = bits == 16 ? 65535 : 255;
    std::uniform_int_distribution<int> any(0, top);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int v = top / 3;
                if (content == Content::Noise)
                    v = any(random);
                else if (content == Content::Ramp)
                    v = (x * 977 + y * 3 + c * 50) % (top + 1);
                if (bits == 16)
                    m.ptr<uint16_t>(y)[x * channels + c] = uint16_t(v);
                else
                    m.ptr<uint8_t>(y)[x * channels + c] = uint8_t(v);
            }
    return m;
}

std::vector<uint8_t> encoded(const cv::Mat& m) {
    TiffPixels p;
    p.data = m.data;
    p.stride = m.step[0];
    p.width = uint32_t(m.cols);
    p.height = uint32_t(m.rows);
    p.channels = m.channels();
    p.bits = m.depth() == CV_16U ? 16 : 8;
    std::vector<uint8_t> out;
    std::string reason;
    EXPECT_TRUE(encodeTiff(p, out, reason)) << reason;
    return out;
}

// What libtiff hands over for straight R, G, B(, A) samples: OpenCV's channel
// order, and 8-bit colour multiplied by its unassociated alpha as libtiff's
// RGBA reader rounds it.
cv::Mat asLibtiffReadsIt(const cv::Mat& m) {
    cv::Mat out;
    if (m.channels() == 4 && m.depth() == CV_8U) {
        cv::Mat multiplied = m.clone();
        for (int y = 0; y < m.rows; ++y)
            for (uint8_t* p = multiplied.ptr<uint8_t>(y);
                 p < multiplied.ptr<uint8_t>(y) + 4 * m.cols; p += 4)
                for (int c = 0; c < 3; ++c)
                    p[c] = uint8_t((unsigned(p[c]) * p[3] + 127) / 255);
        cv::cvtColor(multiplied, out, cv::COLOR_RGBA2BGRA);
        return out;
    }
    if (m.channels() == 3)
        cv::cvtColor(m, out, cv::COLOR_RGB2BGR);
    else if (m.channels() == 4)
        cv::cvtColor(m, out, cv::COLOR_RGBA2BGRA);
    else
        out = m;
    return out;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

}  // namespace

TEST(TiffEncode, LibtiffReadsBackEveryLayoutAndSizeExactly) {
    struct Size {
        int w, h;
    };
    // One pixel, one column, one row, odd sizes; 3001 wide at 16-bit RGBA is
    // 24 KB a row: two rows a strip, one strip with a single row at the end.
    const Size sizes[] = {{1, 1}, {1, 67}, {67, 1}, {131, 77}, {3001, 5}};
    for (const int bits : {8, 16})
        for (const int channels : {1, 3, 4})
            for (const Size s : sizes)
                for (const Content content : {Content::Noise, Content::Flat, Content::Ramp}) {
                    SCOPED_TRACE(std::to_string(s.w) + "x" + std::to_string(s.h) + " bits " +
                                 std::to_string(bits) + " channels " + std::to_string(channels) +
                                 " content " + std::to_string(int(content)));
                    const cv::Mat picture = pictureOf(s.w, s.h, channels, bits, content);
                    const cv::Mat back =
                        fixture_codecs::imdecode(encoded(picture), cv::IMREAD_UNCHANGED);
                    ASSERT_FALSE(back.empty());
                    ASSERT_EQ(back.type(), picture.type());
                    ASSERT_EQ(back.size(), picture.size());
                    EXPECT_EQ(cv::norm(back, asLibtiffReadsIt(picture), cv::NORM_INF), 0.0);
                }
}

TEST(TiffEncode, SameBytesForAnyThreadCount) {
    const cv::Mat picture = pictureOf(1500, 97, 3, 16, Content::Noise);  // 11 strips
    const int threads = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::vector<uint8_t> one = encoded(picture);
    omp_set_num_threads(3);
    const std::vector<uint8_t> three = encoded(picture);
    omp_set_num_threads(threads);
    EXPECT_EQ(one, three);
}

TEST(TiffEncode, TagsSayWhatTheSamplesAreAndExiv2TakesTheFile) {
    // exiv2 reads the directory and adds metadata to it as it does to any TIFF.
    const cv::Mat picture = pictureOf(40, 30, 4, 16, Content::Ramp);
    std::vector<uint8_t> file = encoded(picture);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), std::string("II*\0", 4));
    EXPECT_EQ(le32(file, 4) % 2, 0u) << "the directory starts on a word boundary";

    auto image = Exiv2::ImageFactory::open(file.data(), long(file.size()));
    ASSERT_TRUE(image.get());
    image->readMetadata();
    EXPECT_EQ(image->pixelWidth(), 40);
    EXPECT_EQ(image->pixelHeight(), 30);
    const Exiv2::ExifData& exif = image->exifData();
    const auto tag = [&](const char* key) {
        const auto it = exif.findKey(Exiv2::ExifKey(std::string("Exif.Image.") + key));
        return it == exif.end() ? std::string("(none)") : it->toString();
    };
    EXPECT_EQ(tag("Compression"), "5");
    EXPECT_EQ(tag("Predictor"), "2");
    EXPECT_EQ(tag("PhotometricInterpretation"), "2");
    EXPECT_EQ(tag("BitsPerSample"), "16 16 16 16");
    EXPECT_EQ(tag("ExtraSamples"), "2");  // unassociated alpha
    EXPECT_EQ(tag("SamplesPerPixel"), "4");

    image->exifData()["Exif.Image.Artist"] = "tester";
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    std::vector<uint8_t> tagged(io.size());
    io.read(tagged.data(), long(tagged.size()));
    io.close();
    const cv::Mat back = fixture_codecs::imdecode(tagged, cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(back, asLibtiffReadsIt(picture), cv::NORM_INF), 0.0);
}

TEST(TiffEncode, RefusesLayoutsItDoesNotWrite) {
    const cv::Mat two = pictureOf(4, 4, 2, 8, Content::Flat);
    TiffPixels p;
    p.data = two.data;
    p.stride = two.step[0];
    p.width = p.height = 4;
    std::string reason;
    std::vector<uint8_t> out;
    p.channels = 2;
    EXPECT_FALSE(encodeTiff(p, out, reason));
    EXPECT_FALSE(reason.empty());
    p.channels = 1;
    p.bits = 12;
    EXPECT_FALSE(encodeTiff(p, out, reason));
    p.bits = 8;
    p.height = 0;
    EXPECT_FALSE(encodeTiff(p, out, reason));
    EXPECT_TRUE(out.empty());
}
