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
};

// The sixteen accepted file name extensions, lower case, without the dot.
const std::vector<std::string>& supportedImageExtensions();
// True when the path's extension (any case) is one of them.
bool isSupportedImageFile(const std::string& path);

// Decodes a file to upright premultiplied RGBA (EXIF orientation applied once).
bool decodeImageFile(const std::string& path, RgbaImage& out, std::string& error,
                     const DecodeOptions& options = {});
bool decodeImageFile(const std::string& path, RgbaImage& out, std::string& error,
                     const DecodeOptions& options, DecodeNotes& notes);

// Output formats and the type strings of the format table ("bmp", "png", "jpg",
// "gif", "tif").
enum class ImageFileType { BMP, PNG, JPEG, GIF, TIFF };
// Type string to format; false for an unknown string (callers then log
// "Error: unknown filetype!" and use PNG).
bool imageFileTypeFromString(const std::string& type, ImageFileType& out);
const char* imageFileTypeExtension(ImageFileType type);

// Encodes `image` as `type` (JPEG at highest quality) and writes it atomically to
// `path` (temporary file beside it, then rename). When `metadataSource` names a
// readable file, its EXIF, IPTC, XMP and ICC profile are carried over where the
// format can hold them, orientation set to 1, dimensions updated, thumbnails dropped.
bool encodeImageFile(const RgbaImage& image, const std::string& path, ImageFileType type,
                     const std::string& metadataSource, std::string& error);

// What to do when the target name is taken at the moment the file is put in place.
enum class ExistingTarget {
    Replace,      // an explicit name: the old file is replaced atomically
    NextNumbered,  // a name we chose: never replace, take "name 1.ext", "name 2.ext", ...
    Keep           // a name that is this file's own: never replace; taken is a failure
};
struct EncodeOutcome {
    std::string writtenPath;            // where the file went
    std::vector<std::string> warnings;  // one line each: what the file could not keep
};
// As above; the metadata the format cannot hold (or the source's unreadable
// metadata) is left out with a warning instead of failing the write.
bool encodeImageFile(const RgbaImage& image, const std::string& path, ImageFileType type,
                     const std::string& metadataSource, ExistingTarget existing,
                     EncodeOutcome& outcome, std::string& error);

// False with a reason when a picture of this size cannot be written as `type`;
// callers check it before any costly work.
bool fitsOutputFormat(int width, int height, ImageFileType type, std::string& reason);
