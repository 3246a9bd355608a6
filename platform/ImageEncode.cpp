// Encoding: OpenCV imgcodecs for BMP, PNG, JPEG and TIFF, giflib with a
// libimagequant palette for GIF; metadata through exiv2; atomic replacement of the
// target file.

#include "ImageCodec.h"

#include "ImageMetadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gif_lib.h>
#include <libimagequant.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>

namespace {

std::string fileName(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? path : name;
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

bool fail(std::string& error, const std::string& path, const std::string& reason)
{
    error = "cannot write " + fileName(path) + ": " + reason;
    return false;
}

std::string errnoText(int e)
{
    std::string s = std::strerror(e);
    if (!s.empty()) s[0] = char(std::tolower(static_cast<unsigned char>(s[0])));
    return s;
}

bool hasTransparency(const RgbaImage& image)
{
    const size_t n = image.pixels.size();
    for (size_t i = 3; i < n; i += 4)
        if (image.pixels[i] != 255) return true;
    return false;
}

// Premultiplied RGBA to straight RGBA.
std::vector<uint8_t> unpremultiplied(const RgbaImage& image)
{
    std::vector<uint8_t> out(image.pixels);
    const size_t n = out.size();
    for (size_t i = 0; i < n; i += 4) {
        const unsigned a = out[i + 3];
        if (a == 255) continue;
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

bool encodeWithOpenCv(const RgbaImage& image, ImageFileType type, std::vector<uint8_t>& data,
                      std::string& reason)
{
    const bool alpha = type != ImageFileType::JPEG && hasTransparency(image);
    std::vector<uint8_t> straight = unpremultiplied(image);
    cv::Mat rgba(image.height, image.width, CV_8UC4, straight.data());
    cv::Mat bgr;
    // Formats without alpha get the picture over black, which is what the
    // premultiplied pixels already show.
    if (alpha) cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGRA);
    else {
        cv::Mat premultipliedView(image.height, image.width, CV_8UC4,
                                  const_cast<uint8_t*>(image.pixels.data()));
        cv::cvtColor(premultipliedView, bgr, cv::COLOR_RGBA2BGR);
    }
    std::vector<int> params;
    const char* ext = ".png";
    switch (type) {
    case ImageFileType::BMP: ext = ".bmp"; break;
    case ImageFileType::PNG:
        ext = ".png";
        params = {cv::IMWRITE_PNG_COMPRESSION, 6};
        break;
    case ImageFileType::JPEG:
        ext = ".jpg";
        params = {cv::IMWRITE_JPEG_QUALITY, 100};
        break;
    case ImageFileType::TIFF: ext = ".tif"; break;
    case ImageFileType::GIF: return false;
    }
    std::vector<uchar> buffer;
    if (!cv::imencode(ext, bgr, buffer, params) || buffer.empty()) {
        reason = "the encoder failed";
        return false;
    }
    data.assign(buffer.begin(), buffer.end());
    return true;
}

int gifWrite(GifFileType* gif, const GifByteType* bytes, int n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), bytes, bytes + n);
    return n;
}

// 256-colour palette from libimagequant with dithering; pixels less than half
// opaque become the one transparent index GIF has.
bool encodeGif(const RgbaImage& image, std::vector<uint8_t>& data, std::string& reason)
{
    std::vector<uint8_t> straight = unpremultiplied(image);
    for (size_t i = 0; i < straight.size(); i += 4) {
        if (straight[i + 3] < 128) straight[i] = straight[i + 1] = straight[i + 2] = straight[i + 3] = 0;
        else straight[i + 3] = 255;
    }

    std::unique_ptr<liq_attr, void (*)(liq_attr*)> attr(liq_attr_create(), liq_attr_destroy);
    if (!attr) {
        reason = "cannot start the GIF palette quantiser";
        return false;
    }
    liq_set_max_colors(attr.get(), 256);
    std::unique_ptr<liq_image, void (*)(liq_image*)> input(
        liq_image_create_rgba(attr.get(), straight.data(), image.width, image.height, 0),
        liq_image_destroy);
    if (!input) {
        reason = "cannot quantise the picture for GIF";
        return false;
    }
    liq_result* raw = nullptr;
    if (liq_image_quantize(input.get(), attr.get(), &raw) != LIQ_OK || !raw) {
        reason = "cannot quantise the picture for GIF";
        return false;
    }
    std::unique_ptr<liq_result, void (*)(liq_result*)> result(raw, liq_result_destroy);
    liq_set_dithering_level(result.get(), 1.0f);
    std::vector<uint8_t> indices(size_t(image.width) * size_t(image.height));
    if (liq_write_remapped_image(result.get(), input.get(), indices.data(), indices.size()) != LIQ_OK) {
        reason = "cannot quantise the picture for GIF";
        return false;
    }
    const liq_palette* palette = liq_get_palette(result.get());

    int transparent = -1;
    std::vector<uint8_t> remap(256);
    for (unsigned i = 0; i < palette->count; ++i) {
        remap[i] = uint8_t(i);
        if (palette->entries[i].a < 128) {
            if (transparent < 0) transparent = int(i);
            remap[i] = uint8_t(transparent);
        }
    }
    if (transparent >= 0)
        for (uint8_t& v : indices) v = remap[v];

    int colours = 2;
    while (colours < int(palette->count)) colours *= 2;
    std::vector<GifColorType> map(size_t(colours), GifColorType{0, 0, 0});
    for (unsigned i = 0; i < palette->count; ++i)
        map[i] = GifColorType{palette->entries[i].r, palette->entries[i].g, palette->entries[i].b};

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
    ColorMapObject* cmap = GifMakeMapObject(colours, map.data());
    if (!cmap) {
        reason = "GIF encoder: cannot make the colour map";
        return closeWith(false);
    }
    EGifSetGifVersion(gif, transparent >= 0);
    bool ok = EGifPutScreenDesc(gif, image.width, image.height, 8, 0, cmap) == GIF_OK;
    GifFreeMapObject(cmap);
    if (ok && transparent >= 0) {
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSAL_UNSPECIFIED;
        gcb.UserInputFlag = false;
        gcb.DelayTime = 0;
        gcb.TransparentColor = transparent;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_OK;
    }
    ok = ok && EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
    for (int y = 0; ok && y < image.height; ++y)
        ok = EGifPutLine(gif, indices.data() + size_t(y) * size_t(image.width), image.width) == GIF_OK;
    if (!ok) {
        reason = std::string("GIF encoder: ") + GifErrorString(gif->Error);
        return closeWith(false);
    }
    return closeWith(true);
}

// Permission bits a newly created file would get from the process umask.
mode_t defaultFileMode()
{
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

bool writeAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = EIO;
            return false;
        }
        data += w;
        n -= size_t(w);
    }
    return true;
}

// Temporary file beside the target, flushed to disk, then renamed over it: the
// target is either the old file or the complete new one.
bool writeAtomically(const std::string& path, const std::vector<uint8_t>& data, std::string& error)
{
    const std::string folder = folderOf(path);
    std::string tmp = folder + "/." + fileName(path) + ".XXXXXX.tmp";
    std::vector<char> templ(tmp.begin(), tmp.end());
    templ.push_back('\0');
    const int fd = mkostemps(templ.data(), 4, O_CLOEXEC);
    if (fd < 0) return fail(error, path, errnoText(errno));
    tmp.assign(templ.data());

    auto abandon = [&](int e) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return fail(error, path, errnoText(e));
    };
    struct stat existing;
    const mode_t mode = (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode))
                            ? (existing.st_mode & 07777)
                            : defaultFileMode();
    if (fchmod(fd, mode) != 0) return abandon(errno);
    if (!writeAll(fd, data.data(), data.size())) return abandon(errno);
    if (fsync(fd) != 0) return abandon(errno);
    if (::close(fd) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, path, errnoText(e));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int e = errno;
        ::unlink(tmp.c_str());
        return fail(error, path, errnoText(e));
    }
    // Make the new directory entry durable too; a failure here loses nothing.
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool encode(const RgbaImage& image, const std::string& path, ImageFileType type,
            const std::string& metadataSource, std::string& error)
{
    if (path.empty()) {
        error = "cannot write an image without a file name";
        return false;
    }
    if (image.empty() || image.pixels.size() != size_t(image.width) * size_t(image.height) * 4)
        return fail(error, path, "no image to write");
    if (type == ImageFileType::GIF && (image.width > 65535 || image.height > 65535))
        return fail(error, path, "the picture is too large for GIF");
    if (type == ImageFileType::JPEG && (image.width > 65500 || image.height > 65500))
        return fail(error, path, "the picture is too large for JPEG");
    if (!metadataSource.empty() && sameFile(path, metadataSource))
        return fail(error, path, "it is the source image");

    std::vector<uint8_t> data;
    std::string reason;
    const bool encoded = type == ImageFileType::GIF ? encodeGif(image, data, reason)
                                                    : encodeWithOpenCv(image, type, data, reason);
    if (!encoded) return fail(error, path, reason);

    const bool holdsMetadata = type == ImageFileType::JPEG || type == ImageFileType::PNG ||
                               type == ImageFileType::TIFF;
    if (holdsMetadata && !metadataSource.empty() &&
        !copyMetadataInto(data, metadataSource, image.width, image.height, reason))
        return fail(error, path, reason);

    return writeAtomically(path, data, error);
}

}  // namespace

bool encodeImageFile(const RgbaImage& image, const std::string& path, ImageFileType type,
                     const std::string& metadataSource, std::string& error)
{
    try {
        return encode(image, path, type, metadataSource, error);
    } catch (const std::bad_alloc&) {
        return fail(error, path, "not enough memory");
    } catch (const std::exception& e) {
        return fail(error, path, e.what());
    } catch (...) {
        return fail(error, path, "unexpected encoder failure");
    }
}
