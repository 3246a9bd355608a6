// Both filters work stripe by stripe on a 16-bit copy (value x 256) of the region
// plus a margin as wide as the blur reaches, clamped to the picture. The blurs are
// integer or fixed-point arithmetic, so any region gives exactly the pixels that a
// whole-picture run gives there, whatever the stripe layout or thread count.
// Colour is premultiplied; each channel is clamped to [0, alpha], which keeps the
// pixels valid premultiplied values.
//
// Large radii use three box passes (O(1) per pixel) instead of a Gaussian kernel
// of 6 radius taps: radius 50 on 1920 x 1080 went from about 1.6 s to under 0.1 s.

#include "Sharpen.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Luminance sharpening looks at detail of about this scale (pixels).
constexpr double kLumaSigma = 1.0;
// Above this sigma three box passes stand in for the Gaussian.
constexpr double kBoxSigma = 3.0;
constexpr int kScale = 256;  // fixed-point factor of the working copies

struct Blur {
    double sigma = 0;
    int boxes[3] = {0, 0, 0};  // widths of the box passes, 0 for a true Gaussian
    int reach = 0;             // pixels the blur reads on each side
};

// Three box widths, m of them wl and the rest wl + 2 (odd, so each box is
// centred), chosen so that their combined variance is closest to sigma^2.
Blur makeBlur(double sigma) {
    Blur b;
    b.sigma = sigma;
    if (sigma <= kBoxSigma) {
        b.reach = std::max(1, int(std::ceil(3.0 * sigma)));
        return b;
    }
    const double ideal = std::sqrt(12.0 * sigma * sigma / 3.0 + 1.0);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0)
        --wl;
    const int wu = wl + 2;
    const double mIdeal =
        (12.0 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9.0) / (-4.0 * wl - 4.0);
    const int m = std::clamp(int(std::lround(mIdeal)), 0, 3);
    for (int i = 0; i < 3; ++i) {
        b.boxes[i] = i < m ? wl : wu;
        b.reach += b.boxes[i] / 2;
    }
    return b;
}

void applyBlur(const cv::Mat& src, cv::Mat& dst, const Blur& b) {
    if (b.boxes[0] == 0) {
        const int k = 2 * b.reach + 1;
        cv::GaussianBlur(src, dst, cv::Size(k, k), b.sigma, b.sigma, cv::BORDER_REPLICATE);
        return;
    }
    cv::Mat a = src, t;
    for (int i = 0; i < 3; ++i) {
        cv::boxFilter(a, t, -1, cv::Size(b.boxes[i], b.boxes[i]), cv::Point(-1, -1), true,
                      cv::BORDER_REPLICATE);
        a = t;
        t = cv::Mat();
    }
    dst = a;
}

// The region within the picture (in 64 bits, so no sum of caller values overflows).
bool clipRegion(int width, int height, PixelRect r, cv::Rect& out) {
    if (width <= 0 || height <= 0 || r.width <= 0 || r.height <= 0)
        return false;
    const int64_t x0 = std::max<int64_t>(r.x, 0), y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t(r.x) + r.width, width);
    const int64_t y1 = std::min<int64_t>(int64_t(r.y) + r.height, height);
    if (x1 <= x0 || y1 <= y0)
        return false;
    out = cv::Rect(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
    return true;
}

// Runs `kernel(stripe, source)` over horizontal stripes of `region` of
// `picture`; `source` is the stripe grown by `reach` and clipped to the picture,
// read from a copy taken before any stripe is written, so a stripe never reads
// its neighbour's sharpened rows (whatever order the stripes run in). Stripes go
// to OpenCV's thread pool, which then runs the blurs inside them serially; an
// OpenMP team around OpenCV's own threads oversubscribed the cores (3x slower on
// 15 cores).
template <typename Kernel>
void forEachStripe(const cv::Rect& region, const cv::Mat& picture, int reach, Kernel kernel) {
    const int rows = std::max(64, 4 * reach);
    const int stripes = (region.height + rows - 1) / rows;
    const cv::Rect bounds(0, 0, picture.cols, picture.rows);
    const cv::Rect read = cv::Rect(region.x - reach, region.y - reach, region.width + 2 * reach,
                                   region.height + 2 * reach) &
                          bounds;
    const cv::Mat original = picture(read).clone();
    cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range& range) {
        for (int s = range.start; s < range.end; ++s) {
            const int y0 = region.y + s * rows;
            const cv::Rect stripe(region.x, y0, region.width,
                                  std::min(rows, region.y + region.height - y0));
            const cv::Rect outer = cv::Rect(stripe.x - reach, stripe.y - reach,
                                            stripe.width + 2 * reach, stripe.height + 2 * reach) &
                                   read;
            kernel(stripe, outer, original(outer - read.tl()));
        }
    });
}

// Writes `rgb` (8-bit, 3 channels) into the colour channels of `target` (RGBA),
// each channel clamped to the pixel's alpha.
void storeClamped(const cv::Mat& rgb, cv::Mat target) {
    cv::Mat alpha3(target.size(), CV_8UC3);
    const int fromAlpha[] = {3, 0, 3, 1, 3, 2};
    cv::mixChannels(&target, 1, &alpha3, 1, fromAlpha, 3);
    cv::Mat clamped;
    cv::min(rgb, alpha3, clamped);
    const int toColour[] = {0, 0, 1, 1, 2, 2};
    cv::mixChannels(&clamped, 1, &target, 1, toColour, 3);
}

// Colour channels of an RGBA rectangle as 16-bit values x 256.
cv::Mat colourTimesScale(const cv::Mat& rgba) {
    cv::Mat rgb, wide;
    cv::cvtColor(rgba, rgb, cv::COLOR_RGBA2RGB);
    rgb.convertTo(wide, CV_16U, kScale);
    return wide;
}

}  // namespace

int sharpenReach(bool luminanceOn, float sharpness, bool unsharpOn, float radius, float intensity) {
    int reach = 0;
    if (luminanceOn && sharpness > 0.0f)
        reach += makeBlur(kLumaSigma).reach;
    if (unsharpOn && radius > 0.0f && intensity > 0.0f)
        reach += makeBlur(std::min(radius, 50.0f)).reach;
    return reach;
}

void unsharpMask(uint8_t* rgba, int width, int height, PixelRect region, float radius,
                 float intensity) {
    if (!rgba || !(radius > 0.0f) || !(intensity > 0.0f))
        return;
    cv::Rect rect;
    if (!clipRegion(width, height, region, rect))
        return;
    const Blur blur = makeBlur(std::min(radius, 50.0f));
    const double k = std::min(intensity, 3.0f);
    cv::Mat picture(height, width, CV_8UC4, rgba);

    forEachStripe(rect, picture, blur.reach,
                  [&](const cv::Rect& stripe, const cv::Rect& outer, const cv::Mat& before) {
                      const cv::Mat source = colourTimesScale(before);
                      cv::Mat blurred;
                      applyBlur(source, blurred, blur);
                      const cv::Rect inner(stripe.x - outer.x, stripe.y - outer.y, stripe.width,
                                           stripe.height);
                      // in + k (in - blur), back to 8 bits in one rounding step
                      cv::Mat sharpened;
                      cv::addWeighted(source(inner), (1.0 + k) / kScale, blurred(inner),
                                      -k / kScale, 0.0, sharpened, CV_8U);
                      storeClamped(sharpened, picture(stripe));
                  });
}

void sharpenLuminance(uint8_t* rgba, int width, int height, PixelRect region, float sharpness) {
    if (!rgba || !(sharpness > 0.0f))
        return;
    cv::Rect rect;
    if (!clipRegion(width, height, region, rect))
        return;
    const Blur blur = makeBlur(kLumaSigma);
    const double amount = std::min(sharpness, 4.0f) / double(kScale);
    cv::Mat picture(height, width, CV_8UC4, rgba);

    forEachStripe(rect, picture, blur.reach,
                  [&](const cv::Rect& stripe, const cv::Rect& outer, const cv::Mat& before) {
                      // Rec. 601 luma in 8.8 fixed point (77 + 150 + 29 = 256), exact in 16 bits.
                      const cv::Mat& source = before;
                      cv::Mat luma(outer.size(), CV_16UC1);
                      for (int y = 0; y < outer.height; ++y) {
                          const uint8_t* p = source.ptr<uint8_t>(y);
                          uint16_t* l = luma.ptr<uint16_t>(y);
                          for (int x = 0; x < outer.width; ++x, p += 4)
                              l[x] = uint16_t(77 * p[0] + 150 * p[1] + 29 * p[2]);
                      }
                      cv::Mat blurred;
                      applyBlur(luma, blurred, blur);
                      const cv::Rect inner(stripe.x - outer.x, stripe.y - outer.y, stripe.width,
                                           stripe.height);

                      // The same detail is added to R, G and B: chroma is left alone.
                      cv::Mat detail;
                      cv::subtract(luma(inner), blurred(inner), detail, cv::noArray(), CV_32F);
                      detail *= amount;
                      cv::Mat detail3;
                      cv::merge(std::vector<cv::Mat>{detail, detail, detail}, detail3);
                      cv::Mat rgb, sum, sharpened;
                      cv::cvtColor(picture(stripe), rgb, cv::COLOR_RGBA2RGB);
                      cv::add(rgb, detail3, sum, cv::noArray(), CV_32F);
                      sum.convertTo(sharpened, CV_8U);
                      storeClamped(sharpened, picture(stripe));
                  });
}

namespace {

// Whole float planes, edges replicated; the result is clamped to 0..255.
void addDetail(float* plane, const cv::Mat& detail, int width, int height) {
    cv::Mat p(height, width, CV_32F, plane);
    p += detail;
    cv::min(p, 255.0, p);
    cv::max(p, 0.0, p);
}

}  // namespace

void sharpenLuminancePlanes(float* planes, int colourPlanes, int width, int height,
                            float sharpness) {
    if (!planes || width <= 0 || height <= 0 || !(sharpness > 0.0f))
        return;
    if (colourPlanes != 1 && colourPlanes != 3)
        return;
    const size_t n = size_t(width) * size_t(height);
    cv::Mat luma(height, width, CV_32F);
    if (colourPlanes == 1) {
        cv::Mat(height, width, CV_32F, planes).copyTo(luma);
    } else {
        // The same Rec. 601 weights as the 8-bit filter.
        float* l = luma.ptr<float>();
        for (size_t i = 0; i < n; ++i)
            l[i] =
                (77.0f * planes[i] + 150.0f * planes[n + i] + 29.0f * planes[2 * n + i]) / 256.0f;
    }
    cv::Mat blurred;
    applyBlur(luma, blurred, makeBlur(kLumaSigma));
    const cv::Mat detail = (luma - blurred) * double(std::min(sharpness, 4.0f));
    for (int c = 0; c < colourPlanes; ++c)
        addDetail(planes + size_t(c) * n, detail, width, height);
}

void unsharpMaskPlanes(float* planes, int colourPlanes, int width, int height, float radius,
                       float intensity) {
    if (!planes || width <= 0 || height <= 0 || !(radius > 0.0f) || !(intensity > 0.0f))
        return;
    const Blur blur = makeBlur(std::min(radius, 50.0f));
    const double k = std::min(intensity, 3.0f);
    const size_t n = size_t(width) * size_t(height);
    for (int c = 0; c < colourPlanes; ++c) {
        const cv::Mat p(height, width, CV_32F, planes + size_t(c) * n);
        cv::Mat blurred;
        applyBlur(p, blurred, blur);
        addDetail(planes + size_t(c) * n, (p - blurred) * k, width, height);
    }
}
