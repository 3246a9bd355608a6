#include "io_png.h"

#include "png_encode.h"

#include <omp.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

namespace {

// Headers claiming more pixels than this are refused before any allocation:
// a few corrupt bytes must not make us reserve gigabytes.
constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
// Deflate turns one byte into at most 1032 (258-byte matches at two bits each).
// A header claiming more sample bytes than the file's compressed data could
// hold is lying; refusing it up front keeps a few hundred bytes from making the
// decoder reserve and touch a gigabyte before the data runs out.
constexpr uint64_t kMaxDeflateRatio = 1032;

// libpng reports errors by longjmp. Everything it may skip over lives in these
// plain structs, owned by the caller, so the decode / encode functions below
// hold nothing with a destructor and the caller always cleans up.
struct PngReader {
    FILE* fp = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    png_bytep pixels = nullptr;
    png_bytepp rows = nullptr;
    png_uint_32 width = 0, height = 0;
    unsigned channels = 0;
    uint64_t file_size = 0;                   // 0: not known (a pipe)
    const char* reason = "damaged PNG data";  // why png_decode failed
    char reason_text[128] = {};
};

// Whether the file is large enough for the samples its header claims.
bool fits_file(PngReader* r, png_uint_32 w, png_uint_32 h, int depth) {
    const uint64_t bits = uint64_t(depth) * png_get_channels(r->png, r->info);
    const uint64_t sample_bytes = uint64_t(w) * h * bits / 8;
    if (r->file_size == 0 || sample_bytes <= kMaxDeflateRatio * r->file_size)
        return true;
    std::snprintf(r->reason_text, sizeof r->reason_text,
                  "the header claims %ux%u pixels, more than %llu bytes of data can hold",
                  unsigned(w), unsigned(h), static_cast<unsigned long long>(r->file_size));
    r->reason = r->reason_text;
    return false;
}

// libpng's default handlers print to standard error. Its reason goes into the
// caller's one message instead, and its warnings (a bad CRC in a chunk the
// pixels do not need) are not worth a line of their own.
[[noreturn]] void png_reader_error(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    const bool ended = std::strcmp(message, "Read Error") == 0 && std::feof(r->fp);
    std::snprintf(r->reason_text, sizeof r->reason_text, "damaged PNG data (%s)",
                  ended ? "the file ends early" : message);
    r->reason = r->reason_text;
    png_longjmp(png, 1);
}

void png_reader_warning(png_structp, png_const_charp) {}

bool png_decode(PngReader* r) {
    if (setjmp(png_jmpbuf(r->png)))
        return false;

    png_init_io(r->png, r->fp);
    png_set_sig_bytes(r->png, 4);
    // Chunks libpng reads whole into a buffer of the length they claim (libpng
    // only warns when that is over its limit); the pixels need none of them, so
    // they are skipped unread.
    static const png_byte kSkipped[] = "iCCP\0iTXt\0pCAL\0sCAL\0sPLT\0tEXt\0zTXt\0eXIf";
    png_set_keep_unknown_chunks(r->png, PNG_HANDLE_CHUNK_NEVER, kSkipped, 8);
    png_read_info(r->png, r->info);

    png_uint_32 w = 0, h = 0;
    int depth = 0, color = 0;
    png_get_IHDR(r->png, r->info, &w, &h, &depth, &color, nullptr, nullptr, nullptr);
    if (w == 0 || h == 0 || uint64_t(w) * h > kMaxPixels) {
        r->reason = "picture too large or empty";
        return false;
    }
    if (!fits_file(r, w, h, depth))
        return false;

    // 8 bits per sample, one byte each. Palette indices and 1/2/4-bit grey
    // are expanded to their real values rather than read as tiny numbers.
    png_set_strip_16(r->png);
    png_set_packing(r->png);
    if (color == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r->png);
    if (color == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(r->png);
    png_set_interlace_handling(r->png);
    png_read_update_info(r->png, r->info);

    const unsigned nc = png_get_channels(r->png, r->info);
    const size_t rowbytes = png_get_rowbytes(r->png, r->info);
    if (nc < 1 || nc > 4 || rowbytes != size_t(w) * nc)
        return false;

    r->pixels = static_cast<png_bytep>(std::malloc(rowbytes * h));
    r->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * h));
    if (!r->pixels || !r->rows) {
        r->reason = "not enough memory";
        return false;
    }
    for (png_uint_32 y = 0; y < h; y++)
        r->rows[y] = r->pixels + size_t(y) * rowbytes;

    png_read_image(r->png, r->rows);
    png_read_end(r->png, nullptr);

    r->width = w;
    r->height = h;
    r->channels = nc;
    return true;
}

uint8_t to_byte(float v) {
    const double r = std::floor(double(v) + 0.5);
    if (!(r > 0.0))
        return 0;  // NaN included
    return r >= 255.0 ? 255 : uint8_t(r);
}

// Planes of nx x ny samples to interleaved bytes, rows on every thread.
void interleaveBytes(const float* data, size_t nx, size_t ny, size_t nc, uint8_t* out) {
    const size_t wh = nx * ny;
#pragma omp parallel for schedule(static) if (ny > 1 && omp_get_max_threads() > 1)
    for (long y = 0; y < long(ny); ++y) {
        const size_t row = size_t(y) * nx;
        uint8_t* d = out + row * nc;
        for (size_t x = 0; x < nx; ++x)
            for (size_t c = 0; c < nc; ++c)
                *d++ = to_byte(data[c * wh + row + x]);
    }
}

// Where write_png_f32 puts its bytes. A regular file (or a new one) is written
// to a temporary beside it and renamed over it at the end, so a failed write
// never leaves a truncated PNG behind or destroys the previous file. Anything
// else (a device, a pipe, a symbolic link) is written in place.
struct OutputFile {
    FILE* fp = nullptr;
    std::string target, temp;  // temp empty: written in place
    bool is_stdout = false;

    bool open(const char* fname) {
        if (std::strcmp(fname, "-") == 0) {
            fp = stdout;
            is_stdout = true;
            return true;
        }
        target = fname;
        struct stat st {};
        const bool exists = ::lstat(fname, &st) == 0;
        if (exists && !S_ISREG(st.st_mode)) {
            fp = std::fopen(fname, "wb");
            return fp != nullptr;
        }
        static std::atomic<unsigned> counter{0};
        for (int attempt = 0; attempt < 16; attempt++) {
            temp = target + ".tmp-" + std::to_string(::getpid()) + "-" +
                   std::to_string(counter.fetch_add(1));
            const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                if (errno == EEXIST)
                    continue;
                temp.clear();
                if (errno != ENAMETOOLONG)
                    return false;
                // The name leaves no room for a suffix: write in place.
                fp = std::fopen(fname, "wb");
                return fp != nullptr;
            }
            if (exists)
                (void)::fchmod(fd, st.st_mode & 07777);
            fp = ::fdopen(fd, "wb");
            if (!fp) {
                ::close(fd);
                ::unlink(temp.c_str());
                temp.clear();
                return false;
            }
            return true;
        }
        temp.clear();
        return false;
    }

    // Flushes and closes; on success moves the temporary into place.
    bool finish(bool ok) {
        if (!fp)
            return false;
        if (is_stdout) {
            ok = std::fflush(stdout) == 0 && ok;
            fp = nullptr;
            return ok;
        }
        ok = std::fclose(fp) == 0 && ok;
        fp = nullptr;
        if (!temp.empty()) {
            if (ok)
                ok = std::rename(temp.c_str(), target.c_str()) == 0;
            if (!ok)
                ::unlink(temp.c_str());
        }
        return ok;
    }
};

// The name a message gives a path: "-" is standard input or output.
std::string shownName(const std::string& path, bool reading) {
    if (path == "-")
        return reading ? "standard input" : "standard output";
    return path;
}

bool fail(std::string& error, const char* verb, const std::string& path, bool reading,
          const std::string& reason) {
    error = std::string(verb) + " " + shownName(path, reading) + ": " + reason;
    return false;
}

}  // namespace

bool readPng(const std::string& path, std::vector<float>& planes, size_t& nx, size_t& ny,
             size_t& nc, std::string& error) {
    PngReader r;
    const bool use_stdin = path == "-";
    r.fp = use_stdin ? stdin : std::fopen(path.c_str(), "rb");
    if (!r.fp)
        return fail(error, "cannot open", path, true, std::strerror(errno));
    struct stat st {};
    if (::fstat(::fileno(r.fp), &st) == 0 && S_ISREG(st.st_mode))
        r.file_size = uint64_t(st.st_size);

    bool ok = false;
    png_byte sig[4];
    if (std::fread(sig, 1, 4, r.fp) != 4 || png_sig_cmp(sig, 0, 4) != 0) {
        fail(error, "cannot read", path, true, "not a PNG file");
    } else {
        r.png =
            png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, png_reader_error, png_reader_warning);
        if (r.png)
            r.info = png_create_info_struct(r.png);
        if (!r.info || !png_decode(&r)) {
            fail(error, "cannot read", path, true, r.info ? r.reason : "not enough memory");
        } else {
            const size_t wh = size_t(r.width) * r.height;
            planes.resize(wh * r.channels);
            for (unsigned c = 0; c < r.channels; c++) {
                float* plane = planes.data() + c * wh;
                for (size_t p = 0; p < wh; p++)
                    plane[p] = r.pixels[p * r.channels + c];
            }
            nx = r.width;
            ny = r.height;
            nc = r.channels;
            ok = true;
        }
    }

    png_destroy_read_struct(&r.png, &r.info, nullptr);
    std::free(r.rows);
    std::free(r.pixels);
    if (!use_stdin)
        std::fclose(r.fp);
    return ok;
}

bool writePng(const std::string& path, const float* data, size_t nx, size_t ny, size_t nc,
              std::string& error) {
    if (!data || nc < 1 || nc > 4)
        return fail(error, "cannot write", path, false,
                    std::to_string(nc) + " channels (a PNG has 1 to 4)");
    if (nx == 0 || ny == 0 || nx > PNG_UINT_31_MAX || ny > PNG_UINT_31_MAX ||
        uint64_t(nx) * ny > kMaxPixels)
        return fail(error, "cannot write", path, false,
                    "a " + std::to_string(nx) + "x" + std::to_string(ny) +
                        " picture is empty or too large");

    const size_t wh = nx * ny;
    std::vector<uint8_t> pixels(wh * nc);
    interleaveBytes(data, nx, ny, nc, pixels.data());
    PngPixels layout;
    layout.data = pixels.data();
    layout.stride = nx * nc;
    layout.width = uint32_t(nx);
    layout.height = uint32_t(ny);
    layout.channels = int(nc);
    std::vector<uint8_t> head;
    std::string reason;
    if (!pngHead(layout, head, reason))
        return fail(error, "cannot write", path, false, reason);

    OutputFile out;
    if (!out.open(path.c_str()))
        return fail(error, "cannot write", path, false, std::strerror(errno));
    // Each band is written as soon as those before it are deflated.
    int writeError = 0;
    const PngSink sink = [&](const uint8_t* bytes, size_t n) {
        errno = 0;
        if (std::fwrite(bytes, 1, n, out.fp) == n)
            return true;
        writeError = errno;
        return false;
    };
    const bool written = sink(head.data(), head.size()) && encodePngBody(layout, sink, reason);
    errno = 0;
    if (!out.finish(written)) {
        const int e = writeError ? writeError : errno;
        return fail(error, "cannot write", path, false,
                    !reason.empty() ? reason
                    : e             ? std::strerror(e)
                                    : "the file could not be completed");
    }
    return true;
}

bool loadPngImage(const std::string& path, std::vector<float>& img, unsigned& width,
                  unsigned& height, unsigned& chnls, std::string& error, std::ostream* log) {
    if (log)
        *log << std::endl << "Read input image..." << std::flush;
    std::vector<float> planes;
    size_t nx = 0, ny = 0, nc = 0;
    if (!readPng(path, planes, nx, ny, nc, error))
        return false;
    if (log)
        *log << "done." << std::endl;

    const size_t wh = nx * ny;
    // Three identical colour planes make a grey picture; alpha is dropped.
    if (nc > 2) {
        bool grey = true;
        for (size_t p = 0; p < wh && grey; p++)
            grey = planes[p] == planes[p + wh] && planes[p] == planes[p + 2 * wh];
        nc = grey ? 1 : 3;
    }

    if (log)
        *log << "image size :" << std::endl
             << " - width          = " << nx << std::endl
             << " - height         = " << ny << std::endl
             << " - nb of channels = " << nc << std::endl;

    planes.resize(wh * nc);
    img = std::move(planes);
    width = unsigned(nx);
    height = unsigned(ny);
    chnls = unsigned(nc);
    return true;
}

bool savePngImage(const std::string& path, const std::vector<float>& img, unsigned width,
                  unsigned height, unsigned chnls, std::string& error) {
    const size_t n = size_t(width) * height * chnls;
    // An image shorter than its stated size is refused instead of read past its end.
    if (img.size() < n || n == 0)
        return fail(error, "cannot write", path, false,
                    "the image holds " + std::to_string(img.size()) + " samples, not " +
                        std::to_string(width) + "x" + std::to_string(height) + "x" +
                        std::to_string(chnls));
    std::vector<float> clamped(img.begin(), img.begin() + std::ptrdiff_t(n));
    for (float& v : clamped)
        v = std::isnan(v) ? 0.f : std::min(255.f, std::max(0.f, v));
    return writePng(path, clamped.data(), width, height, chnls, error);
}

// ------------------------------------------------ the C-style tools, on the above

float* read_png_f32(const char* fname, size_t* nx, size_t* ny, size_t* nc) {
    if (!fname || !nx || !ny || !nc)
        return nullptr;
    std::vector<float> planes;
    size_t w = 0, h = 0, c = 0;
    std::string error;
    if (!readPng(fname, planes, w, h, c, error))
        return nullptr;
    auto* out = static_cast<float*>(std::malloc(planes.size() * sizeof(float)));
    if (!out)
        return nullptr;
    std::copy(planes.begin(), planes.end(), out);
    *nx = w;
    *ny = h;
    *nc = c;
    return out;
}

int write_png_f32(const char* fname, const float* data, size_t nx, size_t ny, size_t nc) {
    std::string error;
    return fname && writePng(fname, data, nx, ny, nc, error) ? 0 : -1;
}

int load_image(const char* name, std::vector<float>& img, unsigned* width, unsigned* height,
               unsigned* chnls) {
    std::string error;
    unsigned w = 0, h = 0, c = 0;
    if (!name || !loadPngImage(name, img, w, h, c, error, &std::cout)) {
        if (!name)
            std::cout << std::endl << "Read input image..." << std::flush;
        std::cout << std::endl
                  << "error :: " << (name ? name : "") << " not found or not a correct png image"
                  << std::endl;
        return 1;
    }
    *width = w;
    *height = h;
    *chnls = c;
    return 0;
}

int save_image(const char* name, const std::vector<float>& img, unsigned width, unsigned height,
               unsigned chnls) {
    std::string error;
    if (!name || !savePngImage(name, img, width, height, chnls, error)) {
        std::cout << "... failed to save png image " << (name ? name : "") << std::endl;
        return 1;
    }
    return 0;
}
