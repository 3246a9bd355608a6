// Files that lie about themselves: damaged data that decoders repair silently,
// headers that claim far more pixels than the file could hold.
#include "ImageCodec.h"
#include "PlatformTestSupport.h"

#include <opencv2/imgcodecs.hpp>

namespace {

class HostileFiles : public ScratchDir {};

// A JPEG whose entropy-coded data stops halfway and goes straight to EOI.
std::vector<uint8_t> jpegCutInTheScan(int w, int h)
{
    std::vector<uchar> jpg;
    cv::imencode(".jpg", toBgr(makeTestPicture(w, h)), jpg);
    size_t sos = 0;
    for (size_t i = 2; i + 1 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    const size_t scanStart = sos + 2 + (size_t(jpg[sos + 2]) << 8 | jpg[sos + 3]);
    std::vector<uint8_t> out(jpg.begin(), jpg.begin() + long(scanStart + (jpg.size() - scanStart) / 2));
    if (out.back() == 0xFF) out.pop_back();
    out.push_back(0xFF);
    out.push_back(0xD9);
    return out;
}

TEST_F(HostileFiles, DamagedJpegDataIsDecodedButReported)
{
    writeBytes(path("cut.jpg"), jpegCutInTheScan(64, 48));
    ASSERT_TRUE(cv::imwrite(path("whole.jpg"), toBgr(makeTestPicture(64, 48))));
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
    ASSERT_TRUE(cv::imwrite(path("grey.jpg"), grey));
    ASSERT_TRUE(decodeImageFile(path("grey.jpg"), out, error, {}, notes)) << error;
    EXPECT_EQ(out.pixels[0], out.pixels[1]);
    EXPECT_NEAR(out.pixels[2], 77, 1);
}

}  // namespace
