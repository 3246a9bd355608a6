// Encoding: the engine's parallel PNG encoder, our strip-parallel TIFF writer,
// OpenCV imgcodecs for BMP and WebP, libjpeg for JPEG, giflib with a
// libimagequant palette for GIF; metadata through exiv2; atomic replacement of
// the target file.

#include "ImageCodec.h"

#include "ErrorText.h"
#include "FileNaming.h"
#include "ImageMetadata.h"
#include "JpegEncode.h"
#include "OpenCvCodecs.h"
#include "ParallelRows.h"
#include "PlanarImage.h"
#include "SampleRounding.h"
#include "TiffEncode.h"
#include "png_encode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>
#include <libimagequant.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>  // flags only: the calls go through OpenCvCodecs.h
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace {

using platform_text::errnoText;
using platform_text::fileName;

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool fail(std::string& error, const std::string& path, const std::string& reason) {
    error = "cannot write " + path + ": " + reason;
    return false;
}

// On every thread: a 12 MP picture's alpha is 48 MB of memory to read.
bool hasTransparency(const RgbaImage& image) {
    std::atomic<bool> found{false};
    const size_t rowBytes = size_t(image.width) * 4;
    forEachRow(image.height, [&](long y) {
        if (found.load(std::memory_order_relaxed))
            return;
        const uint8_t* row = image.pixels.data() + size_t(y) * rowBytes;
        uint8_t all = 255;
        for (size_t i = 3; i < rowBytes; i += 4)
            all &= row[i];
        if (all != 255)
            found.store(true, std::memory_order_relaxed);
    });
    return found.load();
}

// Premultiplied RGBA to straight RGBA.
std::vector<uint8_t> unpremultiplied(const RgbaImage& image) {
    std::vector<uint8_t> out(image.pixels);
    const size_t n = out.size();
    for (size_t i = 0; i < n; i += 4) {
        const unsigned a = out[i + 3];
        if (a == 255)
            continue;
        if (a == 0) {
            out[i] = out[i + 1] = out[i + 2] = 0;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            const unsigned v = (out[i + c] * 255u + a / 2) / a;
            out[i + c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
    return out;
}

// Straight pixels of an 8-bit picture in R, G, B(, A) order: RGB when it is
// opaque, RGBA otherwise.
cv::Mat straightPixels(const RgbaImage& image) {
    cv::Mat out;
    if (hasTransparency(image)) {
        std::vector<uint8_t> straight = unpremultiplied(image);
        cv::Mat(image.height, image.width, CV_8UC4, straight.data()).copyTo(out);
    } else {
        const cv::Mat view(image.height, image.width, CV_8UC4,
                           const_cast<uint8_t*>(image.pixels.data()));
        cv::cvtColor(view, out, cv::COLOR_RGBA2RGB);
    }
    return out;
}

// Straight colour over white, alpha dropped: c * a + max * (1 - a).
template <typename T>
cv::Mat overWhite(const cv::Mat& px, double maxValue) {
    const int colours = px.channels() - 1;
    cv::Mat out(px.size(), CV_MAKETYPE(px.depth(), colours));
    for (int y = 0; y < px.rows; ++y) {
        const T* s = px.ptr<T>(y);
        T* d = out.ptr<T>(y);
        for (int x = 0; x < px.cols; ++x, s += colours + 1, d += colours) {
            const double a = double(s[colours]) / maxValue;
            for (int c = 0; c < colours; ++c)
                d[c] = T(std::lround(double(s[c]) * a + maxValue * (1.0 - a)));
        }
    }
    return out;
}

// Shapes straight pixels (1 to 4 channels, 8 or 16 bits) into what `type` holds:
// grey with alpha stays so in PNG, becomes RGBA in TIFF (OpenCV, our TIFF
// reader, drops the alpha of two-sample files), WebP and GIF and grey over
// white in JPEG and BMP; alpha goes onto white where the format has none, GIF
// and WebP get colour, and the depth becomes 16 bits only when asked for and
// held.
cv::Mat fitToFormat(cv::Mat px, ImageFileType type, const EncodeOptions& options) {
    const bool sixteen = px.depth() == CV_16U;
    const bool colourOnly = type == ImageFileType::GIF || type == ImageFileType::WEBP;
    if (px.channels() == 2 && (colourOnly || type == ImageFileType::TIFF)) {
        std::vector<cv::Mat> planes;
        cv::split(px, planes);
        cv::merge(std::vector<cv::Mat>{planes[0], planes[0], planes[0], planes[1]}, px);
    }
    if ((px.channels() == 2 || px.channels() == 4) && !formatHoldsAlpha(type) &&
        type != ImageFileType::GIF)
        px = sixteen ? overWhite<uint16_t>(px, 65535.0) : overWhite<uint8_t>(px, 255.0);
    if (px.channels() == 1 && colourOnly) {
        cv::Mat rgb;
        cv::cvtColor(px, rgb, cv::COLOR_GRAY2RGB);
        px = rgb;
    }
    if (type == ImageFileType::GIF && px.channels() == 3) {
        cv::Mat rgba;
        cv::cvtColor(px, rgba, cv::COLOR_RGB2RGBA);
        px = rgba;
    }
    const bool wantSixteen = options.bitsPerSample == 16 && formatHoldsSixteenBits(type);
    if (sixteen && !wantSixteen) {
        cv::Mat eight;
        px.convertTo(eight, CV_8U, 1.0 / 257.0);
        px = eight;
    } else if (!sixteen && wantSixteen) {
        cv::Mat wide;
        px.convertTo(wide, CV_16U, 257.0);
        px = wide;
    }
    return px;
}

bool encodeWithOpenCv(const cv::Mat& px, ImageFileType type, const EncodeOptions& options,
                      std::vector<uint8_t>& data, std::string& reason) {
    cv::Mat ordered;  // OpenCV's channel order
    if (px.channels() == 3)
        cv::cvtColor(px, ordered, cv::COLOR_RGB2BGR);
    else if (px.channels() == 4)
        cv::cvtColor(px, ordered, cv::COLOR_RGBA2BGRA);
    else
        ordered = px;
    std::vector<int> params;
    const char* ext = ".png";
    switch (type) {
    case ImageFileType::BMP:
        ext = ".bmp";
        break;
    case ImageFileType::WEBP:
        ext = ".webp";
        // Above 100 the WebP writer switches to lossless.
        params = {cv::IMWRITE_WEBP_QUALITY, options.quality > 0 ? options.quality : 101};
        break;
    case ImageFileType::PNG:
    case ImageFileType::JPEG:
    case ImageFileType::GIF:
    case ImageFileType::TIFF:
        return false;
    }
    const opencv_codecs::Table* codecs = opencv_codecs::openCvCodecs(reason);
    if (!codecs)
        return false;
    if (!codecs->encode(ext, ordered, data, params) || data.empty()) {
        reason = "the encoder failed";
        return false;
    }
    return true;
}

// TIFF from the pixels as they are (grey, RGB or RGBA, 8 or 16 bits), strips
// on every thread: OpenCV's writer took 2.4 s of a 16-bit 12 MP save on one.
bool encodeTiffData(const cv::Mat& px, const TiffResolution& resolution, std::vector<uint8_t>& data,
                    std::string& reason) {
    TiffPixels pixels;
    pixels.resolution = resolution;
    pixels.data = px.data;
    pixels.stride = px.step[0];
    pixels.width = uint32_t(px.cols);
    pixels.height = uint32_t(px.rows);
    pixels.channels = px.channels();
    pixels.bits = px.depth() == CV_16U ? 16 : 8;
    return encodeTiff(pixels, data, reason);
}

// The pixels as they are (R, G, B order, 8 or 16 bits) for the engine's PNG
// encoder, which runs on every thread: OpenCV's writer took 1.6 s of a 12 MP
// save on one.
PngPixels pngPixelsOf(const cv::Mat& px) {
    PngPixels pixels;
    pixels.data = px.data;
    pixels.stride = px.step[0];
    pixels.width = uint32_t(px.cols);
    pixels.height = uint32_t(px.rows);
    pixels.channels = px.channels();
    pixels.bitDepth = px.depth() == CV_16U ? 16 : 8;
    return pixels;
}

// libjpeg directly rather than through OpenCV: at high quality the chroma keeps
// full resolution (4:4:4), which OpenCV's writer cannot ask for; large pictures
// are compressed in bands on every thread. `px` is 8-bit grey or RGB.
bool encodeJpeg(const cv::Mat& px, int quality, std::vector<uint8_t>& data, std::string& reason) {
    const JpegInput in{px.data, px.step[0], px.cols, px.rows, px.channels()};
    return encodeJpegFile(in, quality, data, reason);
}

constexpr double kPaletteSamplePixels = 1.0e6;

int gifWrite(GifFileType* gif, const GifByteType* bytes, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

// The picture quantised for GIF.
struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> indices;       // one palette index per pixel, rows top-first
    std::vector<GifColorType> colours;  // a power of two entries, at least 2
    int transparent = -1;               // the one transparent index, or -1
};

using LiqAttr = std::unique_ptr<liq_attr, void (*)(liq_attr*)>;
using LiqImage = std::unique_ptr<liq_image, void (*)(liq_image*)>;
using LiqResult = std::unique_ptr<liq_result, void (*)(liq_result*)>;

// Straight RGBA whose alpha is 0 (and then black) or 255: GIF has nothing between.
std::vector<uint8_t> withBinaryAlpha(const cv::Mat& px) {
    std::vector<uint8_t> straight(px.datastart, px.dataend);
    for (size_t i = 0; i < straight.size(); i += 4) {
        if (straight[i + 3] < 128)
            straight[i] = straight[i + 1] = straight[i + 2] = straight[i + 3] = 0;
        else
            straight[i + 3] = 255;
    }
    return straight;
}

LiqAttr makeQuantiser(int width, int height) {
    LiqAttr attr(liq_attr_create(), liq_attr_destroy);
    if (!attr)
        return attr;
    liq_set_max_colors(attr.get(), 256);
    // Speed 8 of 10 for large pictures: a sixth of the default's time at hardly
    // visible cost once dithered (1 MP palette sample: about 1.4 s instead of 8 s
    // on a busy machine). It rounds input colours, so small pictures, which are
    // fast anyway, keep the default.
    if (double(width) * double(height) > 250000.0)
        liq_set_speed(attr.get(), 8);
    return attr;
}

// The palette comes from a copy of at most about a megapixel (kept in `sample`);
// the whole picture is then remapped to it. Null when the picture is small enough
// to be its own sample, or when the copy cannot be made (`failed`).
LiqImage paletteSample(liq_attr* attr, std::vector<uint8_t>& straight, int width, int height,
                       std::vector<uint8_t>& sample, bool& failed) {
    LiqImage small(nullptr, liq_image_destroy);
    failed = false;
    const double pixels = double(width) * double(height);
    const double factor =
        pixels > kPaletteSamplePixels ? std::sqrt(kPaletteSamplePixels / pixels) : 1.0;
    if (factor >= 1.0)
        return small;
    const int sw = std::max(1, int(width * factor));
    const int sh = std::max(1, int(height * factor));
    cv::Mat full(height, width, CV_8UC4, straight.data());
    sample.resize(size_t(sw) * size_t(sh) * 4);
    cv::Mat reduced(sh, sw, CV_8UC4, sample.data());
    cv::resize(full, reduced, reduced.size(), 0, 0, cv::INTER_AREA);
    small.reset(liq_image_create_rgba(attr, sample.data(), sw, sh, 0));
    failed = !small;
    return small;
}

// Entries less than half opaque all become the first of them, the one
// transparent index; the table is padded to a power of two.
void takePalette(const liq_palette* palette, IndexedPicture& out) {
    std::vector<uint8_t> remap(256);
    for (unsigned i = 0; i < palette->count; ++i) {
        remap[i] = uint8_t(i);
        if (palette->entries[i].a < 128) {
            if (out.transparent < 0)
                out.transparent = int(i);
            remap[i] = uint8_t(out.transparent);
        }
    }
    if (out.transparent >= 0)
        for (uint8_t& v : out.indices)
            v = remap[v];

    int colours = 2;
    while (colours < int(palette->count))
        colours *= 2;
    out.colours.assign(size_t(colours), GifColorType{0, 0, 0});
    for (unsigned i = 0; i < palette->count; ++i)
        out.colours[i] =
            GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};
}

// 256-colour palette from libimagequant, dithered.
bool quantiseForGif(const cv::Mat& px, IndexedPicture& out, std::string& reason) {
    out.width = px.cols;
    out.height = px.rows;
    std::vector<uint8_t> straight = withBinaryAlpha(px);
    LiqAttr attr = makeQuantiser(out.width, out.height);
    if (!attr) {
        reason = "cannot start the GIF palette quantiser";
        return false;
    }
    auto fail = [&reason] {
        reason = "cannot quantise the picture for GIF";
        return false;
    };
    LiqImage input(liq_image_create_rgba(attr.get(), straight.data(), out.width, out.height, 0),
                   liq_image_destroy);
    if (!input)
        return fail();
    std::vector<uint8_t> sample;
    bool failed = false;
    LiqImage small = paletteSample(attr.get(), straight, out.width, out.height, sample, failed);
    if (failed)
        return fail();
    liq_result* raw = nullptr;
    if (liq_image_quantize(small ? small.get() : input.get(), attr.get(), &raw) != LIQ_OK || !raw)
        return fail();
    LiqResult result(raw, liq_result_destroy);
    liq_set_dithering_level(result.get(), 1.0f);
    out.indices.resize(size_t(out.width) * size_t(out.height));
    if (liq_write_remapped_image(result.get(), input.get(), out.indices.data(),
                                 out.indices.size()) != LIQ_OK)
        return fail();
    takePalette(liq_get_palette(result.get()), out);
    return true;
}

// The screen, the transparent index (GIF89a) and the one image, row by row.
bool putGifImage(GifFileType* gif, const IndexedPicture& picture, ColorMapObject* cmap) {
    EGifSetGifVersion(gif, picture.transparent >= 0);
    bool ok = EGifPutScreenDesc(gif, picture.width, picture.height, 8, 0, cmap) == GIF_OK;
    if (ok && picture.transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = 0;
        gcb.TransparentColor = picture.transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, picture.width, picture.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < picture.height; ++y)
        ok = EGifPutLine(gif,
                         const_cast<GifPixelType*>(picture.indices.data()) +
                             size_t(y) * size_t(picture.width),
                         picture.width) == GIF_OK;
    return ok;
}

bool writeGif(const IndexedPicture& picture, std::vector<uint8_t>& data, std::string& reason) {
    int err = 0;
    GifFileType* gif = EGifOpen(&data, gifWrite, &err);
    if (!gif) {
        reason = std::string("GIF encoder: ") + GifErrorString(err);
        return false;
    }
    auto closeWith = [&](bool ok) {
        int closeErr = 0;
        if (EGifCloseFile(gif, &closeErr) != GIF_OK && ok) {
            reason = std::string("GIF encoder: ") + GifErrorString(closeErr);
            return false;
        }
        return ok;
    };
    ColorMapObject* cmap = GifMakeMapObject(int(picture.colours.size()), picture.colours.data());
    if (!cmap) {
        reason = "GIF encoder: cannot make the colour map";
        return closeWith(false);
    }
    const bool ok = putGifImage(gif, picture, cmap);
    GifFreeMapObject(cmap);
    if (!ok) {
        reason = std::string("GIF encoder: ") + GifErrorString(gif->Error);
        return closeWith(false);
    }
    return closeWith(true);
}

// 256-colour palette from libimagequant with dithering; pixels less than half
// opaque become the one transparent index GIF has.
bool encodeGif(const cv::Mat& px, std::vector<uint8_t>& data, std::string& reason) {
    IndexedPicture picture;
    return quantiseForGif(px, picture, reason) && writeGif(picture, data, reason);
}

// Permission bits a newly created file would get from the process umask.
mode_t defaultFileMode() {
    mode_t mask = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            mask = static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
            break;
        }
    }
    return 0666 & ~mask;
}

bool writeAll(int fd, const uint8_t* data, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            if (w == 0)
                errno = EIO;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

// A name of at most 15 bytes for a temporary beside the target; the names are
// used relative to the folder, so a target path near PATH_MAX still works.
std::string shortTemporaryName() {
    static std::atomic<unsigned> counter{0};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t v = (uint64_t(::getpid()) << 32) ^
                 uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                 (uint64_t(counter.fetch_add(1)) * 0x9E3779B97F4A7C15ull);
    std::string name = ".vlm";
    for (int i = 0; i < 8; ++i, v /= 36)
        name += digits[v % 36];
    return name + ".tmp";
}

// The file being written: an unnamed O_TMPFILE inode where the file system has
// them (nothing is left behind if the process dies), else a short hidden name.
class PendingFile {
public:
    ~PendingFile() {
        if (fd_ >= 0)
            ::close(fd_);
        if (!tmpName_.empty())
            ::unlinkat(dirFd_, tmpName_.c_str(), 0);
        if (dirFd_ >= 0)
            ::close(dirFd_);
    }

    bool open(const std::string& folder, mode_t mode) {
        dirFd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd_ < 0)
            return false;
        fd_ = ::openat(dirFd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
        if (fd_ >= 0)
            return true;
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOENT)
            return false;
        for (int attempt = 0; attempt < 100; ++attempt) {
            const std::string name = shortTemporaryName();
            fd_ = ::openat(dirFd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
            if (fd_ >= 0) {
                tmpName_ = name;
                return true;
            }
            if (errno != EEXIST)
                return false;
        }
        return false;
    }

    int fd() const { return fd_; }
    int dirFd() const { return dirFd_; }

    // Closes the descriptor after the data is on disk.
    bool finish() {
        if (fsync(fd_) != 0)
            return false;
        if (!tmpName_.empty()) {
            const int rc = ::close(fd_);
            fd_ = -1;
            return rc == 0;
        }
        return true;
    }

    // Gives the file `name` in the folder; false with EEXIST when the name is taken.
    bool linkAs(const std::string& name) {
        if (!tmpName_.empty()) {
#ifdef RENAME_NOREPLACE
            if (::renameat2(dirFd_, tmpName_.c_str(), dirFd_, name.c_str(), RENAME_NOREPLACE) ==
                0) {
                tmpName_.clear();
                return true;
            }
            if (errno != EINVAL && errno != ENOSYS)
                return false;
#endif
            if (::linkat(dirFd_, tmpName_.c_str(), dirFd_, name.c_str(), 0) != 0)
                return false;
            ::unlinkat(dirFd_, tmpName_.c_str(), 0);
            tmpName_.clear();
            return true;
        }
        if (::linkat(fd_, "", dirFd_, name.c_str(), AT_EMPTY_PATH) == 0)
            return true;
        if (errno != ENOENT && errno != EPERM)
            return false;
        // AT_EMPTY_PATH needs a capability; the /proc link of the descriptor does not.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        return ::linkat(AT_FDCWD, self.c_str(), dirFd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }

    // Puts the file at `name`, replacing what is there.
    bool replace(const std::string& name) {
        if (linkAs(name))
            return true;
        if (errno != EEXIST)
            return false;
        if (tmpName_.empty()) {
            // Needs a name of its own for the atomic swap: linked briefly under a short one.
            for (int attempt = 0; attempt < 100 && tmpName_.empty(); ++attempt) {
                const std::string candidate = shortTemporaryName();
                if (linkAs(candidate))
                    tmpName_ = candidate;
                else if (errno != EEXIST)
                    return false;
            }
            if (tmpName_.empty())
                return false;
        }
        if (::renameat(dirFd_, tmpName_.c_str(), dirFd_, name.c_str()) != 0)
            return false;
        tmpName_.clear();
        return true;
    }

private:
    int dirFd_ = -1;
    int fd_ = -1;
    std::string tmpName_;
};

// Writes the whole file to the descriptor; false with the reason.
using FileWriter = std::function<bool(int fd, std::string& reason)>;
// What the caller does while the written file is flushed (EncodeOptions).
using WhileFlushing = std::function<void()>;

// Runs the caller's work on a thread of its own while it lives (inline when
// no thread can be started); joined on every way out.
class BesideFlush {
public:
    explicit BesideFlush(const WhileFlushing& work) {
        if (!work)
            return;
        try {
            thread_ = std::thread(work);
        } catch (const std::system_error&) {
            work();
        }
    }
    ~BesideFlush() {
        if (thread_.joinable())
            thread_.join();
    }
    BesideFlush(const BesideFlush&) = delete;
    BesideFlush& operator=(const BesideFlush&) = delete;

private:
    std::thread thread_;
};

bool writeBytes(int fd, const uint8_t* data, size_t n, std::string& reason) {
    if (writeAll(fd, data, n))
        return true;
    reason = errnoText(errno);
    return false;
}

// The data is written and flushed to disk before it gets its name, so the target
// is either absent or the old file or the complete new one. With NextNumbered the
// name is claimed only when it is free at that moment; concurrent writers each
// get a name of their own.
bool writeAtomically(const std::string& path, const FileWriter& write, ExistingTarget existing,
                     const WhileFlushing& whileFlushing, std::string& writtenPath,
                     std::string& error) {
    const std::string folder = folderOf(path);
    struct stat current;
    const bool replacing = existing == ExistingTarget::Replace &&
                           stat(path.c_str(), &current) == 0 && S_ISREG(current.st_mode);
    const mode_t mode = replacing ? (current.st_mode & 07777) : defaultFileMode();

    PendingFile file;
    if (!file.open(folder, mode))
        return fail(error, path, errnoText(errno));
    if (fchmod(file.fd(), mode) != 0)
        return fail(error, path, errnoText(errno));
    std::string reason;
    if (!write(file.fd(), reason))
        return fail(error, path, reason);
    const BesideFlush beside(whileFlushing);
    if (!file.finish())
        return fail(error, path, errnoText(errno));

    std::string target = path;
    if (existing == ExistingTarget::Replace) {
        if (!file.replace(fileName(path)))
            return fail(error, path, errnoText(errno));
    } else {
        for (unsigned long n = 0;; ++n) {
            target = numberedFilePath(path, n);
            if (file.linkAs(fileName(target)))
                break;
            if (errno != EEXIST)
                return fail(error, target, errnoText(errno));
            if (existing == ExistingTarget::Keep)
                return fail(error, target, "already exists");
            // The naming rule counts only files: a folder of that name is not
            // numbered around but fails the write, as a replacing rename would.
            struct stat taken;
            if (stat(target.c_str(), &taken) == 0 && S_ISDIR(taken.st_mode))
                return fail(error, target, errnoText(EISDIR));
        }
    }
    // Make the new directory entry durable too; a failure here loses nothing.
    fsync(file.dirFd());
    writtenPath = target;
    return true;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0)
        return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Checks that hold before any pixel is converted. A numbered name never
// replaces a file, so when the source holds it the write steps on to
// "name 1.ext" (a batch into the source's own folder).
bool checkTarget(int width, int height, const std::string& path, ImageFileType type,
                 const std::string& metadataSource, ExistingTarget existing, std::string& error) {
    if (path.empty()) {
        error = "cannot write an image without a file name";
        return false;
    }
    std::string reason;
    if (!fitsOutputFormat(width, height, type, reason))
        return fail(error, path, reason);
    if (existing != ExistingTarget::NextNumbered && !metadataSource.empty() &&
        sameFile(path, metadataSource))
        return fail(error, path, "it is the source image");
    return true;
}

// Where the metadata of an output comes from: the source file named, read
// now, or what was read from it with the pixels.
struct MetadataFrom {
    const std::string& path;
    const SourceMetadata* read = nullptr;
};

// Adds the source's metadata to encoded data; what was left out is in `left`.
void addMetadata(std::vector<uint8_t>& data, ImageFileType type, const MetadataFrom& metadata,
                 int width, int height, std::vector<std::string>& left) {
    const bool holdsMetadata = type != ImageFileType::BMP && type != ImageFileType::GIF;
    if (holdsMetadata && metadata.read)
        copyMetadataInto(data, *metadata.read, width, height, left);
    else if (holdsMetadata && !metadata.path.empty())
        copyMetadataInto(data, metadata.path, width, height, left);
}

// Writes the file, then names in the outcome what its metadata left out.
bool writeOut(const std::string& path, const FileWriter& write, ExistingTarget existing,
              const WhileFlushing& whileFlushing, const std::vector<std::string>& left,
              EncodeOutcome& outcome, std::string& error) {
    if (!writeAtomically(path, write, existing, whileFlushing, outcome.writtenPath, error))
        return false;
    for (const std::string& w : left)
        outcome.warnings.push_back(fileName(outcome.writtenPath) + ": " + w);
    return true;
}

// Adds the source's metadata to an encoded file and writes it.
bool writeWithMetadata(std::vector<uint8_t>& data, const std::string& path, ImageFileType type,
                       const MetadataFrom& metadata, int width, int height, ExistingTarget existing,
                       const WhileFlushing& whileFlushing, EncodeOutcome& outcome,
                       std::string& error) {
    std::vector<std::string> left;
    addMetadata(data, type, metadata, width, height, left);
    const FileWriter write = [&data](int fd, std::string& reason) {
        return writeBytes(fd, data.data(), data.size(), reason);
    };
    return writeOut(path, write, existing, whileFlushing, left, outcome, error);
}

// The head of a PNG (signature, IHDR) with the source's metadata behind it:
// exiv2 takes it as a file with nothing after it but IEND, which is then
// dropped. False when what exiv2 gave does not end so.
bool pngHeadWithMetadata(std::vector<uint8_t>& head, const MetadataFrom& metadata, int width,
                         int height, std::vector<std::string>& left) {
    static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    head.insert(head.end(), kIend, kIend + 12);
    addMetadata(head, ImageFileType::PNG, metadata, width, height, left);
    if (head.size() < 12 || std::memcmp(&head[head.size() - 12], kIend, 12) != 0)
        return false;
    head.resize(head.size() - 12);
    return true;
}

// Hands each piece on to the file as it comes and starts its write-back, so
// that little is left for the final flush.
bool writePiece(int fd, const uint8_t* data, size_t n, off_t& written, std::string& reason) {
    if (!writeBytes(fd, data, n, reason))
        return false;
    (void)::sync_file_range(fd, written, off_t(n), SYNC_FILE_RANGE_WRITE);
    written += off_t(n);
    return true;
}

// PNG written while it is deflated: the head with the metadata first, then
// each band as soon as those before it are done.
bool writePng(const PngPixels& pixels, const std::string& path, const MetadataFrom& metadata,
              ExistingTarget existing, const WhileFlushing& whileFlushing, EncodeOutcome& outcome,
              std::string& error) {
    std::vector<uint8_t> head;
    std::string reason;
    if (!pngHead(pixels, head, reason))
        return fail(error, path, reason);
    std::vector<std::string> left;
    const int width = int(pixels.width), height = int(pixels.height);
    if (!pngHeadWithMetadata(head, metadata, width, height, left)) {
        // A layout not foreseen: metadata added to the whole file.
        std::vector<uint8_t> data;
        if (!encodePng(pixels, data, reason))
            return fail(error, path, reason);
        return writeWithMetadata(data, path, ImageFileType::PNG, metadata, width, height, existing,
                                 whileFlushing, outcome, error);
    }
    const FileWriter write = [&](int fd, std::string& why) {
        off_t written = 0;
        const PngSink sink = [&](const uint8_t* data, size_t n) {
            return writePiece(fd, data, n, written, why);
        };
        return writePiece(fd, head.data(), head.size(), written, why) &&
               encodePngBody(pixels, sink, why);
    };
    return writeOut(path, write, existing, whileFlushing, left, outcome, error);
}

// TIFF keeps the pixel density in the pixels' own directory, so the source's
// is read before encoding (once: the same read gives the rest).
bool encodeTiffWithMetadata(const cv::Mat& px, const std::string& path,
                            const MetadataFrom& metadata, const EncodeOptions& options,
                            ExistingTarget existing, EncodeOutcome& outcome, std::string& error) {
    std::shared_ptr<const SourceMetadata> readNow;
    MetadataFrom from = metadata;
    if (!from.read && !from.path.empty()) {
        readNow = readSourceMetadata(from.path);
        from.read = readNow.get();
    }
    const TiffResolution resolution = from.read ? exifResolutionOf(*from.read) : TiffResolution{};
    std::vector<uint8_t> data;
    std::string reason;
    if (!encodeTiffData(px, resolution, data, reason))
        return fail(error, path, reason);
    return writeWithMetadata(data, path, ImageFileType::TIFF, from, px.cols, px.rows, existing,
                             options.whileFlushing, outcome, error);
}

// Encodes straight pixels (R, G, B, A order) as `type`, adds the source's
// metadata and writes the file.
bool encodePixels(cv::Mat px, const std::string& path, ImageFileType type,
                  const MetadataFrom& metadata, const EncodeOptions& options,
                  ExistingTarget existing, EncodeOutcome& outcome, std::string& error) {
    px = fitToFormat(std::move(px), type, options);
    std::vector<uint8_t> data;
    std::string reason;
    bool encoded = false;
    if (type == ImageFileType::GIF)
        encoded = encodeGif(px, data, reason);
    else if (type == ImageFileType::JPEG)
        encoded = encodeJpeg(px, options.quality, data, reason);
    else if (type == ImageFileType::PNG)
        return writePng(pngPixelsOf(px), path, metadata, existing, options.whileFlushing, outcome,
                        error);
    else if (type == ImageFileType::TIFF)
        return encodeTiffWithMetadata(px, path, metadata, options, existing, outcome, error);
    else
        encoded = encodeWithOpenCv(px, type, options, data, reason);
    if (!encoded)
        return fail(error, path, reason);
    return writeWithMetadata(data, path, type, metadata, px.cols, px.rows, existing,
                             options.whileFlushing, outcome, error);
}

// Opaque 8-bit colour to PNG straight from its RGBA bytes, without an RGB copy.
bool encodeOpaquePng(const RgbaImage& image, const std::string& path, const MetadataFrom& metadata,
                     ExistingTarget existing, const WhileFlushing& whileFlushing,
                     EncodeOutcome& outcome, std::string& error) {
    PngPixels pixels;
    pixels.data = image.pixels.data();
    pixels.stride = size_t(image.width) * 4;
    pixels.width = uint32_t(image.width);
    pixels.height = uint32_t(image.height);
    pixels.channels = 3;
    pixels.pixelBytes = 4;
    return writePng(pixels, path, metadata, existing, whileFlushing, outcome, error);
}

// Planes to straight pixels of `bits` bits, rounded; grey with alpha stays two
// channels here.
cv::Mat straightPixels(const PlanarImage& picture, int bits) {
    const int channels = picture.planeCount();
    cv::Mat out(picture.height, picture.width, CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, channels));
    const size_t w = size_t(picture.width);
    forEachRow(picture.height, [&](long y) {
        const size_t row = size_t(y) * w;
        for (int c = 0; c < channels; ++c) {
            const float* s = picture.plane(c) + row;
            if (bits == 16) {
                uint16_t* d = out.ptr<uint16_t>(int(y)) + c;
                for (size_t x = 0; x < w; ++x)
                    d[x * size_t(channels)] = sampleToWord(s[x]);
            } else {
                uint8_t* d = out.ptr<uint8_t>(int(y)) + c;
                for (size_t x = 0; x < w; ++x)
                    d[x * size_t(channels)] = sampleToByte(s[x]);
            }
        }
    });
    return out;
}

template <typename Body>
bool guarded(const std::string& path, std::string& error, Body body) {
    return platform_text::guardedCall(
        body, [&](const std::string& reason) { return fail(error, path, reason); },
        "unexpected encoder failure");
}

}  // namespace

bool fitsOutputFormat(int width, int height, ImageFileType type, std::string& reason) {
    if (type == ImageFileType::GIF && (width > 65535 || height > 65535)) {
        reason = "the picture is too large for GIF (at most 65535 pixels a side)";
        return false;
    }
    if (type == ImageFileType::JPEG && (width > 65500 || height > 65500)) {
        reason = "the picture is too large for JPEG (at most 65500 pixels a side)";
        return false;
    }
    if (type == ImageFileType::WEBP && (width > 16383 || height > 16383)) {
        reason = "the picture is too large for WebP (at most 16383 pixels a side)";
        return false;
    }
    return true;
}

namespace {

bool encodeRgba(const RgbaImage& image, const std::string& path, ImageFileType type,
                const MetadataFrom& metadata, ExistingTarget existing, EncodeOutcome& outcome,
                std::string& error, const EncodeOptions& options) {
    outcome = {};
    return guarded(path, error, [&] {
        if (!checkTarget(image.width, image.height, path, type, metadata.path, existing, error))
            return false;
        if (image.empty() || image.pixels.size() != size_t(image.width) * size_t(image.height) * 4)
            return fail(error, path, "no image to write");
        if (type == ImageFileType::PNG && options.bitsPerSample != 16 && !hasTransparency(image))
            return encodeOpaquePng(image, path, metadata, existing, options.whileFlushing, outcome,
                                   error);
        return encodePixels(straightPixels(image), path, type, metadata, options, existing, outcome,
                            error);
    });
}

bool encodePlanes(const PlanarImage& picture, const std::string& path, ImageFileType type,
                  const MetadataFrom& metadata, ExistingTarget existing, EncodeOutcome& outcome,
                  std::string& error, const EncodeOptions& options) {
    outcome = {};
    return guarded(path, error, [&] {
        if (!checkTarget(picture.width, picture.height, path, type, metadata.path, existing, error))
            return false;
        const bool shaped =
            (picture.colourPlanes == 1 || picture.colourPlanes == 3) &&
            picture.samples.size() == picture.planeSize() * size_t(picture.planeCount());
        if (picture.empty() || !shaped)
            return fail(error, path, "no image to write");
        const int bits = options.bitsPerSample == 16 && formatHoldsSixteenBits(type) ? 16 : 8;
        return encodePixels(straightPixels(picture, bits), path, type, metadata, options, existing,
                            outcome, error);
    });
}

}  // namespace

bool encodeImageFile(const RgbaImage& image, const std::string& path, ImageFileType type,
                     const std::string& metadataSource, ExistingTarget existing,
                     EncodeOutcome& outcome, std::string& error, const EncodeOptions& options) {
    return encodeRgba(image, path, type, MetadataFrom{metadataSource}, existing, outcome, error,
                      options);
}

bool encodeImageFile(const RgbaImage& image, const std::string& path, ImageFileType type,
                     const std::string& metadataSource, std::string& error,
                     const EncodeOptions& options) {
    EncodeOutcome outcome;
    return encodeImageFile(image, path, type, metadataSource, ExistingTarget::Replace, outcome,
                           error, options);
}

bool encodePlanarImageFile(const PlanarImage& picture, const std::string& path, ImageFileType type,
                           const std::string& metadataSource, ExistingTarget existing,
                           EncodeOutcome& outcome, std::string& error,
                           const EncodeOptions& options) {
    return encodePlanes(picture, path, type, MetadataFrom{metadataSource}, existing, outcome, error,
                        options);
}

bool encodeSourcePicture(const SourcePicture& picture, const std::string& path, ImageFileType type,
                         const std::string& metadataSource, ExistingTarget existing,
                         EncodeOutcome& outcome, std::string& error, const EncodeOptions& options) {
    // The metadata read with the pixels serves when it is the named source's.
    const MetadataFrom metadata{
        metadataSource, metadataSource == picture.metadataPath ? picture.metadata.get() : nullptr};
    // Opaque 8-bit colour gives the same straight pixels either way.
    if (picture.eightBit())
        return encodeRgba(picture.rgba, path, type, metadata, existing, outcome, error, options);
    return encodePlanes(picture.planes, path, type, metadata, existing, outcome, error, options);
}

bool encodePlanarImageFile(const PlanarImage& picture, const std::string& path, ImageFileType type,
                           const std::string& metadataSource, std::string& error,
                           const EncodeOptions& options) {
    EncodeOutcome outcome;
    return encodePlanarImageFile(picture, path, type, metadataSource, ExistingTarget::Replace,
                                 outcome, error, options);
}
