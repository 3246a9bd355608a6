// JPEG decoded in bands on several threads: the same pixels, notes and errors as
// one decompressor reading the whole file, over the sampling layouts, scan kinds
// and sizes libjpeg handles differently.
#include "ImageCodec.h"
#include "JpegDecode.h"
#include "PlatformTestSupport.h"
#include "jpeg_band_decode.h"

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <opencv2/core.hpp>

#include <random>

namespace {

struct JpegFixture {
    const char* name;
    int width, height;
    int components;        // 1 grey, 3 colour, 4 CMYK
    int hSample, vSample;  // of the first component; the others take 1 x 1
    bool progressive = false;
    int restartRows = 0;  // restart marker every so many MCU rows
    int quality = 92;
    int restartMcus = 0;  // or every so many MCUs
};

// Detail on every row (noise over gradients and edges), so an upsampling that
// took the wrong neighbour row at a band edge shows.
std::vector<uint8_t> fixturePixels(const JpegFixture& f) {
    std::mt19937 rng(uint32_t(f.width * 7919 + f.height));
    std::uniform_int_distribution<int> noise(-40, 40);
    std::vector<uint8_t> px(size_t(f.width) * size_t(f.height) * size_t(f.components));
    size_t i = 0;
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x)
            for (int c = 0; c < f.components; ++c) {
                const int base = (x * (c + 1) * 3 + y * (5 - c) * 2) % 256;
                const int edge = ((x / 5 + y / 3 + c) % 2) ? 60 : 0;
                px[i++] = uint8_t(std::clamp(base / 2 + edge + noise(rng), 0, 255));
            }
    return px;
}

std::vector<uint8_t> encodeFixture(const JpegFixture& f) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(f.width);
    cinfo.image_height = JDIMENSION(f.height);
    cinfo.input_components = f.components;
    cinfo.in_color_space = f.components == 1   ? JCS_GRAYSCALE
                           : f.components == 3 ? JCS_RGB
                                               : JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    if (f.components == 4)
        jpeg_set_colorspace(&cinfo, JCS_YCCK);  // with the Adobe marker
    jpeg_set_quality(&cinfo, f.quality, TRUE);
    for (int c = 0; c < cinfo.num_components; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    cinfo.comp_info[0].h_samp_factor = f.hSample;
    cinfo.comp_info[0].v_samp_factor = f.vSample;
    cinfo.restart_in_rows = f.restartRows;
    if (f.restartMcus)
        cinfo.restart_interval = unsigned(f.restartMcus);
    if (f.progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<uint8_t> px = fixturePixels(f);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(px.data()) +
                       size_t(cinfo.next_scanline) * size_t(f.width) * size_t(f.components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

void expectSameAsSerial(const std::string& file, const std::string& what, bool expectBanded) {
    const BandedDecode serial = decodeWith(file, 1);
    ASSERT_TRUE(serial.ok) << what << ": " << serial.reason;
    EXPECT_EQ(serial.bands, 1) << what;
    for (const int bands : {2, 3, 7, 64}) {
        const BandedDecode banded = decodeWith(file, bands);
        ASSERT_TRUE(banded.ok) << what << ", " << bands << " bands: " << banded.reason;
        EXPECT_TRUE(samePixels(banded.pixels, serial.pixels)) << what << ", " << bands << " bands";
        EXPECT_EQ(banded.notes.damaged, serial.notes.damaged) << what;
        EXPECT_EQ(banded.notes.damage, serial.notes.damage) << what;
        if (expectBanded)
            EXPECT_GT(banded.bands, 1) << what << ", " << bands << " bands";
        else
            EXPECT_EQ(banded.bands, 1) << what << ", " << bands << " bands";
    }
}

using NamedFiles = std::vector<std::pair<const char*, std::vector<uint8_t>>>;

class JpegBands : public ScratchDir {
protected:
    // Damaged files: the serial decode repairs each with a note, and every
    // band count gives its pixels and its note.
    void expectSerialRepairs(const NamedFiles& files) {
        for (const auto& [name, bytes] : files) {
            const std::string file = path(std::string(name) + ".jpg");
            writeBytes(file, bytes);
            const BandedDecode serial = decodeWith(file, 1);
            ASSERT_TRUE(serial.ok) << name << ": " << serial.reason;
            EXPECT_TRUE(serial.notes.damaged) << name;
            expectSameAsSerial(file, name, false);
        }
    }
};

TEST_F(JpegBands, EveryLayoutGivesTheSerialPixels) {
    const std::vector<JpegFixture> fixtures = {
        {"444", 203, 157, 3, 1, 1},      {"422", 203, 157, 3, 2, 1},
        {"420", 203, 157, 3, 2, 2},      {"440", 203, 157, 3, 1, 2},
        {"411", 203, 157, 3, 4, 1},      {"grey", 190, 131, 1, 1, 1},
        {"grey-2x2", 190, 131, 1, 2, 2}, {"420-restarts", 160, 144, 3, 2, 2, false, 1},
        {"420-even", 256, 128, 3, 2, 2}, {"420-one-row-past", 64, 49, 3, 2, 2},
        {"420-tall", 17, 301, 3, 2, 2},  {"444-q100", 96, 120, 3, 1, 1, false, 0, 100},
    };
    for (const JpegFixture& f : fixtures) {
        const std::string file = path(std::string(f.name) + ".jpg");
        writeBytes(file, encodeFixture(f));
        expectSameAsSerial(file, f.name, true);
    }
}

// Restart markers at the start of MCU rows let each band decode from its own
// rows: the serial pixels at every band count, for intervals of whole rows and
// of MCUs that fall on a row start only now and then, upsampling across the
// band edges included. A scan of one component with 2 x 2 sampling counts its
// MCUs per block row and takes the bands that skip the rows above instead.
TEST_F(JpegBands, RestartMarkersStartBandsOfTheirOwn) {
    struct Case {
        JpegFixture fixture;
        bool fromRestarts;
    };
    const std::vector<Case> cases = {
        {{"420-r1", 203, 157, 3, 2, 2, false, 1}, true},
        {{"422-r1", 203, 157, 3, 2, 1, false, 1}, true},
        {{"440-r1", 203, 157, 3, 1, 2, false, 1}, true},
        {{"444-r2", 190, 131, 3, 1, 1, false, 2}, true},
        {{"grey-r1", 190, 131, 1, 1, 1, false, 1}, true},
        {{"420-every-5-mcus", 203, 157, 3, 2, 2, false, 0, 92, 5}, true},
        {{"420-every-7-mcus", 160, 144, 3, 2, 2, false, 0, 92, 7}, true},
        {{"420-r1-tall", 17, 301, 3, 2, 2, false, 1}, true},
        {{"grey-2x2-r1", 190, 131, 1, 2, 2, false, 1}, false},
    };
    for (const Case& c : cases) {
        const std::string file = path(std::string(c.fixture.name) + ".jpg");
        writeBytes(file, encodeFixture(c.fixture));
        expectSameAsSerial(file, c.fixture.name, true);
        for (const int bands : {2, 3, 7, 64})
            EXPECT_EQ(decodeWith(file, bands).fromRestarts, c.fromRestarts)
                << c.fixture.name << ", " << bands << " bands";
    }
    // The RGBA bytes the CLI asks for, too.
    const std::string file = path("420-r1.jpg");
    std::vector<uint8_t> serial, banded;
    for (auto [bands, into] : {std::pair{1, &serial}, std::pair{5, &banded}}) {
        cv::Mat decoded;
        DecodeNotes notes;
        bool handled = false, fromRestarts = false;
        std::string reason;
        int used = 0;
        ASSERT_TRUE(decodeJpegFile(file, decoded, notes, handled, reason,
                                   {bands, &used, &fromRestarts}, into))
            << reason;
        EXPECT_EQ(fromRestarts, bands > 1);
    }
    EXPECT_EQ(banded, serial);
}

// Markers out of their cycle, missing or cut off, and damaged data between
// them: the pixels and the note of the serial decode, which meets them.
TEST_F(JpegBands, DamagedRestartsFallBackToTheSerialDecode) {
    const std::vector<uint8_t> whole = encodeFixture({"420", 160, 160, 3, 2, 2, false, 1});
    std::vector<size_t> markers;  // where each RSTn's 0xFF is
    for (size_t i = 2; i + 1 < whole.size(); ++i)
        if (whole[i] == 0xFF && whole[i + 1] >= 0xD0 && whole[i + 1] <= 0xD7)
            markers.push_back(i);
    ASSERT_EQ(markers.size(), 9u);  // ten MCU rows
    std::vector<uint8_t> outOfCycle = whole;
    outOfCycle[markers[3] + 1] = 0xD6;
    std::vector<uint8_t> missing = whole;
    missing.erase(missing.begin() + long(markers[5]), missing.begin() + long(markers[5]) + 2);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(markers[6]) + 40);
    std::vector<uint8_t> garbled = whole;
    for (size_t i = markers[4] + 2; i < markers[4] + 30; ++i)
        garbled[i] = uint8_t(garbled[i] * 7 + 1) == 0xFF ? 0x00 : uint8_t(garbled[i] * 7 + 1);
    NamedFiles files = {
        {"out-of-cycle", outOfCycle}, {"missing", missing}, {"cut", cut}, {"garbled", garbled}};
    // Bytes before a restart marker are reported only at a later marker the
    // decoder looks for, which may lie past the end of the band that holds them.
    const std::pair<const char*, size_t> junkBefore[] = {{"junk-before-rst1", 1},
                                                         {"junk-before-rst4", 4}};
    for (const auto& [name, at] : junkBefore) {
        std::vector<uint8_t> junk = whole;
        junk.insert(junk.begin() + long(markers[at]), {0x12, 0x34, 0x56});
        files.emplace_back(name, junk);
    }
    expectSerialRepairs(files);
}

// Pictures of one MCU row, and progressive files, are decoded serially: banding
// could not gain anything, or would repeat the whole entropy decoding.
TEST_F(JpegBands, SmallAndProgressiveFilesAreDecodedSerially) {
    const std::vector<JpegFixture> fixtures = {
        {"1x1", 1, 1, 3, 2, 2},
        {"9x7", 9, 7, 3, 1, 1},
        {"wide", 300, 16, 3, 2, 2},
        {"progressive-420", 203, 157, 3, 2, 2, true},
        {"progressive-grey", 120, 90, 1, 1, 1, true},
    };
    for (const JpegFixture& f : fixtures) {
        const std::string file = path(std::string(f.name) + ".jpg");
        writeBytes(file, encodeFixture(f));
        expectSameAsSerial(file, f.name, false);
    }
}

// Colour asked for as RGBA bytes: the same samples reordered, opaque, in the
// caller's vector, banded or not; grey stays one channel of its own.
TEST_F(JpegBands, RgbaBytesHoldTheSamePixels) {
    for (const JpegFixture& f :
         {JpegFixture{"420", 203, 157, 3, 2, 2}, JpegFixture{"grey", 190, 131, 1, 1, 1}}) {
        const std::string file = path(std::string(f.name) + ".jpg");
        writeBytes(file, encodeFixture(f));
        const BandedDecode bgr = decodeWith(file, 1);
        ASSERT_TRUE(bgr.ok) << bgr.reason;
        for (const int bands : {1, 3}) {
            std::vector<uint8_t> rgba;
            cv::Mat decoded;
            DecodeNotes notes;
            bool handled = false;
            std::string reason;
            int used = 0;
            ASSERT_TRUE(
                decodeJpegFile(file, decoded, notes, handled, reason, {bands, &used}, &rgba))
                << reason;
            EXPECT_EQ(used, bands) << f.name;
            if (f.components == 1) {
                EXPECT_TRUE(rgba.empty());
                EXPECT_TRUE(samePixels(decoded, bgr.pixels)) << f.name;
                continue;
            }
            ASSERT_EQ(decoded.type(), CV_8UC4);
            EXPECT_EQ(decoded.data, rgba.data()) << "a view of the caller's bytes";
            ASSERT_EQ(rgba.size(), size_t(f.width) * size_t(f.height) * 4);
            cv::Mat expected;
            const int fromTo[] = {2, 0, 1, 1, 0, 2};
            expected.create(bgr.pixels.size(), CV_8UC4);
            expected.setTo(cv::Scalar::all(255));
            cv::mixChannels(&bgr.pixels, 1, &expected, 1, fromTo, 3);
            EXPECT_TRUE(samePixels(decoded, expected)) << f.name << ", " << bands << " bands";
        }
    }
}

TEST_F(JpegBands, CmykIsLeftToTheGeneralReader) {
    const std::string file = path("cmyk.jpg");
    writeBytes(file, encodeFixture({"cmyk", 64, 64, 4, 1, 1}));
    for (const int bands : {1, 4}) {
        const BandedDecode d = decodeWith(file, bands);
        EXPECT_FALSE(d.ok);
        EXPECT_FALSE(d.handled);
        EXPECT_TRUE(d.pixels.empty());
    }
    // and the full decoder still reads it
    RgbaImage out;
    std::string error;
    ASSERT_TRUE(decodeImageFile(file, out, error)) << error;
    EXPECT_EQ(out.width, 64);
}

// Where the data is damaged the serial decode's repair, note and message
// stand: every band count falls back to it.
TEST_F(JpegBands, DamagedDataFallsBackToTheSerialDecode) {
    const std::vector<uint8_t> whole = encodeFixture({"420", 160, 160, 3, 2, 2});
    size_t sos = 0;
    for (size_t i = 2; i + 1 < whole.size() && !sos; ++i)
        if (whole[i] == 0xFF && whole[i + 1] == 0xDA)
            sos = i;
    ASSERT_GT(sos, 0u);
    const size_t scan = sos + 2 + (size_t(whole[sos + 2]) << 8 | whole[sos + 3]);
    const size_t middle = scan + (whole.size() - scan) * 2 / 3;

    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(middle));
    while (cut.back() == 0xFF)
        cut.pop_back();
    cut.insert(cut.end(), {0xFF, 0xD9});
    std::vector<uint8_t> stray = whole;  // a marker in the middle of the scan
    stray[middle] = 0xFF;
    stray[middle + 1] = 0xD3;
    std::vector<uint8_t> unterminated(whole.begin(), whole.begin() + long(middle));
    std::vector<uint8_t> junk = whole;  // bytes between two segments of the header
    junk.insert(junk.begin() + long(sos), {0x12, 0x34, 0x56});

    const NamedFiles cases = {
        {"cut", cut}, {"stray", stray}, {"unterminated", unterminated}, {"junk", junk}};
    expectSerialRepairs(cases);
}

TEST_F(JpegBands, ErrorsAreTheSerialDecodesMessages) {
    const std::vector<uint8_t> whole = encodeFixture({"420", 64, 64, 3, 2, 2});
    std::vector<uint8_t> noFrame(whole.begin(), whole.begin() + 20);  // JFIF header only
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"headless", noFrame}, {"text", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'}}};
    for (const auto& [name, bytes] : cases) {
        const std::string file = path(std::string(name) + ".jpg");
        writeBytes(file, bytes);
        const BandedDecode serial = decodeWith(file, 1);
        const BandedDecode banded = decodeWith(file, 4);
        EXPECT_FALSE(serial.ok) << name;
        EXPECT_FALSE(banded.ok) << name;
        EXPECT_TRUE(banded.handled) << name;
        EXPECT_EQ(banded.reason, serial.reason) << name;
        EXPECT_EQ(banded.reason.rfind("file is corrupt (", 0), 0u) << banded.reason;
    }
    const BandedDecode missing = decodeWith(path("missing.jpg"), 4);
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.reason.find("no such file"), std::string::npos) << missing.reason;
}

}  // namespace
