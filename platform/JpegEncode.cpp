#include "JpegEncode.h"

#include <omp.h>

#include <cstdio>  // before jpeglib.h, which uses FILE
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

namespace {

struct CodecErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void catchErrors(jpeg_error_mgr*& err, CodecErrors& errors) {
    err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr c) {
        auto* e = reinterpret_cast<CodecErrors*>(c->err);
        (*c->err->format_message)(c, e->message);
        std::longjmp(e->jump, 1);
    };
    errors.manager.output_message = [](j_common_ptr) {};
}

int clampedQuality(int quality) {
    return quality > 0 ? std::min(quality, 100) : 100;
}

// Output rows of one MCU row: 4:2:0 below quality 90 takes two block rows.
int mcuRowsOf(const JpegInput& in, int quality) {
    return in.channels == 3 && clampedQuality(quality) < 90 ? 16 : 8;
}

// Rows y0..y1 compressed as a picture of their own, with the saver's settings;
// `optimise` builds Huffman tables for them, else libjpeg's standard ones serve.
bool compressRows(const JpegInput& in, int quality, int y0, int y1, bool optimise,
                  std::vector<uint8_t>& out, std::string& reason) {
    jpeg_compress_struct cinfo{};
    CodecErrors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    catchErrors(cinfo.err, errors);
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        reason = std::string("JPEG encoder: ") + errors.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = JDIMENSION(in.width);
    cinfo.image_height = JDIMENSION(y1 - y0);
    const bool grey = in.channels == 1;
    cinfo.input_components = grey ? 1 : 3;
    cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    const int q = clampedQuality(quality);
    jpeg_set_quality(&cinfo, q, TRUE);
    if (q >= 90)
        for (int i = 0; i < cinfo.num_components; ++i)
            cinfo.comp_info[i].h_samp_factor = cinfo.comp_info[i].v_samp_factor = 1;
    cinfo.optimize_coding = optimise ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {
            const_cast<uint8_t*>(in.data + size_t(y0 + int(cinfo.next_scanline)) * in.stride)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    out.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return true;
}

// One band: its own compression and the coefficients read back from it.
struct Band {
    std::vector<uint8_t> compressed;
    jpeg_decompress_struct cinfo{};
    CodecErrors errors{};
    jvirt_barray_ptr* coefficients = nullptr;
    bool open = false;
    std::vector<uint8_t> coded;  // the band coded with the shared tables
    Band() = default;
    Band(const Band&) = delete;
    Band& operator=(const Band&) = delete;
    ~Band() {
        if (open)
            jpeg_destroy_decompress(&cinfo);
    }
};

bool readCoefficients(Band& band) {
    catchErrors(band.cinfo.err, band.errors);
    if (setjmp(band.errors.jump))
        return false;  // the destructor lets go of the decompressor
    jpeg_create_decompress(&band.cinfo);
    band.open = true;
    jpeg_mem_src(&band.cinfo, band.compressed.data(),
                 static_cast<unsigned long>(band.compressed.size()));
    jpeg_read_header(&band.cinfo, TRUE);
    band.coefficients = jpeg_read_coefficients(&band.cinfo);
    return band.coefficients != nullptr;
}

// How often each Huffman symbol occurs: DC and AC, for the luminance table (0)
// and the chrominance one (1).
struct SymbolCounts {
    std::array<std::array<long, 257>, 2> dc{}, ac{};
    void add(const SymbolCounts& o) {
        for (int t = 0; t < 2; ++t)
            for (size_t s = 0; s < 257; ++s) {
                dc[size_t(t)][s] += o.dc[size_t(t)][s];
                ac[size_t(t)][s] += o.ac[size_t(t)][s];
            }
    }
};

int magnitudeBits(int v) {
    return int(std::bit_width(unsigned(v < 0 ? -v : v)));
}

// The zig-zag order of a block's coefficients.
constexpr int kZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

void countBlock(const JCOEF* block, int& lastDc, std::array<long, 257>& dc,
                std::array<long, 257>& ac) {
    ++dc[size_t(magnitudeBits(block[0] - lastDc))];
    lastDc = block[0];
    int run = 0;
    for (int k = 1; k < 64; ++k) {
        const int v = block[kZigZag[k]];
        if (v == 0) {
            ++run;
            continue;
        }
        for (; run > 15; run -= 16)
            ++ac[0xF0];
        ++ac[(size_t(run) << 4) + size_t(magnitudeBits(v))];
        run = 0;
    }
    if (run > 0)
        ++ac[0];
}

// The band's symbols, component by component in block order; the DC
// prediction starts afresh with the band, as after a restart marker. (Blocks
// of a subsampled component are met in another order within the MCU, which
// moves a few DC counts; every symbol keeps a code whatever the counts.)
bool countSymbols(Band& band, SymbolCounts& counts) {
    if (setjmp(band.errors.jump))
        return false;
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&band.cinfo);
    for (int c = 0; c < band.cinfo.num_components; ++c) {
        const jpeg_component_info& comp = band.cinfo.comp_info[c];
        const size_t table = c == 0 ? 0 : 1;
        int lastDc = 0;
        for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
            JBLOCKARRAY blocks =
                (*band.cinfo.mem->access_virt_barray)(common, band.coefficients[c], row, 1, FALSE);
            for (JDIMENSION x = 0; x < comp.width_in_blocks; ++x)
                countBlock(blocks[0][x], lastDc, counts.dc[table], counts.ac[table]);
        }
    }
    return true;
}

// A Huffman table as JPEG's Annex K.2 builds it from symbol counts: code
// lengths limited to 16 bits, the all-ones code left unused.
struct HuffmanTable {
    std::array<uint8_t, 17> bits{};
    std::array<uint8_t, 256> values{};
};

// Every symbol 8-bit data can produce gets a count: a code for each, whatever
// the counting missed.
void countEverySymbol(std::array<long, 257>& counts, bool ac) {
    auto atLeastOne = [&counts](size_t s) { counts[s] = std::max(counts[s], 1L); };
    if (!ac) {
        for (size_t s = 0; s <= 11; ++s)
            atLeastOne(s);
        return;
    }
    atLeastOne(0x00);
    atLeastOne(0xF0);
    for (size_t run = 0; run < 16; ++run)
        for (size_t size = 1; size <= 10; ++size)
            atLeastOne((run << 4) + size);
}

// The two symbols with the smallest counts (ties: the higher symbol first).
void twoSmallest(const std::array<long, 257>& freq, int& c1, int& c2) {
    c1 = c2 = -1;
    long v1 = LONG_MAX, v2 = LONG_MAX;
    for (int i = 0; i <= 256; ++i) {
        const long f = freq[size_t(i)];
        if (f == 0)
            continue;
        if (f <= v1) {
            v2 = v1;
            c2 = c1;
            v1 = f;
            c1 = i;
        } else if (f <= v2) {
            v2 = f;
            c2 = i;
        }
    }
}

HuffmanTable optimalTable(std::array<long, 257> freq) {
    freq[256] = 1;  // the reserved code point, so no real code is all ones
    std::array<int, 257> codeSize{}, others{};
    others.fill(-1);
    for (;;) {
        int c1 = 0, c2 = 0;
        twoSmallest(freq, c1, c2);
        if (c2 < 0)
            break;
        freq[size_t(c1)] += freq[size_t(c2)];
        freq[size_t(c2)] = 0;
        for (++codeSize[size_t(c1)]; others[size_t(c1)] >= 0; ++codeSize[size_t(c1)])
            c1 = others[size_t(c1)];
        others[size_t(c1)] = c2;
        for (++codeSize[size_t(c2)]; others[size_t(c2)] >= 0; ++codeSize[size_t(c2)])
            c2 = others[size_t(c2)];
    }
    std::array<int, 258> count{};
    for (const int size : codeSize)
        if (size > 0)
            ++count[size_t(size)];
    // Lengths above 16 are folded in pairs onto shorter ones (Annex K.3).
    for (size_t i = 257; i > 16; --i)
        while (count[i] > 0) {
            size_t j = i - 2;
            while (count[j] == 0)
                --j;
            count[i] -= 2;
            ++count[i - 1];
            count[j + 1] += 2;
            --count[j];
        }
    size_t longest = 16;
    while (count[longest] == 0)
        --longest;
    --count[longest];  // the reserved code point
    HuffmanTable table;
    for (size_t i = 1; i <= 16; ++i)
        table.bits[i] = uint8_t(count[i]);
    size_t p = 0;
    for (int size = 1; size <= 256; ++size)
        for (size_t s = 0; s < 256; ++s)
            if (codeSize[s] == size)
                table.values[p++] = uint8_t(s);
    return table;
}

struct Tables {
    HuffmanTable dc[2], ac[2];
};

Tables tablesFor(SymbolCounts counts) {
    Tables t;
    for (size_t i = 0; i < 2; ++i) {
        countEverySymbol(counts.dc[i], false);
        countEverySymbol(counts.ac[i], true);
        t.dc[i] = optimalTable(counts.dc[i]);
        t.ac[i] = optimalTable(counts.ac[i]);
    }
    return t;
}

void install(JHUFF_TBL* table, const HuffmanTable& from) {
    std::memcpy(table->bits, from.bits.data(), from.bits.size());
    std::memcpy(table->huffval, from.values.data(), from.values.size());
    table->sent_table = FALSE;
}

// The band's coefficients coded again with the shared tables.
bool codeBand(Band& band, const Tables& tables) {
    jpeg_compress_struct dst{};
    CodecErrors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    catchErrors(dst.err, errors);
    // The coefficients are read through the band's decompressor, whose
    // errors land here too.
    if (setjmp(errors.jump)) {
        jpeg_destroy_compress(&dst);
        std::free(buffer);
        return false;
    }
    if (setjmp(band.errors.jump)) {
        jpeg_destroy_compress(&dst);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&dst);
    jpeg_mem_dest(&dst, &buffer, &size);
    jpeg_copy_critical_parameters(&band.cinfo, &dst);
    for (int i = 0; i < 2; ++i) {
        if (!dst.dc_huff_tbl_ptrs[i])
            dst.dc_huff_tbl_ptrs[i] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&dst));
        if (!dst.ac_huff_tbl_ptrs[i])
            dst.ac_huff_tbl_ptrs[i] = jpeg_alloc_huff_table(reinterpret_cast<j_common_ptr>(&dst));
        install(dst.dc_huff_tbl_ptrs[i], tables.dc[i]);
        install(dst.ac_huff_tbl_ptrs[i], tables.ac[i]);
    }
    dst.optimize_coding = FALSE;
    jpeg_write_coefficients(&dst, band.coefficients);
    jpeg_finish_compress(&dst);
    band.coded.assign(buffer, buffer + size);
    jpeg_destroy_compress(&dst);
    std::free(buffer);
    return true;
}

uint32_t be16(const std::vector<uint8_t>& d, size_t at) {
    return (uint32_t(d[at]) << 8) | d[at + 1];
}

// Where a file's scan header starts (its SOS marker) and where its
// entropy-coded data does; false for anything unexpected.
bool findScan(const std::vector<uint8_t>& d, size_t& sos, size_t& data) {
    for (size_t i = 2; i + 4 <= d.size();) {
        if (d[i] != 0xFF)
            return false;
        if (d[i + 1] == 0xDA) {
            sos = i;
            data = i + 2 + be16(d, i + 2);
            return data + 2 <= d.size() && d[d.size() - 2] == 0xFF && d[d.size() - 1] == 0xD9;
        }
        i += 2 + be16(d, i + 2);
    }
    return false;
}

// The first band's header with the picture's height and the restart
// interval, then every band's entropy-coded data behind a restart marker.
bool joinBands(const std::vector<std::unique_ptr<Band>>& bands, int height, unsigned interval,
               std::vector<uint8_t>& out) {
    const std::vector<uint8_t>& first = bands[0]->coded;
    size_t sos = 0, data = 0;
    if (!findScan(first, sos, data))
        return false;
    std::vector<uint8_t> file(first.begin(), first.begin() + long(sos));
    bool sized = false;
    for (size_t i = 2; i + 9 <= file.size() && !sized; i += 2 + be16(file, i + 2))
        if (file[i] == 0xFF && file[i + 1] == 0xC0) {
            file[i + 5] = uint8_t(height >> 8);
            file[i + 6] = uint8_t(height & 0xFF);
            sized = true;
        }
    if (!sized)
        return false;
    file.insert(file.end(),
                {0xFF, 0xDD, 0x00, 0x04, uint8_t(interval >> 8), uint8_t(interval & 0xFF)});
    file.insert(file.end(), first.begin() + long(sos), first.end() - 2);
    for (size_t b = 1; b < bands.size(); ++b) {
        const std::vector<uint8_t>& coded = bands[b]->coded;
        size_t s = 0, d = 0;
        if (!findScan(coded, s, d))
            return false;
        file.push_back(0xFF);
        file.push_back(uint8_t(0xD0 + (b - 1) % 8));
        file.insert(file.end(), coded.begin() + long(d), coded.end() - 2);
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    out.swap(file);
    return true;
}

// Runs `step` for every band on the team; false when any failed.
template <typename Step>
bool everyBand(std::vector<std::unique_ptr<Band>>& bands, Step step) {
    const long count = long(bands.size());
    std::vector<char> ok(bands.size(), 0);
#pragma omp parallel for schedule(dynamic, 1) if (omp_get_max_threads() > 1)
    for (long b = 0; b < count; ++b) {
        try {
            ok[size_t(b)] = step(size_t(b), *bands[size_t(b)]) ? 1 : 0;
        } catch (const std::bad_alloc&) {
            ok[size_t(b)] = 0;
        }
    }
    return std::find(ok.begin(), ok.end(), 0) == ok.end();
}

bool encodeInBands(const JpegInput& in, int quality, int bandHeight, std::vector<uint8_t>& out) {
    const int count = (in.height + bandHeight - 1) / bandHeight;
    std::vector<std::unique_ptr<Band>> bands;
    for (int b = 0; b < count; ++b)
        bands.push_back(std::make_unique<Band>());
    std::vector<SymbolCounts> counts(bands.size());
    const bool read = everyBand(bands, [&](size_t b, Band& band) {
        std::string ignored;
        const int y0 = int(b) * bandHeight, y1 = std::min(in.height, y0 + bandHeight);
        return compressRows(in, quality, y0, y1, false, band.compressed, ignored) &&
               readCoefficients(band) && countSymbols(band, counts[b]);
    });
    if (!read)
        return false;
    SymbolCounts all;
    for (const SymbolCounts& c : counts)
        all.add(c);
    const Tables tables = tablesFor(all);
    if (!everyBand(bands, [&](size_t, Band& band) { return codeBand(band, tables); }))
        return false;
    const int mcuWidth = in.channels == 3 && clampedQuality(quality) < 90 ? 16 : 8;
    const unsigned mcusPerRow = unsigned((in.width + mcuWidth - 1) / mcuWidth);
    const unsigned interval = mcusPerRow * unsigned(bandHeight / mcuRowsOf(in, quality));
    return joinBands(bands, in.height, interval, out);
}

}  // namespace

bool encodeJpegFile(const JpegInput& in, int quality, std::vector<uint8_t>& out,
                    std::string& reason, int bandRows, int* bands) {
    const int mcuHeight = mcuRowsOf(in, quality);
    const int mcuWidth = in.channels == 3 && clampedQuality(quality) < 90 ? 16 : 8;
    const int mcusPerRow = std::max(1, (in.width + mcuWidth - 1) / mcuWidth);
    // A restart interval counts at most 65535 MCUs.
    const int perBand =
        std::clamp(bandRows > 0 ? bandRows : 16, 1, std::max(1, 65535 / mcusPerRow));
    const int bandHeight = perBand * mcuHeight;
    const int count =
        in.height > 0 && bandRows >= 0 ? (in.height + bandHeight - 1) / bandHeight : 0;
    if (count >= 2 && encodeInBands(in, quality, bandHeight, out)) {
        if (bands)
            *bands = count;
        return true;
    }
    if (bands)
        *bands = 1;
    return compressRows(in, quality, 0, in.height, true, out, reason);
}
