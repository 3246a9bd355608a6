// PNG read by libpng directly: for every colour type, bit depth, interlacing
// and transparency chunk, the same pixels and layout as OpenCV's reader gave,
// so nothing after the decode changes.
#include "PlatformTestSupport.h"
#include "PngDecode.h"
#include "fixture_codecs.h"

#include <png.h>

#include <algorithm>
#include <cstdio>

namespace {

class PngDecode : public ScratchDir {};

// One combination of the header fields that writePng hands to libpng. PNG forbids some
// combinations, such as an RGB file at depth 4, so the lists in the test below decide what gets
// built.
struct PngCase {
    int colour;  // PNG colour type
    int depth;
    bool interlaced;
    bool transparency;  // a tRNS chunk
};

// Samples stored per pixel. Times the depth this gives the bits per pixel that writePng needs for
// its row size: RGB at depth 16 is 3 * 16 = 48 bits.
int samplesOf(int colour) {
    switch (colour) {
    case PNG_COLOR_TYPE_RGB:
        return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA:
        return 4;
    default:
        return 1;  // grey, palette index
    }
}

// A w x h file of that layout with varied samples, written by libpng.
bool writePng(const std::string& file, int w, int h, const PngCase& c) {
    FILE* f = std::fopen(file.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // Rows start on a byte boundary, so the bits are rounded up: 13 grey pixels at depth 1 need
    // (13 + 7) / 8 = 2 bytes, with 3 bits of padding.
    const size_t rowBytes = (size_t(w) * size_t(samplesOf(c.colour) * c.depth) + 7) / 8;
    std::vector<png_byte> pixels(rowBytes * size_t(h));
    // The row number is mixed in so that a swapped or repeated row shows. Any bit pattern is a
    // valid index in palette files, because the palette has an entry for each value the depth can
    // express.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = png_byte((i * 37 + i / rowBytes * 11) % 256);
    // libpng takes one pointer per row. They point into pixels, which must stay alive and
    // unresized until the image is written.
    std::vector<png_bytep> rows(static_cast<size_t>(h));
    for (int y = 0; y < h; ++y)
        rows[size_t(y)] = pixels.data() + rowBytes * size_t(y);
    // setjmp returns 0 at first. When a libpng call below fails, control comes back here with a
    // nonzero value, and the caller gets false after the structs and the file are released.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), c.depth, c.colour,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Two entries at depth 1, 256 at depth 8. The cap keeps 16-bit files, which write no palette,
    // from building 65536 entries.
    std::vector<png_color> palette(size_t(1) << std::min(c.depth, 8));
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = {png_byte(i * 7), png_byte(255 - i), png_byte(i * 3 + 1)};
    // Entry 0 is fully transparent and the rest differ in alpha; the values wrap at entry 52,
    // where 260 becomes 4.
    std::vector<png_byte> alphas(palette.size());
    for (size_t i = 0; i < alphas.size(); ++i)
        alphas[i] = png_byte(i * 5);
    // Files without a palette name one transparent colour instead of a list of alphas. The
    // remainder comes to 1 at depths 1 to 16, so the key is grey 1 or RGB (1, 0, 0).
    png_color_16 key{};
    key.gray = key.red = png_uint_16(1 % (1 << std::min(c.depth, 16)));
    key.green = key.blue = 0;
    if (c.colour == PNG_COLOR_TYPE_PALETTE)
        png_set_PLTE(png, info, palette.data(), int(palette.size()));
    // With a palette the count of alphas matters; for grey and RGB the count is 0 and the key
    // carries the transparency.
    if (c.transparency)
        png_set_tRNS(png, info, alphas.data(),
                     c.colour == PNG_COLOR_TYPE_PALETTE ? int(alphas.size()) : 0, &key);
    // This writes the chunks that precede the pixels, so the palette and transparency have to be
    // set before it. png_write_image then makes the Adam7 passes itself.
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered bytes may reach the disk only on closing, so a failure here also counts as a failed
    // write.
    return std::fclose(f) == 0;
}

}  // namespace

TEST_F(PngDecode, SameLayoutAndPixelsAsOpenCvForEveryKindOfFile) {
    std::vector<PngCase> cases;
    const std::vector<std::pair<int, std::vector<int>>> depths = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    // Eleven depths without alpha give four variants each and four with alpha give two: 52 cases,
    // each tried at three sizes.
    for (const auto& [colour, list] : depths)
        for (const int depth : list)
            for (const bool interlaced : {false, true})
                for (const bool transparency : {false, true}) {
                    if (transparency && (colour & PNG_COLOR_MASK_ALPHA))
                        continue;  // tRNS is not allowed with an alpha channel
                    cases.push_back({colour, depth, interlaced, transparency});
                }
    // 13 is no multiple of 8, so low depths end in a partly filled byte. A width of 1 leaves some
    // Adam7 passes empty: 1x1 has pixels in the first pass alone, 1x9 in four of the seven.
    for (const PngCase& c : cases)
        for (const auto& [w, h] : {std::pair{13, 7}, std::pair{1, 1}, std::pair{1, 9}}) {
            SCOPED_TRACE("colour " + std::to_string(c.colour) + " depth " +
                         std::to_string(c.depth) + (c.interlaced ? " interlaced" : "") +
                         (c.transparency ? " tRNS" : "") + " " + std::to_string(w) + "x" +
                         std::to_string(h));
            const std::string file = path("p.png");
            ASSERT_TRUE(writePng(file, w, h, c));
            cv::Mat ours;
            std::string reason;
            ASSERT_TRUE(decodePngFile(file, ours, reason)) << reason;
            const cv::Mat theirs = fixture_codecs::imread(file, cv::IMREAD_UNCHANGED);
            // Type and size are asserted first because cv::norm throws when they differ. NORM_INF
            // is the largest single difference, so 0 means that all samples agree.
            ASSERT_EQ(ours.type(), theirs.type());
            ASSERT_EQ(ours.size(), theirs.size());
            EXPECT_EQ(cv::norm(ours, theirs, cv::NORM_INF), 0.0);
        }
}

TEST_F(PngDecode, DamagedDataAndUnreadableFilesSayWhy) {
    cv::Mat picture(20, 30, CV_8UC3, cv::Scalar(10, 200, 90));
    std::vector<uint8_t> png;
    ASSERT_TRUE(fixture_codecs::imencode(".png", picture, png));
    // The first IDAT's data, flipped: its CRC no longer matches.
    const std::string tag = "IDAT";
    // A chunk is length, name, data, CRC. The iterator stands on the name, so idat[6] is the third
    // data byte, and flipping bits there leaves the chunk's length and name intact.
    const auto idat = std::search(png.begin(), png.end(), tag.begin(), tag.end());
    ASSERT_NE(idat, png.end());
    idat[6] ^= 0x55;
    writeBytes(path("bad.png"), png);
    cv::Mat out;
    std::string reason;
    EXPECT_FALSE(decodePngFile(path("bad.png"), out, reason));
    // rfind with position 0 matches at the start alone, which makes it a prefix test; the detail
    // in the brackets is left open.
    EXPECT_EQ(reason.rfind("file is corrupt (", 0), 0u) << reason;

    // The same reason string is passed again, so equality also shows that the earlier message was
    // replaced, not extended.
    EXPECT_FALSE(decodePngFile(path("missing.png"), out, reason));
    EXPECT_EQ(reason, "no such file or directory");
}
