/*
 * Checks that float images survive being stored as 8-bit PNG and loaded again, that bad files and
 * bad arguments are refused, and that the error, difference and noise functions give predictable
 * numbers. The file tests share a fixture with a temporary directory: images are made from seeded
 * random samples, written there, in some tests altered byte by byte, and read back. In memory,
 * samples are planar, one whole channel after another. Buffers from the raw reader are released
 * with std::free, while the vector-based loaders fill containers the test owns. A capture of a
 * standard stream must be ended before the next one on that stream starts.
 */
#include "io_png.h"
#include "noise_metrics.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory, so fixed names such as good.png cannot collide between tests
// or parallel runs. The directory is removed with its contents when the test ends.
class PngFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the XXXXXX in place, so it needs a writable string, and dir_ can be
        // set only after the call.
        std::string tmpl = (fs::path(::testing::TempDir()) / "velmora-png-XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The error_code overload reports a filesystem error through ec instead of throwing, so
        // cleanup trouble does not fail a test.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    static std::vector<unsigned char> read_bytes(const std::string& p) {
        // A file that cannot be opened yields an empty vector, not an error.
        std::ifstream f(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    }
    static void write_bytes(const std::string& p, const std::vector<unsigned char>& bytes) {
        std::ofstream f(p, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // Planar image of whole sample values 0..255.
    static std::vector<float> random_planes(size_t n, uint32_t seed) {
        // The standard fixes the mt19937 sequence, so a seed gives the same image on every
        // platform. Whole values from 0 to 255 fit 8-bit samples exactly, which lets callers
        // compare with == after a round trip.
        std::mt19937 gen(seed);
        std::vector<float> v(n);
        for (float& x : v)
            x = float(gen() % 256);
        return v;
    }

    // Writes a small valid PNG and returns its path.
    std::string make_png(const std::string& name, unsigned w, unsigned h, unsigned c,
                         uint32_t seed = 1) {
        const std::vector<float> img = random_planes(size_t(w) * h * c, seed);
        const std::string p = path(name);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so compiles only
        // in functions returning void.
        EXPECT_EQ(write_png_f32(p.c_str(), img.data(), w, h, c), 0);
        return p;
    }

    // Writes rows of `stride` bytes with libpng itself, as another tool would;
    // level 9, unfiltered.
    static void write_with_libpng(const std::string& p, unsigned w, unsigned h, int depth,
                                  int colour, int interlace, const unsigned char* data,
                                  size_t stride) {
        FILE* fp = std::fopen(p.c_str(), "wb");
        ASSERT_NE(fp, nullptr);
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        std::vector<png_bytep> rows(h);
        // libpng takes an array of row pointers. They point straight into the caller's buffer, so
        // data must hold h * stride bytes and outlive the write.
        for (unsigned y = 0; y < h; y++)
            rows[y] = const_cast<png_bytep>(data) + size_t(y) * stride;
        // libpng reports an error by jumping back here with a nonzero value. The row vector is
        // built before this point, so a jump skips no destructor, and the cleanup below runs on
        // both paths.
        if (setjmp(png_jmpbuf(png)) == 0) {
            png_init_io(png, fp);
            png_set_compression_level(png, 9);
            png_set_filter(png, 0, PNG_FILTER_NONE);
            png_set_IHDR(png, info, w, h, depth, colour, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                         PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            // png_write_image runs all Adam7 passes itself when the header asks for interlacing,
            // so the same rows serve both layouts.
            png_write_image(png, rows.data());
            png_write_end(png, info);
        }
        png_destroy_write_struct(&png, &info);
        std::fclose(fp);
    }

    fs::path dir_;
};

// ---------------------------------------------------------------- raw PNG I/O

TEST_F(PngFiles, RoundTripOfEveryChannelCount) {
    // Width and height differ, so swapped dimensions would show up.
    const size_t w = 13, h = 7;
    for (size_t c = 1; c <= 4; c++) {
        const std::vector<float> img = random_planes(w * h * c, uint32_t(c));
        const std::string p = path("rt" + std::to_string(c) + ".png");
        ASSERT_EQ(write_png_f32(p.c_str(), img.data(), w, h, c), 0) << c;

        // IHDR: colour type at byte 25, interlace method at byte 28 (0 = none).
        const std::vector<unsigned char> bytes = read_bytes(p);
        // The highest offset read below is 28. The signature takes bytes 0 to 7, IHDR's length and
        // type 8 to 15, width 16 to 19 and height 20 to 23; depth follows at 24.
        ASSERT_GT(bytes.size(), 29u);
        // Indexed by channel count minus one: grey is 0, grey with alpha 4, RGB 2 and RGBA 6.
        const unsigned char colour_type[4] = {0, 4, 2, 6};
        EXPECT_EQ(bytes[24], 8) << "bit depth";
        EXPECT_EQ(bytes[25], colour_type[c - 1]) << c;
        EXPECT_EQ(bytes[28], 0) << "not interlaced";

        size_t nx = 0, ny = 0, nc = 0;
        float* back = read_png_f32(p.c_str(), &nx, &ny, &nc);
        ASSERT_NE(back, nullptr) << c;
        EXPECT_EQ(nx, w);
        EXPECT_EQ(ny, h);
        // This has to be fatal, since the comparison below reads w * h * c floats from the
        // returned buffer.
        ASSERT_EQ(nc, c);
        EXPECT_EQ(std::vector<float>(back, back + w * h * c), img) << c;
        std::free(back);
    }
}

TEST_F(PngFiles, InterlacedFilesFromOtherToolsRead) {
    // The writer no longer interlaces; files that are (Adam7, odd sizes so that
    // every pass is partial) must still read back sample for sample.
    const unsigned w = 13, h = 7;
    std::vector<unsigned char> rgb(size_t(w) * h * 3);
    // 37 and the prime 251 share no factor, so values repeat only after 251 samples and a
    // misplaced pixel is very likely to differ from its neighbours.
    for (size_t i = 0; i < rgb.size(); i++)
        rgb[i] = (unsigned char)(i * 37 % 251);
    const std::string p = path("adam7.png");
    write_with_libpng(p, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7, rgb.data(), w * 3);

    size_t nx = 0, ny = 0, nc = 0;
    float* back = read_png_f32(p.c_str(), &nx, &ny, &nc);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(nx * ny * nc, rgb.size());
    // The file holds interleaved samples but the reader returns planes. For c = 1 and i = 1,
    // back[1 * 91 + 1] = back[92] must equal rgb[1 * 3 + 1] = rgb[4], which is 4 * 37 = 148.
    for (size_t c = 0; c < 3; c++)
        for (size_t i = 0; i < size_t(w) * h; i++)
            ASSERT_EQ(back[c * w * h + i], float(rgb[i * 3 + c])) << c << " " << i;
    std::free(back);
}

TEST_F(PngFiles, SamplesAreRoundedAndClamped) {
    // Halves go up: 0.5 must become 1, where rounding to even would give 0. Values outside the
    // range stop at 0 or 255, and NaN is stored as 0.
    const std::vector<float> img = {-5.f, 0.49f, 0.5f, 127.5f, 254.49f, 254.6f, 300.f, NAN};
    const std::string p = path("clamp.png");
    ASSERT_EQ(write_png_f32(p.c_str(), img.data(), img.size(), 1, 1), 0);
    size_t nx, ny, nc;
    float* back = read_png_f32(p.c_str(), &nx, &ny, &nc);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::vector<float>(back, back + img.size()),
              (std::vector<float>{0, 0, 1, 128, 254, 255, 255, 0}));
    std::free(back);
}

TEST_F(PngFiles, WriteFailures) {
    // 60 samples are enough even for five channels, so the refusal of c = 5 comes from the channel
    // count and not from a short buffer.
    const std::vector<float> img(4 * 3 * 5, 10.f);
    EXPECT_EQ(write_png_f32(path("no-such-dir/x.png").c_str(), img.data(), 4, 3, 1), -1);
    EXPECT_EQ(write_png_f32(dir_.c_str(), img.data(), 4, 3, 1), -1);  // a directory
    EXPECT_EQ(write_png_f32(path("c0.png").c_str(), img.data(), 4, 3, 0), -1);
    EXPECT_EQ(write_png_f32(path("c5.png").c_str(), img.data(), 4, 3, 5), -1);
    EXPECT_EQ(write_png_f32(path("w0.png").c_str(), img.data(), 0, 3, 1), -1);
    // Refused arguments must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(path("c0.png")));
    EXPECT_FALSE(fs::exists(path("w0.png")));

    if (::geteuid() != 0) {  // root writes anywhere
        const std::string ro = path("ro");
        // Mode 0500 removes the write bit, so no file can be created inside. The later 0700 lets
        // the fixture delete whatever the directory holds.
        fs::create_directory(ro);
        ::chmod(ro.c_str(), 0500);
        EXPECT_EQ(write_png_f32((ro + "/x.png").c_str(), img.data(), 4, 3, 1), -1);
        ::chmod(ro.c_str(), 0700);
    }

    testing::internal::CaptureStdout();
    EXPECT_EQ(save_image(path("no-such-dir/y.png").c_str(), img, 4, 3, 1), 1);
    // 40 * 30 * 1 asks for 1200 samples but the vector holds 60. save_image gets a vector and can
    // compare the sizes; write_png_f32 gets a bare pointer and relies on its caller.
    EXPECT_EQ(save_image(path("short.png").c_str(), img, 40, 30, 1), 1);  // image too short
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "... failed to save png image " + path("no-such-dir/y.png") + "\n" +
                  "... failed to save png image " + path("short.png") + "\n");
    EXPECT_FALSE(fs::exists(path("short.png")));
}

TEST_F(PngFiles, OverwriteLeavesNoTemporaries) {
    const std::string p = make_png("same.png", 5, 4, 3, 1);
    ::chmod(p.c_str(), 0640);
    // The new picture has one channel where the old file had three, so reading back nc = 1 and the
    // value 200 proves the content was really replaced.
    const std::vector<float> img(5 * 4, 200.f);
    ASSERT_EQ(write_png_f32(p.c_str(), img.data(), 5, 4, 1), 0);

    size_t nx, ny, nc;
    float* back = read_png_f32(p.c_str(), &nx, &ny, &nc);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nc, 1u);
    EXPECT_EQ(back[0], 200.f);
    std::free(back);

    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    // The mask drops the file type bits and keeps only the permissions, which must still be the
    // 0640 set before the overwrite.
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "replacing keeps the file's permissions";
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_))
        entries++;
    // The target is the one entry allowed; a temporary file left beside it would make the count 2.
    EXPECT_EQ(entries, 1u);
}

TEST_F(PngFiles, NameAtTheLengthLimitStillWrites) {
    // No room for a temporary's suffix beside it.
    const std::string p = path(std::string(251, 'n') + ".png");
    // The name above is 251 + 4 = 255 bytes, the usual limit for one path component, so any longer
    // sibling name would be rejected by the file system.
    const std::vector<float> img(3 * 2, 9.f);
    ASSERT_EQ(write_png_f32(p.c_str(), img.data(), 3, 2, 1), 0);
    size_t nx, ny, nc;
    float* back = read_png_f32(p.c_str(), &nx, &ny, &nc);
    ASSERT_NE(back, nullptr);
    // Index 5 is the last of the 3 * 2 samples, so the picture was written to its end.
    EXPECT_EQ(back[5], 9.f);
    std::free(back);
}

TEST_F(PngFiles, CorruptBytesNeverCrash) {
    // Every single-byte corruption of a small PNG either decodes or
    // fails cleanly; run under the sanitizers this checks the error path.
    const std::string good = make_png("good.png", 9, 6, 3, 5);
    const std::vector<unsigned char> bytes = read_bytes(good);
    const std::string bad = path("bad.png");
    testing::internal::CaptureStderr();  // libpng explains each failure there
    size_t failures = 0;
    for (size_t i = 0; i < bytes.size(); i++) {
        // Each byte is tried twice, once with its lowest bit flipped and once with all bits
        // flipped. XOR with a nonzero value changes the byte, so no try repeats the good file.
        for (unsigned char flip : {0x01, 0xFF}) {
            std::vector<unsigned char> b = bytes;
            b[i] ^= flip;
            write_bytes(bad, b);
            size_t nx = 0, ny = 0, nc = 0;
            float* img = read_png_f32(bad.c_str(), &nx, &ny, &nc);
            if (img) {
                EXPECT_GT(nx * ny * nc, 0u);
                std::free(img);
            } else {
                failures++;
            }
        }
    }
    // Truncation at every length fails.
    for (size_t len = 0; len + 12 < bytes.size(); len++) {
        // The loop stops 12 bytes before the end, the size of the closing IEND chunk: length, type
        // and CRC of 4 bytes each, with no data. Every cut therefore also loses something ahead of
        // that chunk. Adding 12 to len, instead of subtracting it from the size, avoids unsigned
        // wraparound.
        write_bytes(bad, std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(len)));
        size_t nx = 0, ny = 0, nc = 0;
        float* img = read_png_f32(bad.c_str(), &nx, &ny, &nc);
        EXPECT_EQ(img, nullptr) << "truncated to " << len;
        // std::free accepts null, so the expected outcome needs no check.
        std::free(img);
    }
    testing::internal::GetCapturedStderr();
    // There are two tries per byte, so this asks for more than half of them to fail.
    EXPECT_GT(failures, bytes.size());  // CRCs catch most of them
}

TEST_F(PngFiles, DecodeProblemsAreOneMessageNamingTheFile) {
    // libpng's own handlers would print stray "libpng error/warning" lines;
    // its reason belongs in our one message, and a benign warning in none.
    const std::string good = make_png("good.png", 9, 6, 3, 5);
    const std::vector<unsigned char> bytes = read_bytes(good);
    const size_t idat = 33 + 4;  // signature + IHDR, then IDAT's length
    // Guards the layout the cases rely on: the signature takes 8 bytes and IHDR 4 + 4 + 13 + 4 =
    // 25, so the next chunk starts at 33 and its type at 37.
    ASSERT_EQ(std::string(bytes.begin() + long(idat), bytes.begin() + long(idat) + 4), "IDAT");

    // Dropping 20 bytes removes the 12-byte IEND chunk and cuts 8 bytes into what comes before it.
    std::vector<unsigned char> short_file(bytes.begin(), bytes.end() - 20);
    std::vector<unsigned char> bad_crc_text(bytes.begin(), bytes.begin() + 33);
    const std::string text = "tEXtComment";
    // The big-endian length counts the data only: the 7 letters of Comment, without the 4-letter
    // chunk type.
    bad_crc_text.insert(bad_crc_text.end(), {0, 0, 0, 7});
    bad_crc_text.insert(bad_crc_text.end(), text.begin(), text.end());
    // These four bytes take the place of the CRC. tEXt is an ancillary chunk, so by default libpng
    // answers a CRC mismatch there with a warning, and the picture still loads.
    bad_crc_text.insert(bad_crc_text.end(), {0, 0, 0, 0});
    bad_crc_text.insert(bad_crc_text.end(), bytes.begin() + 33, bytes.end());

    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reason;  // nullptr: loads
    };
    const Case cases[] = {
        {"short.png", short_file, "damaged PNG data ("},
        {"text-crc.png", bad_crc_text, nullptr},
    };
    for (const Case& k : cases) {
        const std::string p = path(k.name);
        write_bytes(p, k.bytes);
        std::vector<float> planes;
        size_t nx = 0, ny = 0, nc = 0;
        std::string error;
        testing::internal::CaptureStderr();
        const bool ok = readPng(p, planes, nx, ny, nc, error);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << k.name;
        EXPECT_EQ(ok, k.reason == nullptr) << k.name;
        if (k.reason) {
            // rfind with position 0 matches only at the start, so this is a prefix test. The
            // expected reason ends at the bracket, which leaves libpng's own wording after it
            // open.
            EXPECT_EQ(error.rfind("cannot read " + p + ": " + k.reason, 0), 0u) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        } else {
            EXPECT_EQ(nx * ny * nc, 9u * 6 * 3);
        }
    }
}
TEST_F(PngFiles, HeaderClaimingMoreThanTheFileHoldsIsRefused) {
    // An honest file at the best ratio deflate allows: 1-bit, all black.
    const unsigned w = 2048, h = 1024;
    // One bit per pixel gives 2048 / 8 * 1024 = 262144 zero bytes. With a filter byte per row that
    // is 263168, and since deflate reaches at most about 1032 to 1, the data still needs some 255
    // bytes.
    const std::vector<unsigned char> packed(w / 8 * h, 0);
    const std::string honest = path("black.png");
    write_with_libpng(honest, w, h, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, packed.data(),
                      w / 8);
    std::vector<float> planes;
    size_t nx = 0, ny = 0, nc = 0;
    std::string error;
    // A size check that is too strict would refuse this genuine file, so it has to load before the
    // false headers are tried.
    ASSERT_TRUE(readPng(honest, planes, nx, ny, nc, error)) << error;
    EXPECT_EQ(planes, std::vector<float>(size_t(w) * h, 0.f));

    // The same bytes with a taller or an interlaced, wider and coloured picture
    // in the header. Each used to reserve its whole picture (up to 1 GB, and
    // touch most of it when interlaced) before running out of data.
    const std::vector<unsigned char> bytes = read_bytes(honest);
    // Header fields to forge. 16384 x 16384 with four 8-bit channels claims 1 GiB; the last case
    // keeps the width and depth but claims four times the rows, which is already too much for data
    // at the best ratio.
    struct Claim {
        uint32_t width, height;
        unsigned char depth, colour, interlace;
    } claims[] = {{268, 1000000, 1, 0, 0}, {16384, 16384, 8, 6, 1}, {w, h * 4, 1, 0, 1}};
    for (const Claim& c : claims) {
        std::vector<unsigned char> b = bytes;
        // Writes a big-endian number, as PNG requires: 16384 is 0x4000 and becomes 00 00 40 00.
        const auto be32 = [&b](size_t at, uint32_t v) {
            for (int k = 0; k < 4; k++)
                b[at + k] = (unsigned char)(v >> (24 - 8 * k));
        };
        be32(16, c.width);
        be32(20, c.height);
        b[24] = c.depth;
        b[25] = c.colour;
        b[28] = c.interlace;
        // The CRC covers 4 type bytes and 13 data bytes from offset 12. Without renewing it, the
        // file would be rejected for a wrong CRC and the size check would not be what is tested.
        be32(29, uint32_t(::crc32(0, &b[12], 17)));  // IHDR's type and data
        const std::string liar = path("liar.png");
        write_bytes(liar, b);
        // A marker value: after the refusal the vector must still hold exactly this.
        planes = {7.f};
        EXPECT_FALSE(readPng(liar, planes, nx, ny, nc, error)) << c.width << "x" << c.height;
        EXPECT_EQ(error, "cannot read " + liar + ": the header claims " + std::to_string(c.width) +
                             "x" + std::to_string(c.height) + " pixels, more than " +
                             std::to_string(b.size()) + " bytes of data can hold");
        EXPECT_EQ(planes, std::vector<float>{7.f});
    }
}

TEST_F(PngFiles, DashMeansStandardStreams) {
    const std::vector<float> img = random_planes(5 * 3 * 3, 21);
    const std::string p = path("stream.png");

    // Standard output redirected into a file.
    std::fflush(stdout);
    // dup2 below changes what descriptor 1 refers to, so a copy is kept for restoring it.
    const int saved_out = ::dup(1);
    const int fd_out = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd_out, 0);
    ::dup2(fd_out, 1);
    // The result is only stored here and checked after descriptor 1 is restored; a failure message
    // printed now would end up inside the PNG.
    const int rc = write_png_f32("-", img.data(), 5, 3, 3);
    // Must run while descriptor 1 still points at the file. Bytes left in the stdio buffer would
    // otherwise go to the real standard output and the PNG would be cut short.
    std::fflush(stdout);
    ::dup2(saved_out, 1);
    ::close(saved_out);
    ::close(fd_out);
    ASSERT_EQ(rc, 0);

    // Standard input read from that file.
    const int saved_in = ::dup(0);
    const int fd_in = ::open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd_in, 0);
    ::dup2(fd_in, 0);
    // An end-of-file flag left on stdin from earlier could make reads fail even though descriptor
    // 0 now leads to a new file.
    std::clearerr(stdin);
    size_t nx = 0, ny = 0, nc = 0;
    float* back = read_png_f32("-", &nx, &ny, &nc);
    ::dup2(saved_in, 0);
    ::close(saved_in);
    ::close(fd_in);
    // Reading the file may set the sticky end-of-file flag, which would outlast the switch back to
    // the real input.
    std::clearerr(stdin);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nc, 3u);
    EXPECT_EQ(std::vector<float>(back, back + nx * ny * nc), img);
    std::free(back);
}

// ---------------------------------------------------------------- load_image

TEST_F(PngFiles, LoadFailuresLeaveOutputsAlone) {
    const std::string good = make_png("good.png", 8, 8, 3);
    const std::vector<unsigned char> bytes = read_bytes(good);

    write_bytes(path("empty.png"), {});
    write_bytes(path("truncated.png"),
                std::vector<unsigned char>(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
    const std::string text = "this is not an image\n";
    write_bytes(path("text.png"), std::vector<unsigned char>(text.begin(), text.end()));
    // The first 8 bytes are the valid PNG signature, so this file passes a signature check and has
    // to fail on the chunks after it.
    std::vector<unsigned char> header_only(bytes.begin(), bytes.begin() + 8);
    header_only.insert(header_only.end(), 40, 0x5A);
    write_bytes(path("garbage.png"), header_only);

    for (const char* name :
         {"missing.png", "empty.png", "truncated.png", "text.png", "garbage.png"}) {
        const std::string p = path(name);
        // Recognisable values in the outputs, so that any write on a failing path is noticed
        // below.
        std::vector<float> img = {1.f, 2.f, 3.f};
        unsigned w = 7, h = 8, c = 9;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(load_image(p.c_str(), img, &w, &h, &c), 1) << name;
        testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Read input image..."), std::string::npos) << out;
        EXPECT_NE(out.find("error :: " + p + " not found or not a correct png image\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(img, (std::vector<float>{1.f, 2.f, 3.f})) << name;
        EXPECT_EQ(w, 7u);
        EXPECT_EQ(h, 8u);
        EXPECT_EQ(c, 9u);
    }
}

TEST_F(PngFiles, ChannelCountsOnLoad) {
    const unsigned w = 6, h = 5;
    const size_t wh = w * h;
    const std::vector<float> grey = random_planes(wh, 11);
    const std::vector<float> colour = random_planes(wh * 3, 12);
    std::vector<float> grey3, rgba = colour;
    for (int k = 0; k < 3; k++)
        grey3.insert(grey3.end(), grey.begin(), grey.end());
    const std::vector<float> alpha = random_planes(wh, 13);
    rgba.insert(rgba.end(), alpha.begin(), alpha.end());
    std::vector<float> grey_rgba = grey3;
    grey_rgba.insert(grey_rgba.end(), alpha.begin(), alpha.end());
    std::vector<float> ga = grey;
    ga.insert(ga.end(), alpha.begin(), alpha.end());

    // The table fixes how loaded channels are chosen. Three equal colour planes collapse to one,
    // so an RGBA file of grey pixels loads as 1 channel; otherwise colour stays at 3 and a fourth
    // plane is dropped. A two-channel file keeps both planes. The reference members require the
    // vectors above to outlive the table.
    struct Case {
        const char* name;
        const std::vector<float>& planes;
        unsigned file_channels, loaded_channels;
        const std::vector<float>& expect;
    } cases[] = {
        {"grey.png", grey, 1, 1, grey},           {"grey-as-rgb.png", grey3, 3, 1, grey},
        {"grey-rgba.png", grey_rgba, 4, 1, grey}, {"rgb.png", colour, 3, 3, colour},
        {"rgba.png", rgba, 4, 3, colour},         {"grey-alpha.png", ga, 2, 2, ga},
    };
    for (const Case& tc : cases) {
        const std::string p = path(tc.name);
        ASSERT_EQ(save_image(p.c_str(), tc.planes, w, h, tc.file_channels), 0) << tc.name;
        std::vector<float> img;
        unsigned lw = 0, lh = 0, lc = 0;
        testing::internal::CaptureStdout();
        ASSERT_EQ(load_image(p.c_str(), img, &lw, &lh, &lc), 0) << tc.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(lw, w);
        EXPECT_EQ(lh, h);
        EXPECT_EQ(lc, tc.loaded_channels) << tc.name;
        EXPECT_EQ(img, tc.expect) << tc.name;
        EXPECT_EQ(out, "\nRead input image...done.\nimage size :\n - width          = 6\n"
                       " - height         = 5\n - nb of channels = " +
                           std::to_string(tc.loaded_channels) + "\n")
            << tc.name;
    }

    // One differing sample keeps the colour.
    std::vector<float> almost = grey3;
    // Index 2 * 30 + 15 = 75 is sample 15 of the third plane. Comparing only the first two planes,
    // or only the first pixels, would miss it and wrongly reduce the picture to grey.
    almost[2 * wh + wh / 2] += 1.f;
    const std::string p = path("almost.png");
    ASSERT_EQ(save_image(p.c_str(), almost, w, h, 3), 0);
    std::vector<float> img;
    unsigned lw, lh, lc;
    testing::internal::CaptureStdout();
    ASSERT_EQ(load_image(p.c_str(), img, &lw, &lh, &lc), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(lc, 3u);
    EXPECT_EQ(img, almost);
}

TEST(PngSample, LoadsTheBundledPhoto) {
    std::vector<float> img;
    unsigned w = 0, h = 0, c = 0;
    testing::internal::CaptureStdout();
    // The macro must expand to a string literal, because the path is joined by placing two
    // literals side by side.
    ASSERT_EQ(load_image(VELMORA_SAMPLES "/sample.png", img, &w, &h, &c), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 512u);
    EXPECT_EQ(c, 3u);
    EXPECT_EQ(img.size(), size_t(w) * h * c);
}

// ---------------------------------------------------------------- measures

TEST(Measures, PsnrAndRmse) {
    const std::vector<float> a(300, 100.f);
    float psnr = -1.f, rmse = -1.f;
    ASSERT_EQ(compute_psnr(a, a, &psnr, &rmse), 0);
    EXPECT_EQ(rmse, 0.f);
    // Equal images have zero error, and the ratio then becomes positive infinity rather than NaN
    // or a capped number.
    EXPECT_TRUE(std::isinf(psnr) && psnr > 0);

    // The errors alternate between -5 and +5, so their mean is 0 but their mean square is 25. That
    // gives an RMSE of 5 and a PSNR of 20 * log10(51), about 34.15 dB.
    std::vector<float> b = a;
    for (size_t k = 0; k < b.size(); k++)
        b[k] += (k % 2) ? 5.f : -5.f;
    ASSERT_EQ(compute_psnr(a, b, &psnr, &rmse), 0);
    EXPECT_FLOAT_EQ(rmse, 5.f);
    EXPECT_NEAR(psnr, 20.0 * std::log10(255.0 / 5.0), 1e-4);

    // Many samples: the sum must not stall in single precision.
    const std::vector<float> big1(3'000'000, 0.f), big2(3'000'000, 3.f);
    // The squares add up to 3000000 * 9 = 27000000. Above 2^24 = 16777216 neighbouring floats are
    // 2 apart, so adding 9 is no longer exact and the error would build up.
    ASSERT_EQ(compute_psnr(big1, big2, &psnr, &rmse), 0);
    EXPECT_NEAR(rmse, 3.f, 1e-4f);

    // Markers that show the outputs stay untouched when the sizes differ.
    psnr = rmse = -1.f;
    testing::internal::CaptureStdout();
    EXPECT_EQ(compute_psnr(a, std::vector<float>(299, 100.f), &psnr, &rmse), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't compute PSNR & RMSE: images have different sizes: \nimg_1 : 300\n"
              "img_2 : 299\n");
    EXPECT_EQ(psnr, -1.f);
    EXPECT_EQ(rmse, -1.f);
}

TEST(Measures, DifferenceImage) {
    const std::vector<float> a = {10.f, 50.f, 90.f, 130.f};
    std::vector<float> diff;
    ASSERT_EQ(compute_diff(a, a, diff, 10.f), 0);
    EXPECT_EQ(diff, std::vector<float>(4, 127.5f));

    const std::vector<float> b = {50.f, 10.f, 90.f, 131.f};  // -4σ, +4σ, 0, +0.1σ
    // A difference d = a - b maps to (d + 4σ) * 255 / (8σ). With σ = 10, d = -40 gives 0, d = 40
    // gives 255, d = 0 gives 127.5 and d = 130 - 131 = -1 gives 39 * 255 / 80 = 124.3125.
    ASSERT_EQ(compute_diff(a, b, diff, 10.f), 0);
    EXPECT_FLOAT_EQ(diff[0], 0.f);
    EXPECT_FLOAT_EQ(diff[1], 255.f);
    EXPECT_FLOAT_EQ(diff[2], 127.5f);
    EXPECT_FLOAT_EQ(diff[3], (-1.f + 40.f) * 255.f / 80.f);

    const std::vector<float> far = {200.f, -200.f, 90.f, 130.f};  // beyond ±4σ: clamped
    // Here d is 10 - 200 = -190 and 50 + 200 = 250, far past the ±40 that the scale covers.
    ASSERT_EQ(compute_diff(a, far, diff, 10.f), 0);
    EXPECT_EQ(diff[0], 0.f);
    EXPECT_EQ(diff[1], 255.f);

    // σ = 0 cannot scale; only the sign shows, never NaN.
    ASSERT_EQ(compute_diff(a, b, diff, 0.f), 0);
    // The differences -40, 40, 0 and -1 become 0, 255, 127.5 and 0: even the smallest nonzero
    // difference goes to an end of the range.
    EXPECT_EQ(diff, (std::vector<float>{0.f, 255.f, 127.5f, 0.f}));

    diff = {42.f};
    testing::internal::CaptureStdout();
    EXPECT_EQ(compute_diff(a, std::vector<float>(5, 0.f), diff, 10.f), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Can't compute difference, img_1 and img_2 don't have the same size\n"
              "img_1 : 4\nimg_2 : 5\n");
    EXPECT_EQ(diff, std::vector<float>{42.f});
}

// ---------------------------------------------------------------- noise

TEST(Noise, SeededNoiseIsReproducibleWithTheRightSpread) {
    const std::vector<float> clean(200'000, 128.f);
    // n3 starts with one element, so the size check below also shows that add_noise replaces old
    // content instead of appending to it.
    std::vector<float> n1, n2, n3 = {1.f};
    add_noise(clean, n1, 25.f, 1234u);
    add_noise(clean, n2, 25.f, 1234u);
    add_noise(clean, n3, 25.f, 1235u);
    ASSERT_EQ(n1.size(), clean.size());
    ASSERT_EQ(n3.size(), clean.size());
    EXPECT_EQ(n1, n2);
    EXPECT_NE(n1, n3);

    double sum = 0, sq = 0;
    for (float v : n1) {
        ASSERT_TRUE(std::isfinite(v));
        sum += v - 128.0;
        sq += (v - 128.0) * (v - 128.0);
    }
    const double mean = sum / n1.size();
    // The variance is the mean of the squares minus the square of the mean. Summing offsets from
    // 128 in double keeps the terms small and the result accurate.
    const double sd = std::sqrt(sq / n1.size() - mean * mean);
    // With 200000 samples the standard error of the mean is 25 / sqrt(200000), about 0.06, so a
    // tolerance of 0.5 leaves ample room for chance.
    EXPECT_NEAR(mean, 0.0, 0.5);
    EXPECT_NEAR(sd, 25.0, 0.5);

    // σ = 0 adds nothing.
    std::vector<float> same;
    add_noise(clean, same, 0.f, 7u);
    EXPECT_EQ(same, clean);
}

TEST(Noise, UnseededRunsProduceNoise) {
    const std::vector<float> clean(1000, 50.f);
    std::vector<float> noisy;
    add_noise(clean, noisy, 5.f);
    ASSERT_EQ(noisy.size(), clean.size());
    // Without a seed the values are not predictable, so only the presence of noise is checked. All
    // 1000 samples staying unchanged by chance is practically impossible.
    EXPECT_NE(noisy, clean);
}

}  // namespace
