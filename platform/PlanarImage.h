#pragma once
// Pictures at the precision of their file, for outputs that keep it.
//
// Rules for everything here: samples are planar floats on the 0-255 scale of
// 8-bit data, fractional for deeper files (a 16-bit value v is v / 257), so noise
// levels and sliders mean the same at every depth. Colour is straight (not
// premultiplied). The planes are the colour planes (1 grey, or R, G, B) followed
// by the alpha plane when there is one, width * height samples each, rows
// top-first. Functions return true on success; on failure they leave a one-line
// message in `error` that names the file and the reason. No exceptions escape.
// Thread-safe.

#include "ImageCodec.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

struct SourceMetadata;  // ImageMetadata.h

struct PlanarImage {
    int width = 0;
    int height = 0;
    int colourPlanes = 3;  // 1 grey, 3 RGB
    bool hasAlpha = false;
    int sourceBits = 8;  // bits per sample of the file: 8, 16 (also raw files) or 32 (float)
    std::vector<float> samples;

    bool empty() const { return width <= 0 || height <= 0; }
    size_t planeSize() const { return size_t(width) * size_t(height); }
    int planeCount() const { return colourPlanes + (hasAlpha ? 1 : 0); }
    float* plane(int i) { return samples.data() + size_t(i) * planeSize(); }
    const float* plane(int i) const { return samples.data() + size_t(i) * planeSize(); }
    // What the 8-bit pipeline holds without loss: 8-bit opaque RGB.
    bool fitsEightBitRgb() const { return sourceBits <= 8 && colourPlanes == 3 && !hasAlpha; }
};

// Decodes a file at its own precision (16-bit PNG / TIFF, raw files through
// LibRaw at 16 bits, EXR as sRGB floats), upright (EXIF orientation applied
// once), grey kept grey and alpha kept.
[[nodiscard]] bool decodePlanarImageFile(const std::string& path, PlanarImage& out,
                                         std::string& error, const DecodeOptions& options = {});
[[nodiscard]] bool decodePlanarImageFile(const std::string& path, PlanarImage& out,
                                         std::string& error, const DecodeOptions& options,
                                         DecodeNotes& notes);

// A decoded source as the run behind a saved file takes it: 8-bit opaque RGB
// (what fitsEightBitRgb holds) stays the 8-bit run's RGBA bytes, so no float
// copy is made and converted back; every other picture is planes. `planes`
// always describes the picture (size, colour planes, alpha, source bits); its
// samples are empty when `rgba` holds the pixels.
struct SourcePicture {
    PlanarImage planes;
    RgbaImage rgba;
    // The metadata of the file at metadataPath, read with the pixels; an
    // output that carries that file's metadata takes it from here.
    std::shared_ptr<const SourceMetadata> metadata;
    std::string metadataPath;
    bool eightBit() const { return !rgba.empty(); }
};

// decodePlanarImageFile for a saved output: the same pixels, 8-bit opaque RGB
// as RGBA bytes; the file's metadata is read once, beside the pixels.
[[nodiscard]] bool decodeSourcePicture(const std::string& path, SourcePicture& out,
                                       std::string& error, const DecodeOptions& options,
                                       DecodeNotes& notes);

// The picture as the views show it: 8-bit premultiplied RGBA, samples rounded.
RgbaImage planarToRgba(const PlanarImage& picture);
// An 8-bit picture's planes: RGB, alpha only when some pixel is not opaque.
PlanarImage rgbaToPlanar(const RgbaImage& picture);

// The encoder settings of an output as a save or the CLI asks for them:
// `depth` 8 or 16, 0 for the source's (16 when it had more than 8 bits);
// `quality` 1-100, 0 for the format's default. Each applies only where the
// format takes it (16 bits: PNG, TIFF; quality: JPEG, WebP).
EncodeOptions outputEncodeOptions(int sourceBits, ImageFileType type, int depth, int quality);

// Encodes and writes like encodeImageFile. PNG and TIFF take
// options.bitsPerSample 16; grey is written as grey by PNG, TIFF, JPEG and BMP;
// alpha is kept by PNG, TIFF, WebP and GIF (one transparent index) and composited
// onto white by the others.
[[nodiscard]] bool encodePlanarImageFile(const PlanarImage& picture, const std::string& path,
                                         ImageFileType type, const std::string& metadataSource,
                                         std::string& error, const EncodeOptions& options = {});
[[nodiscard]] bool encodePlanarImageFile(const PlanarImage& picture, const std::string& path,
                                         ImageFileType type, const std::string& metadataSource,
                                         ExistingTarget existing, EncodeOutcome& outcome,
                                         std::string& error, const EncodeOptions& options = {});
// encodePlanarImageFile of either form of a picture: the file the planes would
// give. A `metadataSource` the picture was decoded from is not read again.
[[nodiscard]] bool encodeSourcePicture(const SourcePicture& picture, const std::string& path,
                                       ImageFileType type, const std::string& metadataSource,
                                       ExistingTarget existing, EncodeOutcome& outcome,
                                       std::string& error, const EncodeOptions& options = {});
