#pragma once
// Image files in and out: our stand-in for the operating system's image I/O.
//
// Rules for everything here: pixels are 8-bit RGBA with premultiplied alpha,
// rows top-first, 4 * width bytes per row with no gap. Functions return true on
// success; on failure they leave a one-line message in `error` that names the
// file and the reason, and write nothing. No exceptions escape. Thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;  // premultiplied RGBA, rows top-first
    bool empty() const { return width <= 0 || height <= 0; }
};

struct DecodeOptions {
    uint64_t maxPixels = 300'000'000;  // refused before anything is allocated for it
    // Asked with the size from the file's header, before anything is decoded;
    // false (with a reason) refuses the file.
    std::function<bool(uint64_t width, uint64_t height, std::string& reason)> admit;
};

// What the decoder noticed and worked around.
struct DecodeNotes {
    bool damaged = false;  // corrupt data was met and filled in: the picture may show it
    std::string damage;    // the decoder's first message about it
    int otherPages = 0;    // pages of a multi-page file after the first, which is the one decoded
};

// The sixteen accepted file name extensions, lower case, without the dot.
const std::vector<std::string>& supportedImageExtensions();
// True when the path's extension (any case) is one of them.
bool isSupportedImageFile(const std::string& path);

// Decodes a file to upright premultiplied RGBA (EXIF orientation applied once).
[[nodiscard]] bool decodeImageFile(const std::string& path, RgbaImage& out, std::string& error,
                                   const DecodeOptions& options = {});
[[nodiscard]] bool decodeImageFile(const std::string& path, RgbaImage& out, std::string& error,
                                   const DecodeOptions& options, DecodeNotes& notes);

// The ICC profile embedded in an image file (JPEG, PNG, TIFF, WebP); empty when
// it has none or the file cannot be read.
std::vector<uint8_t> readEmbeddedIccProfile(const std::string& path);

// Output formats and the type strings of the format table ("bmp", "png", "jpg",
// "gif", "tif", "webp").
enum class ImageFileType { BMP, PNG, JPEG, GIF, TIFF, WEBP };
// Type string (any case) to format; false for an unknown string, `out` untouched.
[[nodiscard]] bool imageFileTypeFromString(const std::string& type, ImageFileType& out);
const char* imageFileTypeExtension(ImageFileType type);
// The format a file name's extension (any case, "jpeg" and "tiff" too) asks for;
// false when no encoder has it.
[[nodiscard]] bool imageFileTypeForPath(const std::string& path, ImageFileType& out);
// The extensions an encoder exists for, as a list for messages:
// "png, jpg, jpeg, tif, tiff, webp, bmp, gif".
const std::string& writableExtensionsText();

bool formatHoldsAlpha(ImageFileType type);        // PNG, TIFF, WebP (GIF: one index)
bool formatHoldsSixteenBits(ImageFileType type);  // PNG, TIFF
bool formatTakesQuality(ImageFileType type);      // JPEG, WebP

// How a picture is encoded beyond its format.
struct EncodeOptions {
    int bitsPerSample = 8;  // 8 or 16; 16 only where formatHoldsSixteenBits, else 8
    int quality = 0;        // 1-100 for JPEG and WebP; 0: JPEG 100, WebP lossless
    // Run on a thread of its own while the written file is flushed to disk and
    // put in place, once every byte of it is written: the picture is read no
    // more, so a caller can free it there, while the processors would idle,
    // instead of after. Runs whether the flush then succeeds or not; not run
    // when the write failed before. Must not throw.
    std::function<void()> whileFlushing = {};
};

// Encodes `image` as `type` and writes it atomically to `path` (temporary file
// beside it, then rename). When `metadataSource` names a readable file, its EXIF,
// IPTC, XMP and ICC profile are carried over where the format can hold them,
// orientation set to 1, dimensions updated, thumbnails dropped. Formats without
// alpha get the picture over white.
[[nodiscard]] bool encodeImageFile(const RgbaImage& image, const std::string& path,
                                   ImageFileType type, const std::string& metadataSource,
                                   std::string& error, const EncodeOptions& options = {});

// What to do when the target name is taken at the moment the file is put in place.
enum class ExistingTarget {
    Replace,       // an explicit name: the old file is replaced atomically
    NextNumbered,  // a name we chose: never replace, take "name 1.ext", "name 2.ext", ...
    Keep           // a name that is this file's own: never replace; taken is a failure
};
struct EncodeOutcome {
    std::string writtenPath;            // where the file went
    std::vector<std::string> warnings;  // one line each: what the file could not keep
};
// As above; the metadata the format cannot hold (or the source's unreadable
// metadata) is left out with a warning instead of failing the write.
[[nodiscard]] bool encodeImageFile(const RgbaImage& image, const std::string& path,
                                   ImageFileType type, const std::string& metadataSource,
                                   ExistingTarget existing, EncodeOutcome& outcome,
                                   std::string& error, const EncodeOptions& options = {});

// False with a reason when a picture of this size cannot be written as `type`;
// callers check it before any costly work.
[[nodiscard]] bool fitsOutputFormat(int width, int height, ImageFileType type, std::string& reason);
