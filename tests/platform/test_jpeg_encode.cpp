// JPEG compressed in bands joined with restart markers: the decoded pixels of
// one compression of the whole picture, the same bytes for any number of
// threads, and a file about as small as one with tables of its own.
#include "ImageCodec.h"
#include "JpegDecode.h"
#include "JpegEncode.h"
#include "PlatformTestSupport.h"

#include <omp.h>
#include <opencv2/core.hpp>

#include <random>

namespace {

class JpegEncode : public ScratchDir {
protected:
    cv::Mat decoded(const std::vector<uint8_t>& bytes, const std::string& name) {
        writeBytes(path(name), bytes);
        cv::Mat pixels;
        DecodeNotes notes;
        bool handled = false;
        std::string reason;
        EXPECT_TRUE(decodeJpegFile(path(name), pixels, notes, handled, reason, {1}))
            << name << ": " << reason;
        EXPECT_FALSE(notes.damaged) << name << ": " << notes.damage;
        return pixels;
    }
};

// Noise over edges and gradients: every kind of Huffman symbol occurs.
std::vector<uint8_t> samples(int w, int h, int channels, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-50, 50);
    std::vector<uint8_t> px(size_t(w) * size_t(h) * size_t(channels));
    size_t i = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const int v = (x * (c + 2) + y * 3) % 200 + ((x / 7 + y / 5) % 2 ? 40 : 0);
                px[i++] = uint8_t(std::clamp(v + noise(rng), 0, 255));
            }
    return px;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return !a.empty() && a.size() == b.size() && a.type() == b.type() &&
           cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0;
}

size_t restartMarkers(const std::vector<uint8_t>& file) {
    size_t n = 0;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        n += file[i] == 0xFF && file[i + 1] >= 0xD0 && file[i + 1] <= 0xD7;
    return n;
}

TEST_F(JpegEncode, BandsDecodeToTheWholePicturesPixels) {
    struct Case {
        int width, height, channels, quality, bandRows;
    };
    // 4:4:4 from quality 90, 4:2:0 below; odd sizes, a last band of one row,
    // grey; the largest bands a restart interval allows on a wide picture.
    const std::vector<Case> cases = {{203, 157, 3, 100, 2}, {203, 157, 3, 95, 1},
                                     {203, 157, 3, 75, 1},  {131, 97, 3, 50, 2},
                                     {64, 65, 3, 100, 1},   {190, 131, 1, 100, 3},
                                     {97, 200, 1, 60, 1},   {33000, 130, 1, 100, 0}};
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "x" +
                                 std::to_string(c.channels) + " q" + std::to_string(c.quality);
        SCOPED_TRACE(name);
        const std::vector<uint8_t> px =
            samples(c.width, c.height, c.channels, uint32_t(c.width + c.quality));
        const JpegInput in{px.data(), size_t(c.width) * size_t(c.channels), c.width, c.height,
                           c.channels};
        std::vector<uint8_t> whole, banded;
        std::string reason;
        int bands = 0;
        ASSERT_TRUE(encodeJpegFile(in, c.quality, whole, reason, -1, &bands)) << reason;
        EXPECT_EQ(bands, 1);
        ASSERT_TRUE(encodeJpegFile(in, c.quality, banded, reason, c.bandRows, &bands)) << reason;
        EXPECT_GT(bands, 1);
        EXPECT_EQ(restartMarkers(banded), size_t(bands - 1));
        EXPECT_TRUE(samePixels(decoded(banded, "banded.jpg"), decoded(whole, "whole.jpg")));
        // Shared optimised tables: the markers, the restarted DC and a code for
        // every symbol (at most a few hundred bytes of tables) cost little.
        EXPECT_LT(double(banded.size()), double(whole.size()) * 1.03 + 600.0)
            << banded.size() << " against " << whole.size();
    }
}

TEST_F(JpegEncode, TheBytesAreTheSameForAnyNumberOfThreads) {
    const std::vector<uint8_t> px = samples(300, 410, 3, 5);
    const JpegInput in{px.data(), 300 * 3, 300, 410, 3};
    const int before = omp_get_max_threads();
    std::vector<uint8_t> first;
    for (const int threads : {1, 2, 5}) {
        omp_set_num_threads(threads);
        std::vector<uint8_t> file;
        std::string reason;
        int bands = 0;
        ASSERT_TRUE(encodeJpegFile(in, 100, file, reason, 0, &bands)) << reason;
        EXPECT_GT(bands, 1);
        if (first.empty())
            first = file;
        EXPECT_TRUE(file == first) << threads << " threads";
    }
    omp_set_num_threads(before);
}

// A save through the codec layer: the pixels of the picture compressed in one
// piece, and the metadata added as before.
TEST_F(JpegEncode, SavedFilesDecodeAsBefore) {
    const RgbaImage picture = makeTestPicture(320, 400);
    EncodeOutcome outcome;
    std::string error;
    ASSERT_TRUE(encodeImageFile(picture, path("saved.jpg"), ImageFileType::JPEG, "",
                                ExistingTarget::Replace, outcome, error, EncodeOptions{8, 100}))
        << error;
    std::vector<uint8_t> rgb(size_t(320) * 400 * 3);
    for (size_t i = 0; i < size_t(320) * 400; ++i)
        std::memcpy(&rgb[i * 3], &picture.pixels[i * 4], 3);
    std::vector<uint8_t> whole;
    std::string reason;
    ASSERT_TRUE(encodeJpegFile({rgb.data(), 320 * 3, 320, 400, 3}, 100, whole, reason, -1))
        << reason;
    EXPECT_TRUE(samePixels(decoded(readBytes(path("saved.jpg")), "again.jpg"),
                           decoded(whole, "whole.jpg")));
}

}  // namespace
