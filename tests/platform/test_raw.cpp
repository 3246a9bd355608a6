/*
 * Builds small DNG files in memory and runs them through the image decoder and encoder under
 * various raw file extensions. The mosaic is bright on the left and dark on the right, so
 * comparing two pixels reveals which way a decoded picture was turned. Decoded pictures are also
 * encoded again with the raw file as metadata source, then read back both as pixels and through
 * Exiv2. The last test feeds in cut, oversized and empty files and checks the error text. Each
 * test writes its input into the scratch folder before decoding it.
 */
#include "ImageCodec.h"
#include "PlatformTestSupport.h"

#include <exiv2/exiv2.hpp>

#include <cstring>

namespace {

// A minimal uncompressed DNG: 16-bit RGGB mosaic, camera neutral white balance.
// LibRaw reads DNG whatever the file is called.
std::vector<uint8_t> makeDng(int w, int h, int orientation) {
    using namespace tifffile;
    std::vector<uint8_t> mosaic;  // a bright left half and a darker right half
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t v = x < w / 2 ? 40000 : 10000;
            // Low byte first: 40000 is 0x9C40 and goes in as 0x40, 0x9C. At 64x40 the mosaic takes
            // 64 * 40 * 2 = 5120 bytes.
            mosaic.push_back(uint8_t(v));
            mosaic.push_back(uint8_t(v >> 8));
        }
    // Each entry is tag, TIFF field type, value count and value bytes, in the ascending tag order
    // TIFF requires. Text counts include the closing zero, so "Test" counts 5. The single strip
    // holds all h rows, and its byte count comes from the mosaic itself.
    return make({{254, 4, 1, longs({0})},
                 {256, 4, 1, longs({uint32_t(w)})},
                 {257, 4, 1, longs({uint32_t(h)})},
                 {258, 3, 1, shorts({16})},
                 {259, 3, 1, shorts({1})},
                 {262, 3, 1, shorts({32803})},
                 {271, 2, 8, text("Velmora")},
                 {272, 2, 5, text("Test")},
                 {273, 4, 1, longs({0})},
                 {274, 3, 1, shorts({uint16_t(orientation)})},
                 {277, 3, 1, shorts({1})},
                 {278, 4, 1, longs({uint32_t(h)})},
                 {279, 4, 1, longs({uint32_t(mosaic.size())})},
                 {284, 3, 1, shorts({1})},
                 {33421, 3, 2, shorts({2, 2})},
                 {33422, 1, 4, {0, 1, 1, 2}},
                 {50706, 1, 4, {1, 4, 0, 0}},
                 {50708, 2, 13, text("Velmora Test")},
                 {50717, 4, 1, longs({65535})},
                 // XYZ to camera: identity, in signed rationals
                 {50721, 10, 9, longs({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1})},
                 {50728, 5, 3, longs({1, 1, 1, 1, 1, 1})},
                 {50778, 3, 1, shorts({21})}},
                mosaic);
}

class Raw : public ScratchDir {};

TEST_F(Raw, LibRawDecodesAndTurnsOnce) {
    writeBytes(path("upright.raw"), makeDng(64, 40, 1));
    RgbaImage out;
    std::string error;
    ASSERT_TRUE(decodeImageFile(path("upright.raw"), out, error)) << error;
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 40);
    EXPECT_EQ(pixelAt(out, 10, 20)[3], 255);
    // The halves meet at x = 32, so columns 10 and 54 lie well inside them, away from any blending
    // that demosaicing does at the edge.
    EXPECT_GT(pixelAt(out, 10, 20)[1], pixelAt(out, 54, 20)[1]);  // bright half on the left

    // Orientation 6: LibRaw turns the picture itself; nothing turns it again.
    writeBytes(path("turned.nef"), makeDng(64, 40, 6));
    ASSERT_TRUE(decodeImageFile(path("turned.nef"), out, error)) << error;
    // Width and height have swapped once. A second quarter turn would bring back 64x40, so the
    // size alone exposes it.
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 64);
    EXPECT_GT(pixelAt(out, 20, 10)[1], pixelAt(out, 20, 54)[1]);  // the left half is now on top
}

TEST_F(Raw, RawSourceMetadataReachesTheOutputWithoutItsLayout) {
    writeBytes(path("camera.nef"), makeDng(64, 40, 6));
    RgbaImage picture;
    std::string error;
    // These pixels are already upright, while the file that later serves as metadata source still
    // says orientation 6.
    ASSERT_TRUE(decodeImageFile(path("camera.nef"), picture, error)) << error;
    for (const auto& [name, type] :
         {std::pair{"out.tif", ImageFileType::TIFF}, std::pair{"out.jpg", ImageFileType::JPEG}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(encodeImageFile(picture, path(name), type, path("camera.nef"), error)) << error;
        RgbaImage back;
        ASSERT_TRUE(decodeImageFile(path(name), back, error)) << error;
        EXPECT_EQ(back.width, 40);
        EXPECT_EQ(back.height, 64);
        // JPEG is lossy, so a small mean difference is allowed; the TIFF is held to the same
        // bound. A picture turned by 180 degrees would keep its size but fail here.
        EXPECT_LT(meanDifference(back, picture), 2.0);
        // Exiv2 reads the tags straight from the written file, independently of the decoder. The
        // exif reference below belongs to this image object, which must outlive it.
        auto image = Exiv2::ImageFactory::open(path(name));
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        auto make = exif.findKey(Exiv2::ExifKey("Exif.Image.Make"));
        ASSERT_NE(make, exif.end());
        EXPECT_EQ(make->toString(), "Velmora");
        auto orientation = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        ASSERT_NE(orientation, exif.end());
        // Copying the source's 6 would make viewers turn the upright pixels once more.
        EXPECT_EQ(orientation->toLong(), 1);
        // The filter pattern describes the sensor mosaic and would be false for a file of finished
        // RGB pixels.
        EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.Image.CFAPattern")), exif.end());
    }
}

TEST_F(Raw, DamagedOrHugeRawFilesAreRefused) {
    std::vector<uint8_t> cut = makeDng(64, 40, 1);
    // Keeps the first third of the bytes, so the file ends long before the sizes it declares.
    cut.resize(cut.size() / 3);
    writeBytes(path("cut.arw"), cut);
    RgbaImage out;
    std::string error;
    EXPECT_FALSE(decodeImageFile(path("cut.arw"), out, error));
    EXPECT_EQ(error.rfind("cannot open " + path("cut.arw") + ": ", 0), 0u) << error;
    EXPECT_NE(error.find("truncated"), std::string::npos) << error;

    writeBytes(path("big.rw2"), makeDng(64, 40, 1));
    // The file is intact; 64 * 40 = 2560 pixels merely exceeds the 1000 allowed, so the refusal
    // comes from the limit and not from damage.
    DecodeOptions small;
    small.maxPixels = 1000;
    EXPECT_FALSE(decodeImageFile(path("big.rw2"), out, error, small));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    // With no bytes at all the decoder must still fail with the path in its message. The reason
    // after the colon is left open.
    writeBytes(path("empty.nef"), {});
    EXPECT_FALSE(decodeImageFile(path("empty.nef"), out, error));
    EXPECT_EQ(error.rfind("cannot open " + path("empty.nef") + ": ", 0), 0u) << error;
}

}  // namespace
