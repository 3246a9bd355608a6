// Decoding: OpenCV imgcodecs for the raster formats, LibRaw for camera raw files.

#include "ImageCodec.h"

#include "ErrorText.h"
#include "ImageMetadata.h"
#include "ImageProbe.h"
#include "JpegDecode.h"
#include "OpenCvCodecs.h"
#include "PngDecode.h"
#include "ParallelRows.h"
#include "PlanarImage.h"
#include "SampleRounding.h"

#include <sys/stat.h>

#include <libraw/libraw.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // flags only: the calls go through OpenCvCodecs.h
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>

namespace {

using platform_text::errnoText;
using platform_text::fileName;

std::string lowerExtension(const std::string& path) {
    const std::string name = fileName(path);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 >= name.size())
        return "";
    std::string ext = name.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

bool isRawExtension(const std::string& ext) {
    return ext == "raw" || ext == "arw" || ext == "rw2" || ext == "nef";
}

bool refuse(std::string& error, const std::string& path, const std::string& reason) {
    error = "cannot open " + path + ": " + reason;
    return false;
}

std::string sizeText(uint64_t w, uint64_t h) {
    return std::to_string(w) + " x " + std::to_string(h) + " pixels";
}

bool withinLimit(uint64_t w, uint64_t h, const DecodeOptions& options) {
    if (w == 0 || h == 0)
        return false;
    if (w > uint64_t(INT32_MAX / 4) || h > uint64_t(INT32_MAX))
        return false;
    return w <= options.maxPixels / h;
}

std::string tooLarge(uint64_t w, uint64_t h, const DecodeOptions& options) {
    return "image is too large (" + sizeText(w, h) + ", the limit is " +
           std::to_string(options.maxPixels) + " pixels)";
}

// OpenCV reads the OpenEXR switch from the environment once, on first use. It is
// set while the program starts (before other threads read the environment) and,
// should that not have run, before the first decode.
void enableOpenExr() {
    static std::once_flag once;
    std::call_once(once, [] { setenv("OPENCV_IO_ENABLE_OPENEXR", "1", 0); });
}
const bool g_openExrEnabledAtStart = (enableOpenExr(), true);

// Linear light to 8-bit sRGB through a table over [0, 1].
uint8_t linearToSrgb8(float v) {
    static const std::array<uint8_t, 16385> table = [] {
        std::array<uint8_t, 16385> t{};
        for (size_t i = 0; i < t.size(); ++i) {
            const double l = double(i) / double(t.size() - 1);
            const double s = l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
            t[i] = static_cast<uint8_t>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
        }
        return t;
    }();
    if (!(v > 0.0f))
        return 0;  // also NaN
    if (v >= 1.0f)
        return 255;
    return table[static_cast<size_t>(v * float(table.size() - 1) + 0.5f)];
}

// One pixel of float samples (0..1) to 8 bits; `alphaChannel` -1 when none.
void floatPixelToEightBit(const float* s, uint8_t* d, int channels, int alphaChannel,
                          bool linearFloat) {
    // OpenEXR colour is premultiplied; the transfer curve needs it straight.
    const float a = alphaChannel >= 0 ? std::clamp(s[alphaChannel], 0.0f, 1.0f) : 1.0f;
    for (int c = 0; c < channels; ++c) {
        if (c == alphaChannel) {
            d[c] = static_cast<uint8_t>(a * 255.0f + 0.5f);
        } else if (linearFloat) {
            const float straight = alphaChannel >= 0 ? (a > 0.0f ? s[c] / a : 0.0f) : s[c];
            d[c] = linearToSrgb8(straight);
        } else {
            const float v = s[c] > 0.0f ? std::min(s[c], 1.0f) : 0.0f;
            d[c] = static_cast<uint8_t>(v * 255.0f + 0.5f);
        }
    }
}

cv::Mat floatToEightBit(const cv::Mat& src, bool linearFloat) {
    cv::Mat f;
    src.convertTo(f, CV_32F);
    cv::Mat out(f.size(), CV_MAKETYPE(CV_8U, f.channels()));
    const int channels = f.channels();
    const int alphaChannel = channels == 4 || channels == 2 ? channels - 1 : -1;
    for (int y = 0; y < f.rows; ++y) {
        const float* s = f.ptr<float>(y);
        uint8_t* d = out.ptr<uint8_t>(y);
        for (int x = 0; x < f.cols; ++x, s += channels, d += channels)
            floatPixelToEightBit(s, d, channels, alphaChannel, linearFloat);
    }
    return out;
}

// Any depth to 8 bits per channel; float data from OpenEXR is linear light.
cv::Mat toEightBit(const cv::Mat& src, bool linearFloat) {
    cv::Mat out;
    switch (src.depth()) {
    case CV_8U:
        return src;
    case CV_16U:
        src.convertTo(out, CV_8U, 1.0 / 257.0);
        return out;
    case CV_32F:
    case CV_64F:
        return floatToEightBit(src, linearFloat);
    default:  // 8S, 16S, 32S: saturate into range
        src.convertTo(out, CV_8U);
        return out;
    }
}

// OpenCV's channel orders (grey, grey+alpha, BGR, BGRA) to RGBA in `rgba`, which
// may already be a buffer of the right size (then it is filled in place).
void toRgba(const cv::Mat& eight, cv::Mat& rgba) {
    switch (eight.channels()) {
    case 1:
        cv::cvtColor(eight, rgba, cv::COLOR_GRAY2RGBA);
        break;
    case 2: {
        std::vector<cv::Mat> planes;
        cv::split(eight, planes);
        cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, rgba);
        break;
    }
    case 3:
        cv::cvtColor(eight, rgba, cv::COLOR_BGR2RGBA);
        break;
    default:
        cv::cvtColor(eight, rgba, cv::COLOR_BGRA2RGBA);
        break;
    }
}

void premultiply(cv::Mat& rgba) {
    for (int y = 0; y < rgba.rows; ++y) {
        uint8_t* p = rgba.ptr<uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x, p += 4) {
            const unsigned a = p[3];
            if (a == 255)
                continue;
            for (int c = 0; c < 3; ++c)
                p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
        }
    }
}

// Premultiplied input that may still hold a colour above its alpha.
void clampToAlpha(cv::Mat& rgba) {
    for (int y = 0; y < rgba.rows; ++y) {
        uint8_t* p = rgba.ptr<uint8_t>(y);
        for (int x = 0; x < rgba.cols; ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                p[c] = std::min(p[c], p[3]);
    }
}

// Turns `img` upright into `out` (which may be a preallocated buffer).
void applyOrientation(const cv::Mat& img, int orientation, cv::Mat& out) {
    switch (orientation) {
    case 2:
        cv::flip(img, out, 1);
        return;
    case 3:
        cv::rotate(img, out, cv::ROTATE_180);
        return;
    case 4:
        cv::flip(img, out, 0);
        return;
    case 5:
        cv::transpose(img, out);
        return;
    case 6:
        cv::rotate(img, out, cv::ROTATE_90_CLOCKWISE);
        return;
    case 7: {
        cv::Mat t;
        cv::transpose(img, t);
        cv::flip(t, out, -1);
        return;
    }
    case 8:
        cv::rotate(img, out, cv::ROTATE_90_COUNTERCLOCKWISE);
        return;
    default:
        img.copyTo(out);
        return;
    }
}

bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return false;
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    in.seekg(0);
    return bool(in.read(reinterpret_cast<char*>(bytes.data()), size));
}

// A raster file decoded at its own depth, in OpenCV's channel order, not yet turned.
struct NativeDecode {
    cv::Mat pixels;
    // Asked for: 8-bit colour as opaque RGBA bytes, where the decoder gives
    // them (JPEG). `pixels` then views `rgba`.
    bool wantRgba = false;
    std::vector<uint8_t> rgba;
    int orientation = 1;
    bool linearFloat = false;    // OpenEXR: linear light, colour premultiplied
    bool premultiplied = false;  // integer colour already multiplied by alpha
};

// Grey with alpha as it is in the file, two channels, from the decoders' grey,
// grey, grey, alpha; any other layout as it came.
cv::Mat greyAndAlphaOf(cv::Mat& decoded) {
    if (decoded.channels() != 4)
        return std::move(decoded);
    cv::Mat out(decoded.size(), CV_MAKETYPE(decoded.depth(), 2));
    const int fromTo[] = {0, 0, 3, 1};
    cv::mixChannels(&decoded, 1, &out, 1, fromTo, 2);
    decoded.release();
    return out;
}

// TIFF from memory with the orientation tag set to 1, so that the picture is
// turned once, by `orientation`; false with the reason when unreadable.
bool decodeTiffUnturned(const std::string& path, const ImageProbe& probe, cv::Mat& decoded,
                        int& orientation, std::string& reason) {
    std::vector<uint8_t> bytes;
    if (!readWholeFile(path, bytes)) {
        reason = "cannot read file";
        return false;
    }
    if (probe.tiffOrientationOffset != 0 && probe.tiffOrientationOffset + 2 <= bytes.size()) {
        bytes[probe.tiffOrientationOffset] = probe.tiffLittleEndian ? 1 : 0;
        bytes[probe.tiffOrientationOffset + 1] = probe.tiffLittleEndian ? 0 : 1;
    }
    const opencv_codecs::Table* codecs = opencv_codecs::openCvCodecs(reason);
    if (!codecs)
        return false;
    if (probe.greyWithAlpha)
        decoded = codecs->readGreyAlphaTiff(path);
    if (decoded.empty())
        decoded = codecs->decode(bytes, cv::IMREAD_UNCHANGED);
    orientation = probe.tiffOrientation;
    return true;
}

// The EXIF orientation of the file being decoded: read on its own, or taken
// from the metadata read beside the pixels.
using ExifOrientation = std::function<int()>;

int readExifOrientation(const std::string& path) {
    return exifOrientationOf(*readSourceMetadata(path));
}

// Any other container: JPEG through libjpeg where it takes the file, else OpenCV;
// `orientation` from EXIF. False with the reason when libjpeg refused the file.
bool decodeWithReader(const std::string& path, const ImageProbe& probe, cv::Mat& decoded,
                      int& orientation, DecodeNotes& notes, std::string& reason,
                      const ExifOrientation& exif, std::vector<uint8_t>* rgba) {
    bool handled = false;
    if (probe.container == ImageContainer::JPEG &&
        !decodeJpegFile(path, decoded, notes, handled, reason, {}, rgba) && handled)
        return false;
    if (probe.container == ImageContainer::PNG) {
        if (!decodePngFile(path, decoded, reason))
            return false;
        handled = true;
    }
    if (!handled) {
        const opencv_codecs::Table* codecs = opencv_codecs::openCvCodecs(reason);
        if (!codecs)
            return false;
        decoded = codecs->read(path, cv::IMREAD_UNCHANGED);
    }
    // OpenCV leaves EXIF orientation alone when reading unchanged data.
    const bool mayCarryExif = probe.container == ImageContainer::JPEG ||
                              probe.container == ImageContainer::PNG ||
                              probe.container == ImageContainer::JP2;
    if (!decoded.empty() && mayCarryExif)
        orientation = exif ? exif() : readExifOrientation(path);
    return true;
}

bool decodeNative(const std::string& path, NativeDecode& out, std::string& error,
                  const DecodeOptions& options, DecodeNotes& notes,
                  const ExifOrientation& exif = {}) {
    ImageProbe probe;
    std::string reason;
    const bool complete = probeImageFile(path, probe, reason);
    // An absurd size is the clearer message even when the rest is missing too.
    if (probe.width > 0 && probe.height > 0 && !withinLimit(probe.width, probe.height, options))
        return refuse(error, path, tooLarge(probe.width, probe.height, options));
    if (!complete)
        return refuse(error, path, reason);
    if (options.admit && !options.admit(probe.width, probe.height, reason))
        return refuse(error, path, reason);

    enableOpenExr();
    const bool jpeg2000 =
        probe.container == ImageContainer::JP2 || probe.container == ImageContainer::J2K;
    if (jpeg2000) {
        const opencv_codecs::Table* codecs = opencv_codecs::openCvCodecs(reason);
        if (!codecs)
            return refuse(error, path, reason);
        if (!codecs->haveReader(path))
            return refuse(error, path, "JPEG 2000 is not supported by this build");
    }

    notes.otherPages = probe.tiffOtherPages;
    int orientation = 1;
    cv::Mat decoded;
    const bool read = probe.container == ImageContainer::TIFF
                          ? decodeTiffUnturned(path, probe, decoded, orientation, reason)
                          : decodeWithReader(path, probe, decoded, orientation, notes, reason, exif,
                                             out.wantRgba ? &out.rgba : nullptr);
    if (!read)
        return refuse(error, path, reason);
    if (decoded.empty())
        return refuse(error, path, "file is corrupt or not a supported image");
    if (uint64_t(decoded.cols) != probe.width || uint64_t(decoded.rows) != probe.height)
        return refuse(error, path, "file is corrupt");

    // libtiff's RGBA reading (OpenCV's) hands 8-bit unassociated alpha over
    // premultiplied already, and associated alpha is stored that way;
    // everything else arrives straight, grey with alpha (read by scanlines) too.
    const bool tiff = probe.container == ImageContainer::TIFF;
    const bool scanlines = tiff && decoded.channels() == 2;
    out.premultiplied =
        tiff && (probe.tiffExtraSamples == 1 ||
                 (!scanlines && probe.tiffExtraSamples == 2 && probe.tiffBitsPerSample == 8));
    out.linearFloat = probe.container == ImageContainer::EXR;
    out.orientation = orientation;
    out.pixels = probe.greyWithAlpha ? greyAndAlphaOf(decoded) : std::move(decoded);
    return true;
}

bool decodeRaster(const std::string& path, RgbaImage& out, std::string& error,
                  const DecodeOptions& options, DecodeNotes& notes) {
    NativeDecode native;
    if (!decodeNative(path, native, error, options, notes))
        return false;
    const int orientation = native.orientation;
    cv::Mat decoded = std::move(native.pixels);
    cv::Mat eight = toEightBit(decoded, native.linearFloat);
    decoded.release();
    if (eight.channels() < 1 || eight.channels() > 4)
        return refuse(error, path, "unsupported channel layout");

    // Convert straight into the result's buffer; only a turned picture needs
    // one intermediate copy.
    const bool turned = orientation >= 2 && orientation <= 8;
    const bool transposed = orientation >= 5 && orientation <= 8;
    RgbaImage result;
    result.width = transposed ? eight.rows : eight.cols;
    result.height = transposed ? eight.cols : eight.rows;
    result.pixels.resize(size_t(result.width) * size_t(result.height) * 4);
    cv::Mat rgba(result.height, result.width, CV_8UC4, result.pixels.data());
    if (!turned) {
        toRgba(eight, rgba);
    } else {
        cv::Mat stored;
        toRgba(eight, stored);
        eight.release();
        applyOrientation(stored, orientation, rgba);
    }
    if (rgba.data != result.pixels.data())
        return refuse(error, path, "internal conversion error");

    if (native.premultiplied)
        clampToAlpha(rgba);
    else
        premultiply(rgba);
    out = std::move(result);
    return true;
}

// A raw file developed by LibRaw at `bits` (8 or 16) per sample, upright: grey
// or RGB in that order.
bool developRaw(const std::string& path, int bits, cv::Mat& out, std::string& error,
                const DecodeOptions& options) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return refuse(error, path, errnoText(errno));
    if (S_ISDIR(st.st_mode))
        return refuse(error, path, "is a folder");
    if (!S_ISREG(st.st_mode))
        return refuse(error, path, "not a regular file");
    if (st.st_size == 0)
        return refuse(error, path, "file is empty");

    auto raw = std::make_unique<LibRaw>();
    // LibRaw reports short reads here (and would print them) while it goes on
    // with zeros; a picture read that way is refused.
    bool dataError = false;
    raw->set_dataerror_handler(
        [](void* flag, const char*, const int) { *static_cast<bool*>(flag) = true; }, &dataError);
    int rc = raw->open_file(path.c_str());
    if (rc != LIBRAW_SUCCESS) {
        if (rc == LIBRAW_FILE_UNSUPPORTED || rc == LIBRAW_IO_ERROR)
            return refuse(error, path, "not a supported raw file");
        return refuse(error, path, libraw_strerror(rc));
    }
    const auto& s = raw->imgdata.sizes;
    if (!withinLimit(s.raw_width, s.raw_height, options))
        return refuse(error, path, tooLarge(s.raw_width, s.raw_height, options));
    if (!withinLimit(s.width, s.height, options))
        return refuse(error, path, tooLarge(s.width, s.height, options));
    std::string reason;
    if (options.admit && !options.admit(s.width, s.height, reason))
        return refuse(error, path, reason);

    raw->imgdata.params.use_camera_wb = 1;
    raw->imgdata.params.output_color = 1;  // sRGB
    raw->imgdata.params.output_bps = bits;
    auto stageFailed = [&](int code) {
        if (code == LIBRAW_IO_ERROR || dataError)
            return refuse(error, path, "file is truncated or corrupt");
        if (code == LIBRAW_UNSUFFICIENT_MEMORY)
            return refuse(error, path, "not enough memory");
        return refuse(error, path, libraw_strerror(code));
    };
    if ((rc = raw->unpack()) != LIBRAW_SUCCESS)
        return stageFailed(rc);
    if ((rc = raw->dcraw_process()) != LIBRAW_SUCCESS)
        return stageFailed(rc);
    if (dataError)
        return refuse(error, path, "file is truncated or corrupt");
    int err = 0;
    libraw_processed_image_t* img = raw->dcraw_make_mem_image(&err);
    if (!img)
        return refuse(error, path, libraw_strerror(err));
    std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> owned(
        img, [](libraw_processed_image_t* p) { LibRaw::dcraw_clear_mem(p); });
    if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != bits ||
        (img->colors != 3 && img->colors != 1) || img->width == 0 || img->height == 0)
        return refuse(error, path, "not a supported raw file");
    const cv::Mat view(img->height, img->width,
                       CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, img->colors), img->data);
    view.copyTo(out);
    return true;
}

bool decodeRaw(const std::string& path, RgbaImage& out, std::string& error,
               const DecodeOptions& options) {
    cv::Mat developed;
    if (!developRaw(path, 8, developed, error, options))
        return false;
    RgbaImage result;
    result.width = developed.cols;
    result.height = developed.rows;
    result.pixels.resize(size_t(result.width) * size_t(result.height) * 4);
    cv::Mat rgba(result.height, result.width, CV_8UC4, result.pixels.data());
    cv::cvtColor(developed, rgba,
                 developed.channels() == 3 ? cv::COLOR_RGB2RGBA : cv::COLOR_GRAY2RGBA);
    if (rgba.data != result.pixels.data())
        return refuse(error, path, "internal conversion error");
    out = std::move(result);
    return true;
}

// sRGB transfer curve of linear light in [0, 1], to the 0-255 scale.
float linearToSrgb255(float v) {
    if (!(v > 0.0f))
        return 0.0f;  // also NaN
    if (v >= 1.0f)
        return 255.0f;
    const double s = v <= 0.0031308f ? 12.92 * v : 1.055 * std::pow(double(v), 1.0 / 2.4) - 0.055;
    return float(std::clamp(s, 0.0, 1.0) * 255.0);
}

// The samples of `px` (one row or more) as floats on the 0-255 scale.
void floatSamples(const cv::Mat& px, cv::Mat& f) {
    switch (px.depth()) {
    case CV_8U:
        px.convertTo(f, CV_32F);
        return;
    case CV_16U:
        px.convertTo(f, CV_32F, 1.0 / 257.0);
        return;
    case CV_32F:
    case CV_64F:
        px.convertTo(f, CV_32F, 255.0);
        return;
    default: {  // 8S, 16S, 32S: saturate into range, as the 8-bit decoder does
        cv::Mat eight;
        px.convertTo(eight, CV_8U);
        eight.convertTo(f, CV_32F);
        return;
    }
    }
}

// The file's bits per sample for pixels of that depth.
int sampleBits(const cv::Mat& px) {
    switch (px.depth()) {
    case CV_16U:
        return 16;
    case CV_32F:
    case CV_64F:
        return 32;
    default:
        return 8;
    }
}

// One colour sample made straight (alpha `a`, 0-255, when `hasAlpha`), in sRGB
// and, for float and premultiplied sources, within 0-255.
float colourSample(float v, float a, bool hasAlpha, bool linearFloat, bool premultiplied,
                   bool isFloat) {
    if ((linearFloat || premultiplied) && hasAlpha)
        v = a > 0.0f ? v * 255.0f / a : 0.0f;
    if (linearFloat)
        return linearToSrgb255(v / 255.0f);
    if (isFloat || premultiplied)
        return v > 0.0f ? std::min(v, 255.0f) : 0.0f;
    return v;
}

// How the samples of one decoded picture become planes.
struct PlaneFill {
    int channels;
    int colourFrom[3];  // source channel of each colour plane R, G, B (grey: 0)
    int alphaFrom;      // -1 without alpha
    bool linearFloat, premultiplied, isFloat;
};

// One row of floats (the source's channels, interleaved) into the planes.
void fillRow(const float* s, size_t row, int width, const PlaneFill& fill, PlanarImage& out) {
    float* alpha = fill.alphaFrom >= 0 ? out.plane(out.colourPlanes) : nullptr;
    for (int x = 0; x < width; ++x, s += fill.channels) {
        float a = 255.0f;
        if (alpha) {
            a = std::clamp(s[fill.alphaFrom], 0.0f, 255.0f);
            if (std::isnan(s[fill.alphaFrom]))
                a = 0.0f;
            alpha[row + size_t(x)] = a;
        }
        for (int c = 0; c < out.colourPlanes; ++c)
            out.plane(c)[row + size_t(x)] =
                colourSample(s[fill.colourFrom[c]], a, alpha != nullptr, fill.linearFloat,
                             fill.premultiplied, fill.isFloat);
    }
}

// Upright pixels of any depth (OpenCV's channel order, or RGB order when
// `rgbOrder`) into planes on the 0-255 scale, colour straight; the rows are
// converted on every thread, without a float copy of the whole picture.
bool fillPlanes(const cv::Mat& px, bool rgbOrder, bool linearFloat, bool premultiplied,
                PlanarImage& out) {
    const int channels = px.channels();
    if (channels < 1 || channels > 4)
        return false;
    PlanarImage result;
    result.width = px.cols;
    result.height = px.rows;
    result.colourPlanes = channels <= 2 ? 1 : 3;
    result.hasAlpha = channels == 2 || channels == 4;
    result.sourceBits = sampleBits(px);
    result.samples.resize(result.planeSize() * size_t(result.planeCount()));
    const PlaneFill fill{channels,
                         {channels >= 3 && !rgbOrder ? 2 : 0, channels >= 3 ? 1 : 0,
                          channels >= 3 && rgbOrder ? 2 : 0},
                         result.hasAlpha ? channels - 1 : -1,
                         linearFloat,
                         premultiplied,
                         result.sourceBits == 32};
    forEachRow(px.rows, [&](long y) {
        cv::Mat f;
        floatSamples(px.row(int(y)), f);
        fillRow(f.ptr<float>(0), size_t(y) * size_t(px.cols), px.cols, fill, result);
    });
    out = std::move(result);
    return true;
}

// 8-bit BGR pixels as the RGBA bytes of an opaque picture, described as the
// planes would be.
void fillEightBitRgb(const cv::Mat& bgr, SourcePicture& out) {
    SourcePicture result;
    result.planes.width = result.rgba.width = bgr.cols;
    result.planes.height = result.rgba.height = bgr.rows;
    result.rgba.pixels.resize(size_t(bgr.cols) * size_t(bgr.rows) * 4);
    forEachRow(bgr.rows, [&](long y) {
        const uint8_t* s = bgr.ptr<uint8_t>(int(y));
        uint8_t* d = &result.rgba.pixels[size_t(y) * size_t(bgr.cols) * 4];
        for (int x = 0; x < bgr.cols; ++x, s += 3, d += 4) {
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = 255;
        }
    });
    out = std::move(result);
}

// Opaque RGBA bytes the decoder gave, turned upright into `out`.
void takeEightBitRgba(NativeDecode& native, SourcePicture& out) {
    SourcePicture result;
    if (native.orientation == 1) {
        result.rgba.pixels = std::move(native.rgba);
        result.planes.width = result.rgba.width = native.pixels.cols;
        result.planes.height = result.rgba.height = native.pixels.rows;
    } else {
        const bool swapsSides = native.orientation >= 5;
        const int w = swapsSides ? native.pixels.rows : native.pixels.cols;
        const int h = swapsSides ? native.pixels.cols : native.pixels.rows;
        result.rgba.pixels.resize(size_t(w) * size_t(h) * 4);
        cv::Mat upright(h, w, CV_8UC4, result.rgba.pixels.data());
        applyOrientation(native.pixels, native.orientation, upright);
        if (upright.data != result.rgba.pixels.data())  // not written in place
            std::memcpy(result.rgba.pixels.data(), upright.data, result.rgba.pixels.size());
        result.planes.width = result.rgba.width = w;
        result.planes.height = result.rgba.height = h;
    }
    native.pixels.release();
    out = std::move(result);
}

// The planes of a decode, or for 8-bit colour without alpha (`eightBit` given)
// its RGBA bytes there.
bool decodePlanar(const std::string& path, PlanarImage& out, std::string& error,
                  const DecodeOptions& options, DecodeNotes& notes,
                  SourcePicture* eightBit = nullptr, const ExifOrientation& exif = {}) {
    const std::string ext = lowerExtension(path);
    if (ext.empty())
        return refuse(error, path, "file name has no extension");
    if (!isSupportedImageFile(path))
        return refuse(error, path, "\"" + ext + "\" files are not supported");
    if (isRawExtension(ext)) {
        cv::Mat developed;
        if (!developRaw(path, 16, developed, error, options))
            return false;
        return fillPlanes(developed, true, false, false, out) ||
               refuse(error, path, "unsupported channel layout");
    }
    NativeDecode native;
    native.wantRgba = eightBit != nullptr;
    if (!decodeNative(path, native, error, options, notes, exif))
        return false;
    if (eightBit && !native.rgba.empty() && native.pixels.type() == CV_8UC4) {
        takeEightBitRgba(native, *eightBit);
        return true;
    }
    cv::Mat upright;
    if (native.orientation == 1)
        upright = native.pixels;  // most pictures: no copy
    else
        applyOrientation(native.pixels, native.orientation, upright);
    native.pixels.release();
    if (eightBit && upright.depth() == CV_8U && upright.channels() == 3) {
        fillEightBitRgb(upright, *eightBit);
        return true;
    }
    return fillPlanes(upright, false, native.linearFloat, native.premultiplied, out) ||
           refuse(error, path, "unsupported channel layout");
}

}  // namespace

const std::vector<std::string>& supportedImageExtensions() {
    static const std::vector<std::string> list = {"png", "bmp", "jpg",  "jpeg", "jpe", "pbm",
                                                  "pgm", "ppm", "tiff", "tif",  "exr", "jp2",
                                                  "raw", "arw", "rw2",  "nef"};
    return list;
}

bool isSupportedImageFile(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext.empty())
        return false;
    const auto& list = supportedImageExtensions();
    return std::find(list.begin(), list.end(), ext) != list.end();
}

bool decodeImageFile(const std::string& path, RgbaImage& out, std::string& error,
                     const DecodeOptions& options) {
    DecodeNotes notes;
    return decodeImageFile(path, out, error, options, notes);
}

namespace {

// Runs a decode, turning what it throws into a refusal that names the file:
// nothing escapes the platform layer.
template <typename Body>
bool guardedDecode(const std::string& path, std::string& error, Body body) {
    return platform_text::guardedCall(
        body, [&](const std::string& reason) { return refuse(error, path, reason); },
        "unexpected decoder failure", "file is corrupt or not a supported image");
}

}  // namespace

bool decodeImageFile(const std::string& path, RgbaImage& out, std::string& error,
                     const DecodeOptions& options, DecodeNotes& notes) {
    notes = {};
    return guardedDecode(path, error, [&] {
        const std::string ext = lowerExtension(path);
        if (ext.empty())
            return refuse(error, path, "file name has no extension");
        if (!isSupportedImageFile(path))
            return refuse(error, path, "\"" + ext + "\" files are not supported");
        if (isRawExtension(ext))
            return decodeRaw(path, out, error, options);
        return decodeRaster(path, out, error, options, notes);
    });
}

bool decodePlanarImageFile(const std::string& path, PlanarImage& out, std::string& error,
                           const DecodeOptions& options) {
    DecodeNotes notes;
    return decodePlanarImageFile(path, out, error, options, notes);
}

bool decodePlanarImageFile(const std::string& path, PlanarImage& out, std::string& error,
                           const DecodeOptions& options, DecodeNotes& notes) {
    notes = {};
    return guardedDecode(path, error,
                         [&] { return decodePlanar(path, out, error, options, notes); });
}

bool decodeSourcePicture(const std::string& path, SourcePicture& out, std::string& error,
                         const DecodeOptions& options, DecodeNotes& notes) {
    notes = {};
    return guardedDecode(path, error, [&] {
        // The metadata is read once, on a thread of its own while the pixels
        // decode: the orientation now, what the output carries later.
        const std::shared_future<std::shared_ptr<const SourceMetadata>> metadata =
            std::async(std::launch::async, [path] { return readSourceMetadata(path); }).share();
        SourcePicture result;
        const bool decoded =
            decodePlanar(path, result.planes, error, options, notes, &result,
                         [&metadata] { return exifOrientationOf(*metadata.get()); });
        result.metadata = metadata.get();
        result.metadataPath = path;
        if (!decoded)
            return false;
        out = std::move(result);
        return true;
    });
}

RgbaImage planarToRgba(const PlanarImage& picture) {
    RgbaImage out;
    if (picture.empty() ||
        picture.samples.size() < picture.planeSize() * size_t(picture.planeCount()))
        return out;
    out.width = picture.width;
    out.height = picture.height;
    out.pixels.resize(picture.planeSize() * 4);
    const float* colour[3] = {picture.plane(0), picture.plane(picture.colourPlanes == 3 ? 1 : 0),
                              picture.plane(picture.colourPlanes == 3 ? 2 : 0)};
    const float* alpha = picture.hasAlpha ? picture.plane(picture.colourPlanes) : nullptr;
    const size_t w = size_t(picture.width);
    forEachRow(picture.height, [&](long y) {
        for (size_t i = size_t(y) * w; i < size_t(y + 1) * w; ++i) {
            uint8_t* d = &out.pixels[i * 4];
            const unsigned a = alpha ? sampleToByte(alpha[i]) : 255u;
            for (int c = 0; c < 3; ++c) {
                const unsigned v = sampleToByte(colour[c][i]);
                d[c] = a == 255 ? uint8_t(v) : uint8_t((v * a + 127) / 255);
            }
            d[3] = uint8_t(a);
        }
    });
    return out;
}

PlanarImage rgbaToPlanar(const RgbaImage& picture) {
    PlanarImage out;
    if (picture.empty())
        return out;
    out.width = picture.width;
    out.height = picture.height;
    const size_t n = out.planeSize();
    const uint8_t* p = picture.pixels.data();
    for (size_t i = 0; i < n && !out.hasAlpha; ++i)
        out.hasAlpha = p[i * 4 + 3] != 255;
    out.samples.resize(n * size_t(out.planeCount()));
    const size_t w = size_t(out.width);
    forEachRow(out.height, [&](long y) {
        for (size_t i = size_t(y) * w; i < size_t(y + 1) * w; ++i) {
            const unsigned a = p[i * 4 + 3];
            for (int c = 0; c < 3; ++c) {
                const unsigned v = p[i * 4 + size_t(c)];
                out.plane(c)[i] = a == 255 ? float(v)
                                  : a == 0 ? 0.0f
                                           : float(std::min(255u, (v * 255u + a / 2) / a));
            }
            if (out.hasAlpha)
                out.plane(3)[i] = float(a);
        }
    });
    return out;
}

bool imageFileTypeFromString(const std::string& type, ImageFileType& out) {
    std::string t = type;
    for (char& c : t)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (t == "bmp")
        out = ImageFileType::BMP;
    else if (t == "png")
        out = ImageFileType::PNG;
    else if (t == "jpg")
        out = ImageFileType::JPEG;
    else if (t == "gif")
        out = ImageFileType::GIF;
    else if (t == "tif")
        out = ImageFileType::TIFF;
    else if (t == "webp")
        out = ImageFileType::WEBP;
    else
        return false;
    return true;
}

const char* imageFileTypeExtension(ImageFileType type) {
    switch (type) {
    case ImageFileType::BMP:
        return "bmp";
    case ImageFileType::PNG:
        return "png";
    case ImageFileType::JPEG:
        return "jpg";
    case ImageFileType::GIF:
        return "gif";
    case ImageFileType::TIFF:
        return "tif";
    case ImageFileType::WEBP:
        return "webp";
    }
    return "png";
}

bool imageFileTypeForPath(const std::string& path, ImageFileType& out) {
    std::string ext = lowerExtension(path);
    if (ext == "jpeg")
        ext = "jpg";
    else if (ext == "tiff")
        ext = "tif";
    return !ext.empty() && imageFileTypeFromString(ext, out);
}

const std::string& writableExtensionsText() {
    static const std::string text = "png, jpg, jpeg, tif, tiff, webp, bmp, gif";
    return text;
}

bool formatHoldsAlpha(ImageFileType type) {
    return type == ImageFileType::PNG || type == ImageFileType::TIFF || type == ImageFileType::WEBP;
}

bool formatHoldsSixteenBits(ImageFileType type) {
    return type == ImageFileType::PNG || type == ImageFileType::TIFF;
}

bool formatTakesQuality(ImageFileType type) {
    return type == ImageFileType::JPEG || type == ImageFileType::WEBP;
}

EncodeOptions outputEncodeOptions(int sourceBits, ImageFileType type, int depth, int quality) {
    EncodeOptions e;
    const int bits = depth ? depth : (sourceBits > 8 ? 16 : 8);
    e.bitsPerSample = bits == 16 && formatHoldsSixteenBits(type) ? 16 : 8;
    e.quality = formatTakesQuality(type) ? quality : 0;
    return e;
}
