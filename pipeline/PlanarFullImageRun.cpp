/*
 * Denoises a picture held as float planes: a fine estimate at full size and a coarse one from a
 * shrunken copy are blended where contrast is low, then sharpened and masked. The
 * denoisePlanarFullImage that takes a record drives these steps in order, checks for cancellation
 * between them and fills the caller's result only at the end. The overload taking a preset builds
 * the record and turns the return code into a failure report. The denoiseForOutput overloads
 * choose between this run and the 8-bit one.
 */
#include "PlanarFullImageRun.h"

#include "ContrastMap.h"
#include "DenoiseRun.h"
#include "ParallelRows.h"
#include "PictureBuffers.h"
#include "RegionPixels.h"
#include "Sharpen.h"
#include "bm3d.h"
#include "tile_grid.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace {

using Planes = std::vector<float>;

// Samples of a plane loop handed out per block, so every thread takes a share.
constexpr long kSampleBlock = 1 << 16;

// body(begin, end) over [0, count) in blocks, on the team.
template <typename Body>
void forEachBlock(size_t count, Body body) {
    // Rounds up to cover a short last block: 100000 samples make 2 blocks, [0, 65536) and [65536,
    // 100000). A count of 0 makes none, so the body is not called.
    const long blocks = long((count + kSampleBlock - 1) / kSampleBlock);
    forEachRow(blocks, [&](long b) {
        const size_t begin = size_t(b) * kSampleBlock;
        body(begin, std::min(count, begin + kSampleBlock));
    });
}

void clampPlanes(Planes& v) {
    forEachBlock(v.size(), [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i)
            v[i] = v[i] > 0.f ? std::min(v[i], 255.f) : 0.f;  // NaN gives 0
    });
}

// One engine run on the first p.channelCount planes of `noisy` (w x h, read in
// place); the chosen estimate, clamped.
bool runEngine(const Planes& noisy, unsigned w, unsigned h, DenoiseParameter& p, Planes& estimate,
               int& status) {
    // A cancelled run returns false with status left alone; callers tell it from a failure by
    // asking p.cancelled() again.
    if (p.cancelled())
        return false;
    const size_t n = size_t(w) * h * p.channelCount;
    // With one pass wiener stays empty, yet it is still handed to the engine.
    Planes basic, wiener;
    try {
        basic = picture_buffers::freshFloats(n);
        if (p.runWienerPass)
            wiener = picture_buffers::freshFloats(n);
    } catch (const std::bad_alloc&) {
        // An earlier non-zero code is kept, so the first failure is the one reported.
        if (status == 0)
            status = kBm3dOutOfMemory;
        return false;
    }
    const bm3d_tiles::TileGrid g = bm3d_tiles::tile_grid(w, h);
    // Lists every tile index of the grid, so the engine covers the whole picture and not a
    // selection.
    std::vector<unsigned> all(g.count());
    for (unsigned t = 0; t < all.size(); ++t)
        all[t] = t;
    const int rc = run_bm3d_tiles(
        0.0f, noisy, basic, wiener, w, h, p.channelCount, p.useSdWeightHard, p.useSdWeightWiener,
        p.transformHard, p.transformWiener, p.colorSpace, all, &p, imageDenoiseProgressCallback);
    if (rc != 0 && status == 0)
        status = rc;
    Planes& chosen = p.runWienerPass ? wiener : basic;
    if (rc != 0 || p.cancelled() || chosen.size() < n)
        return false;
    // The estimate is moved out, not copied; the other pass's buffer is freed on return.
    estimate = std::move(chosen);
    clampPlanes(estimate);
    return true;
}

// Bilinear resampling of each plane, as the 8-bit run resamples its bytes.
Planes resizePlanes(const float* in, unsigned planes, int w, int h, int toW, int toH) {
    Planes out = picture_buffers::freshFloats(size_t(toW) * toH * planes);
    for (unsigned c = 0; c < planes; ++c) {
        // The Mat headers only wrap plane c's samples. The const_cast is needed because Mat takes
        // a non-const pointer; src is only read. dst already has the target size and type, so
        // cv::resize writes straight into out instead of allocating.
        const cv::Mat src(h, w, CV_32F, const_cast<float*>(in + size_t(c) * w * h));
        cv::Mat dst(toH, toW, CV_32F, out.data() + size_t(c) * toW * toH);
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    }
    return out;
}

// Flat areas lean towards the coarse pass, with the 8-bit run's contrast
// (computeGradient's rules on plane 0) and weights (blendPasses), into `out`'s
// first `planes` planes.
void blend(const Planes& fine, const Planes& coarse, unsigned planes, int w, int h, float T,
           float* out) {
    // Sets the weight u = 1 - (a + b) / (1.5 T), where a and b are the fine and coarse contrast.
    // With T = 10 a pixel qualifies when a < 10 and b < 5; a = 3 and b = 3 give u = 0.6, so the
    // output is 40% fine and 60% coarse. Zero contrast gives u = 1, all coarse.
    const double halfT = double(T) * 0.5, scale = double(T) * -1.5;
    const size_t n = size_t(w) * size_t(h);
    const pipeline_detail::ContrastGrid<float> fineGrid{fine.data(), size_t(w), 1, h, w};
    const pipeline_detail::ContrastGrid<float> coarseGrid{coarse.data(), size_t(w), 1, h, w};
    forEachRow(h, [&](long r) {
        // Each row has its own scratch because rows may run on different threads. It holds w fine
        // contrasts, w coarse contrasts, then the working space contrastRow needs at g1 + w.
        std::vector<float> scratch(size_t(w) * 2 + pipeline_detail::contrastScratch(w));
        float* g0 = scratch.data();
        float* g1 = g0 + w;
        pipeline_detail::contrastRow(fineGrid, int(r), 0, w, g1 + w, g0);
        pipeline_detail::contrastRow(coarseGrid, int(r), 0, w, g1 + w, g1);
        const size_t row = size_t(r) * size_t(w);
        // The fine row is copied first, so the loop below only has to overwrite the pixels that
        // take a share of the coarse pass.
        for (unsigned c = 0; c < planes; ++c)
            std::copy(fine.begin() + long(c * n + row), fine.begin() + long(c * n + row + w),
                      out + c * n + row);
        for (int x = 0; x < w; ++x) {
            const float a = g0[x], b = g1[x];
            if (!(a < T && halfT > double(b)))
                continue;  // NaN keeps the fine value
            const double u = double(float(double(a + b) / scale + 1.0));
            // One weight, read from plane 0, serves all planes, so a pixel's luminance and colour
            // lean towards the coarse pass equally.
            for (unsigned c = 0; c < planes; ++c) {
                const size_t i = c * n + row + size_t(x);
                out[i] = float(double(fine[i]) * (1.0 - u) + double(coarse[i]) * u);
            }
        }
    });
}

// Coarse pass: always resampled; skipped (the input kept) when too small.
bool coarsePass(const PlanarImage& picture, unsigned C, DenoiseParameter& p, Planes& coarse,
                int& status) {
    p.passIndex = 1;
    const int w = picture.width, h = picture.height;
    // The conversion to int drops the fraction, so the shrunken size is rounded down before it is
    // compared with kMinPassSide.
    const int cw = int(float(w) * kCoarsePassScale), ch = int(float(h) * kCoarsePassScale);
    if (cw < kMinPassSide || ch < kMinPassSide) {
        // The picture's own colour samples stand in for the coarse estimate, at full size and
        // without alpha, so blend still gets planes of matching length.
        coarse.assign(picture.samples.begin(),
                      picture.samples.begin() + long(picture.planeSize() * C));
        return true;
    }
    Planes small;
    if (!runEngine(resizePlanes(picture.samples.data(), C, w, h, cw, ch), unsigned(cw),
                   unsigned(ch), p, small, status))
        return false;
    // Brought back to full size because blend pairs fine and coarse samples by the same index.
    coarse = resizePlanes(small.data(), C, cw, ch, w, h);
    return true;
}

// The two sharpening filters on the result's colour planes, then the protect
// mask lets the original through.
void sharpenAndProtect(PlanarImage& out, const PlanarImage& picture, unsigned C,
                       const DenoiseParameter& p) {
    const size_t n = picture.planeSize();
    const int w = picture.width, h = picture.height;
    float* result = out.samples.data();
    // Luminance sharpening comes first, so the unsharp mask works on its output when both are on.
    if (p.sharpenLuminanceOn)
        sharpenLuminancePlanes(result, int(C), w, h, p.sharpness);
    if (p.unsharpMaskOn)
        unsharpMaskPlanes(result, int(C), w, h, p.unsharpRadius, p.unsharpIntensity);
    const ProtectWeights* mask = p.protectMask;
    // The negated comparison also turns away a NaN amount. A mask of another size is ignored as a
    // whole, since its weights are indexed by the picture's samples.
    if (!mask || !(p.protectAmount > 0.f) || mask->width != w || mask->height != h)
        return;
    // result + (original - result) * weight / 255 * amount, without rounding.
    const float amount = std::min(p.protectAmount, 1.f) / 255.f;
    const float* colour = picture.samples.data();
    for (unsigned c = 0; c < C; ++c)
        forEachBlock(n, [&](size_t begin, size_t end) {
            for (size_t i = begin; i < end; ++i) {
                float& f = result[c * n + i];
                // Weight 255 at full amount restores the original sample, weight 0 keeps the
                // result. Weight 51 at amount 0.5 moves the result a tenth of the way: 51 * 0.5 /
                // 255 = 0.1.
                f += (colour[c * n + i] - f) * float(mask->weight[i]) * amount;
            }
        });
}

// The result's planes: the colour planes to be written, the alpha plane the
// picture's, and the picture's description.
PlanarImage resultLike(const PlanarImage& picture, unsigned C) {
    PlanarImage out;
    out.width = picture.width;
    out.height = picture.height;
    out.colourPlanes = picture.colourPlanes;
    out.hasAlpha = picture.hasAlpha;
    out.sourceBits = picture.sourceBits;
    out.samples = picture_buffers::freshFloats(picture.samples.size());
    // Alpha lies after the colour planes, so copying starts at planeSize * C. Without alpha
    // nothing is left and no block runs. The subtraction relies on the caller having checked that
    // samples holds at least the colour planes.
    const size_t colour = picture.planeSize() * C;
    forEachBlock(picture.samples.size() - colour, [&](size_t begin, size_t end) {
        std::copy(picture.samples.begin() + long(colour + begin),
                  picture.samples.begin() + long(colour + end),
                  out.samples.begin() + long(colour + begin));
    });
    return out;
}

}  // namespace

// Returns 0 both for success and for a cancelled run; only success fills result, so callers must
// look at result to tell them apart.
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
    int status = 0;

    p.passIndex = 0;
    Planes fine;
    // A failure that left no engine code still returns 1, so it cannot pass for the 0 of a
    // cancelled run.
    if (!runEngine(picture.samples, w, h, p, fine, status))
        return p.cancelled() ? 0 : (status ? status : 1);

    Planes coarse;
    if (!coarsePass(picture, C, p, coarse, status))
        return p.cancelled() ? 0 : (status ? status : 1);

    PlanarImage out = resultLike(picture, C);
    blend(fine, coarse, C, int(w), int(h), p.combineThreshold, out.samples.data());
    // Swapping with an empty temporary releases the memory at once, which clear() would not, so
    // both estimates are gone before sharpening starts.
    Planes().swap(fine);
    Planes().swap(coarse);
    if (p.cancelled())
        return 0;
    p.resultStage = 2;
    imageDenoiseProgressCallback(85, p.imageWidth, p.imageHeight, nullptr, &p);

    sharpenAndProtect(out, picture, C, p);
    if (p.cancelled())
        return 0;

    // Moved only after the last cancellation check, which is what keeps result untouched by a
    // cancelled run.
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
        // Any value of 2 or more turns the Wiener pass on; 1 or less leaves the basic estimate as
        // the result.
        param.runWienerPass = passes >= 2 ? 1 : 0;
        param.protectMask = protect;
        param.protectAmount = protectAmount;
        rc = denoisePlanarFullImage(picture, param, out);
    } catch (const std::bad_alloc&) {
        // Catches allocations that runEngine does not guard itself, such as the resampled planes
        // and the output picture.
        rc = kBm3dOutOfMemory;
    }
    // A cancelled run arrives with rc 0 and an empty out, so reportRun is given both. The max with
    // 0 keeps a negative side from becoming a huge unsigned number.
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
        // The picture comes back from 8-bit RGBA, so the source's own bit depth is put back on it.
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
    // Pictures that are not 8-bit run from their planes, the others from their RGBA bytes. Both
    // branches build a local picture and move it into result last, so a failure leaves result as
    // it was.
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
        // The sizes come from planes, which describes the picture even when the pixels are in
        // rgba.
        return reportRun(kBm3dOutOfMemory, false, uint64_t(picture.planes.width),
                         uint64_t(picture.planes.height), runShapeOf(picture.planes, passes),
                         failure);
    }
}
