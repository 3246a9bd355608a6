#include "PlanarFullImageRun.h"

#include "ContrastMap.h"
#include "DenoiseRun.h"
#include "RegionPixels.h"
#include "Sharpen.h"
#include "bm3d.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

using Planes = std::vector<float>;

void clampPlanes(Planes& v) {
    for (float& x : v)
        x = x > 0.f ? std::min(x, 255.f) : 0.f;  // NaN gives 0
}

// One engine run on `noisy` (C planes of w x h); the chosen estimate, clamped.
bool runEngine(Planes noisy, unsigned w, unsigned h, DenoiseParameter& p, Planes& estimate,
               int& status) {
    if (p.cancelled())
        return false;
    const size_t n = size_t(w) * h * p.channelCount;
    Planes basic(n, 0.f), wiener;
    if (p.runWienerPass)
        wiener.assign(n, 0.f);
    const int rc = run_bm3d(0.0f, noisy, basic, wiener, w, h, p.channelCount, p.useSdWeightHard,
                            p.useSdWeightWiener, p.transformHard, p.transformWiener, p.colorSpace,
                            &p, imageDenoiseProgressCallback);
    if (rc != 0 && status == 0)
        status = rc;
    Planes& chosen = p.runWienerPass ? wiener : basic;
    if (rc != 0 || p.cancelled() || chosen.size() < n)
        return false;
    estimate = std::move(chosen);
    clampPlanes(estimate);
    return true;
}

// Bilinear resampling of each plane, as the 8-bit run resamples its bytes.
Planes resizePlanes(const Planes& in, unsigned planes, int w, int h, int toW, int toH) {
    Planes out(size_t(toW) * toH * planes);
    for (unsigned c = 0; c < planes; ++c) {
        const cv::Mat src(h, w, CV_32F, const_cast<float*>(in.data() + size_t(c) * w * h));
        cv::Mat dst(toH, toW, CV_32F, out.data() + size_t(c) * toW * toH);
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    }
    return out;
}

// The contrast map of plane 0 with the 8-bit run's rules (computeGradient).
std::vector<float> contrast(const float* v, int rows, int cols) {
    std::vector<float> out(size_t(rows) * cols, std::numeric_limits<float>::quiet_NaN());
    pipeline_detail::contrastMap([&](int r, int c) { return v[size_t(r) * cols + size_t(c)]; },
                                 rows, cols, out.data());
    return out;
}

// Flat areas lean towards the coarse pass, with the 8-bit run's weights (blendPasses).
void blend(Planes& fine, const Planes& coarse, unsigned planes, size_t n, const float* g0,
           const float* g1, float T) {
    const double halfT = double(T) * 0.5, scale = double(T) * -1.5;
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long i = 0; i < long(n); ++i) {
        const float a = g0[i], b = g1[i];
        if (!(a < T && halfT > double(b)))
            continue;  // NaN keeps the fine value
        const double u = double(float(double(a + b) / scale + 1.0));
        for (unsigned c = 0; c < planes; ++c) {
            float& f = fine[c * n + size_t(i)];
            f = float(double(f) * (1.0 - u) + double(coarse[c * n + size_t(i)]) * u);
        }
    }
}

// Coarse pass: always resampled; skipped (the input kept) when too small.
bool coarsePass(const Planes& colour, unsigned C, unsigned w, unsigned h, DenoiseParameter& p,
                Planes& coarse, int& status) {
    p.passIndex = 1;
    const int cw = int(float(w) * kCoarsePassScale), ch = int(float(h) * kCoarsePassScale);
    if (cw < kMinPassSide || ch < kMinPassSide) {
        coarse = colour;
        return true;
    }
    Planes small;
    if (!runEngine(resizePlanes(colour, C, int(w), int(h), cw, ch), unsigned(cw), unsigned(ch), p,
                   small, status))
        return false;
    coarse = resizePlanes(small, C, cw, ch, int(w), int(h));
    return true;
}

// The two sharpening filters, then the protect mask lets the original through.
void sharpenAndProtect(Planes& fine, const Planes& colour, const PlanarImage& picture, unsigned C,
                       const DenoiseParameter& p) {
    const size_t n = picture.planeSize();
    const int w = picture.width, h = picture.height;
    if (p.sharpenLuminanceOn)
        sharpenLuminancePlanes(fine.data(), int(C), w, h, p.sharpness);
    if (p.unsharpMaskOn)
        unsharpMaskPlanes(fine.data(), int(C), w, h, p.unsharpRadius, p.unsharpIntensity);
    const ProtectWeights* mask = p.protectMask;
    if (!mask || !(p.protectAmount > 0.f) || mask->width != w || mask->height != h)
        return;
    // result + (original - result) * weight / 255 * amount, without rounding.
    const float amount = std::min(p.protectAmount, 1.f) / 255.f;
    for (unsigned c = 0; c < C; ++c)
        for (size_t i = 0; i < n; ++i) {
            float& f = fine[c * n + i];
            f += (colour[c * n + i] - f) * float(mask->weight[i]) * amount;
        }
}

}  // namespace

int denoisePlanarFullImage(const PlanarImage& picture, DenoiseParameter& p, PlanarImage& result) {
    const unsigned C = unsigned(picture.colourPlanes);
    const size_t n = picture.planeSize();
    if (picture.empty() || (C != 1 && C != 3) ||
        picture.samples.size() < n * size_t(picture.planeCount()))
        return 1;
    if (p.cancelled())
        return 0;
    p.channelCount = C;
    global_totalPercent.store(0);
    const unsigned w = unsigned(picture.width), h = unsigned(picture.height);
    const Planes colour(picture.samples.begin(), picture.samples.begin() + long(n * C));
    int status = 0;

    p.passIndex = 0;
    Planes fine;
    if (!runEngine(colour, w, h, p, fine, status))
        return p.cancelled() ? 0 : (status ? status : 1);

    Planes coarse;
    if (!coarsePass(colour, C, w, h, p, coarse, status))
        return p.cancelled() ? 0 : (status ? status : 1);

    const std::vector<float> g0 = contrast(fine.data(), int(h), int(w));
    const std::vector<float> g1 = contrast(coarse.data(), int(h), int(w));
    blend(fine, coarse, C, n, g0.data(), g1.data(), p.combineThreshold);
    if (p.cancelled())
        return 0;
    p.resultStage = 2;
    imageDenoiseProgressCallback(85, p.imageWidth, p.imageHeight, nullptr, &p);

    sharpenAndProtect(fine, colour, picture, C, p);
    if (p.cancelled())
        return 0;

    PlanarImage out = picture;  // alpha and the description of the source
    std::copy(fine.begin(), fine.end(), out.samples.begin());
    result = std::move(out);
    global_totalPercent.store(0);
    if (auto* sink = static_cast<ResultSink*>(p.controller))
        sink->postProgress(100, &p);
    return status;
}

bool denoisePlanarFullImage(const PlanarImage& picture, const DenoisePresetItem& preset,
                            const SharpenSettings& sharpen, int passes, ResultSink* sink,
                            PlanarImage& result, RunFailure* failure, const ProtectWeights* protect,
                            float protectAmount) {
    PlanarImage out;
    int rc = 0;
    try {
        DenoiseParameter param;
        fillFullImageParameter(param, picture.width, picture.height, preset, sharpen, sink);
        param.runWienerPass = passes >= 2 ? 1 : 0;
        param.protectMask = protect;
        param.protectAmount = protectAmount;
        rc = denoisePlanarFullImage(picture, param, out);
    } catch (const std::bad_alloc&) {
        rc = kBm3dOutOfMemory;
    }
    if (!reportRun(rc, !out.empty(), uint64_t(std::max(picture.width, 0)),
                   uint64_t(std::max(picture.height, 0)), runShapeOf(picture, passes), failure))
        return false;
    result = std::move(out);
    return true;
}

bool denoiseForOutput(const PlanarImage& picture, const DenoisePresetItem& preset,
                      const SharpenSettings& sharpen, int passes, ResultSink* sink,
                      PlanarImage& result, RunFailure* failure, const ProtectWeights* protect,
                      float protectAmount) {
    if (!picture.fitsEightBitRgb())
        return denoisePlanarFullImage(picture, preset, sharpen, passes, sink, result, failure,
                                      protect, protectAmount);
    try {
        RgbaImage combined;
        if (!denoiseFullImage(planarToRgba(picture), preset, sharpen, sink, &combined, failure,
                              protect, protectAmount, passes))
            return false;
        result = rgbaToPlanar(combined);
        result.sourceBits = picture.sourceBits;
        return true;
    } catch (const std::bad_alloc&) {  // the 8-bit copies
        return reportRun(kBm3dOutOfMemory, false, uint64_t(picture.width), uint64_t(picture.height),
                         runShapeOf(picture, passes), failure);
    }
}

bool denoiseForOutput(const SourcePicture& picture, const DenoisePresetItem& preset,
                      const SharpenSettings& sharpen, int passes, ResultSink* sink,
                      SourcePicture& result, RunFailure* failure, const ProtectWeights* protect,
                      float protectAmount) {
    if (!picture.eightBit()) {
        SourcePicture out;
        if (!denoiseForOutput(picture.planes, preset, sharpen, passes, sink, out.planes, failure,
                              protect, protectAmount))
            return false;
        out.metadata = picture.metadata;
        out.metadataPath = picture.metadataPath;
        result = std::move(out);
        return true;
    }
    try {
        SourcePicture out;
        if (!denoiseFullImage(picture.rgba, preset, sharpen, sink, &out.rgba, failure, protect,
                              protectAmount, passes))
            return false;
        out.planes = picture.planes;  // the description; it holds no samples
        out.metadata = picture.metadata;
        out.metadataPath = picture.metadataPath;
        result = std::move(out);
        return true;
    } catch (const std::bad_alloc&) {
        return reportRun(kBm3dOutOfMemory, false, uint64_t(picture.planes.width),
                         uint64_t(picture.planes.height), runShapeOf(picture.planes, passes),
                         failure);
    }
}
