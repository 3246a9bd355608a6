// The module that carries OpenCV's codec library: built as opencv-codecs.so,
// loaded by OpenCvCodecs.cpp on first use. Thin forwards, so the calls keep
// OpenCV's behaviour (exceptions included), and the one TIFF layout OpenCV
// reads only in part, read with libtiff, which OpenCV links already.

#include "OpenCvCodecs.h"

#include <opencv2/imgcodecs.hpp>
#include <tiffio.h>

#include <memory>

namespace {

cv::Mat read(const std::string& path, int flags) {
    return cv::imread(path, flags);
}

cv::Mat decode(const std::vector<uint8_t>& bytes, int flags) {
    return cv::imdecode(bytes, flags);
}

bool encode(const std::string& ext, const cv::Mat& pixels, std::vector<uint8_t>& out,
            const std::vector<int>& params) {
    return cv::imencode(ext, pixels, out, params);
}

bool write(const std::string& path, const cv::Mat& pixels, const std::vector<int>& params) {
    return cv::imwrite(path, pixels, params);
}

bool haveReader(const std::string& path) {
    return cv::haveImageReader(path);
}

// The first directory's layout, when it is one readGreyAlphaTiff takes.
bool greyAlphaLayout(TIFF* t, uint32_t& w, uint32_t& h, uint16_t& bits, bool& minIsWhite) {
    uint16_t spp = 0, planar = 0, photometric = 0;
    if (TIFFIsTiled(t) || !TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) ||
        !TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar) ||
        !TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    return spp == 2 && planar == PLANARCONFIG_CONTIG && (bits == 8 || bits == 16) &&
           (minIsWhite || photometric == PHOTOMETRIC_MINISBLACK) && w > 0 && h > 0;
}

template <typename T>
void whiteIsMaximum(cv::Mat& m) {
    for (int y = 0; y < m.rows; ++y) {
        T* p = m.ptr<T>(y);
        for (int x = 0; x < m.cols; ++x)
            p[2 * x] = T(~p[2 * x]);
    }
}

cv::Mat readGreyAlphaTiff(const std::string& path) {
    // libtiff's messages would go to standard error; a failed read says enough.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    const std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "r"), TIFFClose);
    uint32_t w = 0, h = 0;
    uint16_t bits = 0;
    bool minIsWhite = false;
    if (!t || !greyAlphaLayout(t.get(), w, h, bits, minIsWhite) ||
        TIFFScanlineSize64(t.get()) != uint64_t(w) * 2 * (bits / 8))
        return {};
    cv::Mat m(int(h), int(w), CV_MAKETYPE(bits == 16 ? CV_16U : CV_8U, 2));
    for (uint32_t y = 0; y < h; ++y)
        if (TIFFReadScanline(t.get(), m.ptr(int(y)), y, 0) < 0)
            return {};
    if (minIsWhite && bits == 16)
        whiteIsMaximum<uint16_t>(m);
    else if (minIsWhite)
        whiteIsMaximum<uint8_t>(m);
    return m;
}

const opencv_codecs::Table table{opencv_codecs::kTableVersion,
                                 sizeof(opencv_codecs::Table),
                                 read,
                                 decode,
                                 encode,
                                 write,
                                 haveReader,
                                 readGreyAlphaTiff};

}  // namespace

extern "C" __attribute__((visibility("default"))) const opencv_codecs::Table*
velmora_opencv_codecs_table() {
    return &table;
}
