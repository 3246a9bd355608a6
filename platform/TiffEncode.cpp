#include "TiffEncode.h"

#include "ParallelRows.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kClear = 256;
constexpr uint32_t kEndOfInformation = 257;
constexpr uint32_t kFirstCode = 258;
constexpr uint32_t kMinBits = 9;
constexpr uint32_t kMaxBits = 12;
constexpr uint32_t kTableFull = (1u << kMaxBits) - 2;  // 4094: clear before it is used

// MSB-first codes into bytes, straight into `out` (grown ahead: a code takes
// at most 12 bits, so 2 bytes for each one is enough).
class CodeWriter {
public:
    CodeWriter(std::vector<uint8_t>& out, size_t maxCodes) : out_(out), start_(out.size()) {
        out_.resize(start_ + 2 * maxCodes + 8);
        at_ = out_.data() + start_;
    }
    void put(uint32_t code, uint32_t bits) {
        pending_ = (pending_ << bits) | code;
        count_ += bits;
        while (count_ >= 8) {
            count_ -= 8;
            *at_++ = uint8_t(pending_ >> count_);
        }
    }
    void finish() {
        if (count_ > 0)
            *at_++ = uint8_t(pending_ << (8 - count_));
        out_.resize(size_t(at_ - out_.data()));
    }

private:
    std::vector<uint8_t>& out_;
    size_t start_;
    uint8_t* at_;
    uint64_t pending_ = 0;
    uint32_t count_ = 0;
};

// String table: (prefix code, next byte) to code, open addressing. Each slot
// is tagged with the table's generation, so a clear empties it without
// touching memory (all of it only when the 12-bit generation wraps).
class StringTable {
public:
    static constexpr uint32_t kBits = 13;
    static constexpr uint32_t kSlots = 1u << kBits;  // at most 3836 strings: under half full
    StringTable()
        : tags_(std::make_unique<uint32_t[]>(kSlots)),
          codes_(std::make_unique<uint16_t[]>(kSlots)) {}

    void clear() {
        if (++generation_ == 4096) {
            std::fill(tags_.get(), tags_.get() + kSlots, 0u);
            generation_ = 1;
        }
    }
    // The code of `prefix` + `byte`, or -1 after remembering it as `code`.
    int findOrAdd(uint32_t prefix, uint8_t byte, uint32_t code) {
        const uint32_t tag = (generation_ << 20) | (prefix << 8) | byte;
        uint32_t i = (tag * 2654435761u) >> (32 - kBits);
        for (;; i = (i + 1) & (kSlots - 1)) {
            const uint32_t t = tags_[i];
            if (t == tag)
                return codes_[i];
            if ((t >> 20) != generation_) {
                tags_[i] = tag;
                codes_[i] = uint16_t(code);
                return -1;
            }
        }
    }

private:
    std::unique_ptr<uint32_t[]> tags_;
    std::unique_ptr<uint16_t[]> codes_;
    uint32_t generation_ = 1;
};

// Lowest code value that needs one bit more, given libtiff's early change.
uint32_t widthLimit(uint32_t bits) {
    return (1u << bits) - 1;
}

// The samples of one row as the horizontal predictor stores them, in the
// file's (little-endian) byte order.
void predictRow(const uint8_t* row, const TiffPixels& p, uint8_t* out) {
    const size_t samples = size_t(p.width) * size_t(p.channels);
    const size_t c = size_t(p.channels);
    if (p.bits == 8) {
        for (size_t i = 0; i < samples; ++i)
            out[i] = uint8_t(row[i] - (i >= c ? row[i - c] : 0));
        return;
    }
    const auto* s = reinterpret_cast<const uint16_t*>(row);
    for (size_t i = 0; i < samples; ++i) {
        uint16_t prev = 0;
        uint16_t v = 0;
        std::memcpy(&v, s + i, 2);
        if (i >= c)
            std::memcpy(&prev, s + i - c, 2);
        const auto d = uint16_t(v - prev);
        out[2 * i] = uint8_t(d & 0xff);
        out[2 * i + 1] = uint8_t(d >> 8);
    }
}

struct Entry {
    uint16_t tag;
    uint16_t type;  // 3 SHORT, 4 LONG, 5 RATIONAL (two values each)
    std::vector<uint32_t> values;
};

void put16(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// The directory at the end of `file` (word-aligned), arrays that do not fit
// an entry after it; the header points at it.
void appendDirectory(std::vector<uint8_t>& file, const std::vector<Entry>& entries) {
    if (file.size() % 2)
        file.push_back(0);
    const size_t ifd = file.size();
    const size_t ifdBytes = 2 + 12 * entries.size() + 4;
    size_t extra = ifd + ifdBytes;
    file.resize(extra);
    put16(file, ifd, uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t at = ifd + 2 + 12 * i;
        const size_t size = e.type == 3 ? 2 : 4;
        const size_t count = e.type == 5 ? e.values.size() / 2 : e.values.size();
        put16(file, at, e.tag);
        put16(file, at + 2, e.type);
        put32(file, at + 4, uint32_t(count));
        size_t valueAt = at + 8;
        if (size * e.values.size() > 4) {
            put32(file, at + 8, uint32_t(extra));
            valueAt = extra;
            extra += size * e.values.size();
            file.resize(extra);
        }
        for (size_t k = 0; k < e.values.size(); ++k) {
            if (size == 2)
                put16(file, valueAt + 2 * k, e.values[k]);
            else
                put32(file, valueAt + 4 * k, e.values[k]);
        }
    }
    put32(file, ifd + 2 + 12 * entries.size(), 0);  // no further image
    put32(file, 4, uint32_t(ifd));
}

std::vector<Entry> directoryEntries(const TiffPixels& p, uint32_t rowsPerStrip,
                                    const std::vector<uint32_t>& offsets,
                                    const std::vector<uint32_t>& counts) {
    const auto spp = size_t(p.channels);
    std::vector<Entry> e = {
        {256, 4, {p.width}},
        {257, 4, {p.height}},
        {258, 3, std::vector<uint32_t>(spp, uint32_t(p.bits))},
        {259, 3, {5}},                          // LZW
        {262, 3, {p.channels == 1 ? 1u : 2u}},  // black is zero, or RGB
        {273, 4, offsets},
        {277, 3, {uint32_t(spp)}},
        {278, 4, {rowsPerStrip}},
        {279, 4, counts},
    };
    const TiffResolution& r = p.resolution;
    if (r.present()) {
        e.push_back({282, 5, {r.xNumerator, r.xDenominator}});
        e.push_back({283, 5, {r.yNumerator, r.yDenominator}});
    }
    e.push_back({284, 3, {1}});  // chunky
    if (r.present())
        e.push_back({296, 3, {r.unit}});
    e.push_back({317, 3, {2}});  // horizontal differencing
    if (p.channels == 4)
        e.push_back({338, 3, {2}});                         // unassociated alpha
    e.push_back({339, 3, std::vector<uint32_t>(spp, 1u)});  // unsigned integers
    return e;
}

bool validLayout(const TiffPixels& p, std::string& reason) {
    if (!p.data || p.width == 0 || p.height == 0) {
        reason = "nothing to write";
        return false;
    }
    if ((p.channels != 1 && p.channels != 3 && p.channels != 4) || (p.bits != 8 && p.bits != 16)) {
        reason = "TIFF takes grey, RGB or RGBA samples of 8 or 16 bits here";
        return false;
    }
    return true;
}

}  // namespace

void lzwCompressTiff(const uint8_t* in, size_t size, std::vector<uint8_t>& out) {
    CodeWriter writer(out, size + size / 2048 + 4);
    uint32_t bits = kMinBits;
    writer.put(kClear, bits);
    if (size == 0) {
        writer.put(kEndOfInformation, bits);
        writer.finish();
        return;
    }
    StringTable table;
    uint32_t next = kFirstCode;
    uint32_t current = in[0];
    for (size_t i = 1; i < size; ++i) {
        const int found = table.findOrAdd(current, in[i], next);
        if (found >= 0) {
            current = uint32_t(found);
            continue;
        }
        writer.put(current, bits);
        current = in[i];
        if (++next == kTableFull) {
            writer.put(kClear, bits);
            table.clear();
            next = kFirstCode;
            bits = kMinBits;
        } else if (next > widthLimit(bits)) {
            ++bits;
        }
    }
    // The last string: the reader adds a table entry for it too, so the width
    // of the end code follows that entry.
    writer.put(current, bits);
    if (++next == kTableFull) {
        writer.put(kClear, bits);
        bits = kMinBits;
    } else if (next > widthLimit(bits)) {
        ++bits;
    }
    writer.put(kEndOfInformation, bits);
    writer.finish();
}

uint32_t tiffRowsPerStrip(size_t rowBytes) {
    // About 64 KiB a strip: enough for LZW (its table fills every few KiB) and
    // hundreds of strips at 12 MP to share among threads.
    constexpr size_t kStripBytes = 64 * 1024;
    return uint32_t(std::max<size_t>(1, kStripBytes / std::max<size_t>(rowBytes, 1)));
}

bool encodeTiff(const TiffPixels& p, std::vector<uint8_t>& out, std::string& reason) {
    if (!validLayout(p, reason))
        return false;
    const size_t rowBytes = size_t(p.width) * size_t(p.channels) * size_t(p.bits / 8);
    const uint32_t rowsPerStrip = std::min(tiffRowsPerStrip(rowBytes), p.height);
    const uint32_t strips = (p.height + rowsPerStrip - 1) / rowsPerStrip;
    std::vector<std::vector<uint8_t>> compressed(strips);
    forEachRow(long(strips), [&](long s) {
        const uint32_t first = uint32_t(s) * rowsPerStrip;
        const uint32_t rows = std::min(rowsPerStrip, p.height - first);
        // Each thread's buffers are reused from strip to strip; the strip
        // keeps only its compressed size.
        thread_local std::vector<uint8_t> raw;
        thread_local std::vector<uint8_t> codes;
        raw.resize(rowBytes * rows);
        for (uint32_t r = 0; r < rows; ++r)
            predictRow(p.data + size_t(first + r) * p.stride, p, raw.data() + rowBytes * r);
        codes.clear();
        lzwCompressTiff(raw.data(), raw.size(), codes);
        compressed[size_t(s)].assign(codes.begin(), codes.end());
    });

    size_t total = 8;
    for (const auto& c : compressed)
        total += c.size();
    const size_t directoryBound = 2 + 16 * 12 + 4 + 8 * size_t(strips) + 48;
    if (total + directoryBound > size_t(UINT32_MAX)) {
        reason = "the picture is too large for a TIFF file (4 GB)";
        return false;
    }
    std::vector<uint8_t> file;
    file.reserve(total + directoryBound);
    file = {'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets(strips);
    std::vector<uint32_t> counts(strips);
    for (uint32_t s = 0; s < strips; ++s) {
        offsets[s] = uint32_t(file.size());
        counts[s] = uint32_t(compressed[s].size());
        file.insert(file.end(), compressed[s].begin(), compressed[s].end());
        std::vector<uint8_t>().swap(compressed[s]);
    }
    appendDirectory(file, directoryEntries(p, rowsPerStrip, offsets, counts));
    out = std::move(file);
    return true;
}
