#pragma once
// PNG decoding through libpng, without OpenCV's codec library (a PNG opened
// by the programs then loads none of it). Internal to the platform layer.
//
// Rules: the pixels and their layout are what OpenCV's reader gives for
// unchanged data, so everything after the decode stays as it was: 8 or 16
// bits (16 in host order); grey as one channel (a grey tRNS is ignored), colour
// as BGR, and BGRA when the file has alpha or a tRNS chunk (grey with alpha
// becomes grey, grey, grey, alpha); palettes and 1, 2, 4-bit grey expanded to
// 8 bits; interlaced files de-interlaced. No gamma or colour correction.
// libpng's warnings are dropped; its errors come back as the reason.

#include <string>

namespace cv {
class Mat;
}

// Decodes the PNG file at `path` into `decoded`; false with the reason ("file
// is corrupt (<libpng's message>)", or why the file cannot be read).
[[nodiscard]] bool decodePngFile(const std::string& path, cv::Mat& decoded, std::string& reason);
