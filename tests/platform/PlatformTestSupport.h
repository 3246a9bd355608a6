/*
 * Supplies the platform tests with a private folder per test, reproducible pictures, and image
 * files assembled byte by byte. A test typically builds a picture or a byte vector, writes it
 * under ScratchDir::path(), runs the code under test on that file and compares the RGBA result
 * with maxDifference, meanDifference or pixelAt. The pngfile and tifffile builders return complete
 * files as byte vectors, so layouts can be chosen field by field. Pixels are handled throughout as
 * four bytes in R, G, B, A order, rows top to bottom without padding.
 */
#pragma once
// Shared fixtures of the platform tests: a scratch folder and small pictures.

#include "ImageCodec.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Each test gets its own fresh folder, because gtest constructs a new fixture and runs SetUp for
// every test. Derived fixtures that override SetUp or TearDown must call these versions too, or
// dir_ stays unset or the folder is left behind.
class ScratchDir : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so it needs this writable string, and
        // dir_ may be taken from it only after the call has succeeded.
        std::string templ = (fs::temp_directory_path() / "velmora-platform-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir_ = templ;
    }
    void TearDown() override {
        std::error_code ec;
        // Owner rights are restored first because a test may have made the folder read-only, which
        // would stop its entries from being deleted. Errors go to ec, so cleaning up neither
        // throws nor fails the test.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Names in the folder, hidden ones included (temporaries start with a dot).
    std::vector<std::string> entries() const {
        // The iteration order is unspecified; sort the result before comparing it with a list of
        // several names.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            names.push_back(e.path().filename().string());
        return names;
    }

    fs::path dir_;
};

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream is closed when the function returns, so a decoder that opens the path next sees
    // the complete content. An existing file is replaced.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
    // Stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot be
    // opened gives an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A colourful opaque picture: smooth gradients plus a few flat blocks.
inline RgbaImage makeTestPicture(int w, int h) {
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &img.pixels[(size_t(y) * w + x) * 4];
            // Red runs from 40 at the left edge to 210 at the right; for w = 23 and x = 22 it is
            // 40 + 170 * 22 / 22. The max() keeps a picture one pixel wide from dividing by zero,
            // and green does the same down the rows.
            p[0] = uint8_t(40 + 170 * x / std::max(1, w - 1));
            p[1] = uint8_t(30 + 180 * y / std::max(1, h - 1));
            // Blue is 200 in the top-left and bottom-right quarters and 60 in the other two, which
            // gives the picture hard edges and makes flips visible.
            p[2] = uint8_t((x < w / 2) == (y < h / 2) ? 200 : 60);
            p[3] = 255;
        }
    return img;
}

// Same picture as an OpenCV BGR matrix (what the encoders of the fixtures take).
inline cv::Mat toBgr(const RgbaImage& img) {
    // Alpha is dropped, which loses nothing for opaque pictures. The channels swap places because
    // OpenCV keeps blue first.
    cv::Mat bgr(img.height, img.width, CV_8UC3);
    for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
            const uint8_t* p = &img.pixels[(size_t(y) * img.width + x) * 4];
            bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(p[2], p[1], p[0]);
        }
    return bgr;
}

// The largest difference of a single sample, alpha included. Pictures of different shape give
// 9999, far above the 255 that two bytes can differ by, so a limit check fails instead of reading
// out of range.
inline int maxDifference(const RgbaImage& a, const RgbaImage& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size())
        return 9999;
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// Averages over all four channels. When both pictures are opaque, alpha adds nothing to the sum,
// so a limit of 3.0 allows 4.0 per colour sample. Only the buffer sizes are compared, so a caller
// has to check width and height itself.
inline double meanDifference(const RgbaImage& a, const RgbaImage& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 9999;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / double(a.pixels.size());
}

// Does no range check, so tests assert the size first. The pointer refers into img.pixels and is
// valid only until that buffer is changed or destroyed.
inline const uint8_t* pixelAt(const RgbaImage& img, int x, int y) {
    return &img.pixels[(size_t(y) * img.width + x) * 4];
}

// A minimal display profile header that libpng's checks accept (no tags).
inline std::vector<uint8_t> makeIccProfile() {
    std::vector<uint8_t> p(384, 0);
    auto be32 = [&p](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            p[at + i] = uint8_t(v >> (24 - 8 * i));
    };
    auto tag = [&p](size_t at, const char* four) { std::memcpy(&p[at], four, 4); };
    // The first field must equal the real length of the profile, so it is taken from the vector
    // and not written as a number.
    be32(0, uint32_t(p.size()));
    be32(8, 0x02100000);  // version 2.1
    tag(12, "mntr");
    tag(16, "RGB ");
    tag(20, "XYZ ");
    tag(36, "acsp");
    // X, Y and Z in 16.16 fixed point: 0xF6D6 / 65536 is 0.9642, 0x10000 is 1 and 0xD32D / 65536
    // is 0.8249.
    be32(68, 0x0000F6D6);  // D50 illuminant
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    tag(80, "vlmr");  // creator, makes the profile recognisable
    // One copyright tag: libpng refuses a profile with an empty tag table.
    be32(128, 1);
    tag(132, "cprt");
    // The tag data starts at 144, after the 128-byte header, the 4-byte count and one 12-byte
    // table entry. Its 12 bytes are the type, four zero bytes and "Vlm" with its terminator.
    be32(136, 144);
    be32(140, 12);
    tag(144, "text");
    tag(152, "Vlm");
    return p;
}

// Hand-made PNG files for layouts OpenCV does not write (palette, grey + alpha,
// an embedded profile): stored deflate blocks, so no zlib is needed.
namespace pngfile {

// The value is inverted on entry and on exit, so passing an earlier result as crc continues that
// checksum over more data.
inline uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
    }
    return ~crc;
}

inline void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (24 - 8 * i)));
}

// Wraps data in a zlib stream without compressing it. A stored block has a 16-bit length, so 70000
// bytes become blocks of 65535 and 4465. The do-while writes one final block even for empty data,
// since a stream needs a last block.
inline std::vector<uint8_t> zlibStored(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t off = 0;
    do {
        const size_t n = std::min<size_t>(65535, data.size() - off);
        const bool last = off + n == data.size();
        z.push_back(last ? 1 : 0);
        z.push_back(uint8_t(n)), z.push_back(uint8_t(n >> 8));
        // The length is followed by its complement, also low byte first, which a decoder uses to
        // check it.
        z.push_back(uint8_t(~n)), z.push_back(uint8_t(~n >> 8));
        z.insert(z.end(), data.begin() + long(off), data.begin() + long(off + n));
        off += n;
    } while (off < data.size());
    // Adler-32 of the uncompressed data, stored big-endian unlike the block lengths.
    uint32_t a = 1, b = 0;
    for (uint8_t v : data)
        a = (a + v) % 65521, b = (b + a) % 65521;
    putBe32(z, (b << 16) | a);
    return z;
}

inline void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& data) {
    putBe32(png, uint32_t(data.size()));
    // Taken after the length field, because the checksum covers the type and the data but not the
    // length.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBe32(png, crc32(&png[start], png.size() - start));
}

// type must point to at least four characters, as chunk() copies exactly four from it.
struct Extra {
    const char* type;
    std::vector<uint8_t> data;
};

// `rows` holds the raw scanlines without filter bytes.
inline std::vector<uint8_t> make(int w, int h, uint8_t bitDepth, uint8_t colourType,
                                 const std::vector<uint8_t>& rows,
                                 const std::vector<Extra>& extras = {}) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, uint32_t(w));
    putBe32(ihdr, uint32_t(h));
    ihdr.insert(ihdr.end(), {bitDepth, colourType, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    // Extras land between IHDR and the pixel data in the order given, so the caller must respect
    // PNG's own order, such as PLTE before tRNS.
    for (const Extra& e : extras)
        chunk(png, e.type, e.data);
    // The row length follows from the data, so h must not be 0 and rows must hold h rows of equal
    // length. Six palette indices with h = 2 give 3 bytes per row.
    const size_t stride = rows.size() / size_t(h);
    std::vector<uint8_t> filtered;
    for (int y = 0; y < h; ++y) {
        // Filter type 0 in front of each row means that its bytes are stored unchanged.
        filtered.push_back(0);
        filtered.insert(filtered.end(), rows.begin() + long(stride * y),
                        rows.begin() + long(stride * (y + 1)));
    }
    chunk(png, "IDAT", zlibStored(filtered));
    chunk(png, "IEND", {});
    return png;
}

inline Extra iccChunk(const std::vector<uint8_t>& profile) {
    // The profile name "vlm", its terminating zero and compression method 0 come before the zlib
    // stream.
    std::vector<uint8_t> data = {'v', 'l', 'm', 0, 0};
    const std::vector<uint8_t> z = zlibStored(profile);
    data.insert(data.end(), z.begin(), z.end());
    return {"iCCP", data};
}

}  // namespace pngfile

// Hand-made little-endian TIFF files (single strip) for layouts OpenCV does not
// write: associated alpha, raw mosaics. Entries must be sorted by tag; the
// StripOffsets entry (273) is filled in.
namespace tifffile {

// count is the number of values, not bytes: four shorts have count 4 and 8 bytes of data.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;  // little-endian value bytes
};

inline std::vector<uint8_t> shorts(std::initializer_list<uint16_t> v) {
    std::vector<uint8_t> d;
    for (uint16_t x : v)
        d.push_back(uint8_t(x)), d.push_back(uint8_t(x >> 8));
    return d;
}

inline std::vector<uint8_t> longs(std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> d;
    for (uint32_t x : v)
        for (int i = 0; i < 4; ++i)
            d.push_back(uint8_t(x >> (8 * i)));
    return d;
}

inline std::vector<uint8_t> text(const char* s) {
    // The terminating zero is included, as TIFF counts it as part of a string.
    return std::vector<uint8_t>(s, s + std::strlen(s) + 1);
}

inline std::vector<uint8_t> make(const std::vector<Entry>& entries,
                                 const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint16_t v) { out.push_back(uint8_t(v)), out.push_back(uint8_t(v >> 8)); };
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    // Values too long for an entry go behind the directory: header 8, entry count 2, 12 per entry,
    // next link 4. Ten entries put the area at 134.
    const uint32_t extraStart = 8 + 2 + 12 * uint32_t(entries.size()) + 4;
    std::vector<uint8_t> extra;
    size_t stripField = 0;
    put16(uint16_t(entries.size()));
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // Remembers where the strip offset is stored, since it is known only once the overflow
        // values are in place. Position 0 lies in the file header, so it can stand for "no such
        // entry".
        if (e.tag == 273)
            stripField = out.size();
        // Up to four bytes sit in the entry itself, padded at the end; longer data is replaced by
        // its file offset.
        if (e.data.size() <= 4) {
            std::vector<uint8_t> d = e.data;
            d.resize(4, 0);
            out.insert(out.end(), d.begin(), d.end());
        } else {
            put32(extraStart + uint32_t(extra.size()));
            extra.insert(extra.end(), e.data.begin(), e.data.end());
            // Padding to an even length keeps the next value on an even offset, as TIFF requires.
            if (extra.size() % 2)
                extra.push_back(0);
        }
    }
    put32(0);  // no next directory
    out.insert(out.end(), extra.begin(), extra.end());
    const uint32_t strip = uint32_t(out.size());
    for (int i = 0; stripField && i < 4; ++i)
        out[stripField + size_t(i)] = uint8_t(strip >> (8 * i));
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
}

// A w x h RGBA TIFF of `bits` per sample with the given ExtraSamples value
// (0: no tag); `pixels` little-endian samples.
inline std::vector<uint8_t> rgba(int w, int h, int bits, int extraSamples,
                                 const std::vector<uint8_t>& pixels) {
    const uint16_t b = uint16_t(bits);
    std::vector<Entry> entries = {
        {256, 4, 1, longs({uint32_t(w)})},
        {257, 4, 1, longs({uint32_t(h)})},
        {258, 3, 4, shorts({b, b, b, b})},
        {259, 3, 1, shorts({1})},
        {262, 3, 1, shorts({2})},
        {273, 4, 1, longs({0})},
        {277, 3, 1, shorts({4})},
        {278, 4, 1, longs({uint32_t(h)})},
        {279, 4, 1, longs({uint32_t(pixels.size())})},
        {284, 3, 1, shorts({1})},
    };
    // 338 is the highest tag used here, so appending it keeps the entries sorted.
    if (extraSamples)
        entries.push_back({338, 3, 1, shorts({uint16_t(extraSamples)})});
    return make(entries, pixels);
}

}  // namespace tifffile
