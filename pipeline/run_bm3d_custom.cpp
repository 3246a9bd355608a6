// The custom run: fine pass, coarse pass (both from tiles), contrast blend.
#include "DenoiseRun.h"

#include "PictureBuffers.h"
#include "RegionPixels.h"
#include "TiledPasses.h"
#include "engine_control.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace {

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
        : m_picture(picture), m_float(pictureFloat), m_p(p), m_cb(cb),
          m_passes(picture, pictureFloat, p, cb) {}

    int execute();

private:
    size_t pictureBytes() const { return size_t(m_p->imageWidth) * size_t(m_p->imageHeight) * 4; }
    bool valid() const;
    // One pass over the context rectangle: true with its pixels in `out` (the
    // input's when the engine failed), false when cancelled.
    bool pass(int index, std::vector<uint8_t>& out, double& mark);
    // Writes the region's part of a context-sized result into a full-size buffer.
    void writeRegion(const std::vector<uint8_t>& context, std::vector<uint8_t>& buffer) const;
    void deliver(int32_t stage, const uint8_t* buffer);
    bool cancelled() const { return m_p->cancelled(); }
    void logRegionLine(float s) const {
        bm3d_detail::log_line(m_p, m_p->regionWidth, ' ', m_p->regionHeight, ' ', s);
    }

    const uint8_t* m_picture;
    const std::vector<float>& m_float;
    DenoiseParameter* m_p;
    ProgressCallback m_cb;
    TiledPasses m_passes;
    PixelRect m_region,
        m_context;  // the region, and it with two pixels around (the blend reads them)
};

bool Run::valid() const {
    const DenoiseParameter& p = *m_p;
    if (!m_picture || p.imageWidth <= 0 || p.imageHeight <= 0 || p.channelCount != 3)
        return false;
    if (p.regionX < 0 || p.regionY < 0 || p.regionWidth == 0 || p.regionHeight == 0)
        return false;
    if (int64_t(p.regionX) + p.regionWidth > p.imageWidth ||
        int64_t(p.regionY) + p.regionHeight > p.imageHeight)
        return false;
    if (p.reuseStoredPasses == 1 && (!p.storedFinePass || !p.storedCoarsePass))
        return false;
    if (p.reuseStoredPasses != 1 &&
        m_float.size() < size_t(3) * size_t(p.imageWidth) * size_t(p.imageHeight))
        return false;
    return true;
}

bool Run::pass(int index, std::vector<uint8_t>& out, double& mark) {
    bm3d_detail::log_line(m_p, "time of get block data = ", omp_get_wtime() - mark);
    logRegionLine(m_p->viewScale);
    const bool done = index == 0 ? m_passes.fine(m_context, out) : m_passes.coarse(m_context, out);
    if (cancelled())
        return false;
    mark = done && m_passes.engineCalled() ? m_passes.engineReturn() : omp_get_wtime();
    if (!done)
        out = cutRegion(m_picture, m_p->imageWidth, m_context);
    return true;
}

void Run::writeRegion(const std::vector<uint8_t>& context, std::vector<uint8_t>& buffer) const {
    const PixelRect& r = m_region;
    const PixelRect& c = m_context;
    const size_t rowBytes = size_t(r.width) * 4;
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long y = 0; y < long(r.height); ++y)
        std::memcpy(
            &buffer[((size_t(r.y) + size_t(y)) * size_t(m_p->imageWidth) + size_t(r.x)) * 4],
            &context[((size_t(r.y - c.y) + size_t(y)) * size_t(c.width) + size_t(r.x - c.x)) * 4],
            rowBytes);
}

void Run::deliver(int32_t stage, const uint8_t* buffer) {
    if (cancelled())
        return;
    m_p->resultStage = stage;
    m_cb(1, m_p->imageWidth, m_p->imageHeight, buffer, m_p);
}

int Run::execute() {
    DenoiseParameter& p = *m_p;
    if (cancelled())
        return 0;
    if (!m_cb || !valid()) {
        bm3d_detail::log_line(m_p, "run_bm3d_custom: invalid region or picture, nothing done");
        return 1;
    }
    const double start = omp_get_wtime();
    const bool reuse = p.reuseStoredPasses == 1;
    m_region = PixelRect{p.regionX, p.regionY, int(p.regionWidth), int(p.regionHeight)};
    {
        // The contrast of an edge pixel reads its neighbours; a corner of the
        // picture copies its neighbour's, which reads one pixel further.
        const int x0 = std::max(0, m_region.x - 2), y0 = std::max(0, m_region.y - 2);
        const int x1 = std::min(p.imageWidth, m_region.x + m_region.width + 2);
        const int y1 = std::min(p.imageHeight, m_region.y + m_region.height + 2);
        m_context = PixelRect{x0, y0, x1 - x0, y1 - y0};
    }

    // The fine buffer becomes the combined result. Every view is computed at
    // full resolution from the tiles the export uses, so it shows the export's
    // pixels at any zoom.
    const uint8_t* fineSource = reuse ? p.storedFinePass : m_picture;
    PictureBuffer fineBuffer(fineSource, pictureBytes());
    std::vector<uint8_t>& fine = fineBuffer.px;
    std::vector<uint8_t> fineContext, coarseContext;
    p.passIndex = 0;

    double mark = start;
    if (!reuse) {
        if (!pass(0, fineContext, mark))
            return 0;
        writeRegion(fineContext, fine);
        bm3d_detail::log_line(m_p, "time of set block data = ", omp_get_wtime() - mark);
        mark = omp_get_wtime();
    }
    // A reuse run delivers the stored passes themselves: the callback copies
    // them anyway (one 48 MB copy less per pass on a 12 MP picture).
    deliver(0, reuse ? p.storedFinePass : fine.data());

    std::unique_ptr<PictureBuffer> coarseBuffer;
    if (!reuse)
        coarseBuffer = std::make_unique<PictureBuffer>(m_picture, pictureBytes());
    const uint8_t* coarse = reuse ? p.storedCoarsePass : coarseBuffer->px.data();
    p.passIndex = 1;
    if (!reuse) {
        if (!pass(1, coarseContext, mark))
            return 0;
        writeRegion(coarseContext, coarseBuffer->px);
        bm3d_detail::log_line(m_p, "time of set block data = ", omp_get_wtime() - mark);
        mark = omp_get_wtime();
    }
    deliver(1, coarse);

    // Blend: flat areas (both contrasts low) lean towards the coarse pass. The
    // contrast of a region's edge pixels is taken over their neighbours outside
    // the region as in the whole picture, so a view blends as the export does.
    const PixelRect& r = m_region;
    const PixelRect& c = reuse ? r : m_context;
    const uint8_t* fineMap = reuse ? fine.data() : fineContext.data();
    const uint8_t* coarseMap = reuse ? coarse : coarseContext.data();
    const size_t mapStride = reuse ? size_t(p.imageWidth) * 4 : size_t(c.width) * 4;
    const size_t mapStart = reuse ? size_t(r.y) * mapStride + size_t(r.x) * 4 : 0;
    const size_t count = size_t(c.width) * size_t(c.height);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> g0(count, nan), g1(count, nan);
    computeContrastMapStrided(fineMap + mapStart, mapStride, c.height, c.width, g0.data());
    computeContrastMapStrided(coarseMap + mapStart, mapStride, c.height, c.width, g1.data());
    if (c.width != r.width || c.height != r.height) {
        // Keep the region's part of the maps.
        const size_t dx = size_t(r.x - c.x), dy = size_t(r.y - c.y);
        for (size_t y = 0; y < size_t(r.height); ++y) {
            std::memmove(&g0[y * size_t(r.width)], &g0[(y + dy) * size_t(c.width) + dx],
                         size_t(r.width) * sizeof(float));
            std::memmove(&g1[y * size_t(r.width)], &g1[(y + dy) * size_t(c.width) + dx],
                         size_t(r.width) * sizeof(float));
        }
    }
    blendPasses(fine.data(), coarse, p.imageWidth, r, g0.data(), g1.data(), p.combineThreshold);

    if (!cancelled()) {
        p.resultStage = 2;
        m_cb(85, p.imageWidth, p.imageHeight, nullptr, m_p);
    }
    deliver(2, fine.data());
    bm3d_detail::log_line(m_p, "time of combine = ", omp_get_wtime() - mark);
    if (cancelled() || !m_passes.engineCalled())
        return 0;
    return m_passes.status();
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
    if (!param)
        return 1;
    Run run(picture, pictureFloat, param, cb);
    return run.execute();
}
