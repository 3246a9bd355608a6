// Files that lie about themselves: damaged data that decoders repair silently,
// headers that claim far more pixels than the file could hold.
#include "ImageCodec.h"
#include "PlatformTestSupport.h"
#include "fixture_codecs.h"

namespace {

class HostileFiles : public ScratchDir {};

// A JPEG whose entropy-coded data stops halfway and goes straight to EOI.
std::vector<uint8_t> jpegCutInTheScan(int w, int h) {
    std::vector<uchar> jpg;
    fixture_codecs::imencode(".jpg", toBgr(makeTestPicture(w, h)), jpg);
    size_t sos = 0;
    for (size_t i = 2; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    const size_t scanStart = sos + 2 + (size_t(jpg[sos + 2]) << 8 | jpg[sos + 3]);
    std::vector<uint8_t> out(jpg.begin(),
                             jpg.begin() + long(scanStart + (jpg.size() - scanStart) / 2));
    if (out.back() == 0xFF)
        out.pop_back();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

TEST_F(HostileFiles, DamagedJpegDataIsDecodedButReported) {
    writeBytes(path("cut.jpg"), jpegCutInTheScan(64, 48));
    ASSERT_TRUE(fixture_codecs::imwrite(path("whole.jpg"), toBgr(makeTestPicture(64, 48))));
    RgbaImage out;
    std::string error;
    DecodeNotes notes;
    ASSERT_TRUE(decodeImageFile(path("cut.jpg"), out, error, {}, notes)) << error;
    EXPECT_EQ(out.width, 64);
    EXPECT_TRUE(notes.damaged);
    EXPECT_NE(notes.damage.find("Corrupt JPEG data"), std::string::npos) << notes.damage;

    ASSERT_TRUE(decodeImageFile(path("whole.jpg"), out, error, {}, notes)) << error;
    EXPECT_FALSE(notes.damaged) << notes.damage;
    EXPECT_LT(meanDifference(out, makeTestPicture(64, 48)), 3.0);

    // Grey JPEGs still arrive as grey RGBA.
    cv::Mat grey(20, 30, CV_8UC1, cv::Scalar(77));
    ASSERT_TRUE(fixture_codecs::imwrite(path("grey.jpg"), grey));
    ASSERT_TRUE(decodeImageFile(path("grey.jpg"), out, error, {}, notes)) << error;
    EXPECT_EQ(out.pixels[0], out.pixels[1]);
    EXPECT_NEAR(out.pixels[2], 77, 1);
}

// A real small JPEG whose frame header is rewritten to claim w x h.
std::vector<uint8_t> jpegClaiming(uint32_t w, uint32_t h, const RgbaImage& content) {
    std::vector<uchar> jpg;
    fixture_codecs::imencode(".jpg", toBgr(content), jpg);
    std::vector<uint8_t> out(jpg.begin(), jpg.end());
    for (size_t i = 2; i + 8 < out.size(); ++i)
        if (out[i] == 0xFF && out[i + 1] == 0xC0) {
            out[i + 5] = uint8_t(h >> 8);
            out[i + 6] = uint8_t(h);
            out[i + 7] = uint8_t(w >> 8);
            out[i + 8] = uint8_t(w);
            break;
        }
    return out;
}

// An 8-bit RLE BMP of w x h whose data is `runs` two-byte runs and an end mark.
std::vector<uint8_t> rleBmp(int32_t w, int32_t h, size_t runs) {
    std::vector<uint8_t> b(14 + 40 + 256 * 4, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, uint32_t(b.size()));
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = 8;
    put32(30, 1);  // BI_RLE8
    for (size_t i = 0; i < 256; ++i)
        b[54 + 4 * i] = b[55 + 4 * i] = b[56 + 4 * i] = uint8_t(i);
    for (size_t i = 0; i < runs; ++i) {
        b.push_back(255);
        b.push_back(uint8_t(i));
    }
    b.insert(b.end(), {0, 1});
    put32(2, uint32_t(b.size()));
    return b;
}

TEST_F(HostileFiles, HeadersClaimingFarMoreThanTheDataHoldsAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool accepted;
    };
    const RgbaImage small = makeTestPicture(64, 48);
    std::vector<Case> cases;
    cases.push_back({"claims-12000x8400.jpg", jpegClaiming(12000, 8400, small), false});
    cases.push_back({"claims-17000x17000.jpg", jpegClaiming(17000, 17000, small), false});
    cases.push_back({"claims-17000x17000.bmp", rleBmp(17000, 17000, 500), false});
    // What the data can really code passes: a run of 255 per two bytes.
    cases.push_back({"honest.bmp", rleBmp(255, 4, 4), true});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(path(c.name), c.bytes);
        RgbaImage out;
        std::string error;
        EXPECT_EQ(decodeImageFile(path(c.name), out, error), c.accepted) << error;
        if (!c.accepted) {
            EXPECT_NE(error.find("far too little image data"), std::string::npos) << error;
        }
    }

    // A flat picture compresses to almost nothing and is still accepted.
    cv::Mat flat(3000, 4000, CV_8UC3, cv::Scalar(128, 128, 128));
    std::vector<uchar> jpg;
    fixture_codecs::imencode(".jpg", flat, jpg, {cv::IMWRITE_JPEG_QUALITY, 50});
    writeBytes(path("flat.jpg"), std::vector<uint8_t>(jpg.begin(), jpg.end()));
    RgbaImage out;
    std::string error;
    EXPECT_TRUE(decodeImageFile(path("flat.jpg"), out, error))
        << error << " (" << jpg.size() << " bytes)";
}

}  // namespace
