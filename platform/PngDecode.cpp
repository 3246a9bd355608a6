/*
 * Decodes a PNG into a cv::Mat through libpng. decodePngFile opens the file and owns the handles,
 * and decodeOpen creates the libpng structs, then runs readLayout before readRows, because the
 * layout fixes the matrix type and the row size. libpng reports errors by longjmp, so each reading
 * phase is a function with its own setjmp and no local that needs a destructor, and the message
 * comes back through the shared Reader. The caller's matrix is assigned only after the whole file
 * has been read.
 */
#include "PngDecode.h"

#include "ErrorText.h"

#include <opencv2/core.hpp>
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

namespace {

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    char message[200] = {};
};

void onError(png_structp png, png_const_charp text) {
    auto* r = static_cast<Reader*>(png_get_error_ptr(png));
    std::snprintf(r->message, sizeof r->message, "%s", text ? text : "unknown error");
    // libpng does not allow an error handler to return; during reading, the jump lands in the
    // setjmp set last, by readLayout or readRows.
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) {}

// Reads the header and sets the transforms that give OpenCV's layout; false
// on a libpng error. Nothing here may need a destructor: libpng jumps out.
bool readLayout(Reader& r, int& type) {
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_read_info(r.png, r.info);
    const int depth = png_get_bit_depth(r.png, r.info);
    const int colour = png_get_color_type(r.png, r.info);
    const bool tRNS = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    int channels = 1;
    // A palette with tRNS gets 4 channels and RGB without it 3, while plain grey stays at 1 even
    // with tRNS.
    if (colour == PNG_COLOR_TYPE_RGB || colour == PNG_COLOR_TYPE_PALETTE)
        channels = tRNS ? 4 : 3;
    else if (colour == PNG_COLOR_TYPE_GRAY_ALPHA || colour == PNG_COLOR_TYPE_RGB_ALPHA)
        channels = 4;
    type = CV_MAKETYPE(depth == 16 ? CV_16U : CV_8U, channels);

    if (depth == 16)
        png_set_swap(r.png);  // to little-endian, the host's order
    if (channels < 4)
        png_set_strip_alpha(r.png);
    else
        png_set_tRNS_to_alpha(r.png);
    if (colour == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(r.png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0 && depth < 8)
        png_set_expand_gray_1_2_4_to_8(r.png);
    if (colour & PNG_COLOR_MASK_COLOR)
        png_set_bgr(r.png);
    else if (channels == 4)
        png_set_gray_to_rgb(r.png);
    png_set_interlace_handling(r.png);
    // Has to follow every transform above: it updates the row size that decodeOpen compares with
    // the matrix.
    png_read_update_info(r.png, r.info);
    return true;
}

bool readRows(Reader& r, png_bytepp rows) {
    if (setjmp(png_jmpbuf(r.png)))
        return false;
    png_read_image(r.png, rows);
    // Reads on past the pixels to the end chunk, so an error raised there fails the decode too.
    png_read_end(r.png, nullptr);
    return true;
}

bool decodeOpen(FILE* file, Reader& r, cv::Mat& decoded, std::string& reason) {
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r, onError, onWarning);
    r.info = r.png ? png_create_info_struct(r.png) : nullptr;
    if (!r.info) {
        reason = "not enough memory";
        return false;
    }
    png_init_io(r.png, file);
    int type = 0;
    if (!readLayout(r, type)) {
        reason = std::string("file is corrupt (") + r.message + ")";
        return false;
    }
    const auto width = int(png_get_image_width(r.png, r.info));
    const auto height = int(png_get_image_height(r.png, r.info));
    cv::Mat pixels;
    try {
        pixels.create(height, width, type);
    } catch (const cv::Exception&) {  // OpenCV's allocator says so
        reason = "not enough memory";
        return false;
    }
    // libpng writes straight into the matrix rows, so both sizes must agree: 100 pixels of 16-bit
    // BGRA take 800 bytes in each.
    if (png_get_rowbytes(r.png, r.info) != pixels.step[0]) {
        reason = "unsupported PNG layout";
        return false;
    }
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = pixels.ptr<png_byte>(y);
    if (!readRows(r, rows.data())) {
        reason = std::string("file is corrupt (") + r.message + ")";
        return false;
    }
    decoded = pixels;
    return true;
}

}  // namespace

bool decodePngFile(const std::string& path, cv::Mat& decoded, std::string& reason) {
    // Released however the decode ends (an allocation may throw).
    struct Open {
        FILE* file = nullptr;
        Reader r;
        ~Open() {
            if (r.png)
                png_destroy_read_struct(&r.png, r.info ? &r.info : nullptr, nullptr);
            if (file)
                std::fclose(file);
        }
    } open;
    open.file = std::fopen(path.c_str(), "rb");
    if (!open.file) {
        reason = platform_text::errnoText(errno);
        return false;
    }
    return decodeOpen(open.file, open.r, decoded, reason);
}
