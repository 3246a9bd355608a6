#pragma once
// OpenCV's codec calls for writing and checking test fixtures, through the
// module the programs load (OpenCvCodecs.h), so that no test program links
// opencv_imgcodecs itself. A module that cannot be loaded throws, which fails
// the test with the module's path and the reason.

#include "OpenCvCodecs.h"

#include <opencv2/imgcodecs.hpp>  // flags only

#include <stdexcept>
#include <string>
#include <vector>

namespace fixture_codecs {

inline const opencv_codecs::Table& codecs() {
    std::string reason;
    const opencv_codecs::Table* table = opencv_codecs::openCvCodecs(reason);
    if (!table)
        throw std::runtime_error(reason);
    return *table;
}

inline cv::Mat imread(const std::string& path, int flags = cv::IMREAD_COLOR) {
    return codecs().read(path, flags);
}

inline bool imwrite(const std::string& path, const cv::Mat& pixels,
                    const std::vector<int>& params = {}) {
    return codecs().write(path, pixels, params);
}

inline bool imencode(const std::string& ext, const cv::Mat& pixels, std::vector<uint8_t>& out,
                     const std::vector<int>& params = {}) {
    return codecs().encode(ext, pixels, out, params);
}

inline cv::Mat imdecode(const std::vector<uint8_t>& bytes, int flags) {
    return codecs().decode(bytes, flags);
}

}  // namespace fixture_codecs
