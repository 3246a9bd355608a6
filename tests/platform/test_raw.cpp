#include "ImageCodec.h"
#include "PlatformTestSupport.h"

#include <cstring>

namespace {

// A minimal uncompressed DNG: 16-bit RGGB mosaic, camera neutral white balance.
// LibRaw reads DNG whatever the file is called.
std::vector<uint8_t> makeDng(int w, int h, int orientation)
{
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::vector<uint8_t> data;
    };
    auto shorts = [](std::initializer_list<uint16_t> v) {
        std::vector<uint8_t> d;
        for (uint16_t x : v) d.push_back(uint8_t(x)), d.push_back(uint8_t(x >> 8));
        return d;
    };
    auto longs = [](std::initializer_list<uint32_t> v) {
        std::vector<uint8_t> d;
        for (uint32_t x : v)
            for (int i = 0; i < 4; ++i) d.push_back(uint8_t(x >> (8 * i)));
        return d;
    };
    auto text = [](const char* s) { return std::vector<uint8_t>(s, s + std::strlen(s) + 1); };
    const uint32_t pixelBytes = uint32_t(w) * h * 2;
    std::vector<Entry> entries = {
        {254, 4, 1, longs({0})},
        {256, 4, 1, longs({uint32_t(w)})},
        {257, 4, 1, longs({uint32_t(h)})},
        {258, 3, 1, shorts({16})},
        {259, 3, 1, shorts({1})},
        {262, 3, 1, shorts({32803})},
        {271, 2, 8, text("Velmora")},
        {272, 2, 5, text("Test")},
        {273, 4, 1, longs({0})},  // patched below
        {274, 3, 1, shorts({uint16_t(orientation)})},
        {277, 3, 1, shorts({1})},
        {278, 4, 1, longs({uint32_t(h)})},
        {279, 4, 1, longs({pixelBytes})},
        {284, 3, 1, shorts({1})},
        {33421, 3, 2, shorts({2, 2})},
        {33422, 1, 4, {0, 1, 1, 2}},
        {50706, 1, 4, {1, 4, 0, 0}},
        {50708, 2, 13, text("Velmora Test")},
        {50717, 4, 1, longs({65535})},
        // XYZ to camera: identity, in signed rationals
        {50721, 10, 9, longs({1, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 0, 1, 1, 1})},
        {50728, 5, 3, longs({1, 1, 1, 1, 1, 1})},
        {50778, 3, 1, shorts({21})},
    };
    const uint32_t ifdOffset = 8;
    const uint32_t ifdSize = 2 + 12 * uint32_t(entries.size()) + 4;
    uint32_t extra = ifdOffset + ifdSize;
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::vector<uint8_t> tail;
    out.push_back(uint8_t(entries.size()));
    out.push_back(0);
    std::vector<size_t> stripField;
    for (const Entry& e : entries) {
        auto put16 = [&](uint16_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
        };
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        if (e.tag == 273) stripField.push_back(out.size());
        if (e.data.size() <= 4) {
            std::vector<uint8_t> d = e.data;
            d.resize(4, 0);
            out.insert(out.end(), d.begin(), d.end());
        } else {
            put32(extra + uint32_t(tail.size()));
            tail.insert(tail.end(), e.data.begin(), e.data.end());
            if (tail.size() % 2) tail.push_back(0);
        }
    }
    for (int i = 0; i < 4; ++i) out.push_back(0);  // no next IFD
    out.insert(out.end(), tail.begin(), tail.end());
    const uint32_t strip = uint32_t(out.size());
    for (int i = 0; i < 4; ++i) out[stripField[0] + i] = uint8_t(strip >> (8 * i));
    // Mosaic: a bright left half and a darker right half.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint16_t v = x < w / 2 ? 40000 : 10000;
            out.push_back(uint8_t(v));
            out.push_back(uint8_t(v >> 8));
        }
    return out;
}

class Raw : public ScratchDir {};

TEST_F(Raw, LibRawDecodesAndTurnsOnce)
{
    writeBytes(path("upright.raw"), makeDng(64, 40, 1));
    RgbaImage out;
    std::string error;
    ASSERT_TRUE(decodeImageFile(path("upright.raw"), out, error)) << error;
    EXPECT_EQ(out.width, 64);
    EXPECT_EQ(out.height, 40);
    EXPECT_EQ(pixelAt(out, 10, 20)[3], 255);
    EXPECT_GT(pixelAt(out, 10, 20)[1], pixelAt(out, 54, 20)[1]);  // bright half on the left

    // Orientation 6: LibRaw turns the picture itself; nothing turns it again.
    writeBytes(path("turned.nef"), makeDng(64, 40, 6));
    ASSERT_TRUE(decodeImageFile(path("turned.nef"), out, error)) << error;
    EXPECT_EQ(out.width, 40);
    EXPECT_EQ(out.height, 64);
    EXPECT_GT(pixelAt(out, 20, 10)[1], pixelAt(out, 20, 54)[1]);  // the left half is now on top
}

TEST_F(Raw, DamagedOrHugeRawFilesAreRefused)
{
    std::vector<uint8_t> cut = makeDng(64, 40, 1);
    cut.resize(cut.size() / 3);
    writeBytes(path("cut.arw"), cut);
    RgbaImage out;
    std::string error;
    EXPECT_FALSE(decodeImageFile(path("cut.arw"), out, error));
    EXPECT_EQ(error.rfind("cannot open cut.arw: ", 0), 0u) << error;

    writeBytes(path("big.rw2"), makeDng(64, 40, 1));
    DecodeOptions small;
    small.maxPixels = 1000;
    EXPECT_FALSE(decodeImageFile(path("big.rw2"), out, error, small));
    EXPECT_NE(error.find("too large"), std::string::npos) << error;

    writeBytes(path("empty.nef"), {});
    EXPECT_FALSE(decodeImageFile(path("empty.nef"), out, error));
    EXPECT_EQ(error.rfind("cannot open empty.nef: ", 0), 0u) << error;
}

}  // namespace
