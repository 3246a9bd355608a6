// The module that carries OpenCV's codec library: built as opencv-codecs.so,
// loaded by OpenCvCodecs.cpp on first use. Thin forwards, so the calls keep
// OpenCV's behaviour (exceptions included).

#include "OpenCvCodecs.h"

#include <opencv2/imgcodecs.hpp>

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

const opencv_codecs::Table table{opencv_codecs::kTableVersion,
                                 sizeof(opencv_codecs::Table),
                                 read,
                                 decode,
                                 encode,
                                 write,
                                 haveReader};

}  // namespace

extern "C" __attribute__((visibility("default"))) const opencv_codecs::Table*
velmora_opencv_codecs_table() {
    return &table;
}
