#include "ImageProbe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

// Random access to a file through pread; every read is bounds-checked.
class FileReader {
public:
    explicit FileReader(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~FileReader() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    bool stat(struct stat& st) const { return fstat(fd_, &st) == 0; }
    void setSize(uint64_t size) { size_ = size; }
    uint64_t size() const { return size_; }

    bool read(uint64_t offset, void* out, size_t n) const {
        if (offset > size_ || n > size_ - offset)
            return false;
        auto* p = static_cast<char*>(out);
        while (n > 0) {
            const ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            p += got;
            n -= static_cast<size_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }
    bool u8(uint64_t off, uint8_t& v) const { return read(off, &v, 1); }
    // An unsigned integer of n (at most 4) bytes at off, in the given byte order.
    bool uint(uint64_t off, size_t n, bool bigEndian, uint32_t& v) const {
        uint8_t b[4];
        if (!read(off, b, n))
            return false;
        v = 0;
        for (size_t i = 0; i < n; ++i)
            v |= uint32_t(b[bigEndian ? i : n - 1 - i]) << (8 * (n - 1 - i));
        return true;
    }
    bool be16(uint64_t off, uint32_t& v) const { return uint(off, 2, true, v); }
    bool be32(uint64_t off, uint32_t& v) const { return uint(off, 4, true, v); }
    bool le16(uint64_t off, uint32_t& v) const { return uint(off, 2, false, v); }
    bool le32(uint64_t off, uint32_t& v) const { return uint(off, 4, false, v); }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

constexpr const char* kTruncated = "file is truncated";
constexpr const char* kCorrupt = "file is corrupt";

bool fail(std::string& reason, const char* why) {
    reason = why;
    return false;
}

// PNG: signature, IHDR first, then a chain of chunks that must reach IEND.
bool probePng(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint32_t len = 0, type = 0;
    if (!f.be32(8, len) || !f.be32(12, type))
        return fail(reason, kTruncated);
    if (type != 0x49484452u /* IHDR */ || len != 13)
        return fail(reason, kCorrupt);
    uint32_t w = 0, h = 0;
    if (!f.be32(16, w) || !f.be32(20, h))
        return fail(reason, kTruncated);
    if (w == 0 || h == 0 || w > 0x7fffffffu || h > 0x7fffffffu)
        return fail(reason, kCorrupt);
    p.width = w;
    p.height = h;
    uint8_t colourType = 0;
    if (!f.u8(25, colourType))
        return fail(reason, kTruncated);
    p.greyWithAlpha = colourType == 4;
    uint64_t off = 8;
    bool sawData = false;
    for (;;) {
        if (!f.be32(off, len) || !f.be32(off + 4, type))
            return fail(reason, kTruncated);
        if (len > 0x7fffffffu)
            return fail(reason, kCorrupt);
        const uint64_t next = off + 12 + uint64_t(len);
        if (next > f.size())
            return fail(reason, kTruncated);
        if (type == 0x49444154u /* IDAT */)
            sawData = true;
        if (type == 0x49454e44u /* IEND */)
            break;
        off = next;
    }
    if (!sawData)
        return fail(reason, kCorrupt);
    return true;
}

bool isSofMarker(uint8_t m) {
    return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Reads the marker at `off` (0xFF, any fill bytes, the code) into `m` and moves
// `off` past it.
bool readJpegMarker(const FileReader& f, uint64_t& off, uint8_t& m, std::string& reason) {
    uint8_t b = 0;
    if (!f.u8(off, b))
        return fail(reason, kTruncated);
    if (b != 0xFF)
        return fail(reason, kCorrupt);
    m = 0xFF;
    while (m == 0xFF) {
        ++off;
        if (!f.u8(off, m))
            return fail(reason, kTruncated);
    }
    ++off;  // past the marker code
    return true;
}

// The picture size from a start-of-frame segment of `len` bytes at `off`.
bool readJpegFrame(const FileReader& f, uint64_t off, uint32_t len, ImageProbe& p,
                   std::string& reason) {
    uint32_t h = 0, w = 0;
    if (len < 8 || !f.be16(off + 3, h) || !f.be16(off + 5, w))
        return fail(reason, kCorrupt);
    if (w == 0 || h == 0)
        return fail(reason, kCorrupt);
    p.width = w;
    p.height = h;
    return true;
}

// Looks for a marker in the n bytes at `data`: true with `i` at its 0xFF, else
// false with `i` where the next block should start (a trailing 0xFF is read again).
bool findJpegMarker(const uint8_t* data, size_t n, size_t& i) {
    while (i < n) {
        const void* hit = std::memchr(data + i, 0xFF, n - i);
        if (!hit) {
            i = n;
            return false;
        }
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - data);
        if (i + 1 >= n)
            return false;  // re-read the 0xFF with the next block
        const uint8_t next = data[i + 1];
        if (next == 0x00 || next == 0xFF || (next >= 0xD0 && next <= 0xD7)) {
            i += (next == 0xFF) ? 1 : 2;
            continue;
        }
        return true;
    }
    return false;
}

// Moves `off` over entropy-coded data to the next marker that is neither a
// stuffed 0xFF00 nor a restart.
bool skipJpegScan(const FileReader& f, uint64_t& off, std::vector<uint8_t>& buf,
                  std::string& reason) {
    for (;;) {
        if (off >= f.size())
            return fail(reason, kTruncated);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), f.size() - off));
        if (!f.read(off, buf.data(), n))
            return fail(reason, kTruncated);
        size_t i = 0;
        const bool found = findJpegMarker(buf.data(), n, i);
        off += i;
        if (found)
            return true;
        if (i == 0)
            ++off;  // a lone trailing 0xFF: avoid spinning
    }
}

// Huffman coding spends at least one bit on every 8 x 8 block of the
// full-resolution component (its DC difference), so a few kilobytes cannot
// hold hundreds of megapixels; libjpeg would fill them in with grey. Arithmetic
// coding has no such floor.
bool enoughJpegData(const ImageProbe& p, bool arithmetic, uint64_t entropyBytes,
                    std::string& reason) {
    const uint64_t blocks = ((p.width + 7) / 8) * ((p.height + 7) / 8);
    if (!arithmetic && entropyBytes * 8 < blocks)
        return fail(reason, "file is corrupt (far too little image data for its size)");
    return true;
}

// What the walk over a JPEG file has seen so far.
struct JpegWalk {
    bool haveFrame = false;
    bool arithmetic = false;
    uint64_t entropyBytes = 0;  // all scans together
    std::vector<uint8_t> buf = std::vector<uint8_t>(size_t(64) * 1024);
};

// The segment of marker `m` at `off` (just past the marker): its length, the
// frame size from the first start-of-frame, and after a start-of-scan the
// entropy-coded data; `off` ends past all of it.
bool walkJpegSegment(const FileReader& f, uint8_t m, uint64_t& off, ImageProbe& p, JpegWalk& w,
                     std::string& reason) {
    uint32_t len = 0;
    if (!f.be16(off, len))
        return fail(reason, kTruncated);
    if (len < 2)
        return fail(reason, kCorrupt);
    if (off + len > f.size())
        return fail(reason, kTruncated);
    if (isSofMarker(m) && !w.haveFrame) {
        if (!readJpegFrame(f, off, len, p, reason))
            return false;
        w.haveFrame = true;
        w.arithmetic = m >= 0xC9;
    }
    off += len;
    if (m != 0xDA)
        return true;  // SOS: entropy-coded data follows
    if (!w.haveFrame)
        return fail(reason, kCorrupt);
    const uint64_t scanStart = off;
    if (!skipJpegScan(f, off, w.buf, reason))
        return false;
    w.entropyBytes += off - scanStart;
    return true;
}

// JPEG: walks the marker segments and the entropy-coded scans up to EOI, so a file
// cut short (which libjpeg would pad with grey and accept) is refused.
bool probeJpeg(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint64_t off = 2;
    JpegWalk w;
    for (;;) {
        uint8_t m = 0;
        if (!readJpegMarker(f, off, m, reason))
            return false;
        if (m == 0xD9)
            break;  // EOI
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7))
            continue;  // no length
        if (m == 0xD8)
            return fail(reason, kCorrupt);
        if (!walkJpegSegment(f, m, off, p, w, reason))
            return false;
    }
    if (!w.haveFrame)
        return fail(reason, kCorrupt);
    return enoughJpegData(p, w.arithmetic, w.entropyBytes, reason);
}

// A TIFF file's integers in its own byte order.
struct TiffReader {
    const FileReader& f;
    bool le;
    bool r16(uint64_t o, uint32_t& v) const { return f.uint(o, 2, !le, v); }
    bool r32(uint64_t o, uint32_t& v) const { return f.uint(o, 4, !le, v); }
};

// Where a directory entry's array of strip (or tile) offsets or byte counts is.
struct TiffArray {
    uint32_t type = 0, n = 0, valueOffset = 0;
    uint64_t entry = 0;
    bool present = false;
};

// What the probe takes from the first directory.
struct TiffDirectory {
    uint64_t width = 0, height = 0;
    uint32_t photometric = 2, samplesPerPixel = 1;
    TiffArray offsets, counts;
};

// One 12-byte directory entry at `e`.
bool readTiffEntry(const TiffReader& t, uint64_t e, TiffDirectory& d, ImageProbe& p,
                   std::string& reason) {
    uint32_t tag = 0, type = 0, n = 0, value = 0;
    if (!t.r16(e, tag) || !t.r16(e + 2, type) || !t.r32(e + 4, n) || !t.r32(e + 8, value))
        return fail(reason, kTruncated);
    uint32_t scalar = value;
    if (type == 3) {  // SHORT stored in the first half of the value field
        if (!t.r16(e + 8, scalar))
            return fail(reason, kTruncated);
    }
    if (tag == 274 && type == 3 && n == 1) {
        p.tiffOrientation = scalar >= 1 && scalar <= 8 ? int(scalar) : 1;
        p.tiffOrientationOffset = e + 8;
    }
    if ((tag == 338 || tag == 258) && type == 3 && n >= 1) {
        uint32_t first = 0;
        if (!t.r16(n <= 2 ? e + 8 : value, first))
            return fail(reason, kTruncated);
        (tag == 338 ? p.tiffExtraSamples : p.tiffBitsPerSample) = int(first);
    }
    if (tag == 262)
        d.photometric = scalar;
    if (tag == 277)
        d.samplesPerPixel = scalar;
    if (tag == 256)
        d.width = scalar;
    if (tag == 257)
        d.height = scalar;
    if (tag == 273 || tag == 324)
        d.offsets = {type, n, value, e, true};
    if (tag == 279 || tag == 325)
        d.counts = {type, n, value, e, true};
    return true;
}

// Every strip (or tile) lies inside the file.
bool tiffStripsInFile(const TiffReader& t, const TiffDirectory& d, std::string& reason) {
    if (d.offsets.n != d.counts.n)
        return fail(reason, kCorrupt);
    const uint32_t n = d.offsets.n;
    if (uint64_t(n) * 4 > t.f.size())
        return fail(reason, kCorrupt);
    auto element = [&](const TiffArray& a, uint32_t k, uint32_t& v) {
        const uint32_t size = a.type == 3 ? 2 : 4;
        const uint64_t base = uint64_t(a.n) * size <= 4 ? a.entry + 8 : a.valueOffset;
        const uint64_t o = base + uint64_t(k) * size;
        return size == 2 ? t.r16(o, v) : t.r32(o, v);
    };
    for (uint32_t k = 0; k < n; ++k) {
        uint32_t o = 0, c = 0;
        if (!element(d.offsets, k, o) || !element(d.counts, k, c))
            return fail(reason, kTruncated);
        if (uint64_t(o) + c > t.f.size())
            return fail(reason, kTruncated);
    }
    return true;
}

// The directories chained after the first one at `ifd` that are pages rather
// than previews (NewSubfileType without its reduced-image bit). A damaged or
// looping chain only ends the count: the first picture is what is decoded.
int tiffOtherPages(const TiffReader& t, uint32_t ifd, uint32_t count) {
    constexpr size_t kMaxDirectories = 4096;
    std::vector<uint32_t> seen = {ifd};
    int pages = 0;
    uint32_t next = 0;
    while (seen.size() < kMaxDirectories) {
        if (!t.r32(uint64_t(ifd) + 2 + 12ull * count, next) || next == 0 ||
            std::find(seen.begin(), seen.end(), next) != seen.end() || !t.r16(next, count) ||
            count == 0)
            break;
        seen.push_back(next);
        ifd = next;
        uint32_t subfileType = 0;
        // Entries are sorted by tag, and NewSubfileType (254) is the lowest in use.
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t tag = 0;
            const uint64_t e = uint64_t(ifd) + 2 + 12ull * i;
            if (!t.r16(e, tag) || tag > 254)
                break;
            uint32_t type = 0;
            if (tag == 254 && t.r16(e + 2, type) &&
                !(type == 3 ? t.r16(e + 8, subfileType) : t.r32(e + 8, subfileType)))
                subfileType = 0;
        }
        if ((subfileType & 1u) == 0)
            ++pages;
    }
    return pages;
}

// TIFF: the first directory's size tags, and its strips or tiles must lie in the file.
bool probeTiff(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint8_t order[2];
    if (!f.read(0, order, 2))
        return fail(reason, kTruncated);
    const TiffReader t{f, order[0] == 'I'};
    p.tiffLittleEndian = t.le;
    uint32_t magic = 0, ifd = 0;
    if (!t.r16(2, magic) || !t.r32(4, ifd))
        return fail(reason, kTruncated);
    if (magic != 42)
        return fail(reason, "not a supported TIFF file");
    uint32_t count = 0;
    if (!t.r16(ifd, count))
        return fail(reason, kTruncated);
    if (count == 0)
        return fail(reason, kCorrupt);
    TiffDirectory d;
    for (uint32_t i = 0; i < count; ++i)
        if (!readTiffEntry(t, uint64_t(ifd) + 2 + 12ull * i, d, p, reason))
            return false;
    if (d.width == 0 || d.height == 0)
        return fail(reason, kCorrupt);
    p.width = d.width;
    p.height = d.height;
    p.greyWithAlpha = d.photometric <= 1 && d.samplesPerPixel == 2;  // white or black is zero
    p.tiffOtherPages = tiffOtherPages(t, ifd, count);
    if (!d.offsets.present || d.offsets.n == 0)
        return fail(reason, kCorrupt);
    // Old writers sometimes leave out the byte counts; libtiff then derives them.
    if (!d.counts.present)
        return true;
    return tiffStripsInFile(t, d, reason);
}

// BMP: BITMAPINFOHEADER sizes; uncompressed pixel data must be present in full.
// The BMP info header: the OS/2 one (12 bytes) or the Windows one (40 and up).
bool readBmpHeader(const FileReader& f, uint32_t headerSize, int64_t& w, int64_t& h, uint32_t& bpp,
                   uint32_t& compression, std::string& reason) {
    if (headerSize == 12) {
        uint32_t w16 = 0, h16 = 0;
        if (!f.le16(18, w16) || !f.le16(20, h16) || !f.le16(24, bpp))
            return fail(reason, kTruncated);
        w = w16;
        h = h16;
        return true;
    }
    if (headerSize < 40)
        return fail(reason, kCorrupt);
    uint32_t uw = 0, uh = 0;
    if (!f.le32(18, uw) || !f.le32(22, uh) || !f.le16(28, bpp) || !f.le32(30, compression))
        return fail(reason, kTruncated);
    w = int32_t(uw);
    h = int32_t(uh);
    return true;
}

bool probeBmp(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint32_t dataOffset = 0, headerSize = 0;
    if (!f.le32(10, dataOffset) || !f.le32(14, headerSize))
        return fail(reason, kTruncated);
    int64_t w = 0, h = 0;
    uint32_t bpp = 0, compression = 0;
    if (!readBmpHeader(f, headerSize, w, h, bpp, compression, reason))
        return false;
    if (h < 0)
        h = -h;
    if (w <= 0 || h <= 0)
        return fail(reason, kCorrupt);
    const bool knownDepth = bpp == 1 || bpp == 4 || bpp == 8 || bpp == 16 || bpp == 24 || bpp == 32;
    if (!knownDepth || compression > 3)
        return fail(reason, "not a supported BMP file");
    p.width = uint64_t(w);
    p.height = uint64_t(h);
    if (compression == 0 || compression == 3) {  // BI_RGB, BI_BITFIELDS
        const uint64_t row = ((uint64_t(w) * bpp + 31) / 32) * 4;
        if (bpp == 0 || row == 0)
            return fail(reason, kCorrupt);
        if (uint64_t(h) > (f.size() / row) + 1)
            return fail(reason, kTruncated);
        if (uint64_t(dataOffset) + row * uint64_t(h) > f.size())
            return fail(reason, kTruncated);
    } else {
        if (dataOffset >= f.size())
            return fail(reason, kTruncated);
        // A run codes at most 255 pixels in 2 bytes; a picture larger than its
        // data could code is mostly made up by the decoder.
        const uint64_t runs = (f.size() - dataOffset) / 2;
        if (uint64_t(w) * uint64_t(h) > runs * 255)
            return fail(reason, "file is corrupt (far too little image data for its size)");
    }
    return true;
}

// Skips white space and '#' comments from `off`; `c` is then the byte there.
bool skipPnmSpace(const FileReader& f, uint64_t& off, uint8_t& c, std::string& reason) {
    for (;;) {
        if (!f.u8(off, c))
            return fail(reason, kTruncated);
        if (c == '#') {
            while (f.u8(off, c) && c != '\n' && c != '\r')
                ++off;
            if (off >= f.size())
                return fail(reason, kTruncated);
        } else if (std::isspace(c)) {
            ++off;
        } else {
            return true;
        }
    }
}

// The decimal header field after `off` (at most 2^31 - 1); `off` moves past it.
bool readPnmField(const FileReader& f, uint64_t& off, uint64_t& v, std::string& reason) {
    uint8_t c = 0;
    if (!skipPnmSpace(f, off, c, reason))
        return false;
    if (!std::isdigit(c))
        return fail(reason, kCorrupt);
    v = 0;
    while (f.u8(off, c) && std::isdigit(c)) {
        v = v * 10 + uint64_t(c - '0');
        if (v > 0x7fffffffu)
            return fail(reason, kCorrupt);
        ++off;
    }
    return true;
}

// PNM (P1 ... P6): whitespace-separated header fields with '#' comments.
bool probePnm(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint8_t kind = 0;
    if (!f.u8(1, kind))
        return fail(reason, kTruncated);
    const bool bitmap = kind == '1' || kind == '4';
    const int fields = bitmap ? 2 : 3;
    uint64_t values[3] = {0, 0, 0};
    uint64_t off = 2;
    for (int i = 0; i < fields; ++i)
        if (!readPnmField(f, off, values[i], reason))
            return false;
    if (values[0] == 0 || values[1] == 0)
        return fail(reason, kCorrupt);
    if (!bitmap && (values[2] == 0 || values[2] > 65535))
        return fail(reason, kCorrupt);
    p.width = values[0];
    p.height = values[1];
    ++off;  // the single white-space byte before binary data
    uint64_t bytes = 0;
    if (kind == '4')
        bytes = (p.width + 7) / 8 * p.height;
    if (kind == '5' || kind == '6') {
        const uint64_t sample = values[2] > 255 ? 2 : 1;
        bytes = p.width * p.height * sample * (kind == '6' ? 3 : 1);
    }
    if (off > f.size() || bytes > f.size() - std::min(off, f.size()))
        return fail(reason, kTruncated);
    return true;
}

// A NUL-terminated header string of at most 255 bytes at `off`, which moves past it.
bool readExrString(const FileReader& f, uint64_t& off, char (&out)[256], std::string& reason) {
    size_t n = 0;
    for (;;) {
        uint8_t c = 0;
        if (!f.u8(off++, c))
            return fail(reason, kTruncated);
        if (c == 0)
            break;
        if (n + 1 >= sizeof out)
            return fail(reason, kCorrupt);
        out[n++] = char(c);
    }
    out[n] = 0;
    return true;
}

// The size of the box2i data window whose four values start at `off`.
bool readExrDataWindow(const FileReader& f, uint64_t off, ImageProbe& p, std::string& reason) {
    uint32_t v[4];
    for (int k = 0; k < 4; ++k)
        if (!f.le32(off + 4u * k, v[k]))
            return fail(reason, kTruncated);
    const int64_t w = int64_t(int32_t(v[2])) - int32_t(v[0]) + 1;
    const int64_t h = int64_t(int32_t(v[3])) - int32_t(v[1]) + 1;
    if (w <= 0 || h <= 0)
        return fail(reason, kCorrupt);
    p.width = uint64_t(w);
    p.height = uint64_t(h);
    return true;
}

// OpenEXR: attribute list of the header; the image size is the data window.
bool probeExr(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint64_t off = 8;
    bool haveWindow = false;
    for (int guard = 0; guard < 4096; ++guard) {
        char name[256];
        char type[256];
        if (!readExrString(f, off, name, reason))
            return false;
        if (name[0] == 0)
            break;  // end of header
        if (!readExrString(f, off, type, reason))
            return false;
        uint32_t size = 0;
        if (!f.le32(off, size))
            return fail(reason, kTruncated);
        off += 4;
        if (uint64_t(size) > f.size() - std::min(off, f.size()))
            return fail(reason, kTruncated);
        if (std::strcmp(name, "dataWindow") == 0 && std::strcmp(type, "box2i") == 0 && size == 16) {
            if (!readExrDataWindow(f, off, p, reason))
                return false;
            haveWindow = true;
        }
        off += size;
    }
    if (!haveWindow)
        return fail(reason, kCorrupt);
    return true;
}

// JPEG 2000 codestream: SIZ segment after SOC; a complete stream ends with EOC.
bool probeJ2kAt(const FileReader& f, uint64_t start, uint64_t end, ImageProbe& p,
                std::string& reason) {
    uint32_t soc = 0, siz = 0;
    if (!f.be16(start, soc) || !f.be16(start + 2, siz))
        return fail(reason, kTruncated);
    if (soc != 0xFF4F || siz != 0xFF51)
        return fail(reason, kCorrupt);
    uint32_t xs = 0, ys = 0, xo = 0, yo = 0;
    if (!f.be32(start + 8, xs) || !f.be32(start + 12, ys) || !f.be32(start + 16, xo) ||
        !f.be32(start + 20, yo))
        return fail(reason, kTruncated);
    if (xs <= xo || ys <= yo)
        return fail(reason, kCorrupt);
    p.width = xs - xo;
    p.height = ys - yo;
    uint32_t eoc = 0;
    if (end < start + 4 || !f.be16(end - 2, eoc) || eoc != 0xFFD9)
        return fail(reason, kTruncated);
    return true;
}

// JP2: box structure; the codestream box must be complete.
bool probeJp2(const FileReader& f, ImageProbe& p, std::string& reason) {
    uint64_t off = 0;
    while (off < f.size()) {
        uint32_t len32 = 0, type = 0;
        if (!f.be32(off, len32) || !f.be32(off + 4, type))
            return fail(reason, kTruncated);
        uint64_t len = len32;
        uint64_t header = 8;
        if (len32 == 1) {
            uint32_t hi = 0, lo = 0;
            if (!f.be32(off + 8, hi) || !f.be32(off + 12, lo))
                return fail(reason, kTruncated);
            len = (uint64_t(hi) << 32) | lo;
            header = 16;
        } else if (len32 == 0) {
            len = f.size() - off;
        }
        if (len < header)
            return fail(reason, kCorrupt);
        if (len > f.size() - off)
            return fail(reason, kTruncated);
        if (type == 0x6A703263u /* jp2c */)
            return probeJ2kAt(f, off + header, off + len, p, reason);
        off += len;
    }
    return fail(reason, kTruncated);
}

}  // namespace

bool probeImageFile(const std::string& path, ImageProbe& probe, std::string& reason) {
    probe = {};
    FileReader f(path);
    if (!f.isOpen()) {
        reason = std::strerror(errno);
        if (!reason.empty())
            reason[0] = char(std::tolower(static_cast<unsigned char>(reason[0])));
        return false;
    }
    struct stat st;
    if (!f.stat(st))
        return fail(reason, "cannot read file");
    if (S_ISDIR(st.st_mode))
        return fail(reason, "is a folder");
    if (!S_ISREG(st.st_mode))
        return fail(reason, "not a regular file");
    f.setSize(static_cast<uint64_t>(st.st_size));
    if (st.st_size == 0)
        return fail(reason, "file is empty");

    uint8_t sig[12] = {};
    const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof sig, f.size()));
    if (!f.read(0, sig, n))
        return fail(reason, "cannot read file");

    static const uint8_t pngSig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    static const uint8_t jp2Sig[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    if (n >= 8 && std::memcmp(sig, pngSig, 8) == 0) {
        probe.container = ImageContainer::PNG;
        return probePng(f, probe, reason);
    }
    if (n >= 3 && sig[0] == 0xFF && sig[1] == 0xD8 && sig[2] == 0xFF) {
        probe.container = ImageContainer::JPEG;
        return probeJpeg(f, probe, reason);
    }
    if (n >= 4 && ((sig[0] == 'I' && sig[1] == 'I' && sig[2] == 42 && sig[3] == 0) ||
                   (sig[0] == 'M' && sig[1] == 'M' && sig[2] == 0 && sig[3] == 42))) {
        probe.container = ImageContainer::TIFF;
        return probeTiff(f, probe, reason);
    }
    if (n >= 2 && sig[0] == 'B' && sig[1] == 'M') {
        probe.container = ImageContainer::BMP;
        return probeBmp(f, probe, reason);
    }
    if (n >= 3 && sig[0] == 'P' && sig[1] >= '1' && sig[1] <= '6' && std::isspace(sig[2])) {
        probe.container = ImageContainer::PNM;
        return probePnm(f, probe, reason);
    }
    if (n >= 4 && sig[0] == 0x76 && sig[1] == 0x2F && sig[2] == 0x31 && sig[3] == 0x01) {
        probe.container = ImageContainer::EXR;
        return probeExr(f, probe, reason);
    }
    if (n >= 12 && std::memcmp(sig, jp2Sig, 12) == 0) {
        probe.container = ImageContainer::JP2;
        return probeJp2(f, probe, reason);
    }
    if (n >= 4 && sig[0] == 0xFF && sig[1] == 0x4F && sig[2] == 0xFF && sig[3] == 0x51) {
        probe.container = ImageContainer::J2K;
        return probeJ2kAt(f, 0, f.size(), probe, reason);
    }
    return fail(reason, "not an image file");
}
