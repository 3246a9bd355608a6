// Both filters blur a float copy of the region plus a margin as wide as the
// Gaussian kernel, so a region gives exactly the pixels a whole-picture run would.
// They work on premultiplied colour and clamp each channel to [0, alpha], which
// keeps the pixels valid premultiplied values.

#include "Sharpen.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Luminance sharpening looks at detail of about this scale (pixels).
constexpr double kLumaSigma = 1.0;

struct Window {
    cv::Rect region;  // inside the picture
    cv::Rect outer;   // region + margin, clipped to the picture
};

bool clipRegion(int width, int height, PixelRect r, cv::Rect& out)
{
    if (width <= 0 || height <= 0) return false;
    const cv::Rect picture(0, 0, width, height);
    out = cv::Rect(r.x, r.y, r.width, r.height) & picture;
    return out.width > 0 && out.height > 0;
}

int kernelRadius(double sigma) { return std::max(1, int(std::ceil(3.0 * sigma))); }

Window makeWindow(const cv::Rect& region, int width, int height, int margin)
{
    Window w;
    w.region = region;
    const cv::Rect grown(region.x - margin, region.y - margin, region.width + 2 * margin,
                         region.height + 2 * margin);
    w.outer = grown & cv::Rect(0, 0, width, height);
    return w;
}

// Blur with a kernel of the given radius; the replicated border is the picture's
// edge (the copy never ends anywhere else within reach of the kernel).
void blur(const cv::Mat& src, cv::Mat& dst, double sigma)
{
    const int r = kernelRadius(sigma);
    cv::GaussianBlur(src, dst, cv::Size(2 * r + 1, 2 * r + 1), sigma, sigma, cv::BORDER_REPLICATE);
}

inline uint8_t clampTo(float v, uint8_t hi)
{
    if (!(v > 0.0f)) return 0;
    const float r = v + 0.5f;
    return r >= float(hi) ? hi : static_cast<uint8_t>(r);
}

}  // namespace

void unsharpMask(uint8_t* rgba, int width, int height, PixelRect region, float radius,
                 float intensity)
{
    if (!rgba || !(radius > 0.0f) || !(intensity > 0.0f)) return;
    cv::Rect rect;
    if (!clipRegion(width, height, region, rect)) return;
    radius = std::min(radius, 50.0f);
    intensity = std::min(intensity, 3.0f);

    const Window win = makeWindow(rect, width, height, kernelRadius(radius));
    cv::Mat picture(height, width, CV_8UC4, rgba);
    cv::Mat source;
    picture(win.outer).convertTo(source, CV_32FC4);
    cv::Mat blurred;
    blur(source, blurred, radius);

    const int ox = win.region.x - win.outer.x;
    const int oy = win.region.y - win.outer.y;
    for (int y = 0; y < win.region.height; ++y) {
        uint8_t* p = picture.ptr<uint8_t>(win.region.y + y) + 4 * win.region.x;
        const float* s = source.ptr<float>(oy + y) + 4 * ox;
        const float* b = blurred.ptr<float>(oy + y) + 4 * ox;
        for (int x = 0; x < win.region.width; ++x, p += 4, s += 4, b += 4) {
            const uint8_t a = p[3];
            for (int c = 0; c < 3; ++c) p[c] = clampTo(s[c] + intensity * (s[c] - b[c]), a);
        }
    }
}

void sharpenLuminance(uint8_t* rgba, int width, int height, PixelRect region, float sharpness)
{
    if (!rgba || !(sharpness > 0.0f)) return;
    cv::Rect rect;
    if (!clipRegion(width, height, region, rect)) return;
    sharpness = std::min(sharpness, 4.0f);

    const Window win = makeWindow(rect, width, height, kernelRadius(kLumaSigma));
    cv::Mat picture(height, width, CV_8UC4, rgba);
    const cv::Mat outer = picture(win.outer);
    cv::Mat luma(outer.size(), CV_32FC1);
    for (int y = 0; y < outer.rows; ++y) {
        const uint8_t* p = outer.ptr<uint8_t>(y);
        float* l = luma.ptr<float>(y);
        for (int x = 0; x < outer.cols; ++x, p += 4)
            l[x] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
    }
    cv::Mat blurred;
    blur(luma, blurred, kLumaSigma);

    const int ox = win.region.x - win.outer.x;
    const int oy = win.region.y - win.outer.y;
    for (int y = 0; y < win.region.height; ++y) {
        uint8_t* p = picture.ptr<uint8_t>(win.region.y + y) + 4 * win.region.x;
        const float* l = luma.ptr<float>(oy + y) + ox;
        const float* b = blurred.ptr<float>(oy + y) + ox;
        for (int x = 0; x < win.region.width; ++x, p += 4) {
            // Same amount on R, G and B: the colour's chroma is left alone.
            const float detail = sharpness * (l[x] - b[x]);
            const uint8_t a = p[3];
            for (int c = 0; c < 3; ++c) p[c] = clampTo(float(p[c]) + detail, a);
        }
    }
}
