#include "JpegDecode.h"

#include "ErrorText.h"
#include "FreshBuffer.h"
#include "ImageCodec.h"

#include <omp.h>
#include <sys/stat.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
// The marker reader's state (bytes discarded before a marker) is read after a band.
#define JPEG_INTERNALS
#include <jpeglib.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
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
    // MCUs between restart markers (0: none), where an MCU row is a row of
    // whole MCUs: a scan of all components, or of the one plain grey one.
    unsigned restartInterval = 0;
    JDIMENSION mcusPerRow = 0, mcuRows = 0;
    size_t scanStart = 0;  // where libjpeg's header reading stopped: the scan's data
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
    const bool wholeMcuRows = cinfo.comps_in_scan == cinfo.num_components &&
                              (cinfo.num_components > 1 ||
                               (cinfo.max_h_samp_factor == 1 && cinfo.max_v_samp_factor == 1));
    if (wholeMcuRows && cinfo.restart_interval > 0 && cinfo.image_height > 0) {
        const JDIMENSION mcuWidth = JDIMENSION(cinfo.max_h_samp_factor * DCTSIZE);
        layout.restartInterval = cinfo.restart_interval;
        layout.mcusPerRow = (cinfo.image_width + mcuWidth - 1) / mcuWidth;
        layout.mcuRows = (cinfo.image_height + JDIMENSION(layout.rowUnit) - 1) / layout.rowUnit;
        layout.scanStart = size_t(cinfo.src->next_input_byte - bytes.data());
    }
    layout.clean = cinfo.err->num_warnings == 0;
    jpeg_destroy_decompress(&cinfo);
    return layout;
}

// Rows y0..y1 of the picture into `out` (the whole picture's buffer) on a
// decompressor of their own over `file`, whose first row is the picture's row
// `top` (0 for the whole file); the rows above y0 are skipped. False on any
// error or warning, and with `ownFile` (a band's file, which ends after its
// rows) on bytes dropped before a marker: libjpeg warns about those only at a
// later marker, which the serial decode may meet past this band.
bool decodeRows(const std::vector<uint8_t>& file, const Layout& layout, JDIMENSION top,
                JDIMENSION y0, JDIMENSION y1, cv::Mat& out, bool ownFile = false) {
    jpeg_decompress_struct cinfo{};
    ReadErrors errors{};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    openDecompressor(cinfo, errors, file);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = layout.space;
    jpeg_start_decompress(&cinfo);
    bool ok = cinfo.output_width == layout.width && cinfo.output_height >= y1 - top &&
              cinfo.output_components == layout.channels;
    if (ok && y0 > top)
        ok = jpeg_skip_scanlines(&cinfo, y0 - top) == y0 - top;
    ok = ok && readRows(cinfo, out.ptr<uint8_t>(int(y0)), out.step[0], y0 - top, y1 - top);
    // The last band reads on to the end of the file, where the serial decode
    // would still warn about what follows the scan.
    if (ok && y1 == layout.height)
        jpeg_finish_decompress(&cinfo);
    ok = ok && (!ownFile || cinfo.marker->discarded_bytes == 0);
    jpeg_destroy_decompress(&cinfo);
    return ok && errors.manager.num_warnings == 0;
}

// Where a single scan's restart intervals lie in the file: interval i is
// bytes [begin[i], end[i]), its restart marker (if any) follows it.
struct RestartMap {
    size_t sofHeight = 0;  // the frame header's 16-bit height
    size_t scanStart = 0;  // just after the SOS segment
    size_t scanEnd = 0;    // the marker that ends the scan (EOI)
    std::vector<size_t> begin, end;
};

uint16_t be16(const std::vector<uint8_t>& b, size_t at) {
    return uint16_t(b[at] << 8 | b[at + 1]);
}

// The header's segments up to the scan: where the height and the scan start
// are; false for anything but one baseline or extended Huffman frame.
bool findScan(const std::vector<uint8_t>& b, RestartMap& map) {
    size_t at = 2;  // after SOI
    while (at + 4 <= b.size()) {
        if (b[at] != 0xFF)
            return false;
        const uint8_t marker = b[at + 1];
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) {  // no length
            at += 2;
            continue;
        }
        const size_t next = at + 2 + be16(b, at + 2);
        if (next > b.size())
            return false;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && marker != 0xC0 && marker != 0xC1)
            return false;
        if (frame) {
            if (map.sofHeight || next < at + 9)
                return false;
            map.sofHeight = at + 5;
        }
        if (marker == 0xDA) {
            map.scanStart = next;
            return map.sofHeight != 0;
        }
        at = next;
    }
    return false;
}

// The restart markers of the scan, which must number exactly `intervals` - 1
// in their cycle RST0 ... RST7; false otherwise (the serial decode then
// meets them as it would).
bool findIntervals(const std::vector<uint8_t>& b, size_t intervals, RestartMap& map) {
    map.begin.assign(1, map.scanStart);
    map.end.clear();
    const uint8_t* data = b.data();
    size_t at = map.scanStart;
    while (at < b.size()) {
        const void* hit = std::memchr(data + at, 0xFF, b.size() - at);
        if (!hit)
            return false;  // the scan never ends
        const size_t ff = size_t(static_cast<const uint8_t*>(hit) - data);
        size_t code = ff;
        while (code < b.size() && b[code] == 0xFF)
            ++code;
        if (code == b.size())
            return false;
        at = code + 1;
        if (b[code] == 0x00)
            continue;  // a stuffed 0xFF of data
        if (b[code] < 0xD0 || b[code] > 0xD7) {
            map.end.push_back(ff);
            map.scanEnd = ff;
            return map.begin.size() == intervals;
        }
        if (b[code] != 0xD0 + map.end.size() % 8 || map.begin.size() == intervals)
            return false;
        map.end.push_back(ff);
        map.begin.push_back(at);
    }
    return false;
}

// A file of its own for MCU rows c0..c1 of the picture: the header with their
// height, their restart intervals renumbered from RST0, and the end of the
// original file after the last of them, or EOI.
std::vector<uint8_t> bandFile(const std::vector<uint8_t>& b, const Layout& layout,
                              const RestartMap& map, JDIMENSION c0, JDIMENSION c1) {
    const size_t i0 = size_t(c0) * layout.mcusPerRow / layout.restartInterval;
    const size_t i1 = c1 == layout.mcuRows
                          ? map.begin.size()
                          : size_t(c1) * layout.mcusPerRow / layout.restartInterval;
    const JDIMENSION height =
        std::min(layout.height, c1 * JDIMENSION(layout.rowUnit)) - c0 * JDIMENSION(layout.rowUnit);
    std::vector<uint8_t> out(b.begin(), b.begin() + long(map.scanStart));
    out[map.sofHeight] = uint8_t(height >> 8);
    out[map.sofHeight + 1] = uint8_t(height & 0xFF);
    for (size_t i = i0; i < i1; ++i) {
        out.insert(out.end(), b.begin() + long(map.begin[i]), b.begin() + long(map.end[i]));
        if (i + 1 < i1)
            out.insert(out.end(), {uint8_t(0xFF), uint8_t(0xD0 + (i - i0) % 8)});
    }
    if (i1 == map.begin.size())
        out.insert(out.end(), b.begin() + long(map.scanEnd), b.end());
    else
        out.insert(out.end(), {uint8_t(0xFF), uint8_t(0xD9)});
    return out;
}

// MCU rows at which a restart interval begins, in order.
std::vector<JDIMENSION> restartRows(const Layout& layout) {
    std::vector<JDIMENSION> rows;
    for (JDIMENSION r = 0; r < layout.mcuRows; ++r)
        if (uint64_t(r) * layout.mcusPerRow % layout.restartInterval == 0)
            rows.push_back(r);
    return rows;
}

// Band edges in MCU rows, each at a restart, for about `bands` equal bands.
std::vector<JDIMENSION> restartEdges(const std::vector<JDIMENSION>& rows, JDIMENSION mcuRows,
                                     int bands) {
    std::vector<JDIMENSION> edges{0};
    for (int k = 1; k < bands; ++k) {
        const double target = double(mcuRows) * k / bands;
        const auto at = std::lower_bound(rows.begin(), rows.end(), JDIMENSION(std::lround(target)));
        if (at != rows.end() && *at > edges.back())
            edges.push_back(*at);
    }
    edges.push_back(mcuRows);
    return edges;
}

// The picture from `count` bands, `band(b, picture)` for each on a thread of
// its own into one buffer; false when any band failed or warned.
template <typename Band>
bool decodeEachBand(int count, const Layout& layout, std::vector<uint8_t>* rgba, cv::Mat& decoded,
                    int& used, const Band& band) {
    if (count < 2)
        return false;
    cv::Mat result = outputBuffer(layout.width, layout.height, layout.channels, rgba);
    std::vector<char> ok(size_t(count), 0);
#pragma omp parallel for schedule(static, 1) num_threads(count)
    for (int b = 0; b < count; ++b) {
        try {
            ok[size_t(b)] = band(b, result);
        } catch (const std::bad_alloc&) {
            ok[size_t(b)] = 0;
        }
    }
    if (std::find(ok.begin(), ok.end(), 0) != ok.end())
        return false;
    decoded = result;
    used = count;
    return true;
}

// The picture decoded in bands that each start at a restart marker: no band
// entropy-decodes the rows above it. False when the file's restarts cannot be
// used so, or when any band failed or warned.
bool decodeFromRestarts(const std::vector<uint8_t>& bytes, const Layout& layout, int bands,
                        cv::Mat& decoded, int& used, std::vector<uint8_t>* rgba) {
    if (layout.restartInterval == 0)
        return false;
    RestartMap map;
    const uint64_t mcus = uint64_t(layout.mcusPerRow) * layout.mcuRows;
    const size_t intervals = size_t((mcus + layout.restartInterval - 1) / layout.restartInterval);
    // The scan where libjpeg found it, and the height it read.
    if (!findScan(bytes, map) || map.scanStart != layout.scanStart ||
        be16(bytes, map.sofHeight) != layout.height || !findIntervals(bytes, intervals, map))
        return false;
    const std::vector<JDIMENSION> rows = restartRows(layout);
    const std::vector<JDIMENSION> edges = restartEdges(rows, layout.mcuRows, bands);
    const auto band = [&](int b, cv::Mat& picture) {
        const JDIMENSION r0 = edges[size_t(b)], r1 = edges[size_t(b) + 1];
        // One restart row above and one below for the upsampling's neighbours.
        const auto below = std::upper_bound(rows.begin(), rows.end(), r1);
        const JDIMENSION c0 = r0 == 0 ? 0 : *(std::lower_bound(rows.begin(), rows.end(), r0) - 1);
        const JDIMENSION c1 = r1 == layout.mcuRows || below == rows.end() ? layout.mcuRows : *below;
        const JDIMENSION unit = JDIMENSION(layout.rowUnit);
        return decodeRows(bandFile(bytes, layout, map, c0, c1), layout, c0 * unit, r0 * unit,
                          std::min(layout.height, r1 * unit), picture, true);
    };
    return decodeEachBand(int(edges.size()) - 1, layout, rgba, decoded, used, band);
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
    const auto band = [&](int b, cv::Mat& picture) {
        return decodeRows(bytes, layout, 0, edges[size_t(b)], edges[size_t(b) + 1], picture);
    };
    return decodeEachBand(int(edges.size()) - 1, layout, rgba, decoded, used, band);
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
    const int bands = bandCount(layout, banding);
    bool fromRestarts = false;
    bool banded = false;
    if (layout.clean && layout.singleScan && bands > 1) {
        fromRestarts = decodeFromRestarts(bytes, layout, bands, decoded, used, rgba);
        banded = fromRestarts || decodeInBands(bytes, layout, bands, decoded, used, rgba);
    }
    if (banding.used)
        *banding.used = banded ? used : 1;
    if (banding.fromRestarts)
        *banding.fromRestarts = fromRestarts;
    return banded || decodeSerial(bytes, decoded, notes, handled, reason, rgba);
}
