// The parallel PNG encoder: every shape decodes with libpng and with zlib's own
// checks (the combined Adler-32, the stream's end) to exactly the samples given,
// and the bytes do not depend on the number of threads.
#include "png_encode.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Shape {
    uint32_t width, height;
    int channels, bits;
};

// Samples with smooth parts, edges and noise, so that every filter type wins
// some rows; 16-bit samples in the machine's byte order.
std::vector<uint8_t> makeSamples(const Shape& s, uint32_t seed) {
    const size_t perRow = size_t(s.width) * size_t(s.channels);
    std::vector<uint8_t> bytes(perRow * s.height * size_t(s.bits / 8));
    std::mt19937 gen(seed);
    for (uint32_t y = 0; y < s.height; ++y)
        for (size_t i = 0; i < perRow; ++i) {
            const uint32_t x = uint32_t(i / size_t(s.channels));
            const uint32_t smooth =
                (x * 977u + y * 613u + uint32_t(i % size_t(s.channels)) * 40503u);
            const uint32_t noisy = y % 3 == 0 ? gen() : smooth + gen() % 7;
            const uint32_t v = (y / 5) % 2 ? smooth : noisy;
            const size_t at = size_t(y) * perRow + i;
            if (s.bits == 8) {
                bytes[at] = uint8_t(v >> 4);
            } else {
                const uint16_t w = uint16_t(v);
                std::memcpy(&bytes[at * 2], &w, 2);
            }
        }
    return bytes;
}

PngPixels pixelsOf(const Shape& s, const std::vector<uint8_t>& bytes) {
    PngPixels px;
    px.data = bytes.data();
    px.stride = size_t(s.width) * size_t(s.channels) * size_t(s.bits / 8);
    px.width = s.width;
    px.height = s.height;
    px.channels = s.channels;
    px.bitDepth = s.bits;
    return px;
}

struct Reader {
    const std::vector<uint8_t>* file;
    size_t at = 0;
};

// libpng's reading of the file: the samples in the machine's byte order, and
// the header's depth, colour type and interlace method.
bool decodeWithLibpng(const std::vector<uint8_t>& file, std::vector<uint8_t>& samples, int& depth,
                      int& colourType, int& interlace) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    Reader reader{&file};
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &reader, [](png_structp p, png_bytep out, png_size_t n) {
        auto* r = static_cast<Reader*>(png_get_io_ptr(p));
        if (r->at + n > r->file->size())
            png_error(p, "read past the end");
        std::memcpy(out, r->file->data() + r->at, n);
        r->at += n;
    });
    png_read_info(png, info);
    png_uint_32 w = 0, h = 0;
    png_get_IHDR(png, info, &w, &h, &depth, &colourType, &interlace, nullptr, nullptr);
    if (depth == 16)
        png_set_swap(png);  // to the machine's order (little-endian here)
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    samples.assign(rowBytes * h, 0);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y)
        rows[y] = samples.data() + size_t(y) * rowBytes;
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// The IDAT chunks joined and inflated by zlib itself, which checks the
// Adler-32 at the stream's end; also counts the chunks.
bool inflateIdat(const std::vector<uint8_t>& file, size_t expected, size_t& chunks) {
    std::vector<uint8_t> stream;
    chunks = 0;
    for (size_t at = 8; at + 12 <= file.size();) {
        const uint32_t n = uint32_t(file[at]) << 24 | uint32_t(file[at + 1]) << 16 |
                           uint32_t(file[at + 2]) << 8 | file[at + 3];
        if (std::memcmp(&file[at + 4], "IDAT", 4) == 0) {
            stream.insert(stream.end(), file.begin() + long(at + 8),
                          file.begin() + long(at + 8 + n));
            ++chunks;
        }
        at += 12 + size_t(n);
    }
    std::vector<uint8_t> raw(expected + 1);
    uLongf got = uLongf(raw.size());
    return uncompress(raw.data(), &got, stream.data(), uLong(stream.size())) == Z_OK &&
           got == expected;
}

TEST(PngEncode, EveryShapeDecodesToItsSamples) {
    // Odd sizes, one row, one column, grey to RGBA, 8 and 16 bits, and
    // pictures of several bands (a band is about half a megabyte of rows).
    const Shape shapes[] = {{1, 1, 1, 8},     {1, 300, 3, 8},     {300, 1, 4, 16}, {37, 29, 2, 16},
                            {641, 997, 3, 8}, {129, 1400, 4, 16}, {5000, 3, 1, 8}};
    static const int kColourType[4] = {0, 4, 2, 6};
    for (const Shape& s : shapes) {
        SCOPED_TRACE(std::to_string(s.width) + "x" + std::to_string(s.height) + "x" +
                     std::to_string(s.channels) + " " + std::to_string(s.bits) + " bits");
        const std::vector<uint8_t> samples = makeSamples(s, s.width + s.height);
        std::vector<uint8_t> file;
        std::string reason;
        ASSERT_TRUE(encodePng(pixelsOf(s, samples), file, reason)) << reason;

        std::vector<uint8_t> back;
        int depth = 0, colourType = -1, interlace = -1;
        ASSERT_TRUE(decodeWithLibpng(file, back, depth, colourType, interlace));
        EXPECT_EQ(depth, s.bits);
        EXPECT_EQ(colourType, kColourType[s.channels - 1]);
        EXPECT_EQ(interlace, PNG_INTERLACE_NONE);
        EXPECT_TRUE(back == samples);

        size_t chunks = 0;
        const size_t rowBytes = size_t(s.width) * size_t(s.channels) * size_t(s.bits / 8) + 1;
        EXPECT_TRUE(inflateIdat(file, rowBytes * s.height, chunks));
        if (rowBytes * s.height > (size_t(3) << 19)) {
            EXPECT_GT(chunks, 4u) << "a band of its own for each half megabyte";
        }
    }
}

TEST(PngEncode, TheBytesAreTheSameForAnyNumberOfThreads) {
    const Shape s{700, 900, 3, 8};
    const std::vector<uint8_t> samples = makeSamples(s, 7);
    const int before = omp_get_max_threads();
    std::vector<uint8_t> first;
    for (int threads : {1, 2, 5}) {
        omp_set_num_threads(threads);
        std::vector<uint8_t> file;
        std::string reason;
        ASSERT_TRUE(encodePng(pixelsOf(s, samples), file, reason)) << reason;
        if (first.empty())
            first = file;
        EXPECT_TRUE(file == first) << threads << " threads";
    }
    omp_set_num_threads(before);
}

// The head and the pieces the body hands on, joined, are the whole file, for
// any number of threads; a sink that fails stops the encode.
TEST(PngEncode, TheStreamedPiecesJoinIntoTheFile) {
    const Shape s{900, 1100, 3, 8};  // several bands
    const std::vector<uint8_t> samples = makeSamples(s, 11);
    std::vector<uint8_t> whole;
    std::string reason;
    ASSERT_TRUE(encodePng(pixelsOf(s, samples), whole, reason)) << reason;
    const int before = omp_get_max_threads();
    for (int threads : {1, 4}) {
        omp_set_num_threads(threads);
        std::vector<uint8_t> joined;
        ASSERT_TRUE(pngHead(pixelsOf(s, samples), joined, reason)) << reason;
        size_t pieces = 0;
        const PngSink append = [&](const uint8_t* data, size_t n) {
            joined.insert(joined.end(), data, data + n);
            ++pieces;
            return true;
        };
        ASSERT_TRUE(encodePngBody(pixelsOf(s, samples), append, reason)) << reason;
        EXPECT_TRUE(joined == whole) << threads << " threads";
        EXPECT_GT(pieces, 3u);

        size_t calls = 0;
        const PngSink full = [&](const uint8_t*, size_t) { return ++calls < 3; };
        reason.clear();
        EXPECT_FALSE(encodePngBody(pixelsOf(s, samples), full, reason));
        EXPECT_EQ(calls, 3u) << "nothing handed on after the sink failed";
        EXPECT_TRUE(reason.empty()) << "the sink's reason is its own: " << reason;
    }
    omp_set_num_threads(before);
}

TEST(PngEncode, RowsWithAGapBetweenThemAndRefusedShapes) {
    // A stride wider than the row (a view into a larger picture).
    const Shape wide{20, 9, 3, 8};
    const std::vector<uint8_t> samples = makeSamples(wide, 3);
    const Shape part{13, 9, 3, 8};
    PngPixels view = pixelsOf(part, samples);
    view.stride = 20 * 3;
    std::vector<uint8_t> file, back;
    std::string reason;
    ASSERT_TRUE(encodePng(view, file, reason)) << reason;
    int depth = 0, colourType = 0, interlace = 0;
    ASSERT_TRUE(decodeWithLibpng(file, back, depth, colourType, interlace));
    for (uint32_t y = 0; y < 9; ++y)
        EXPECT_EQ(0, std::memcmp(&back[y * 13 * 3], &samples[y * 20 * 3], 13 * 3)) << y;

    // RGB from RGBA pixels: the fourth bytes are left out.
    const Shape rgba{11, 6, 4, 8};
    const std::vector<uint8_t> four = makeSamples(rgba, 5);
    PngPixels rgbView = pixelsOf(Shape{11, 6, 3, 8}, four);
    rgbView.stride = 11 * 4;
    rgbView.pixelBytes = 4;
    ASSERT_TRUE(encodePng(rgbView, file, reason)) << reason;
    ASSERT_TRUE(decodeWithLibpng(file, back, depth, colourType, interlace));
    EXPECT_EQ(colourType, 2);
    for (size_t i = 0; i < size_t(11) * 6; ++i)
        EXPECT_EQ(0, std::memcmp(&back[i * 3], &four[i * 4], 3)) << i;

    const PngPixels good = pixelsOf(part, samples);
    PngPixels empty = good, fiveChannels = good, twelveBits = good, overlapping = good,
              crowded = good;
    empty.height = 0;
    fiveChannels.channels = 5;
    twelveBits.bitDepth = 12;
    overlapping.stride = 13 * 3 - 1;
    crowded.pixelBytes = 2;
    for (const PngPixels& bad : {empty, fiveChannels, twelveBits, overlapping, crowded}) {
        std::vector<uint8_t> out = {1, 2, 3};
        reason.clear();
        EXPECT_FALSE(encodePng(bad, out, reason));
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(out.size(), 3u) << "output left alone";
    }
}

}  // namespace
