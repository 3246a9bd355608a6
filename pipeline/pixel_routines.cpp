// The run's pixel routines: byte/float conversions, resampling, contrast map.
#include "DenoiseRun.h"

#include "ContrastMap.h"
#include "RegionPixels.h"

#include <omp.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>

using pipeline_detail::toByte;
using pipeline_detail::useParallelLoops;

// Splits interleaved RGBA into three consecutive planes of n = width * height floats, still on the
// 0 to 255 scale, and drops alpha. In a 2 x 1 picture n is 2, so the second pixel's green, byte 5,
// lands at index 3.
void convertCharDataToFloatVector(const uint8_t* rgba, std::vector<float>& out, int32_t width,
                                  int32_t height) {
    const long n = long(width) * long(height);
    if (n > 0) {
        // The vector only grows: a larger one keeps its size, so plane offsets must come from n
        // and not from out.size() / 3.
        if (out.size() < size_t(3 * n))
            out.resize(size_t(3 * n));
        float* dst = out.data();
        const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
        for (long i = 0; i < n; ++i) {
            dst[i] = rgba[4 * i];
            dst[n + i] = rgba[4 * i + 1];
            dst[2 * n + i] = rgba[4 * i + 2];
        }
    }
}

void convertFloatVectorToCharData(uint8_t* rgba, const std::vector<float>& in, int32_t width,
                                  int32_t height) {
    const long n = long(width) * long(height);
    // An input shorter than three planes leaves `rgba` untouched, and the caller is not told.
    if (n > 0 && in.size() >= size_t(3 * n)) {
        const float* src = in.data();
        const bool par = useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
        for (long i = 0; i < n; ++i) {
            rgba[4 * i] = toByte(src[i]);
            rgba[4 * i + 1] = toByte(src[n + i]);
            rgba[4 * i + 2] = toByte(src[2 * n + i]);
            rgba[4 * i + 3] = 255;
        }
    }
}

void customResizeImage(const uint8_t* src, int32_t srcWidth, int32_t srcHeight, uint8_t* dst,
                       int32_t dstWidth, int32_t dstHeight) {
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return;
    // Both Mats wrap the callers' tightly packed pixels without copying; the cast is needed
    // because the constructor takes a non-const pointer, and resize only reads `in`.
    const cv::Mat in(srcHeight, srcWidth, CV_8UC4, const_cast<uint8_t*>(src));
    cv::Mat out(dstHeight, dstWidth, CV_8UC4, dst);
    cv::resize(in, out, cv::Size(dstWidth, dstHeight), 0, 0, cv::INTER_LINEAR);
    // resize reuses `out` because its size and type already match.
    CV_Assert(out.data == dst);
}

// Rows come before columns here, the reverse of the width, height order above.
void computeGradient(const uint8_t* rgba, int32_t rows, int32_t cols, float* out) {
    computeContrastMapStrided(rgba, size_t(cols) * 4, rows, cols, out);
}

void computeContrastMapStrided(const uint8_t* rgba, size_t rowBytes, int32_t rows, int32_t cols,
                               float* out) {
    // Contrast is taken from the red byte alone. The separate stride lets a region be read in
    // place: with rowBytes 400, row 2, column 3 is byte 812.
    pipeline_detail::contrastMap(
        [&](int r, int c) { return float(rgba[size_t(r) * rowBytes + size_t(c) * 4]); }, rows, cols,
        out);
}
