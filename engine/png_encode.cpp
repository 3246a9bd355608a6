#include "png_encode.h"

#include <omp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace {

// About this many filtered bytes per band: small enough that a 12 MP picture
// gives every thread of a large team several bands, large enough that the
// bands' separate dictionaries cost well under 1 % of the file.
constexpr size_t kBandBytes = size_t(512) << 10;

// Level 1 with matches of distance one only: on a filtered 12 MP photo 30 %
// faster than level 1's own matching (0.37 s against 0.52 s on 4 threads) for
// a file 7 % larger, about what OpenCV's writer gives by default.
constexpr int kStrategy = Z_RLE;

enum Filter : uint8_t { kNone = 0, kSub = 1, kUp = 2, kAverage = 3, kPaeth = 4 };

// Each filter in two parts, the first pixel (no left neighbour) and the rest,
// so the loops vectorise: the adaptive choice below costs each row four
// filters and five sums.
void filterRow(Filter type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp,
               uint8_t* out) {
    const size_t first = std::min(bpp, n);
    switch (type) {
    case kNone:
        std::memcpy(out, row, n);
        return;
    case kSub:
        std::memcpy(out, row, first);
        for (size_t i = first; i < n; ++i)
            out[i] = uint8_t(row[i] - row[i - bpp]);
        return;
    case kUp:
        for (size_t i = 0; i < n; ++i)
            out[i] = uint8_t(row[i] - prev[i]);
        return;
    case kAverage:
        for (size_t i = 0; i < first; ++i)
            out[i] = uint8_t(row[i] - prev[i] / 2);
        for (size_t i = first; i < n; ++i)
            out[i] = uint8_t(row[i] - (unsigned(row[i - bpp]) + prev[i]) / 2);
        return;
    case kPaeth:
        for (size_t i = 0; i < first; ++i)
            out[i] = uint8_t(row[i] - prev[i]);
        for (size_t i = first; i < n; ++i) {
            const int a = row[i - bpp], b = prev[i], c = prev[i - bpp];
            const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
            const int predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
            out[i] = uint8_t(row[i] - predicted);
        }
        return;
    }
}

// The smallest-sum rule: the filtered bytes read as signed values; the
// filter whose absolute values add up least usually deflates best.
size_t signedSum(const uint8_t* v, size_t n) {
    size_t sum = 0;
    constexpr size_t kStep = size_t(1) << 16;  // a 32-bit part sum cannot overflow
    for (size_t at = 0; at < n; at += kStep) {
        uint32_t part = 0;
        const size_t end = std::min(n, at + kStep);
        for (size_t i = at; i < end; ++i)
            part += v[i] < 128 ? v[i] : 256u - v[i];
        sum += part;
    }
    return sum;
}

// Filters one row into out[0] (the type byte) and out[1..n]; `scratch` holds
// four rows of n bytes for the candidates.
void filterBest(const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out,
                uint8_t* scratch) {
    Filter best = kNone;
    size_t bestSum = signedSum(row, n);
    const std::array<Filter, 4> candidates = {kSub, kUp, kAverage, kPaeth};
    for (size_t k = 0; k < candidates.size(); ++k) {
        uint8_t* trial = scratch + k * n;
        filterRow(candidates[k], row, prev, n, bpp, trial);
        const size_t sum = signedSum(trial, n);
        if (sum < bestSum) {
            bestSum = sum;
            best = candidates[k];
        }
    }
    out[0] = best;
    if (best == kNone)
        std::memcpy(out + 1, row, n);
    else
        std::memcpy(out + 1, scratch + size_t(best - 1) * n, n);
}

size_t sampleBytes(const PngPixels& px) {
    return size_t(px.channels) * size_t(px.bitDepth / 8);
}

size_t pixelStep(const PngPixels& px) {
    return px.pixelBytes ? px.pixelBytes : sampleBytes(px);
}

// Row y as the file holds it: 16-bit samples big-endian, only the pixels'
// own samples. Rows that are already so are used in place.
const uint8_t* fileRow(const PngPixels& px, uint32_t y, size_t n, uint8_t* gathered) {
    const auto* src = static_cast<const uint8_t*>(px.data) + size_t(y) * px.stride;
    const size_t own = sampleBytes(px), step = pixelStep(px);
    if (px.bitDepth == 8 && step == own)
        return src;
    if (px.bitDepth == 8 && own == 3 && step == 4) {  // RGB from RGBA: most saves
        for (size_t x = 0, at = 0; at < n; ++x, at += 3) {
            gathered[at] = src[x * 4];
            gathered[at + 1] = src[x * 4 + 1];
            gathered[at + 2] = src[x * 4 + 2];
        }
        return gathered;
    }
    if (px.bitDepth == 8) {
        for (size_t x = 0, at = 0; at < n; ++x, at += own)
            std::memcpy(gathered + at, src + x * step, own);
        return gathered;
    }
    for (size_t x = 0, at = 0; at < n; ++x, at += own)
        for (size_t i = 0; i < own; i += 2) {
            uint16_t v;
            std::memcpy(&v, src + x * step + i, 2);
            gathered[at + i] = uint8_t(v >> 8);
            gathered[at + i + 1] = uint8_t(v & 0xFF);
        }
    return gathered;
}

struct Band {
    uint32_t y0 = 0, y1 = 0;
    std::vector<uint8_t> chunk;  // the band's IDAT chunk, complete
    uLong adler = 1;             // of the band's filtered bytes
    size_t rawBytes = 0;
    bool ok = false;
};

void storeBe32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = uint8_t(v >> (24 - 8 * i));
}

// The filtered rows y0..y1 of a band, each behind its filter type byte.
std::vector<uint8_t> filteredRows(const PngPixels& px, uint32_t y0, uint32_t y1) {
    const size_t bpp = size_t(px.channels) * size_t(px.bitDepth / 8);
    const size_t n = size_t(px.width) * bpp;
    std::vector<uint8_t> raw(size_t(y1 - y0) * (n + 1)), scratch(4 * n);
    std::vector<uint8_t> zeros(n, 0),
        swapped[2] = {std::vector<uint8_t>(n), std::vector<uint8_t>(n)};
    const uint8_t* above = y0 > 0 ? fileRow(px, y0 - 1, n, swapped[0].data()) : zeros.data();
    for (uint32_t y = y0; y < y1; ++y) {
        const uint8_t* row = fileRow(px, y, n, swapped[(y - y0 + 1) % 2].data());
        filterBest(row, above, n, bpp, &raw[size_t(y - y0) * (n + 1)], scratch.data());
        above = row;
    }
    return raw;
}

// Filters and deflates the band into its IDAT chunk; the last band finishes
// the stream, the others end with a sync flush on a byte boundary.
bool encodeBand(const PngPixels& px, Band& band, bool last) {
    const std::vector<uint8_t> raw = filteredRows(px, band.y0, band.y1);
    band.rawBytes = raw.size();
    band.adler = adler32(1, raw.data(), uInt(raw.size()));
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, -15, 8, kStrategy) != Z_OK)
        return false;
    // Room for the chunk's length and type before the data and its CRC after.
    band.chunk.resize(8 + deflateBound(&z, uLong(raw.size())) + 16 + 4);
    z.next_in = const_cast<uint8_t*>(raw.data());
    z.avail_in = uInt(raw.size());
    z.next_out = band.chunk.data() + 8;
    z.avail_out = uInt(band.chunk.size() - 12);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    const size_t length = z.total_out;
    deflateEnd(&z);
    if (!done)
        return false;
    storeBe32(band.chunk.data(), uint32_t(length));
    std::memcpy(band.chunk.data() + 4, "IDAT", 4);
    storeBe32(band.chunk.data() + 8 + length,
              uint32_t(crc32(0, band.chunk.data() + 4, uInt(4 + length))));
    band.chunk.resize(12 + length);
    return true;
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(v >> shift));
}

// A chunk: length, type, data, CRC of type and data.
void putChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t n) {
    putBe32(out, uint32_t(n));
    const size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (n)
        out.insert(out.end(), data, data + n);
    const uLong crc = crc32(0, out.data() + typeAt, uInt(4 + n));
    putBe32(out, uint32_t(crc));
}

bool validShape(const PngPixels& px, std::string& reason) {
    if (!px.data || px.width == 0 || px.height == 0 || px.width > 0x7FFFFFFFu ||
        px.height > 0x7FFFFFFFu) {
        reason = "the picture is empty or too large for PNG";
        return false;
    }
    if (px.channels < 1 || px.channels > 4 || (px.bitDepth != 8 && px.bitDepth != 16)) {
        reason = "PNG holds 1 to 4 channels of 8 or 16 bits";
        return false;
    }
    const size_t rowBytes = size_t(px.width) * sampleBytes(px);
    if (px.pixelBytes != 0 && px.pixelBytes < sampleBytes(px)) {
        reason = "pixels overlap";
        return false;
    }
    if (px.stride < (size_t(px.width) - 1) * pixelStep(px) + sampleBytes(px)) {
        reason = "rows overlap";
        return false;
    }
    // A band holds at least one row and zlib counts its input in 32 bits.
    if (rowBytes >= (size_t(1) << 30)) {
        reason = "the rows are too long for PNG";
        return false;
    }
    return true;
}

std::vector<Band> cutBands(const PngPixels& px) {
    const size_t rowBytes = size_t(px.width) * size_t(px.channels) * size_t(px.bitDepth / 8) + 1;
    const uint32_t perBand = uint32_t(std::clamp<size_t>(kBandBytes / rowBytes, 1, px.height));
    std::vector<Band> bands((px.height + perBand - 1) / perBand);
    for (size_t b = 0; b < bands.size(); ++b) {
        bands[b].y0 = uint32_t(b) * perBand;
        bands[b].y1 = std::min(px.height, bands[b].y0 + perBand);
    }
    return bands;
}

// Hands the finished bands to the sink in file order: the thread that
// finishes the band that is next writes it and every finished band behind it
// while the others go on deflating.
class InOrder {
public:
    InOrder(std::vector<Band>& bands, const PngSink& sink)
        : bands_(bands), sink_(sink), done_(bands.size(), 0) {}

    void finished(size_t b) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_[b] = 1;
        if (emitting_)
            return;  // the thread writing will find it
        emitting_ = true;
        while (next_ < bands_.size() && done_[next_] && !stopped_) {
            Band& band = bands_[next_];
            lock.unlock();
            const Outcome outcome = band.ok ? put(band) : Outcome::EncoderFailed;
            std::vector<uint8_t>().swap(band.chunk);
            lock.lock();
            if (outcome == Outcome::Written)
                ++next_;
            else
                stop(outcome);
        }
        emitting_ = false;
    }

    bool stopped() const { return stoppedFlag_.load(std::memory_order_relaxed); }
    // After the loop: why it stopped ("" for the sink's own reason), or all written.
    bool complete(std::string& reason) const {
        if (next_ == bands_.size())
            return true;
        if (outcome_ == Outcome::OutOfMemory)
            reason = "not enough memory to encode the PNG";
        else if (outcome_ == Outcome::EncoderFailed)
            reason = "the PNG encoder failed";
        return false;
    }

private:
    enum class Outcome { Written, EncoderFailed, SinkFailed, OutOfMemory };

    Outcome put(const Band& band) {
        try {
            return sink_(band.chunk.data(), band.chunk.size()) ? Outcome::Written
                                                               : Outcome::SinkFailed;
        } catch (const std::bad_alloc&) {
            return Outcome::OutOfMemory;
        }
    }
    void stop(Outcome outcome) {
        stopped_ = true;
        outcome_ = outcome;
        stoppedFlag_.store(true, std::memory_order_relaxed);
    }

    std::vector<Band>& bands_;
    const PngSink& sink_;
    std::mutex mutex_;
    std::vector<char> done_;
    size_t next_ = 0;
    bool emitting_ = false, stopped_ = false;
    Outcome outcome_ = Outcome::Written;
    std::atomic<bool> stoppedFlag_{false};
};

// Every band encoded and handed on in order; after a failure the bands not
// yet started are skipped.
bool encodeBands(const PngPixels& px, std::vector<Band>& bands, const PngSink& sink,
                 std::string& reason) {
    InOrder order(bands, sink);
    const long count = long(bands.size());
#pragma omp parallel for schedule(dynamic, 1) if (count > 1 && omp_get_max_threads() > 1)
    for (long b = 0; b < count; ++b) {
        try {
            bands[size_t(b)].ok =
                !order.stopped() && encodeBand(px, bands[size_t(b)], b + 1 == count);
        } catch (const std::bad_alloc&) {
            bands[size_t(b)].ok = false;
        }
        order.finished(size_t(b));
    }
    return order.complete(reason);
}

void putHeader(std::vector<uint8_t>& out, const PngPixels& px) {
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const uint8_t kColourType[4] = {0, 4, 2, 6};
    out.insert(out.end(), kSignature, kSignature + 8);
    std::vector<uint8_t> ihdr;
    putBe32(ihdr, px.width);
    putBe32(ihdr, px.height);
    ihdr.push_back(uint8_t(px.bitDepth));
    ihdr.push_back(kColourType[px.channels - 1]);
    ihdr.push_back(0);  // deflate
    ihdr.push_back(0);  // adaptive filtering
    ihdr.push_back(0);  // not interlaced
    putChunk(out, "IHDR", ihdr.data(), ihdr.size());
}

}  // namespace

bool pngHead(const PngPixels& px, std::vector<uint8_t>& head, std::string& reason) {
    if (!validShape(px, reason))
        return false;
    std::vector<uint8_t> out;
    putHeader(out, px);
    head.swap(out);
    return true;
}

bool encodePngBody(const PngPixels& px, const PngSink& sink, std::string& reason) {
    if (!validShape(px, reason))
        return false;
    try {
        std::vector<Band> bands = cutBands(px);
        // The zlib header (deflate, 32 KB window, fastest level) opens the
        // stream in a small first IDAT chunk; each band is a chunk of its own;
        // the Adler-32 of all filtered bytes closes the stream in a last one.
        static const uint8_t kZlibHeader[2] = {0x78, 0x01};
        std::vector<uint8_t> piece;
        putChunk(piece, "IDAT", kZlibHeader, 2);
        if (!sink(piece.data(), piece.size()) || !encodeBands(px, bands, sink, reason))
            return false;
        uLong adler = 1;
        for (const Band& band : bands)
            adler = adler32_combine(adler, band.adler, z_off_t(band.rawBytes));
        std::vector<uint8_t> trailer;
        putBe32(trailer, uint32_t(adler));
        piece.clear();
        putChunk(piece, "IDAT", trailer.data(), trailer.size());
        putChunk(piece, "IEND", nullptr, 0);
        return sink(piece.data(), piece.size());
    } catch (const std::bad_alloc&) {
        reason = "not enough memory to encode the PNG";
        return false;
    }
}

bool encodePng(const PngPixels& px, std::vector<uint8_t>& out, std::string& reason) {
    std::vector<uint8_t> file;
    const PngSink append = [&file](const uint8_t* data, size_t n) {
        file.insert(file.end(), data, data + n);
        return true;
    };
    if (!pngHead(px, file, reason) || !encodePngBody(px, append, reason))
        return false;
    out.swap(file);
    return true;
}
