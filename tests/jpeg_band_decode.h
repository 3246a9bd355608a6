#pragma once
// One JPEG decode with a chosen number of bands and what it reports, shared by
// the banded-decode tests and the fuzz target that compares bands with the
// serial decode.

#include "ImageCodec.h"
#include "JpegDecode.h"

#include <opencv2/core.hpp>

#include <string>

struct BandedDecode {
    bool ok = false, handled = false;
    cv::Mat pixels;
    DecodeNotes notes;
    std::string reason;
    int bands = 0;
    bool fromRestarts = false;
};

inline BandedDecode decodeWith(const std::string& file, int bands) {
    BandedDecode d;
    d.ok = decodeJpegFile(file, d.pixels, d.notes, d.handled, d.reason,
                          {bands, &d.bands, &d.fromRestarts});
    return d;
}

inline bool samePixels(const cv::Mat& a, const cv::Mat& b) {
    return a.size() == b.size() && a.type() == b.type() &&
           (a.empty() || cv::countNonZero(a.reshape(1) != b.reshape(1)) == 0);
}
