#pragma once
// OpenCV's codec library (imgcodecs), loaded only when a file needs it.
//
// Rules: nothing in the programs links opencv_imgcodecs: it pulls in about 140
// libraries (GDAL, GDCM, libde265, poppler, HDF5, ...) whose loading and static
// initialisers cost every process a tenth of a second at start-up. Our module
// (opencv-codecs.so, built beside the programs) links it and hands over a
// table of the few calls we make. It is loaded on the first call to
// `openCvCodecs`, once for the process (thread-safe), from one path fixed
// relative to the running executable: never from the current folder or from
// anything the environment says. It is never unloaded. The calls behave as
// OpenCV's own (they may throw cv::Exception); a module that cannot be loaded
// gives nullptr and a reason naming its path.

#include <opencv2/core.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opencv_codecs {

// Both sides are built together from this header; the version and the size
// catch a module left over from another build.
constexpr uint32_t kTableVersion = 2;

struct Table {
    uint32_t version;
    size_t size;
    cv::Mat (*read)(const std::string& path, int flags);
    cv::Mat (*decode)(const std::vector<uint8_t>& bytes, int flags);
    bool (*encode)(const std::string& ext, const cv::Mat& pixels, std::vector<uint8_t>& out,
                   const std::vector<int>& params);
    bool (*write)(const std::string& path, const cv::Mat& pixels, const std::vector<int>& params);
    bool (*haveReader)(const std::string& path);
    // A TIFF of grey with alpha (two samples of 8 or 16 bits, chunky, in
    // strips; OpenCV reads only its grey) as two channels in the file's
    // orientation, white as the maximum; empty for any other file.
    cv::Mat (*readGreyAlphaTiff)(const std::string& path);
};

// The module's file: <folder of the executable>/../lib/velmora/opencv-codecs.so.
const std::string& modulePath();

// The table, loading the module on the first call; nullptr with `reason`
// ("<module path>: <why>") when it cannot be loaded.
[[nodiscard]] const Table* openCvCodecs(std::string& reason);

}  // namespace opencv_codecs

// The one symbol the module exports.
extern "C" const opencv_codecs::Table* velmora_opencv_codecs_table();
