// The custom run: fine pass, coarse pass, contrast blend.
#include "DenoiseRun.h"

#include "PictureBuffers.h"
#include "PixelLoops.h"
#include "bm3d.h"

#include <omp.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>

namespace {

// Engine arguments and chosen estimate of one pass.
struct PassOutput {
    std::vector<float> basic;
    std::vector<float> wiener;
    const std::vector<float>& chosen(const DenoiseParameter& p) const {
        return p.runWienerPass ? wiener : basic;
    }
};

// A full-size working buffer taken from the recycled ones and handed back.
struct PictureBuffer {
    std::vector<uint8_t> px;
    PictureBuffer(const uint8_t* source, size_t bytes) : px(picture_buffers::take(bytes)) {
        picture_buffers::copy(px.data(), source, bytes);
    }
    ~PictureBuffer() { picture_buffers::give(std::move(px)); }
    PictureBuffer(const PictureBuffer&) = delete;
    PictureBuffer& operator=(const PictureBuffer&) = delete;
};

class Run {
public:
    Run(const uint8_t* picture, const std::vector<float>& pictureFloat, DenoiseParameter* p,
        ProgressCallback cb)
        : m_picture(picture), m_float(pictureFloat), m_p(p), m_cb(cb) {}

    int execute();

private:
    size_t pictureBytes() const { return size_t(m_p->imageWidth) * size_t(m_p->imageHeight) * 4; }
    bool valid() const;
    // Cuts the region's three planes out of the picture's float image.
    std::vector<float> regionFloat() const;
    // Runs the engine on `noisy` (w x h). False when it failed or was cancelled.
    bool runEngine(std::vector<float>& noisy, unsigned w, unsigned h, PassOutput& out);
    // Denoises the region at scale t < 1 through a resampled copy. True with the
    // region at full resolution in `estimate`; false when skipped or failed.
    bool scaledPass(float t, std::vector<float>& estimate);
    // Writes a region-sized float estimate into a full-size RGBA buffer.
    void writeRegion(const std::vector<float>& estimate, std::vector<uint8_t>& buffer) const;
    void deliver(int32_t stage, const uint8_t* buffer);
    bool cancelled() const { return m_p->cancelled(); }
    void scaleSigmas(float f) {
        m_p->lumaSigma *= f;
        m_p->chromaSigmaU *= f;
        m_p->chromaSigmaV *= f;
    }
    void printRegionLine(float s) const {
        std::cout << m_p->regionWidth << ' ' << m_p->regionHeight << ' ' << s << std::flush;
    }

    const uint8_t* m_picture;
    const std::vector<float>& m_float;
    DenoiseParameter* m_p;
    ProgressCallback m_cb;
    std::vector<uint8_t> m_regionCopy;  // region of the picture, compact RGBA
    int m_status = 0;                   // first non-zero engine status
    bool m_engineCalled = false;
    double m_engineReturn = 0;          // when the last engine call returned
};

bool Run::valid() const {
    const DenoiseParameter& p = *m_p;
    if (!m_picture || p.imageWidth <= 0 || p.imageHeight <= 0 || p.channelCount != 3) return false;
    if (p.regionX < 0 || p.regionY < 0 || p.regionWidth == 0 || p.regionHeight == 0) return false;
    if (int64_t(p.regionX) + p.regionWidth > p.imageWidth ||
        int64_t(p.regionY) + p.regionHeight > p.imageHeight)
        return false;
    if (p.reuseStoredPasses == 1 && (!p.storedFinePass || !p.storedCoarsePass)) return false;
    if (p.reuseStoredPasses != 1 &&
        m_float.size() < size_t(3) * size_t(p.imageWidth) * size_t(p.imageHeight))
        return false;
    return true;
}

std::vector<float> Run::regionFloat() const {
    const DenoiseParameter& p = *m_p;
    const size_t rw = p.regionWidth, rh = p.regionHeight;
    const size_t planeSrc = size_t(p.imageWidth) * size_t(p.imageHeight), planeDst = rw * rh;
    std::vector<float> out(3 * planeDst);
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(rh); ++r)
        for (size_t c = 0; c < 3; ++c)
            std::memcpy(&out[c * planeDst + size_t(r) * rw],
                        &m_float[c * planeSrc + (size_t(p.regionY) + size_t(r)) * size_t(p.imageWidth) +
                                 size_t(p.regionX)],
                        rw * sizeof(float));
    return out;
}

bool Run::runEngine(std::vector<float>& noisy, unsigned w, unsigned h, PassOutput& out) {
    const DenoiseParameter& p = *m_p;
    if (cancelled()) return false;
    if (p.lumaSigma == 0.f && p.chromaSigmaU == 0.f && p.chromaSigmaV == 0.f) {
        // Strength 0 denoises nothing. Through the engine the colour round trip
        // alone would take one level off green almost everywhere (its matrices
        // are inverse only to 5e-6 and results are truncated).
        (p.runWienerPass ? out.wiener : out.basic) = noisy;
        return true;
    }
    out.basic.assign(size_t(w) * h * 3, 0.f);
    if (p.runWienerPass) out.wiener.assign(size_t(w) * h * 3, 0.f);
    m_engineCalled = true;
    const int rc = run_bm3d(0.0f, noisy, out.basic, out.wiener, w, h, p.channelCount,
                            p.useSdWeightHard, p.useSdWeightWiener, p.transformHard,
                            p.transformWiener, p.colorSpace, m_p, m_cb);
    m_engineReturn = omp_get_wtime();
    if (rc != 0 && m_status == 0) m_status = rc;
    return rc == 0 && !cancelled() && out.chosen(p).size() >= size_t(w) * h * 3;
}

bool Run::scaledPass(float t, std::vector<float>& estimate) {
    const DenoiseParameter& p = *m_p;
    const int rw = int(p.regionWidth), rh = int(p.regionHeight);
    const int w = int(float(p.regionWidth) * t);
    const int h = int(float(p.regionHeight) * t);
    if (w < kMinPassSide || h < kMinPassSide) return false;

    std::vector<uint8_t> small(size_t(w) * h * 4);
    customResizeImage(m_regionCopy.data(), rw, rh, small.data(), w, h);
    std::vector<float> noisy(size_t(w) * h * 3);
    convertCharDataToFloatVector(small.data(), noisy, w, h);

    PassOutput out;
    if (!runEngine(noisy, unsigned(w), unsigned(h), out)) return false;

    convertFloatVectorToCharData(small.data(), out.chosen(p), w, h);
    std::vector<uint8_t> full(size_t(rw) * rh * 4);
    customResizeImage(small.data(), w, h, full.data(), rw, rh);
    estimate.assign(size_t(rw) * rh * 3, 0.f);
    convertCharDataToFloatVector(full.data(), estimate, rw, rh);
    return true;
}

void Run::writeRegion(const std::vector<float>& est, std::vector<uint8_t>& buffer) const {
    const DenoiseParameter& p = *m_p;
    const size_t rw = p.regionWidth, rh = p.regionHeight, plane = rw * rh;
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(rh); ++r) {
        uint8_t* row = &buffer[((size_t(p.regionY) + size_t(r)) * size_t(p.imageWidth) +
                                size_t(p.regionX)) * 4];
        const size_t base = size_t(r) * rw;
        for (size_t c = 0; c < rw; ++c) {
            row[4 * c + 0] = pipeline_detail::toByte(est[base + c]);
            row[4 * c + 1] = pipeline_detail::toByte(est[plane + base + c]);
            row[4 * c + 2] = pipeline_detail::toByte(est[2 * plane + base + c]);
            row[4 * c + 3] = 255;
        }
    }
}

void Run::deliver(int32_t stage, const uint8_t* buffer) {
    if (cancelled()) return;
    m_p->resultStage = stage;
    m_cb(1, m_p->imageWidth, m_p->imageHeight, buffer, m_p);
}

int Run::execute() {
    DenoiseParameter& p = *m_p;
    if (cancelled()) return 0;
    if (!m_cb || !valid()) {
        std::cout << "run_bm3d_custom: invalid region or picture, nothing done" << std::endl;
        return 1;
    }
    const double start = omp_get_wtime();
    const bool reuse = p.reuseStoredPasses == 1;
    const float s = p.viewScale;
    const bool scaledPreview = p.fullImage == 0 && s < 1.0f;
    const float f = previewSigmaFactor(s);
    const PixelRect region{p.regionX, p.regionY, int(p.regionWidth), int(p.regionHeight)};

    // The fine buffer becomes the combined result.
    const uint8_t* fineSource = reuse ? p.storedFinePass : m_picture;
    PictureBuffer fineBuffer(fineSource, pictureBytes());
    std::vector<uint8_t>& fine = fineBuffer.px;
    if (!reuse) m_regionCopy = cutRegion(m_picture, p.imageWidth, region);
    p.passIndex = 0;

    // Fine pass.
    double mark = start;
    if (!reuse) {
        std::vector<float> noisy = regionFloat();
        std::cout << "time of get block data = " << omp_get_wtime() - mark << std::endl;
        printRegionLine(s);
        std::vector<float> estimate;
        bool done;
        if (scaledPreview) {
            scaleSigmas(f);
            done = scaledPass(s, estimate);
        } else {
            PassOutput out;
            done = runEngine(noisy, p.regionWidth, p.regionHeight, out);
            if (done) estimate = out.chosen(p);
        }
        if (cancelled()) return 0;
        mark = done ? m_engineReturn : omp_get_wtime();
        if (done) writeRegion(estimate, fine);
        std::cout << "time of set block data = " << omp_get_wtime() - mark << std::endl;
        mark = omp_get_wtime();
    }
    // A reuse run delivers the stored passes themselves: the callback copies
    // them anyway (one 48 MB copy less per pass on a 12 MP picture).
    deliver(0, reuse ? p.storedFinePass : fine.data());

    // Coarse pass, always resampled.
    std::unique_ptr<PictureBuffer> coarseBuffer;
    if (!reuse) coarseBuffer = std::make_unique<PictureBuffer>(m_picture, pictureBytes());
    const uint8_t* coarse = reuse ? p.storedCoarsePass : coarseBuffer->px.data();
    p.passIndex = 1;
    if (!reuse) {
        // It starts from the RGBA region copy, so no float cut is needed here.
        std::cout << "time of get block data = " << omp_get_wtime() - mark << std::endl;
        printRegionLine(s);
        float t = kCoarsePassScale;
        if (scaledPreview) {
            scaleSigmas(f);
            t = s * kCoarsePassScale;
        }
        std::vector<float> estimate;
        const bool done = scaledPass(t, estimate);
        if (cancelled()) return 0;
        mark = done ? m_engineReturn : omp_get_wtime();
        if (done) writeRegion(estimate, coarseBuffer->px);
        std::cout << "time of set block data = " << omp_get_wtime() - mark << std::endl;
        mark = omp_get_wtime();
    }
    deliver(1, coarse);

    // Blend: flat areas (both contrasts low) lean towards the coarse pass. The
    // contrast maps read the region in place instead of from cut-out copies
    // (two 8 MB copies less for a 1920 x 1080 region: 16 ms of 40 on the loaded machine).
    const size_t count = size_t(region.width) * size_t(region.height);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> g0(count, nan), g1(count, nan);
    const size_t rowBytes = size_t(p.imageWidth) * 4;
    const size_t regionStart = size_t(region.y) * rowBytes + size_t(region.x) * 4;
    computeGradientStrided(fine.data() + regionStart, rowBytes, region.height, region.width,
                           g0.data());
    computeGradientStrided(coarse + regionStart, rowBytes, region.height, region.width, g1.data());
    blendPasses(fine.data(), coarse, p.imageWidth, region, g0.data(), g1.data(),
                p.combineThreshold);

    if (!cancelled()) {
        p.resultStage = 2;
        m_cb(85, p.imageWidth, p.imageHeight, nullptr, m_p);
    }
    deliver(2, fine.data());
    std::cout << "time of combine = " << omp_get_wtime() - mark << std::endl;
    if (cancelled() || !m_engineCalled) return 0;
    return m_status;
}

}  // namespace

float previewSigmaFactor(float viewScale) {
    const double s = viewScale;
    double f;
    if (s >= 1.0)
        f = 1.0;
    else if (s >= 0.5)
        f = 0.7 * s;
    else if (s >= 0.3)
        f = 0.7 * s / ((0.5 - s) * (-2.0) + 1.0);
    else
        f = 1.2 * s;
    return float(f);
}

int run_bm3d_custom(const uint8_t* picture, const std::vector<float>& pictureFloat,
                    DenoiseParameter* param, ProgressCallback cb) {
    if (!param) return 1;
    Run run(picture, pictureFloat, param, cb);
    return run.execute();
}
