#include "ImageMetadata.h"

#include "ImageCodec.h"

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstring>
#include <memory>
#include <mutex>

namespace {

std::mutex& exivMutex() {
    static std::mutex m;
    return m;
}

// Where exiv2's error messages go while a source is read (under exivMutex);
// nowhere otherwise. exiv2 reports damaged EXIF directories only this way: it
// logs them and carries on without them.
std::vector<std::string>* g_exivErrors = nullptr;
// Where exiv2's warnings go while an output is written (under exivMutex).
std::vector<std::string>* g_exivWarnings = nullptr;

// XMP toolkit start-up is not thread-safe; exiv2's warnings would only repeat what
// the caller reports anyway.
void initExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::warn);
        Exiv2::LogMsg::setHandler([](int level, const char* text) {
            if (g_exivErrors && level >= Exiv2::LogMsg::error && text)
                g_exivErrors->push_back(text);
            if (g_exivWarnings && level == Exiv2::LogMsg::warn && text)
                g_exivWarnings->push_back(text);
        });
        Exiv2::XmpParser::initialize();
    });
}

// Started while the program starts, where memory is still plentiful: started
// on the metadata reader's thread beside a decode under a tight address-space
// limit, the XMP toolkit crashed inside exiv2 when an allocation failed.
const bool g_exiv2StartedEarly = (initExiv2(), true);

// Collects exiv2's error messages for the lifetime of the object.
class ExivErrors {
public:
    ExivErrors() { g_exivErrors = &messages; }
    ~ExivErrors() { g_exivErrors = nullptr; }
    std::vector<std::string> messages;
};

// Collects exiv2's warnings for the lifetime of the object.
class ExivWarnings {
public:
    ExivWarnings() { g_exivWarnings = &messages; }
    ~ExivWarnings() { g_exivWarnings = nullptr; }
    std::vector<std::string> messages;
};

// Tags that describe the stored pixels of the source (its strips, tiles, sample
// layout, embedded previews) and must not be carried onto different pixels.
bool describesSourceData(const Exiv2::Exifdatum& d) {
    const std::string group = d.groupName();
    if (group == "Thumbnail" || group.rfind("SubImage", 0) == 0 || group == "Image2" ||
        group == "Image3")
        return true;
    if (group != "Image")
        return false;
    // DNG tags describe the raw sensor data (levels, matrices, crops).
    if (d.tag() >= 50706 && d.tag() <= 52000)
        return true;
    switch (d.tag()) {
    case 0x00fe:  // NewSubfileType
    case 0x00ff:  // SubfileType
    case 0x0100:  // ImageWidth
    case 0x0101:  // ImageLength
    case 0x0102:  // BitsPerSample
    case 0x0103:  // Compression
    case 0x0106:  // PhotometricInterpretation
    case 0x0111:  // StripOffsets
    case 0x0115:  // SamplesPerPixel
    case 0x0116:  // RowsPerStrip
    case 0x0117:  // StripByteCounts
    case 0x011c:  // PlanarConfiguration
    case 0x013d:  // Predictor
    case 0x0142:  // TileWidth
    case 0x0143:  // TileLength
    case 0x0144:  // TileOffsets
    case 0x0145:  // TileByteCounts
    case 0x014a:  // SubIFDs
    case 0x0152:  // ExtraSamples
    case 0x0153:  // SampleFormat
    case 0x0201:  // JPEGInterchangeFormat
    case 0x0202:  // JPEGInterchangeFormatLength
    case 0x0211:  // YCbCrCoefficients
    case 0x0212:  // YCbCrSubSampling
    case 0x0213:  // YCbCrPositioning
    case 0x828d:  // CFARepeatPatternDim
    case 0x828e:  // CFAPattern
    case 0x8773:  // InterColorProfile: travels as the ICC profile
        return true;
    default:
        return false;
    }
}

void prepareExif(Exiv2::ExifData& exif, int width, int height) {
    Exiv2::ExifThumb(exif).erase();
    for (auto it = exif.begin(); it != exif.end();) {
        if (describesSourceData(*it))
            it = exif.erase(it);
        else
            ++it;
    }
    if (exif.empty())
        return;
    exif["Exif.Image.Orientation"] = uint16_t(1);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(width);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(height);
}

void prepareXmp(Exiv2::XmpData& xmp, int width, int height) {
    auto set = [&xmp](const char* key, const std::string& value) {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end())
            it->setValue(value);
    };
    set("Xmp.tiff.Orientation", "1");
    set("Xmp.exif.PixelXDimension", std::to_string(width));
    set("Xmp.exif.PixelYDimension", std::to_string(height));
    set("Xmp.tiff.ImageWidth", std::to_string(width));
    set("Xmp.tiff.ImageLength", std::to_string(height));
}

uint32_t crc32(const uint8_t* data, size_t n, uint32_t crc = 0) {
    static const auto table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < n; ++i)
        crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void putBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(v >> (24 - 8 * i)));
}

// exiv2 writes the iCCP chunk with an empty profile name, which libpng rejects;
// give it a name so every reader sees the profile.
void nameIccChunk(std::vector<uint8_t>& png) {
    static const char kName[] = "ICC Profile";
    size_t off = 8;
    while (off + 12 <= png.size()) {
        const uint32_t len = readBe32(&png[off]);
        if (len > png.size() - off - 12)
            return;
        const uint8_t* type = &png[off + 4];
        if (std::memcmp(type, "IEND", 4) == 0)
            return;
        if (std::memcmp(type, "iCCP", 4) == 0) {
            if (len == 0 || png[off + 8] != 0)
                return;  // already named
            std::vector<uint8_t> chunk;
            const uint32_t newLen = len + uint32_t(sizeof kName - 1);
            chunk.reserve(size_t(newLen) + 12);
            putBe32(chunk, newLen);
            for (const char c : {'i', 'C', 'C', 'P'})
                chunk.push_back(uint8_t(c));
            for (size_t i = 0; i + 1 < sizeof kName; ++i)
                chunk.push_back(uint8_t(kName[i]));
            chunk.insert(chunk.end(), png.begin() + long(off + 8),
                         png.begin() + long(off + 8 + len));
            putBe32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
            png.erase(png.begin() + long(off), png.begin() + long(off + 12 + len));
            png.insert(png.begin() + long(off), chunk.begin(), chunk.end());
            return;
        }
        off += 12 + len;
    }
}

bool isPng(const std::vector<uint8_t>& data) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    return data.size() >= 8 && std::memcmp(data.data(), sig, 8) == 0;
}

bool isWebp(const std::vector<uint8_t>& data) {
    return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(data.data() + 8, "WEBP", 4) == 0;
}

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// exiv2 0.27 writes a WebP's ICC profile under the chunk name "VP8X" instead
// of "ICCP", which makes the file invalid for libwebp's demuxer and hides the
// profile from every reader. A second "VP8X" chunk that holds an ICC header
// ("acsp" at byte 36) is that profile: give it its name.
void nameWebpIccChunk(std::vector<uint8_t>& webp) {
    bool seenHeader = false;
    size_t off = 12;
    while (off + 8 <= webp.size()) {
        uint8_t* chunk = &webp[off];
        const uint32_t len = readLe32(chunk + 4);
        if (len > webp.size() - off - 8)
            return;
        if (std::memcmp(chunk, "VP8X", 4) == 0) {
            if (seenHeader && len >= 40 && std::memcmp(chunk + 8 + 36, "acsp", 4) == 0)
                std::memcpy(chunk, "ICCP", 4);
            seenHeader = true;
        }
        off += 8 + size_t(len) + (len & 1);
    }
}

}  // namespace

std::vector<uint8_t> readEmbeddedIccProfile(const std::string& path) {
    std::lock_guard<std::mutex> lock(exivMutex());
    initExiv2();
    try {
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return {};
        image->readMetadata();
        if (!image->iccProfileDefined())
            return {};
        const Exiv2::DataBuf* icc = image->iccProfile();
        if (!icc || !icc->pData_ || icc->size_ <= 0)
            return {};
        return std::vector<uint8_t>(icc->pData_, icc->pData_ + icc->size_);
    } catch (...) {
        return {};
    }
}

namespace {

// The pieces of metadata one file carries; each can be left out on its own.
struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::vector<uint8_t> icc;
    bool empty() const { return exif.empty() && iptc.empty() && xmp.empty() && icc.empty(); }
};

// One attempt to write the metadata into a whole file held in memory.
bool writeWhole(std::vector<uint8_t>& encoded, const Metadata& m, std::string& reason) {
    try {
        auto target = Exiv2::ImageFactory::open(encoded.data(), long(encoded.size()));
        if (!target.get()) {
            reason = "cannot add metadata to the encoded image";
            return false;
        }
        target->readMetadata();
        target->setExifData(m.exif);
        target->setIptcData(m.iptc);
        target->setXmpData(m.xmp);
        if (!m.icc.empty()) {
            Exiv2::DataBuf profile(m.icc.data(), long(m.icc.size()));
            target->setIccProfile(profile, false);
        }
        target->writeMetadata();

        Exiv2::BasicIo& io = target->io();
        io.open();
        const long size = io.size();
        std::vector<uint8_t> result(static_cast<size_t>(std::max(size, 0L)));
        io.seek(0, Exiv2::BasicIo::beg);
        const long got = size > 0 ? io.read(result.data(), size) : 0;
        io.close();
        if (got != size || size <= 0) {
            reason = "cannot add metadata to the encoded image";
            return false;
        }
        if (isPng(result))
            nameIccChunk(result);
        else if (isWebp(result))
            nameWebpIccChunk(result);
        encoded.swap(result);
        return true;
    } catch (const std::exception& e) {
        reason = e.what();
        return false;
    } catch (...) {
        reason = "cannot add metadata to the encoded image";
        return false;
    }
}

uint32_t readBe16(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}

// Where a JPEG's first scan starts (its SOS marker), walking the segments
// from SOI; false for anything unexpected on the way.
bool jpegScanStart(const std::vector<uint8_t>& data, size_t& at) {
    if (data.size() < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return false;
    for (size_t i = 2; i + 4 <= data.size();) {
        if (data[i] != 0xFF)
            return false;
        const uint8_t marker = data[i + 1];
        if (marker == 0xDA) {
            at = i;
            return true;
        }
        if (marker == 0xD8 || marker == 0xD9 || marker == 0xFF || marker == 0x00)
            return false;
        i += 2 + readBe16(&data[i + 2]);
    }
    return false;
}

constexpr size_t kPngHeadBytes = 8 + 12 + 13;  // the signature and IHDR

bool pngHeadIsIhdr(const std::vector<uint8_t>& data) {
    return isPng(data) && data.size() >= kPngHeadBytes + 12 && readBe32(&data[8]) == 13 &&
           std::memcmp(&data[12], "IHDR", 4) == 0;
}

// The head of an encoded PNG or JPEG (the chunks before the pixel data, the
// segments before the first scan) with a stub end that closes the file; the
// rest, from `bodyAt`, is pixel data exiv2 would only copy. False for other
// formats.
bool headStub(const std::vector<uint8_t>& encoded, std::vector<uint8_t>& stub, size_t& bodyAt) {
    static const uint8_t kIend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    size_t sos = 0;
    if (pngHeadIsIhdr(encoded)) {
        bodyAt = kPngHeadBytes;
        stub.assign(encoded.begin(), encoded.begin() + long(kPngHeadBytes));
        stub.insert(stub.end(), kIend, kIend + 12);
        return true;
    }
    if (!jpegScanStart(encoded, sos) || sos + 4 > encoded.size())
        return false;
    const size_t sosEnd = sos + 2 + readBe16(&encoded[sos + 2]);
    if (sosEnd > encoded.size())
        return false;
    bodyAt = sos;
    stub.assign(encoded.begin(), encoded.begin() + long(sosEnd));
    stub.push_back(0xFF);
    stub.push_back(0xD9);
    return true;
}

// Where the rewritten head ends in a stub exiv2 wrote: before IEND, or at the
// first scan.
bool rewrittenHeadEnd(const std::vector<uint8_t>& stub, size_t& headEnd) {
    if (pngHeadIsIhdr(stub)) {
        headEnd = stub.size() - 12;
        return std::memcmp(&stub[headEnd + 4], "IEND", 4) == 0;
    }
    return jpegScanStart(stub, headEnd);
}

// One attempt to write the metadata into the encoded data held in memory.
// exiv2 rewrites a whole file; of a PNG or JPEG it changes only the head and
// copies the pixel data, so it gets the head with a stub end and the pixel data
// is joined back on (a 12 MP PNG's metadata took about 0.25 s the whole way).
bool writeInto(std::vector<uint8_t>& encoded, const Metadata& m, std::string& reason) {
    std::vector<uint8_t> stub;
    size_t bodyAt = 0, headEnd = 0;
    if (!headStub(encoded, stub, bodyAt))
        return writeWhole(encoded, m, reason);
    if (!writeWhole(stub, m, reason))
        return false;
    if (!rewrittenHeadEnd(stub, headEnd))
        return writeWhole(encoded, m, reason);  // a layout not foreseen: the whole way
    std::vector<uint8_t> joined;
    joined.reserve(headEnd + encoded.size() - bodyAt);
    joined.insert(joined.end(), stub.begin(), stub.begin() + long(headEnd));
    joined.insert(joined.end(), encoded.begin() + long(bodyAt), encoded.end());
    encoded.swap(joined);
    return true;
}

// writeInto, naming in `warnings` the EXIF tags exiv2 left out: it drops tags
// that would overflow the format's EXIF block (64 KB in JPEG and PNG), saying
// so only in its log.
bool writeNamingDroppedTags(std::vector<uint8_t>& encoded, const Metadata& m, std::string& reason,
                            std::vector<std::string>& warnings) {
    ExivWarnings log;
    if (!writeInto(encoded, m, reason))
        return false;
    static const std::string kBefore = "Exif tag ", kAfter = " not encoded";
    for (const std::string& message : log.messages) {
        const size_t at = message.find(kBefore);
        const size_t end = message.find(kAfter);
        if (at == std::string::npos || end == std::string::npos || end <= at + kBefore.size())
            continue;
        const std::string tag = message.substr(at + kBefore.size(), end - at - kBefore.size());
        std::string warning =
            "the EXIF tag " + tag + " was left out (too large for the EXIF block of this format)";
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
            warnings.push_back(std::move(warning));
    }
    return true;
}

// The standard EXIF directories without the camera maker's private notes.
Exiv2::ExifData withoutMakerNotes(const Exiv2::ExifData& exif) {
    Exiv2::ExifData out;
    for (const auto& d : exif) {
        const std::string group = d.groupName();
        const bool standard =
            group == "Image" || group == "Photo" || group == "GPSInfo" || group == "Iop";
        if (standard && d.key() != "Exif.Photo.MakerNote")
            out.add(d);
    }
    return out;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s;
}

}  // namespace

// What one read of a source file gave: the pieces to carry over, what went
// wrong reading them, and the EXIF orientation.
struct SourceMetadata {
    Metadata all;
    std::vector<std::string> warnings;
    int orientation = 1;
};

namespace {

int orientationIn(const Exiv2::ExifData& exif) {
    auto it = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == exif.end() || it->count() < 1)
        return 1;
    const long v = it->toLong(0);
    return v >= 1 && v <= 8 ? int(v) : 1;
}

// The pieces of a source, read under the exiv2 lock; a failure is a warning in `read`.
void readPieces(const std::string& sourcePath, SourceMetadata& read) {
    Metadata& all = read.all;
    ExivErrors readErrors;
    try {
        auto source = Exiv2::ImageFactory::open(sourcePath);
        if (!source.get())
            return;
        source->readMetadata();
        all.exif = source->exifData();
        all.iptc = source->iptcData();
        all.xmp = source->xmpData();
        if (source->iccProfileDefined()) {
            const Exiv2::DataBuf* profile = source->iccProfile();
            all.icc.assign(profile->pData_, profile->pData_ + profile->size_);
        }
        // A TIFF or raw source may carry its profile only as a tag.
        if (all.icc.empty()) {
            auto it = all.exif.findKey(Exiv2::ExifKey("Exif.Image.InterColorProfile"));
            if (it != all.exif.end() && it->size() > 0) {
                all.icc.resize(it->size());
                it->copy(all.icc.data(), Exiv2::invalidByteOrder);
            }
        }
        read.orientation = orientationIn(all.exif);
    } catch (const Exiv2::AnyError& e) {
        // Formats exiv2 does not know (PNM, EXR, ...) simply have nothing to carry.
        const int code = e.code();
        if (code == Exiv2::kerFileContainsUnknownImageType || code == Exiv2::kerNotAnImage)
            return;
        read.warnings.push_back("the metadata of the source could not be read and was left out (" +
                                trimmed(e.what()) + ")");
        return;
    } catch (const std::exception& e) {
        read.warnings.push_back("the metadata of the source could not be read and was left out (" +
                                trimmed(e.what()) + ")");
        return;
    }
    if (!readErrors.messages.empty())
        read.warnings.push_back(
            "the metadata of the source is damaged; what could not be read was left out (" +
            trimmed(readErrors.messages.front()) + ")");
}

}  // namespace

std::shared_ptr<const SourceMetadata> readSourceMetadata(const std::string& path) {
    auto read = std::make_shared<SourceMetadata>();
    std::lock_guard<std::mutex> lock(exivMutex());
    initExiv2();
    readPieces(path, *read);
    return read;
}

int exifOrientationOf(const SourceMetadata& metadata) {
    return metadata.orientation;
}

namespace {

TiffResolution resolutionIn(const Exiv2::ExifData& exif) {
    const auto x = exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution"));
    const auto y = exif.findKey(Exiv2::ExifKey("Exif.Image.YResolution"));
    if (x == exif.end() || y == exif.end() || x->count() < 1 || y->count() < 1)
        return {};
    const Exiv2::URational xr = x->toRational(0);
    const Exiv2::URational yr = y->toRational(0);
    if (xr.first <= 0 || xr.second <= 0 || yr.first <= 0 || yr.second <= 0)
        return {};
    TiffResolution r;
    r.xNumerator = uint32_t(xr.first);
    r.xDenominator = uint32_t(xr.second);
    r.yNumerator = uint32_t(yr.first);
    r.yDenominator = uint32_t(yr.second);
    const auto unit = exif.findKey(Exiv2::ExifKey("Exif.Image.ResolutionUnit"));
    if (unit != exif.end() && unit->count() >= 1) {
        const long u = unit->toLong(0);
        r.unit = u >= 1 && u <= 3 ? uint32_t(u) : 2;
    }
    return r;
}

bool hasPngChunk(const std::vector<uint8_t>& png, const char* type) {
    for (size_t off = 8; off + 12 <= png.size();) {
        const uint32_t len = readBe32(&png[off]);
        if (std::memcmp(&png[off + 4], type, 4) == 0)
            return true;
        if (len > png.size() - off - 12 || std::memcmp(&png[off + 4], "IDAT", 4) == 0)
            return false;
        off += 12 + len;
    }
    return false;
}

// PNG readers take the pixel density from pHYs (pixels per metre), not from
// the EXIF that exiv2 writes: put the source's there too, after IHDR.
void addPngDensity(std::vector<uint8_t>& png, const TiffResolution& r) {
    if (!r.present() || (r.unit != 2 && r.unit != 3) || !pngHeadIsIhdr(png) ||
        hasPngChunk(png, "pHYs"))
        return;
    const double perMetre = r.unit == 2 ? 1.0 / 0.0254 : 100.0;
    const double x = double(r.xNumerator) / r.xDenominator * perMetre;
    const double y = double(r.yNumerator) / r.yDenominator * perMetre;
    if (!(x >= 1 && y >= 1 && x < 4.0e9 && y < 4.0e9))
        return;
    std::vector<uint8_t> chunk;
    putBe32(chunk, 9);
    for (const char c : {'p', 'H', 'Y', 's'})
        chunk.push_back(uint8_t(c));
    putBe32(chunk, uint32_t(std::lround(x)));
    putBe32(chunk, uint32_t(std::lround(y)));
    chunk.push_back(1);  // the unit is the metre
    putBe32(chunk, crc32(chunk.data() + 4, chunk.size() - 4));
    png.insert(png.begin() + long(kPngHeadBytes), chunk.begin(), chunk.end());
}

}  // namespace

TiffResolution exifResolutionOf(const SourceMetadata& metadata) {
    return resolutionIn(metadata.all.exif);
}

void copyMetadataInto(std::vector<uint8_t>& encoded, const std::string& sourcePath, int width,
                      int height, std::vector<std::string>& warnings) {
    copyMetadataInto(encoded, *readSourceMetadata(sourcePath), width, height, warnings);
}

void copyMetadataInto(std::vector<uint8_t>& encoded, const SourceMetadata& source, int width,
                      int height, std::vector<std::string>& warnings) {
    warnings.insert(warnings.end(), source.warnings.begin(), source.warnings.end());
    std::lock_guard<std::mutex> lock(exivMutex());
    initExiv2();
    Metadata all = source.all;  // prepared for this output's size
    prepareExif(all.exif, width, height);
    prepareXmp(all.xmp, width, height);
    addPngDensity(encoded, resolutionIn(all.exif));
    if (isWebp(encoded) && !all.iptc.empty()) {
        // exiv2 has no IPTC writer for WebP and would drop it without a word.
        warnings.emplace_back("the IPTC metadata was left out (WebP cannot hold it)");
        all.iptc.clear();
    }
    if (all.empty())
        return;

    std::string reason;
    if (writeNamingDroppedTags(encoded, all, reason, warnings))
        return;

    // Something does not fit: add the pieces one by one and leave out only those
    // the format (or exiv2) cannot take, saying which and why.
    Metadata kept;
    auto attempt = [&](auto assign, auto undo, const char* what) {
        assign();
        std::vector<uint8_t> trial = encoded;
        std::string why;
        if (writeInto(trial, kept, why))
            return true;
        undo();
        if (what)
            warnings.push_back(std::string(what) + " was left out (" + trimmed(why) + ")");
        return false;
    };
    if (!all.exif.empty()) {
        const bool full =
            attempt([&] { kept.exif = all.exif; }, [&] { kept.exif.clear(); }, nullptr);
        if (!full) {
            const Exiv2::ExifData standard = withoutMakerNotes(all.exif);
            if (attempt([&] { kept.exif = standard; }, [&] { kept.exif.clear(); },
                        "the EXIF metadata"))
                warnings.push_back(
                    "the camera maker notes were left out (exiv2 cannot rewrite them)");
        }
    }
    if (!all.icc.empty())
        attempt([&] { kept.icc = all.icc; }, [&] { kept.icc.clear(); }, "the ICC profile");
    if (!all.iptc.empty())
        attempt([&] { kept.iptc = all.iptc; }, [&] { kept.iptc.clear(); }, "the IPTC metadata");
    if (!all.xmp.empty())
        attempt([&] { kept.xmp = all.xmp; }, [&] { kept.xmp.clear(); }, "the XMP metadata");
    if (!kept.empty() && !writeNamingDroppedTags(encoded, kept, reason, warnings))
        warnings.push_back("no metadata could be added (" + trimmed(reason) + ")");
}
