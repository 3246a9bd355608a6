// Writes that must not lose anything: names claimed at the last moment, paths at
// the length limit, metadata the format cannot hold, sizes it cannot hold.
#include "ImageCodec.h"
#include "PlatformTestSupport.h"
#include "fixture_codecs.h"

#include <exiv2/exiv2.hpp>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

class SafeWrites : public ScratchDir {
protected:
    // True when a dot file remains in the scratch folder, which the tests take as a forgotten
    // temporary. The empty check has to come before n[0].
    bool hiddenFilesLeft() const {
        for (const std::string& n : entries())
            if (!n.empty() && n[0] == '.')
                return true;
        return false;
    }
};

TEST_F(SafeWrites, AChosenNameIsNumberedWhenTakenAtTheMomentOfWriting) {
    // The name was free when chosen; another program takes it before the write.
    const std::string wanted = path("photo-d.png");
    // These four bytes are no PNG, so the comparison below notices any write to the file, and a
    // later successful decode proves that it was replaced.
    writeBytes(wanted, {'m', 'i', 'n', 'e'});
    std::string error;
    EncodeOutcome outcome;
    ASSERT_TRUE(encodeImageFile(makeTestPicture(8, 6), wanted, ImageFileType::PNG, "",
                                ExistingTarget::NextNumbered, outcome, error))
        << error;
    // The number goes before the extension, after a space, and the caller learns the final name
    // from writtenPath.
    EXPECT_EQ(outcome.writtenPath, path("photo-d 1.png"));
    EXPECT_EQ(readBytes(wanted), (std::vector<uint8_t>{'m', 'i', 'n', 'e'}));
    RgbaImage back;
    EXPECT_TRUE(decodeImageFile(outcome.writtenPath, back, error)) << error;

    // An explicit name still replaces.
    ASSERT_TRUE(encodeImageFile(makeTestPicture(8, 6), wanted, ImageFileType::PNG, "",
                                ExistingTarget::Replace, outcome, error));
    EXPECT_EQ(outcome.writtenPath, wanted);
    EXPECT_TRUE(decodeImageFile(wanted, back, error)) << error;
    EXPECT_FALSE(hiddenFilesLeft());
}

TEST_F(SafeWrites, TheSourceItselfIsNeverReplacedAndAChosenNameStepsAroundIt) {
    // A batch into the source's own folder: the name we chose is the source's.
    const std::string source = path("beach.png");
    std::string error;
    EncodeOutcome outcome;
    // Creates the source as a 9x7 picture. The attempts below encode 6x5 instead, so a write that
    // reached the source would change its bytes.
    ASSERT_TRUE(encodeImageFile(makeTestPicture(9, 7), source, ImageFileType::PNG, "",
                                ExistingTarget::Replace, outcome, error))
        << error;
    const std::vector<uint8_t> before = readBytes(source);
    struct Case {
        ExistingTarget existing;
        bool written;
        std::string where;
    };
    // Replace normally overwrites, yet is refused here because target and source are the same
    // file. The expected path is compared for the written case alone.
    const std::vector<Case> cases = {{ExistingTarget::Replace, false, ""},
                                     {ExistingTarget::Keep, false, ""},
                                     {ExistingTarget::NextNumbered, true, path("beach 1.png")}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.existing));
        // Clears the previous message, so the path found in error below must come from this
        // attempt.
        error.clear();
        const bool ok = encodeImageFile(makeTestPicture(6, 5), source, ImageFileType::PNG, source,
                                        c.existing, outcome, error);
        EXPECT_EQ(ok, c.written) << error;
        if (c.written)
            EXPECT_EQ(outcome.writtenPath, c.where);
        else
            EXPECT_NE(error.find(source), std::string::npos) << error;
        EXPECT_EQ(readBytes(source), before);
    }
    EXPECT_FALSE(hiddenFilesLeft());
}

TEST_F(SafeWrites, ConcurrentWritersOfOneChosenNameEachKeepTheirFile) {
    constexpr int kWriters = 8;
    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread assigns its own element, so no lock is needed,
    // and the vector is read after all have been joined.
    std::vector<std::string> written(kWriters);
    // The index is captured by value because the loop changes t while earlier threads are still
    // running.
    for (int t = 0; t < kWriters; ++t)
        threads.emplace_back([&, t] {
            EncodeOutcome outcome;
            std::string error;
            // Each picture has its own width, so every file can be told apart.
            if (encodeImageFile(makeTestPicture(10 + t, 5), path("same.png"), ImageFileType::PNG,
                                "", ExistingTarget::NextNumbered, outcome, error))
                written[size_t(t)] = outcome.writtenPath;
        });
    for (std::thread& t : threads)
        t.join();
    std::set<std::string> names(written.begin(), written.end());
    // A failed writer leaves its element empty: two failures shrink the set, and a single one
    // fails when the empty name is decoded below.
    ASSERT_EQ(names.size(), size_t(kWriters));
    std::set<int> widths;
    for (const std::string& name : names) {
        RgbaImage back;
        std::string error;
        ASSERT_TRUE(decodeImageFile(name, back, error)) << error;
        widths.insert(back.width);
    }
    // Distinct names alone would not prove distinct contents. Widths 10 to 17 must all come back,
    // so no picture was lost or written twice.
    EXPECT_EQ(widths.size(), size_t(kWriters));
    EXPECT_FALSE(hiddenFilesLeft());
}

// A path of exactly `length` bytes inside `root`, its folders created.
std::string pathOfLength(const std::string& root, size_t length) {
    std::string folder = root;
    // Each turn adds 201 bytes and stops with 50 to 250 left, provided the root starts out at
    // least 50 bytes short. The file name then stays under the usual 255-byte limit and has room
    // for ".png". From a 100-byte root to 4095, 19 turns reach 3919, leaving a slash and a
    // 175-byte name.
    while (length - folder.size() > 250) {
        folder += "/" + std::string(200, 'd');
        // Folders are made one level at a time, since mkdir does not create parents. The empty
        // result on failure is caught by the caller's length check.
        if (mkdir(folder.c_str(), 0755) != 0)
            return "";
    }
    const size_t nameLength = length - folder.size() - 1;
    return folder + "/" + std::string(nameLength - 4, 'f') + ".png";
}

TEST_F(SafeWrites, PathsUpToTheSystemLimitCanBeWritten) {
    // Linux counts the closing zero in its 4096-byte path limit, so 4095 is the longest usable
    // path. A temporary with a longer name, or a twin with " 1" added, would no longer fit as a
    // full path there.
    for (size_t length : {4084u, 4095u}) {
        SCOPED_TRACE(length);
        const std::string root = path(std::to_string(length));
        ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
        const std::string target = pathOfLength(root, length);
        ASSERT_EQ(target.size(), length);
        std::string error;
        EncodeOutcome outcome;
        // The first call creates the file, the second overwrites an existing one and the third has
        // to find a numbered name beside it.
        for (ExistingTarget existing :
             {ExistingTarget::Replace, ExistingTarget::Replace, ExistingTarget::NextNumbered}) {
            EXPECT_TRUE(encodeImageFile(makeTestPicture(5, 4), target, ImageFileType::PNG, "",
                                        existing, outcome, error))
                << error;
        }
        struct stat st;
        EXPECT_EQ(stat(target.c_str(), &st), 0);
        // No temporary is left beside the target and its numbered twin.
        const std::string folder = target.substr(0, target.find_last_of('/'));
        for (const auto& e : fs::directory_iterator(folder))
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
    }
}

// A PNG source with a small EXIF block and an XMP packet of `xmpBytes`.
std::string sourceWithXmp(const std::string& file, size_t xmpBytes) {
    fixture_codecs::imwrite(file, toBgr(makeTestPicture(16, 12)));
    auto image = Exiv2::ImageFactory::open(file);
    // Loads what the file already holds, so that writeMetadata below adds to it instead of
    // starting from nothing.
    image->readMetadata();
    image->exifData()["Exif.Image.Make"] = "Velmora Test Camera";
    image->xmpData()["Xmp.dc.description"] = std::string(xmpBytes, 'x');
    image->writeMetadata();
    return file;
}

TEST_F(SafeWrites, MetadataTheFormatCannotHoldIsLeftOutWithAWarning) {
    // A JPEG segment stores its length in 16 bits and so ends at 65535 bytes, far below these 3
    // MiB. A PNG chunk has a 32-bit length field and takes the packet whole.
    const std::string source = sourceWithXmp(path("big-xmp.png"), 3 * 1024 * 1024);
    const RgbaImage picture = makeTestPicture(16, 12);
    struct Case {
        const char* name;
        ImageFileType type;
        bool keepsXmp;
    };
    for (const Case& c :
         {Case{"out.jpg", ImageFileType::JPEG, false}, Case{"out.png", ImageFileType::PNG, true}}) {
        SCOPED_TRACE(c.name);
        EncodeOutcome outcome;
        std::string error;
        // Losing the XMP must not fail the write: success is asserted for both formats, and the
        // loss shows up in the warnings alone.
        ASSERT_TRUE(encodeImageFile(picture, path(c.name), c.type, source, ExistingTarget::Replace,
                                    outcome, error))
            << error;
        auto image = Exiv2::ImageFactory::open(path(c.name));
        image->readMetadata();
        // What fits is kept.
        auto make = image->exifData().findKey(Exiv2::ExifKey("Exif.Image.Make"));
        ASSERT_NE(make, image->exifData().end());
        EXPECT_EQ(make->toString(), "Velmora Test Camera");
        const bool hasXmp =
            image->xmpData().findKey(Exiv2::XmpKey("Xmp.dc.description")) != image->xmpData().end();
        EXPECT_EQ(hasXmp, c.keepsXmp);
        if (c.keepsXmp) {
            EXPECT_TRUE(outcome.warnings.empty());
        } else {
            // One warning for one lost block, starting with the bare file name and not the full
            // path.
            ASSERT_EQ(outcome.warnings.size(), 1u);
            EXPECT_EQ(outcome.warnings[0].rfind(
                          std::string(c.name) + ": the XMP metadata was left out", 0),
                      0u)
                << outcome.warnings[0];
        }
    }
}

// A JPEG whose APP1 segment says EXIF but holds a broken directory.
std::string jpegWithDamagedExif(const std::string& file) {
    std::vector<uchar> jpg;
    fixture_codecs::imencode(".jpg", toBgr(makeTestPicture(16, 12)), jpg);
    // After the Exif mark comes a little-endian TIFF header pointing to a directory at offset 8.
    // That directory claims 0xFFFF entries of 12 bytes each, about 786 KB, while just 40 filler
    // bytes follow.
    std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
    exif.resize(exif.size() + 40, 0xAB);
    // The first two bytes are the start-of-image marker, which must stay first. The new segment
    // goes right behind it and the rest of the JPEG follows unchanged, so only the metadata is
    // damaged.
    std::vector<uint8_t> out(jpg.begin(), jpg.begin() + 2);
    // A segment's length counts its own two bytes but not the marker: 56 bytes of data give 58,
    // stored high byte first as 0x00, 0x3A.
    const size_t length = exif.size() + 2;
    for (uint8_t b : {uint8_t(0xFF), uint8_t(0xE1), uint8_t(length >> 8), uint8_t(length & 0xFF)})
        out.push_back(b);
    out.insert(out.end(), exif.begin(), exif.end());
    out.insert(out.end(), jpg.begin() + 2, jpg.end());
    writeBytes(file, out);
    return file;
}

TEST_F(SafeWrites, DamagedSourceMetadataIsReportedNotSilentlyDropped) {
    const std::string source = jpegWithDamagedExif(path("bad-exif.jpg"));
    EncodeOutcome outcome;
    std::string error;
    // Damaged metadata does not stop the picture from being written; the caller hears of it
    // through one warning.
    ASSERT_TRUE(encodeImageFile(makeTestPicture(16, 12), path("out.jpg"), ImageFileType::JPEG,
                                source, ExistingTarget::Replace, outcome, error))
        << error;
    ASSERT_EQ(outcome.warnings.size(), 1u);
    EXPECT_NE(outcome.warnings[0].find("metadata of the source is damaged"), std::string::npos)
        << outcome.warnings[0];

    // Sources exiv2 does not know, or that have no metadata, stay quiet.
    ASSERT_TRUE(fixture_codecs::imwrite(path("plain.ppm"), toBgr(makeTestPicture(16, 12))));
    // outcome still carries the warning from the damaged source, so an empty list also shows that
    // each call starts afresh.
    for (const std::string& plain :
         {path("plain.ppm"), std::string(VELMORA_SAMPLES) + "/sample-clean.png"}) {
        ASSERT_TRUE(encodeImageFile(makeTestPicture(16, 12), path("out.png"), ImageFileType::PNG,
                                    plain, ExistingTarget::Replace, outcome, error));
        // The message reads warnings[0] only when the check fails, and then the list has at least
        // one element.
        EXPECT_TRUE(outcome.warnings.empty()) << plain << ": " << outcome.warnings[0];
    }
}

// No picture is allocated: the function gets width, height and type, so a caller can ask before
// doing any costly work.
TEST(OutputFormatLimits, CheckedFromTheSizeAlone) {
    struct Case {
        int w, h;
        ImageFileType type;
        bool fits;
    };
    // JPEG is tested on both sides of 65500, on width and on height. GIF stores its sizes in 16
    // bits, so 65535 fits and 65536 does not. PNG accepts the 66000 that JPEG refuses.
    for (const Case& c :
         {Case{66000, 100, ImageFileType::JPEG, false}, Case{65500, 100, ImageFileType::JPEG, true},
          Case{100, 65501, ImageFileType::JPEG, false}, Case{65536, 1, ImageFileType::GIF, false},
          Case{65535, 1, ImageFileType::GIF, true}, Case{66000, 100, ImageFileType::PNG, true}}) {
        std::string reason;
        EXPECT_EQ(fitsOutputFormat(c.w, c.h, c.type, reason), c.fits) << c.w << "x" << c.h;
        if (!c.fits) {
            EXPECT_NE(reason.find("too large for"), std::string::npos) << reason;
        }
    }
}

}  // namespace
