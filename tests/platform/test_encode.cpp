/*
 * Exercises the image encoder by writing small synthetic pictures into a scratch folder and
 * checking the files that come out. Pixels are read back through decodeImageFile, while giflib,
 * Exiv2 and two small chunk readers inspect the files without going through that decoder. Metadata
 * tests first build a source file carrying EXIF, IPTC, XMP and a colour profile, then pass its
 * path to the encoder and look for the same values in the output. The remaining tests cover failed
 * writes, file permissions, the callback run during flushing, and calls from several threads.
 */
#include "ImageCodec.h"
#include "PlanarImage.h"
#include "PlatformTestSupport.h"
#include "fixture_codecs.h"

#include <exiv2/exiv2.hpp>
#include <gif_lib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>
#include <tuple>

namespace {

// Both helpers are declared here because tests further up than their definitions already call
// them.
std::string makeMetadataSource(const std::string& file, int w, int h);
std::string exifValue(const Exiv2::ExifData& exif, const char* key);

// The fixture places files through path(name) and looks at what is left through entries(), so
// checks on leftover files see just the scratch folder's own content.
class Encode : public ScratchDir {
protected:
    // Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void.
    // After a failed step it therefore carries on and hands back whatever is in the picture,
    // possibly an empty one. An empty source means no metadata is to be copied.
    RgbaImage writeAndRead(const RgbaImage& image, const std::string& name, ImageFileType type,
                           const std::string& source = "") {
        std::string error;
        EXPECT_TRUE(encodeImageFile(image, path(name), type, source, error)) << error;
        RgbaImage back;
        EXPECT_TRUE(decodeImageFile(path(name), back, error)) << error;
        return back;
    }

    // Relies on the encoder's temporaries having names that begin with a dot; a leftover under
    // another name would not be noticed here.
    bool hiddenFilesLeft() const {
        for (const std::string& n : entries())
            if (!n.empty() && n[0] == '.')
                return true;
        return false;
    }
};

// Decodes a GIF with giflib into straight RGBA (transparent index -> alpha 0).
bool readGif(const std::string& file, RgbaImage& out) {
    int err = 0;
    GifFileType* gif = DGifOpenFileName(file.c_str(), &err);
    if (!gif)
        return false;
    // DGifSlurp loads the whole file into memory, and SavedImages may be used only after it
    // succeeds with at least one frame.
    const bool ok = DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1;
    if (ok) {
        const SavedImage& frame = gif->SavedImages[0];
        // A frame's own colour table takes precedence over the one shared by the whole file.
        const ColorMapObject* map =
            frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : gif->SColorMap;
        // Raster bytes range from 0 to 255, so -1 matches no index. A file without a graphics
        // control block therefore decodes as fully opaque.
        int transparent = -1;
        GraphicsControlBlock gcb;
        if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK)
            transparent = gcb.TransparentColor;
        out.width = gif->SWidth;
        out.height = gif->SHeight;
        // Starting from zeros lets the loop skip transparent pixels: they stay 0, 0, 0, 0, which
        // is also how a fully transparent pixel looks in premultiplied form.
        out.pixels.assign(size_t(out.width) * out.height * 4, 0);
        for (int i = 0; i < out.width * out.height; ++i) {
            const int index = frame.RasterBits[i];
            if (index == transparent)
                continue;
            const GifColorType c = map->Colors[index];
            out.pixels[size_t(i) * 4 + 0] = c.Red;
            out.pixels[size_t(i) * 4 + 1] = c.Green;
            out.pixels[size_t(i) * 4 + 2] = c.Blue;
            out.pixels[size_t(i) * 4 + 3] = 255;
        }
    }
    // Runs after success and failure alike. It frees the frames and colour tables, so the pixels
    // have to be copied out before this point.
    DGifCloseFile(gif, &err);
    return ok;
}

TEST_F(Encode, TypeStringsOfTheFormatTable) {
    // Each type has one accepted spelling, and the upper-case JPG entry shows that letter case
    // does not matter.
    const std::map<std::string, ImageFileType> table = {
        {"bmp", ImageFileType::BMP},  {"png", ImageFileType::PNG},  {"jpg", ImageFileType::JPEG},
        {"gif", ImageFileType::GIF},  {"tif", ImageFileType::TIFF}, {"JPG", ImageFileType::JPEG},
        {"webp", ImageFileType::WEBP}};
    for (const auto& [text, type] : table) {
        // Begins with a definite value, so for a type other than PNG a call that returns true
        // without storing its result shows up as a mismatch.
        ImageFileType got = ImageFileType::PNG;
        EXPECT_TRUE(imageFileTypeFromString(text, got)) << text;
        EXPECT_EQ(got, type) << text;
    }
    // The long spellings jpeg and tiff are refused although both formats are supported, and so is
    // the empty string.
    for (const char* unknown : {"jpeg", "tiff", "", "raw", "nef", "exr"}) {
        ImageFileType got = ImageFileType::GIF;
        EXPECT_FALSE(imageFileTypeFromString(unknown, got)) << unknown;
    }
    // The extension is the same short text that the parser accepts, so it can be turned back into
    // its type.
    EXPECT_STREQ(imageFileTypeExtension(ImageFileType::JPEG), "jpg");
    EXPECT_STREQ(imageFileTypeExtension(ImageFileType::TIFF), "tif");
    EXPECT_STREQ(imageFileTypeExtension(ImageFileType::PNG), "png");
}

TEST_F(Encode, LosslessFormatsRoundTripExactly) {
    // The odd size matters for row padding: 37 pixels of three bytes make 111 bytes, which a BMP
    // row has to pad to 112.
    const RgbaImage picture = makeTestPicture(37, 21);
    for (const auto& [name, type] :
         {std::pair{"o.png", ImageFileType::PNG}, std::pair{"o.bmp", ImageFileType::BMP},
          std::pair{"o.tif", ImageFileType::TIFF}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(maxDifference(writeAndRead(picture, name, type), picture), 0);
    }
}

TEST_F(Encode, JpegAtHighestQuality) {
    const RgbaImage picture = makeTestPicture(64, 48);
    const RgbaImage back = writeAndRead(picture, "o.jpg", ImageFileType::JPEG);
    // The size is asserted first, because comparing pixels makes sense only between pictures of
    // equal dimensions.
    ASSERT_EQ(back.width, 64);
    ASSERT_EQ(back.height, 48);
    // JPEG is lossy even at its best setting, so the limit is on the average error and not on each
    // value.
    EXPECT_LT(meanDifference(back, picture), 1.5);

    // Full-resolution chroma: one-pixel red and blue columns stay apart.
    RgbaImage stripes = makeTestPicture(32, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            // Even columns become 30, 60, 220 and odd ones 220, 60, 30. If two neighbours shared
            // one chroma sample, the red of an odd column would fall from 220 to about 143, far
            // outside the limit of 16 checked below. Alpha is left as it was.
            uint8_t* p = &stripes.pixels[(size_t(y) * 32 + x) * 4];
            p[0] = x % 2 ? 220 : 30, p[1] = 60, p[2] = x % 2 ? 30 : 220;
        }
    const RgbaImage sharp = writeAndRead(stripes, "stripes.jpg", ImageFileType::JPEG);
    EXPECT_LT(maxDifference(sharp, stripes), 16);
}

TEST_F(Encode, PngAndTiffKeepPremultipliedAlphaExactly) {
    RgbaImage picture = makeTestPicture(16, 8);
    for (int x = 0; x < 16; ++x) {
        uint8_t* p = &picture.pixels[size_t(x) * 4];  // first row: fading out
        // Alpha climbs in steps of 17 from 0 at x = 0 to exactly 255 at x = 15, so the row covers
        // both extremes.
        const uint8_t a = uint8_t(x * 17);
        // Scaling by alpha keeps each colour value at or below alpha, as premultiplied pixels
        // require. At x = 3 alpha is 51, and a colour of 200 becomes 200 * 51 / 255 = 40.
        for (int c = 0; c < 3; ++c)
            p[c] = uint8_t(p[c] * a / 255);
        p[3] = a;
    }
    // PNG stores colour that is not multiplied by alpha, so the trip divides on writing and
    // multiplies on reading. With alpha 51, a stored 40 turns into 200 and back into 40; a
    // difference of 0 demands that rounding loses nothing in this row.
    EXPECT_EQ(maxDifference(writeAndRead(picture, "a.png", ImageFileType::PNG), picture), 0);

    // TIFF marks the fourth sample as unassociated alpha, also after metadata.
    const std::string source = makeMetadataSource(path("source.jpg"), 16, 8);
    // The first pass writes without a source and the second with one, over the same file, so the
    // tags are checked both as the encoder writes them and after metadata has been merged in.
    for (const std::string& from : {std::string(), source}) {
        EXPECT_EQ(maxDifference(writeAndRead(picture, "a.tif", ImageFileType::TIFF, from), picture),
                  0);
        auto image = Exiv2::ImageFactory::open(path("a.tif"));
        image->readMetadata();
        // The tag is read through Exiv2, because a writer and decoder that agreed on a wrong alpha
        // kind would still give back the right pixels.
        EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.ExtraSamples"), "2");
        EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.SamplesPerPixel"), "4");
    }

    // BMP holds no alpha: the picture over white (premultiplied colour + 255 - alpha).
    const RgbaImage bmp = writeAndRead(picture, "a.bmp", ImageFileType::BMP);
    // For example, a premultiplied 40 with alpha 51 must come out as 40 + 255 - 51 = 244, and the
    // fully transparent pixel at x = 0 as white. The tolerance of 1 leaves room for rounding.
    for (int x = 0; x < 16; ++x) {
        const uint8_t* want = pixelAt(picture, x, 0);
        const uint8_t* got = pixelAt(bmp, x, 0);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(got[c], want[c] + 255 - want[3], 1) << x;
        // With no alpha in the file, the decoder has to report the pixel as opaque.
        EXPECT_EQ(got[3], 255);
    }
}

TEST_F(Encode, GifUsesAPaletteAndATransparentIndex) {
    // Few flat colours fit a palette exactly; the first row is fully transparent.
    RgbaImage picture = makeTestPicture(30, 20);
    // Red and green are each reduced to two levels while blue keeps its values, which holds down
    // the number of distinct colours.
    for (size_t i = 0; i < picture.pixels.size(); i += 4) {
        picture.pixels[i] = picture.pixels[i] > 120 ? 230 : 20;
        picture.pixels[i + 1] = picture.pixels[i + 1] > 120 ? 200 : 10;
    }
    // Clears colour as well as alpha, because readGif returns zeros in all four channels for a
    // transparent pixel and the comparison below is exact.
    for (int x = 0; x < 30; ++x)
        std::fill_n(&picture.pixels[size_t(x) * 4], 4, 0);

    std::string error;
    ASSERT_TRUE(encodeImageFile(picture, path("o.gif"), ImageFileType::GIF, "", error)) << error;
    RgbaImage back;
    // giflib is the reader here, so the palette and the transparent index are checked without help
    // from decodeImageFile.
    ASSERT_TRUE(readGif(path("o.gif"), back));
    ASSERT_EQ(back.width, 30);
    ASSERT_EQ(back.height, 20);
    EXPECT_EQ(maxDifference(back, picture), 0);

    // Colours must now be approximated, hence a limit on the mean in place of an exact match. The
    // picture named back can be reused because readGif sets its size and refills its pixels.
    const RgbaImage smooth = makeTestPicture(64, 64);  // more colours than a palette holds
    ASSERT_TRUE(encodeImageFile(smooth, path("s.gif"), ImageFileType::GIF, "", error)) << error;
    ASSERT_TRUE(readGif(path("s.gif"), back));
    EXPECT_LT(meanDifference(back, smooth), 4.0);
}

// A JPEG source with EXIF (orientation 6 and a thumbnail), IPTC, XMP and a profile.
std::string makeMetadataSource(const std::string& file, int w, int h) {
    // Writes the plain JPEG first; the metadata is then added to this existing file. The check is
    // EXPECT because the function returns a value.
    EXPECT_TRUE(fixture_codecs::imwrite(file, toBgr(makeTestPicture(w, h))));
    std::vector<uchar> thumb;
    fixture_codecs::imencode(".jpg", toBgr(makeTestPicture(16, 12)), thumb);
    auto image = Exiv2::ImageFactory::open(file);
    // Loads what the file already holds before anything is edited, since writeMetadata later
    // stores the complete in-memory set.
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Velmora Test Camera";
    // Orientation 6 means the stored picture must be turned by a quarter to be upright, so a w x h
    // file is shown as h x w. The cast gives the tag its 16-bit type.
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 10:11:12";
    // Records the size as stored, before turning. An encoder given upright pixels has to replace
    // these two values instead of copying them.
    exif["Exif.Photo.PixelXDimension"] = uint32_t(w);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(h);
    // The thumbnail shows the picture before turning, so tests can tell whether a stale preview is
    // carried into an output.
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumb.data(), long(thumb.size()));
    image->iptcData()["Iptc.Application2.Caption"] = "Evening at the beach";
    image->iptcData()["Iptc.Application2.City"] = "Velmora";
    image->xmpData()["Xmp.dc.title"] = "lang=\"x-default\" Beach";
    image->xmpData()["Xmp.xmp.Rating"] = "4";
    // Orientation is stored a second time in XMP, so resetting just the EXIF tag would leave the
    // two in conflict.
    image->xmpData()["Xmp.tiff.Orientation"] = "6";
    const std::vector<uint8_t> profile = makeIccProfile();
    Exiv2::DataBuf icc(profile.data(), long(profile.size()));
    image->setIccProfile(icc, false);
    // The edits so far exist only in memory; this call puts them into the file.
    image->writeMetadata();
    return file;
}

std::string exifValue(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? "<none>" : it->toString();
}

TEST_F(Encode, MetadataIsCarriedIntoJpegPngAndTiff) {
    // Stored as 48 x 32 with orientation 6, so the upright picture is 32 x 48.
    const std::string source = makeMetadataSource(path("source.jpg"), 48, 32);
    // The pixels arrive upright: 32 x 48.
    const RgbaImage upright = makeTestPicture(32, 48);
    for (const auto& [name, type] :
         {std::pair{"m.jpg", ImageFileType::JPEG}, std::pair{"m.png", ImageFileType::PNG},
          std::pair{"m.tif", ImageFileType::TIFF}}) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(encodeImageFile(upright, path(name), type, source, error)) << error;

        auto image = Exiv2::ImageFactory::open(path(name));
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        EXPECT_EQ(exifValue(exif, "Exif.Image.Make"), "Velmora Test Camera");
        EXPECT_EQ(exifValue(exif, "Exif.Photo.DateTimeOriginal"), "2024:05:17 10:11:12");
        // The pixels handed in are already upright. Had the 6 been copied, a viewer would turn
        // them once more.
        EXPECT_EQ(exifValue(exif, "Exif.Image.Orientation"), "1");
        // Width and height must describe the output, 32 x 48, and not the source's stored 48 x 32.
        EXPECT_EQ(exifValue(exif, "Exif.Photo.PixelXDimension"), "32");
        EXPECT_EQ(exifValue(exif, "Exif.Photo.PixelYDimension"), "48");
        // Looks for leftover thumbnail tags, while the check after the loop looks for the
        // thumbnail's image data.
        for (const auto& d : exif)
            EXPECT_NE(d.groupName(), "Thumbnail") << d.key();
        EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);

        const Exiv2::IptcData& iptc = image->iptcData();
        auto caption = iptc.findKey(Exiv2::IptcKey("Iptc.Application2.Caption"));
        ASSERT_NE(caption, iptc.end());
        EXPECT_EQ(caption->toString(), "Evening at the beach");
        EXPECT_NE(iptc.findKey(Exiv2::IptcKey("Iptc.Application2.City")), iptc.end());

        const Exiv2::XmpData& xmp = image->xmpData();
        auto rating = xmp.findKey(Exiv2::XmpKey("Xmp.xmp.Rating"));
        ASSERT_NE(rating, xmp.end());
        EXPECT_EQ(rating->toString(), "4");
        EXPECT_NE(xmp.findKey(Exiv2::XmpKey("Xmp.dc.title")), xmp.end());
        auto xmpOrientation = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation"));
        ASSERT_NE(xmpOrientation, xmp.end());
        EXPECT_EQ(xmpOrientation->toString(), "1");

        ASSERT_TRUE(image->iccProfileDefined());
        const std::vector<uint8_t> profile = makeIccProfile();
        // Sizes have to match before memcmp runs, or it could read beyond the shorter buffer.
        ASSERT_EQ(image->iccProfile()->size_, long(profile.size()));
        EXPECT_EQ(std::memcmp(image->iccProfile()->pData_, profile.data(), profile.size()), 0);

        // Still a valid picture that decodes upright, without a second rotation,
        // to the pixels of the same file without metadata.
        RgbaImage back, plain;
        ASSERT_TRUE(decodeImageFile(path(name), back, error)) << error;
        EXPECT_EQ(back.width, 32);
        EXPECT_EQ(back.height, 48);
        EXPECT_LT(meanDifference(back, upright), 2.0);
        // The same pixels are encoded again without a source. Comparing the two decoded files
        // gives an exact test even for lossy JPEG, because both went through the same compression
        // and only the metadata differs.
        ASSERT_TRUE(encodeImageFile(upright, path(std::string("plain-") + name), type, "", error));
        ASSERT_TRUE(decodeImageFile(path(std::string("plain-") + name), plain, error)) << error;
        EXPECT_EQ(maxDifference(back, plain), 0);
    }

    // Read once with the pixels (turned by the orientation read beside them),
    // the source's metadata goes into the output without another read.
    SourcePicture decoded;
    DecodeNotes notes;
    std::string error;
    ASSERT_TRUE(decodeSourcePicture(source, decoded, error, {}, notes)) << error;
    // The source file is 48 x 32, so these dimensions show that the orientation was applied while
    // decoding.
    EXPECT_EQ(decoded.planes.width, 32);
    EXPECT_EQ(decoded.planes.height, 48);
    // The metadata travels inside the decoded picture, and the encoding step below depends on it
    // being there.
    ASSERT_NE(decoded.metadata, nullptr);
    EncodeOutcome outcome;
    ASSERT_TRUE(encodeSourcePicture(decoded, path("once.png"), ImageFileType::PNG, source,
                                    ExistingTarget::Replace, outcome, error))
        << error;
    auto image = Exiv2::ImageFactory::open(path("once.png"));
    image->readMetadata();
    EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.Make"), "Velmora Test Camera");
    // The decoder has already turned the pixels, so the orientation carried along with them must
    // be reset here too.
    EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.Orientation"), "1");
    EXPECT_TRUE(image->iccProfileDefined());
}

// The chunks of a RIFF WebP file, by name, with their payloads.
std::vector<std::pair<std::string, std::vector<uint8_t>>> webpChunks(const std::string& file) {
    const std::vector<uint8_t> data = readBytes(file);
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks;
    // The first chunk follows the 12-byte file header: RIFF, a four-byte size and WEBP. The
    // condition guarantees that the eight bytes of a chunk's name and length can be read.
    for (size_t off = 12; off + 8 <= data.size();) {
        // RIFF lengths are little-endian, lowest byte first.
        const uint32_t len = uint32_t(data[off + 4]) | (uint32_t(data[off + 5]) << 8) |
                             (uint32_t(data[off + 6]) << 16) | (uint32_t(data[off + 7]) << 24);
        // Compares with the bytes that remain, which cannot go below zero because of the loop
        // condition. A chunk that claims more ends the walk, and the chunks found so far are
        // returned.
        if (len > data.size() - off - 8)
            break;
        chunks.emplace_back(std::string(data.begin() + long(off), data.begin() + long(off) + 4),
                            std::vector<uint8_t>(data.begin() + long(off) + 8,
                                                 data.begin() + long(off) + 8 + long(len)));
        // Chunks start at even offsets, and the padding byte is not counted in the length. A
        // payload of 5 bytes advances by 8 + 5 + 1 = 14.
        off += 8 + size_t(len) + (len & 1);
    }
    return chunks;
}

TEST_F(Encode, WebpCarriesTheProfileInAValidChunkAndNamesWhatItCannotHold) {
    const std::string source = makeMetadataSource(path("source.jpg"), 48, 32);
    const std::vector<uint8_t> profile = makeIccProfile();
    // Runs with default options and with explicit ones, since the container must have the same
    // layout in both cases.
    for (const EncodeOptions& options : {EncodeOptions{}, EncodeOptions{8, 60}}) {
        SCOPED_TRACE(options.quality);
        EncodeOutcome outcome;
        std::string error;
        ASSERT_TRUE(encodeImageFile(makeTestPicture(32, 48), path("m.webp"), ImageFileType::WEBP,
                                    source, ExistingTarget::Replace, outcome, error, options))
            << error;

        // One VP8X header, then the profile as ICCP: readers refuse anything else.
        const auto chunks = webpChunks(path("m.webp"));
        // Besides the header and the profile there must be at least one more chunk for the image
        // itself.
        ASSERT_GE(chunks.size(), 3u);
        EXPECT_EQ(chunks[0].first, "VP8X");
        EXPECT_EQ(chunks[1].first, "ICCP");
        // Comparing whole vectors checks the declared length as well as the content, so a padding
        // byte counted into the chunk would fail.
        EXPECT_EQ(chunks[1].second, profile);
        EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(),
                                [](const auto& c) { return c.first == "VP8X"; }),
                  1);

        auto image = Exiv2::ImageFactory::open(path("m.webp"));
        image->readMetadata();
        ASSERT_TRUE(image->iccProfileDefined());
        EXPECT_EQ(image->iccProfile()->size_, long(profile.size()));
        EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.Make"), "Velmora Test Camera");
        EXPECT_NE(image->xmpData().findKey(Exiv2::XmpKey("Xmp.xmp.Rating")),
                  image->xmpData().end());
        // Decodes the picture with the fixture's reader, as the checks above cover just the
        // container and its metadata.
        const cv::Mat back = fixture_codecs::imread(path("m.webp"), cv::IMREAD_COLOR);
        EXPECT_EQ(back.cols, 32);

        // WebP has no place for IPTC: said, not dropped silently.
        ASSERT_EQ(outcome.warnings.size(), 1u);
        EXPECT_NE(outcome.warnings[0].find("IPTC"), std::string::npos) << outcome.warnings[0];
    }
}

TEST_F(Encode, TiffSourceMetadataDoesNotCarryItsImageLayout) {
    // A TIFF source of another size and layout: its strip and size tags must not
    // reach the output, or the output's own pixels would be misread.
    const std::string source = path("source.tif");
    ASSERT_TRUE(fixture_codecs::imwrite(source, toBgr(makeTestPicture(48, 32))));
    {
        // The enclosing block destroys this object before the encoder opens the same file.
        auto image = Exiv2::ImageFactory::open(source);
        image->readMetadata();
        image->exifData()["Exif.Image.Artist"] = "Velmora Tester";
        // Orientation 8 is a quarter turn as well, so the 48 x 32 source corresponds to the
        // upright 32 x 48 picture below.
        image->exifData()["Exif.Image.Orientation"] = uint16_t(8);
        const std::vector<uint8_t> profile = makeIccProfile();
        Exiv2::DataBuf icc(profile.data(), long(profile.size()));
        image->setIccProfile(icc, false);
        image->writeMetadata();
    }
    const RgbaImage upright = makeTestPicture(32, 48);
    for (const auto& [name, type] :
         {std::pair{"t.tif", ImageFileType::TIFF}, std::pair{"t.jpg", ImageFileType::JPEG},
          std::pair{"t.png", ImageFileType::PNG}}) {
        SCOPED_TRACE(name);
        std::string error;
        ASSERT_TRUE(encodeImageFile(upright, path(name), type, source, error)) << error;
        RgbaImage back;
        ASSERT_TRUE(decodeImageFile(path(name), back, error)) << error;
        // If the source's size tags had leaked through, the output would decode as 48 x 32 or not
        // at all.
        ASSERT_EQ(back.width, 32);
        ASSERT_EQ(back.height, 48);
        EXPECT_LT(meanDifference(back, upright), 2.0);

        auto image = Exiv2::ImageFactory::open(path(name));
        image->readMetadata();
        EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.Artist"), "Velmora Tester");
        EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.Orientation"), "1");
        ASSERT_TRUE(image->iccProfileDefined());
        EXPECT_EQ(image->iccProfile()->size_, long(makeIccProfile().size()));
        // A TIFF output has layout tags of its own, so their absence can be demanded only of JPEG
        // and PNG.
        if (type != ImageFileType::TIFF) {
            EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.StripOffsets"), "<none>");
        }
    }
}

TEST_F(Encode, ExifTagsTooLargeForTheFormatAreNamed) {
    // TIFF holds EXIF of any size; JPEG and PNG hold one block of 64 KB, and
    // exiv2 drops the tags that overflow it, saying so only in its log.
    const std::string source = path("source.tif");
    ASSERT_TRUE(fixture_codecs::imwrite(source, toBgr(makeTestPicture(24, 16))));
    {
        auto image = Exiv2::ImageFactory::open(source);
        image->readMetadata();
        image->exifData()["Exif.Image.Artist"] = "Velmora Tester";
        // A comment of 70000 characters cannot fit into 64 KB, while the short artist tag fits
        // easily. The prefix is Exiv2's notation for naming the character set.
        image->exifData()["Exif.Photo.UserComment"] = "charset=Ascii " + std::string(70000, 'v');
        image->writeMetadata();
    }
    const RgbaImage upright = makeTestPicture(24, 16);
    // The last member says whether the long comment is expected to survive in that format.
    for (const auto& [name, type, kept] : {std::tuple{"big.jpg", ImageFileType::JPEG, false},
                                           std::tuple{"big.png", ImageFileType::PNG, false},
                                           std::tuple{"big.tif", ImageFileType::TIFF, true}}) {
        SCOPED_TRACE(name);
        EncodeOutcome outcome;
        std::string error;
        ASSERT_TRUE(encodeImageFile(upright, path(name), type, source, ExistingTarget::Replace,
                                    outcome, error))
            << error;
        auto image = Exiv2::ImageFactory::open(path(name));
        image->readMetadata();
        // Dropping the oversized tag must not take the small ones with it.
        EXPECT_EQ(exifValue(image->exifData(), "Exif.Image.Artist"), "Velmora Tester");
        const bool hasComment = exifValue(image->exifData(), "Exif.Photo.UserComment") != "<none>";
        EXPECT_EQ(hasComment, kept);
        // The lost tag has to be named exactly once, and the TIFF output, which keeps it, must not
        // be accompanied by such a warning.
        const auto named = std::count_if(
            outcome.warnings.begin(), outcome.warnings.end(), [](const std::string& w) {
                return w.find("Exif.Photo.UserComment was left out") != std::string::npos;
            });
        EXPECT_EQ(named, kept ? 0 : 1);
    }
}

// The pHYs chunk of a PNG file: pixels per metre across and down, or {0, 0}.
std::pair<uint32_t, uint32_t> pngDensity(const std::string& file) {
    const std::vector<uint8_t> png = readBytes(file);
    // PNG integers are big-endian, the opposite of the WebP lengths above. The lambda does no
    // bounds check, so the caller must stay within the data.
    auto be32 = [&png](size_t at) {
        return (uint32_t(png[at]) << 24) | (uint32_t(png[at + 1]) << 16) |
               (uint32_t(png[at + 2]) << 8) | png[at + 3];
    };
    // Chunks begin after the 8-byte signature, and each adds 12 bytes of length, name and checksum
    // to its payload; a pHYs chunk of 9 bytes thus takes 21. Its last payload byte, at offset 16,
    // must be 1 for metres, otherwise the search goes on.
    for (size_t off = 8; off + 12 <= png.size(); off += 12 + be32(off))
        if (std::memcmp(&png[off + 4], "pHYs", 4) == 0 && be32(off) == 9 && png[off + 16] == 1)
            return {be32(off + 8), be32(off + 12)};
    return {0, 0};
}

TEST_F(Encode, OutputsKeepTheSourcesPixelDensity) {
    // TIFF holds the density in the pixels' own directory and PNG readers take
    // it from pHYs, neither of which the EXIF copy fills in.
    struct Case {
        const char* name;
        const char* x;
        const char* y;
        int unit;  // 0: no density tags at all
        // The expected pHYs values. With unit 3, centimetres, 300 becomes 300 * 100 = 30000. With
        // unit 2, inches, 72 becomes 72 / 0.0254 = 2834.6, rounded to 2835.
        std::pair<uint32_t, uint32_t> perMetre;
    };
    const RgbaImage upright = makeTestPicture(24, 16);
    for (const Case& c :
         {Case{"cm", "300/1", "240/1", 3, {30000, 24000}},
          Case{"inch", "7200/100", "72/1", 2, {2835, 2835}}, Case{"none", "", "", 0, {0, 0}}}) {
        SCOPED_TRACE(c.name);
        const std::string source = path(std::string(c.name) + ".jpg");
        ASSERT_TRUE(fixture_codecs::imwrite(source, toBgr(upright)));
        {
            auto image = Exiv2::ImageFactory::open(source);
            image->readMetadata();
            image->exifData()["Exif.Image.Artist"] = "Velmora Tester";
            // Unit 0 leaves the three tags out entirely, which is a different case from storing a
            // density of zero.
            if (c.unit) {
                image->exifData()["Exif.Image.XResolution"] = c.x;
                image->exifData()["Exif.Image.YResolution"] = c.y;
                image->exifData()["Exif.Image.ResolutionUnit"] = uint16_t(c.unit);
            }
            image->writeMetadata();
        }
        std::string error;
        const std::string png = path(std::string(c.name) + ".png");
        ASSERT_TRUE(encodeImageFile(upright, png, ImageFileType::PNG, source, error)) << error;
        EXPECT_EQ(pngDensity(png), c.perMetre);
        RgbaImage back;
        ASSERT_TRUE(decodeImageFile(png, back, error)) << error;
        // Adding the density chunk must not disturb the image data.
        EXPECT_EQ(maxDifference(back, upright), 0);

        const std::string tif = path(std::string(c.name) + ".tif");
        ASSERT_TRUE(encodeImageFile(upright, tif, ImageFileType::TIFF, source, error)) << error;
        ASSERT_TRUE(decodeImageFile(tif, back, error)) << error;
        EXPECT_EQ(maxDifference(back, upright), 0);
        auto image = Exiv2::ImageFactory::open(tif);
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        EXPECT_EQ(exifValue(exif, "Exif.Image.Artist"), "Velmora Tester");
        if (!c.unit) {
            // A source without a density must not lead to an invented one in the output.
            EXPECT_EQ(exifValue(exif, "Exif.Image.XResolution"), "<none>");
            continue;
        }
        // The fraction is compared as text, so 7200/100 has to arrive unreduced and not as 72/1.
        EXPECT_EQ(exifValue(exif, "Exif.Image.XResolution"), c.x);
        EXPECT_EQ(exifValue(exif, "Exif.Image.YResolution"), c.y);
        EXPECT_EQ(exifValue(exif, "Exif.Image.ResolutionUnit"), std::to_string(c.unit));
    }
}

TEST_F(Encode, NewFilesGetTheUsualPermissions) {
    // The mask can be read only by setting it, so it is changed and put back at once.
    const mode_t mask = umask(022);
    umask(mask);
    std::string error;
    ASSERT_TRUE(
        encodeImageFile(makeTestPicture(4, 4), path("p.png"), ImageFileType::PNG, "", error));
    struct stat st;
    ASSERT_EQ(stat(path("p.png").c_str(), &st), 0);
    // With the common mask 022 this gives 0644, the mode an ordinarily created file would have.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A replaced file keeps its own permissions.
    ASSERT_EQ(chmod(path("p.png").c_str(), 0640), 0);
    ASSERT_TRUE(
        encodeImageFile(makeTestPicture(4, 4), path("p.png"), ImageFileType::PNG, "", error));
    ASSERT_EQ(stat(path("p.png").c_str(), &st), 0);
    // Mode 0640 was set by hand, so under a mask such as 022 it differs from what a new file gets,
    // and finding it again shows that it was taken from the replaced file.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(Encode, FormatsWithoutMetadataStillWriteValidFiles) {
    const std::string source = makeMetadataSource(path("source.jpg"), 24, 16);
    const RgbaImage picture = makeTestPicture(24, 16);
    std::string error;
    // The source carries metadata that is not expected in a BMP, yet the write must succeed and
    // leave the pixels exact.
    ASSERT_TRUE(encodeImageFile(picture, path("m.bmp"), ImageFileType::BMP, source, error))
        << error;
    RgbaImage back;
    ASSERT_TRUE(decodeImageFile(path("m.bmp"), back, error)) << error;
    EXPECT_EQ(maxDifference(back, picture), 0);
    ASSERT_TRUE(encodeImageFile(picture, path("m.gif"), ImageFileType::GIF, source, error))
        << error;
    // Only readability is checked here; colour accuracy of GIF is covered by the palette test.
    EXPECT_TRUE(readGif(path("m.gif"), back));

    // A source without metadata (or none at all) is no reason to fail.
    for (const std::string& plain : {std::string(VELMORA_SAMPLES) + "/sample-clean.png",
                                     path("no-such-source.jpg"), std::string()})
        EXPECT_TRUE(encodeImageFile(picture, path("p.jpg"), ImageFileType::JPEG, plain, error))
            << error;
}

TEST_F(Encode, FailedWritesReportAndLeaveNothingBehind) {
    const RgbaImage picture = makeTestPicture(8, 8);
    std::string error;

    EXPECT_FALSE(encodeImageFile(picture, path("missing/o.png"), ImageFileType::PNG, "", error));
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The reason for the failure follows the colon.
    EXPECT_EQ(error.rfind("cannot write " + path("missing/o.png") + ": ", 0), 0u) << error;

    // A regular file stands where the path needs a folder, which is a different failure from a
    // missing one.
    writeBytes(path("file"), {1, 2, 3});
    EXPECT_FALSE(encodeImageFile(picture, path("file/o.png"), ImageFileType::PNG, "", error));
    EXPECT_NE(error.find("o.png"), std::string::npos);

    // A folder of the target's name: the temporary is written, the rename fails.
    fs::create_directory(path("taken.png"));
    EXPECT_FALSE(encodeImageFile(picture, path("taken.png"), ImageFileType::PNG, "", error));
    EXPECT_EQ(error.rfind("cannot write " + path("taken.png") + ": ", 0), 0u) << error;
    // The folder that blocked the name must survive the failed attempt.
    EXPECT_TRUE(fs::is_directory(path("taken.png")));

    // A picture without pixels is refused, and no empty file may remain under the target name.
    EXPECT_FALSE(encodeImageFile(RgbaImage{}, path("empty.png"), ImageFileType::PNG, "", error));
    EXPECT_FALSE(fs::exists(path("empty.png")));
    // Covers the attempts above, including the one where a temporary had been written before the
    // rename failed.
    EXPECT_FALSE(hiddenFilesLeft());

    // The superuser is not held back by permission bits, so the write would succeed and the check
    // would be meaningless.
    if (geteuid() != 0) {
        fs::create_directory(path("locked"));
        // Without write permission no file can be created inside, but read and execute still let
        // the emptiness check below list the folder.
        fs::permissions(path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_FALSE(encodeImageFile(picture, path("locked/o.png"), ImageFileType::PNG, "", error));
        // Leaving out the first letter accepts the message with either a capital or a small p.
        EXPECT_NE(error.find("ermission"), std::string::npos) << error;
        EXPECT_TRUE(fs::is_empty(path("locked")));
    }
}

TEST_F(Encode, ExistingTargetIsReplacedOnlyOnSuccess) {
    const std::string target = path("out.png");
    writeBytes(target, {'o', 'l', 'd'});
    std::string error;
    EXPECT_FALSE(encodeImageFile(RgbaImage{}, target, ImageFileType::PNG, "", error));
    // The refused picture must leave the old three bytes untouched, not a truncated or missing
    // file.
    EXPECT_EQ(readBytes(target), (std::vector<uint8_t>{'o', 'l', 'd'}));

    const RgbaImage picture = makeTestPicture(9, 7);
    ASSERT_TRUE(encodeImageFile(picture, target, ImageFileType::PNG, "", error)) << error;
    RgbaImage back;
    ASSERT_TRUE(decodeImageFile(target, back, error)) << error;
    EXPECT_EQ(maxDifference(back, picture), 0);
    EXPECT_EQ(entries().size(), 1u);  // no temporary beside it

    // A name near the length limit still leaves room for the temporary.
    const std::string longName = std::string(246, 'n') + ".png";
    // The name has 246 + 4 = 250 characters, and file systems commonly allow 255. A temporary made
    // by adding a longer suffix to the full name would not fit.
    EXPECT_TRUE(encodeImageFile(picture, path(longName), ImageFileType::PNG, "", error)) << error;
    // The two entries are out.png and the long name, so no temporary stayed behind.
    EXPECT_EQ(entries().size(), 2u);

    // The source of the metadata is never overwritten.
    const std::string source = makeMetadataSource(path("source.jpg"), 9, 7);
    const std::vector<uint8_t> before = readBytes(source);
    // Target and metadata source are the same path, which must be refused before the file is
    // touched.
    EXPECT_FALSE(encodeImageFile(picture, source, ImageFileType::JPEG, source, error));
    EXPECT_NE(error.find("source"), std::string::npos) << error;
    EXPECT_EQ(readBytes(source), before);
}

// A caller frees the picture while the file is flushed: by then the encoder
// reads it no more, so the file is byte for byte the one written without that.
// The picture is read in place by the opaque PNG writer, copied by the others.
TEST_F(Encode, WhileFlushingRunsOnceWhenThePictureIsReadNoMore) {
    // A large picture, 1200 x 800 with four bytes per pixel or 3.84 million bytes, gives a late
    // read more chance to meet the overwritten data.
    const RgbaImage opaque = makeTestPicture(1200, 800);
    RgbaImage translucent = opaque;
    // Makes every seventh pixel translucent. Colours are capped at 100 to match the new alpha,
    // because a premultiplied value may not exceed it.
    for (size_t i = 0; i < translucent.pixels.size(); i += 4 * 7) {
        translucent.pixels[i + 3] = 100;
        for (size_t c = 0; c < 3; ++c)
            translucent.pixels[i + c] = std::min<uint8_t>(translucent.pixels[i + c], 100);
    }
    struct Case {
        const char* name;
        ImageFileType type;
        const RgbaImage* picture;
    };
    for (const Case& c : {Case{"opaque.png", ImageFileType::PNG, &opaque},
                          Case{"alpha.png", ImageFileType::PNG, &translucent},
                          Case{"o.jpg", ImageFileType::JPEG, &opaque},
                          Case{"o.tif", ImageFileType::TIFF, &translucent},
                          Case{"o.bmp", ImageFileType::BMP, &opaque}}) {
        SCOPED_TRACE(c.name);
        std::string error;
        EncodeOutcome outcome;
        const std::string plain = path(std::string("plain-") + c.name);
        // Written without the callback, this file is the reference for the byte comparison at the
        // end.
        ASSERT_TRUE(
            encodeImageFile(*c.picture, plain, c.type, "", ExistingTarget::Replace, outcome, error))
            << error;
        // A separate copy is sacrificed, so the shared pictures stay intact for the later cases.
        RgbaImage doomed = *c.picture;
        int calls = 0;
        std::thread::id ranOn;
        EncodeOptions options;
        // Captures by reference and runs on another thread, so it must have finished by the time
        // encodeImageFile returns, when the counter and the thread id are read.
        options.whileFlushing = [&] {
            ++calls;
            ranOn = std::this_thread::get_id();
            // Overwriting comes first, so that a late read would show up as different bytes in the
            // file. The swap then really releases the memory, which clear would keep as capacity.
            std::fill(doomed.pixels.begin(), doomed.pixels.end(), uint8_t(0x5a));
            std::vector<uint8_t>().swap(doomed.pixels);
        };
        ASSERT_TRUE(encodeImageFile(doomed, path(c.name), c.type, "", ExistingTarget::Replace,
                                    outcome, error, options))
            << error;
        EXPECT_EQ(calls, 1);
        // The caller's thread must not be the one that runs the callback.
        EXPECT_NE(ranOn, std::this_thread::get_id());
        EXPECT_EQ(readBytes(path(c.name)), readBytes(plain));
    }
}

// Not run when nothing was written; run when the written file then could not
// be put in place (a folder holds the name), and the failure is still reported.
TEST_F(Encode, WhileFlushingRunsOnlyOnceTheBytesAreWritten) {
    const RgbaImage picture = makeTestPicture(16, 8);
    fs::create_directory(path("taken.png"));
    // The number is the expected count of callback runs: 0 where the folder is missing and nothing
    // can be written, 1 where the bytes are written but the rename fails.
    for (const auto& [target, runs] :
         {std::pair{path("missing/o.png"), 0}, std::pair{path("taken.png"), 1}}) {
        SCOPED_TRACE(target);
        int calls = 0;
        EncodeOptions options;
        options.whileFlushing = [&calls] { ++calls; };
        std::string error;
        EncodeOutcome outcome;
        EXPECT_FALSE(encodeImageFile(picture, target, ImageFileType::PNG, "",
                                     ExistingTarget::Replace, outcome, error, options));
        EXPECT_EQ(error.rfind("cannot write " + target + ": ", 0), 0u) << error;
        EXPECT_EQ(calls, runs);
    }
    EXPECT_FALSE(hiddenFilesLeft());
}

TEST_F(Encode, ConcurrentCallsAreSafe) {
    const std::string source = makeMetadataSource(path("source.jpg"), 30, 20);
    std::vector<std::thread> threads;
    // Each thread writes its own int, so no lock is needed. A vector of bool would pack several
    // flags into shared memory and make those writes race.
    std::vector<int> ok(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            // Widths run from 30 to 35, so a picture mixed up between threads has the wrong width.
            // Formats repeat every three threads: 0 and 3 write JPEG, 1 and 4 PNG, 2 and 5 TIFF.
            const RgbaImage picture = makeTestPicture(30 + t, 20);
            const ImageFileType type = t % 3 == 0   ? ImageFileType::JPEG
                                       : t % 3 == 1 ? ImageFileType::PNG
                                                    : ImageFileType::TIFF;
            std::string name = path("c");
            name += std::to_string(t);
            name += '.';
            name += imageFileTypeExtension(type);
            std::string error;
            RgbaImage back;
            // The first round creates the file and the later ones replace it, while all threads
            // read metadata from the same source.
            for (int i = 0; i < 5; ++i) {
                // A failure just ends the thread and leaves its flag at 0, to be reported by the
                // main thread after joining.
                if (!encodeImageFile(picture, name, type, source, error))
                    return;
                if (!decodeImageFile(name, back, error) || back.width != picture.width)
                    return;
            }
            ok[size_t(t)] = 1;
        });
    // Joining makes the flags written by the threads visible here, so they may be compared only
    // afterwards.
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(ok, std::vector<int>(6, 1));
}

}  // namespace
