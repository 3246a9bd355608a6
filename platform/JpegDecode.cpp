#include "JpegDecode.h"

#include "ErrorText.h"
#include "FreshBuffer.h"
#include "ImageCodec.h"

#include <omp.h>
#include <sys/stat.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using platform_text::errnoText;

// Below this many pixels a decode is over before the threads are started.
constexpr double kBandedPixels = double(1 << 18);

// Time per compressed byte of entropy decoding and per pixel of the rest
// (inverse DCT, upsampling, colour conversion), from a 12 MP q95 photo with
// noise: 0.125 s of entropy decoding in a 0.21 s decode, 9.7 MB. Only the
// bands' heights depend on them, never the pixels.
constexpr double kEntropyNsPerByte = 12.8;
constexpr double kColourNsPerPixel = 7.1;
constexpr double kGreyNsPerPixel = 2.4;

bool readFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& reason) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
    struct stat st {};
    if (!file || fstat(fileno(file.get()), &st) != 0) {
        reason = errnoText(errno);
        return false;
    }
    bytes = fresh_buffer::bytes(size_t(std::max<off_t>(st.st_size, 0)));
    if (!bytes.empty() && std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        reason = std::ferror(file.get()) ? errnoText(errno) : "cannot read file";
        return false;
    }
    return true;
}

struct ReadErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    DecodeNotes* notes;  // null where a warning only needs counting
};

// Errors jump back to the caller's setjmp; warnings about corrupt data (which
// libjpeg repairs with grey and goes on) are counted and the first is noted,
// instead of being printed to standard error.
void openDecompressor(jpeg_decompress_struct& cinfo, ReadErrors& errors,
                      const std::vector<uint8_t>& bytes) {
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<ReadErrors*>(c->err);
        (*c->err->format_message)(c, e->message);
        std::longjmp(e->jump, 1);
    };
    errors.manager.emit_message = [](j_common_ptr c, int level) {
        if (level >= 0)
            return;  // trace messages
        auto* e = reinterpret_cast<ReadErrors*>(c->err);
        ++c->err->num_warnings;
        if (e->notes && !e->notes->damaged) {
            char text[JMSG_LENGTH_MAX];
            (*c->err->format_message)(c, text);
            e->notes->damaged = true;
            e->notes->damage = text;
        }
    };
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
}

// What the decode gives for the file's colour space; false for those left to OpenCV.
bool outputSpace(const jpeg_decompress_struct& cinfo, bool rgba, J_COLOR_SPACE& space,
                 int& channels) {
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    if (!grey && cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_RGB)
        return false;
    space = grey ? JCS_GRAYSCALE : (rgba ? JCS_EXT_RGBA : JCS_EXT_BGR);
    channels = grey ? 1 : (rgba ? 4 : 3);
    return true;
}

// The buffer the picture is decoded into: four channels go to the caller's
// bytes, viewed.
cv::Mat outputBuffer(JDIMENSION width, JDIMENSION height, int channels,
                     std::vector<uint8_t>* rgba) {
    if (channels != 4 || !rgba)
        return cv::Mat(int(height), int(width), CV_MAKETYPE(CV_8U, channels));
    // Zeroed by the vector before any band writes: its pages mapped by the team.
    *rgba = fresh_buffer::bytes(size_t(width) * size_t(height) * 4);
    return cv::Mat(int(height), int(width), CV_8UC4, rgba->data());
}

// Reads rows y0..y1 of the output, row y to `base` + (y - y0) * `stride`; false
// when libjpeg gives fewer.
bool readRows(jpeg_decompress_struct& cinfo, uint8_t* base, size_t stride, JDIMENSION y0,
              JDIMENSION y1) {
    constexpr JDIMENSION kBatch = 16;
    JSAMPROW rows[kBatch];
    while (cinfo.output_scanline < y1) {
        const JDIMENSION from = cinfo.output_scanline;
        const JDIMENSION n = std::min(kBatch, y1 - from);
        for (JDIMENSION i = 0; i < n; ++i)
            rows[i] = base + size_t(from - y0 + i) * stride;
        if (jpeg_read_scanlines(&cinfo, rows, n) == 0)
            return false;
    }
    return true;
}

// The whole file on one decompressor, warnings noted.
bool decodeSerial(const std::vector<uint8_t>& bytes, cv::Mat& decoded, DecodeNotes& notes,
                  bool& handled, std::string& reason, std::vector<uint8_t>* rgba) {
    jpeg_decompress_struct cinfo{};
    ReadErrors errors{};
    errors.notes = &notes;
    cv::Mat result;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        reason = std::string("file is corrupt (") + errors.message + ")";
        return false;
    }
    openDecompressor(cinfo, errors, bytes);
    jpeg_read_header(&cinfo, TRUE);
    int channels = 0;
    if (!outputSpace(cinfo, rgba != nullptr, cinfo.out_color_space, channels)) {
        jpeg_destroy_decompress(&cinfo);
        handled = false;
        return false;
    }
    jpeg_start_decompress(&cinfo);
    result = outputBuffer(cinfo.output_width, cinfo.output_height, channels, rgba);
    const bool complete = readRows(cinfo, result.data, result.step[0], 0, cinfo.output_height);
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!complete) {
        reason = "file is corrupt";
        return false;
    }
    decoded = result;
    return true;
}

// What the header says about cutting the decode into bands.
struct Layout {
    bool clean = false;   // read without warnings or errors
    bool handled = true;  // a colour space decoded here
    bool singleScan = false;
    J_COLOR_SPACE space = JCS_UNKNOWN;
    int channels = 0;
    JDIMENSION width = 0, height = 0;
    int rowUnit = 8;  // output rows of one MCU row
};

Layout readLayout(const std::vector<uint8_t>& bytes, bool rgba) {
    jpeg_decompress_struct cinfo{};
    ReadErrors errors{};
    Layout layout;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Layout{};
    }
    openDecompressor(cinfo, errors, bytes);
    jpeg_read_header(&cinfo, TRUE);
    layout.handled = outputSpace(cinfo, rgba, layout.space, layout.channels);
    layout.singleScan = !jpeg_has_multiple_scans(&cinfo);
    jpeg_calc_output_dimensions(&cinfo);
    layout.width = cinfo.output_width;
    layout.height = cinfo.output_height;
    layout.rowUnit = std::max(1, cinfo.max_v_samp_factor) * DCTSIZE;
    layout.clean = cinfo.err->num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return layout;
}

// Rows y0..y1 of the picture into `out` (the whole picture's buffer) on a
// decompressor of their own; false on any error or warning.
bool decodeBand(const std::vector<uint8_t>& bytes, const Layout& layout, JDIMENSION y0,
                JDIMENSION y1, cv::Mat& out) {
    jpeg_decompress_struct cinfo{};
    ReadErrors errors{};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    openDecompressor(cinfo, errors, bytes);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = layout.space;
    jpeg_start_decompress(&cinfo);
    bool ok = cinfo.output_width == layout.width && cinfo.output_height == layout.height &&
              cinfo.output_components == layout.channels;
    if (ok && y0 > 0)
        ok = jpeg_skip_scanlines(&cinfo, y0) == y0;
    ok = ok && readRows(cinfo, out.ptr<uint8_t>(int(y0)), out.step[0], y0, y1);
    // The last band reads on to the end of the file, where the serial decode
    // would still warn about what follows the scan.
    if (ok && y1 == layout.height)
        jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return ok && errors.manager.num_warnings == 0;
}

// The share of the decode's time spent entropy decoding, which every band
// repeats for the rows above it.
double entropyShare(const Layout& layout, size_t fileBytes) {
    const double entropy = double(fileBytes) * kEntropyNsPerByte;
    const double rest = double(layout.width) * double(layout.height) *
                        (layout.channels == 1 ? kGreyNsPerPixel : kColourNsPerPixel);
    return std::clamp(entropy / (entropy + rest), 0.05, 0.95);
}

// Band edges in rows, on MCU rows, from 0 to the height. Band k takes
// e * y[k+1] + (1 - e) * (y[k+1] - y[k]) of time; setting that equal for all
// bands gives y[k+1] = T + (1 - e) * y[k].
std::vector<JDIMENSION> bandEdges(const Layout& layout, int bands, double e) {
    const double height = double(layout.height), r = 1.0 - e;
    const double first = height * (1.0 - r) / (1.0 - std::pow(r, bands));
    std::vector<JDIMENSION> edges{0};
    double y = 0;
    for (int k = 0; k < bands; ++k) {
        y = first + r * y;
        const double units = std::round(y / layout.rowUnit);
        JDIMENSION edge = JDIMENSION(std::min(height, units * layout.rowUnit));
        if (k + 1 == bands)
            edge = layout.height;
        if (edge > edges.back())
            edges.push_back(edge);
    }
    if (edges.back() != layout.height)
        edges.push_back(layout.height);
    return edges;
}

int bandCount(const Layout& layout, const JpegBanding& banding) {
    const int mcuRows = int((layout.height + JDIMENSION(layout.rowUnit) - 1) / layout.rowUnit);
    int bands = banding.bands;
    if (bands == 0) {
        const bool small = double(layout.width) * double(layout.height) < kBandedPixels;
        bands = small || omp_in_parallel() ? 1 : omp_get_max_threads();
    }
    return std::clamp(bands, 1, mcuRows);
}

// The picture decoded in bands; false when any band failed or warned.
bool decodeInBands(const std::vector<uint8_t>& bytes, const Layout& layout, int bands,
                   cv::Mat& decoded, int& used, std::vector<uint8_t>* rgba) {
    const std::vector<JDIMENSION> edges =
        bandEdges(layout, bands, entropyShare(layout, bytes.size()));
    const int count = int(edges.size()) - 1;
    if (count < 2)
        return false;
    cv::Mat result = outputBuffer(layout.width, layout.height, layout.channels, rgba);
    std::vector<char> ok(size_t(count), 0);
#pragma omp parallel for schedule(static, 1) num_threads(count)
    for (int b = 0; b < count; ++b)
        ok[size_t(b)] = decodeBand(bytes, layout, edges[size_t(b)], edges[size_t(b) + 1], result);
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return false;
    decoded = result;
    used = count;
    return true;
}

}  // namespace

bool decodeJpegFile(const std::string& path, cv::Mat& decoded, DecodeNotes& notes, bool& handled,
                    std::string& reason, const JpegBanding& banding, std::vector<uint8_t>* rgba) {
    handled = true;
    std::vector<uint8_t> bytes;
    if (!readFile(path, bytes, reason))
        return false;
    int used = 1;
    const Layout layout = readLayout(bytes, rgba != nullptr);
    if (layout.clean && !layout.handled) {
        handled = false;
        return false;
    }
    const bool banded =
        layout.clean && layout.singleScan && bandCount(layout, banding) > 1 &&
        decodeInBands(bytes, layout, bandCount(layout, banding), decoded, used, rgba);
    if (banding.used)
        *banding.used = banded ? used : 1;
    return banded || decodeSerial(bytes, decoded, notes, handled, reason, rgba);
}
