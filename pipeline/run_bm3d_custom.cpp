// The custom run: fine pass, coarse pass (both from tiles), contrast blend.
#include "DenoiseRun.h"

#include "PictureBuffers.h"
#include "ProgressCallback.h"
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

    // Blends the coarse context into the fine context over the surround.
    void blendContexts(std::vector<uint8_t>& fine, const std::vector<uint8_t>& coarse) const;
    // A reuse run without the picture's tiles: the region alone, its contrast
    // read from the stored passes in place (so its side columns never blend).
    void blendStoredPasses(std::vector<uint8_t>& fine, const uint8_t* coarse) const;
    // A reuse run takes the passes around the region from the picture's tiles
    // (the previews stored them); without a tile cache only the stored passes.
    bool reusesTiles() const;

    const uint8_t* m_picture;
    const std::vector<float>& m_float;
    DenoiseParameter* m_p;
    ProgressCallback m_cb;
    TiledPasses m_passes;
    // The region; it grown by the sharpening's reach (the combined result is
    // needed there); and that with two pixels around (the blend reads them).
    PixelRect m_region, m_surround, m_context;
};

PixelRect grownRect(const PixelRect& r, int by, int width, int height) {
    const int x0 = std::max(0, r.x - by), y0 = std::max(0, r.y - by);
    const int x1 = std::min(width, r.x + r.width + by);
    const int y1 = std::min(height, r.y + r.height + by);
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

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

bool Run::reusesTiles() const {
    const DenoiseParameter& p = *m_p;
    const auto* cache = static_cast<const TileCache*>(p.tileCache);
    return cache && cache->bound() > 0 &&
           m_float.size() >= size_t(3) * size_t(p.imageWidth) * size_t(p.imageHeight);
}

void Run::blendContexts(std::vector<uint8_t>& fine, const std::vector<uint8_t>& coarse) const {
    // The contrast of a surround's edge pixels is taken over their neighbours
    // outside it as in the whole picture, so a view blends as the export does.
    const PixelRect& c = m_context;
    const PixelRect& s = m_surround;
    const size_t stride = size_t(c.width) * 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> g0(size_t(c.width) * size_t(c.height), nan), g1(g0.size(), nan);
    computeContrastMapStrided(fine.data(), stride, c.height, c.width, g0.data());
    computeContrastMapStrided(coarse.data(), stride, c.height, c.width, g1.data());
    const size_t dx = size_t(s.x - c.x), dy = size_t(s.y - c.y);
    for (size_t y = 0; y < size_t(s.height); ++y) {
        // Keep the surround's part of the maps (rows move forward only).
        std::memmove(&g0[y * size_t(s.width)], &g0[(y + dy) * size_t(c.width) + dx],
                     size_t(s.width) * sizeof(float));
        std::memmove(&g1[y * size_t(s.width)], &g1[(y + dy) * size_t(c.width) + dx],
                     size_t(s.width) * sizeof(float));
    }
    const PixelRect inContext{s.x - c.x, s.y - c.y, s.width, s.height};
    blendPasses(fine.data(), coarse.data(), c.width, inContext, g0.data(), g1.data(),
                m_p->combineThreshold);
}

void Run::blendStoredPasses(std::vector<uint8_t>& fine, const uint8_t* coarse) const {
    const DenoiseParameter& p = *m_p;
    const PixelRect& r = m_region;
    const size_t stride = size_t(p.imageWidth) * 4;
    const size_t start = size_t(r.y) * stride + size_t(r.x) * 4;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> g0(size_t(r.width) * size_t(r.height), nan), g1(g0.size(), nan);
    computeContrastMapStrided(fine.data() + start, stride, r.height, r.width, g0.data());
    computeContrastMapStrided(coarse + start, stride, r.height, r.width, g1.data());
    blendPasses(fine.data(), coarse, p.imageWidth, r, g0.data(), g1.data(), p.combineThreshold);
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
    m_surround = sharpenedSurround(p);
    // The contrast of an edge pixel reads its neighbours; a corner of the
    // picture copies its neighbour's, which reads one pixel further.
    m_context = grownRect(m_surround, 2, p.imageWidth, p.imageHeight);

    // The fine buffer becomes the combined result. Every view is computed at
    // full resolution from the tiles the export uses, so it shows the export's
    // pixels at any zoom.
    const uint8_t* fineSource = reuse ? p.storedFinePass : m_picture;
    PictureBuffer fineBuffer(fineSource, pictureBytes());
    std::vector<uint8_t>& fine = fineBuffer.px;
    std::vector<uint8_t> fineContext, coarseContext;
    p.passIndex = 0;

    double mark = start;
    // A preview's coarse pass is a few tiles: they compute beside the fine pass's
    // instead of after them on a mostly idle team.
    if (!reuse && p.fullImage == 0)
        m_passes.startCoarse(m_context);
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

    // Flat areas (both contrasts low) lean towards the coarse pass.
    bool fromTiles = reuse && reusesTiles();
    // The tiles are those the stored passes were cut from; only tiles that the
    // sharpening reaches beyond the last preview are computed.
    if (fromTiles &&
        !(m_passes.fine(m_context, fineContext) && m_passes.coarse(m_context, coarseContext))) {
        if (cancelled())
            return 0;
        fromTiles = false;
    }
    std::vector<uint8_t> surround;
    if (!reuse || fromTiles) {
        blendContexts(fineContext, coarseContext);
        writeRegion(fineContext, fine);
        if (m_surround.width != m_region.width || m_surround.height != m_region.height) {
            const PixelRect inContext{m_surround.x - m_context.x, m_surround.y - m_context.y,
                                      m_surround.width, m_surround.height};
            surround = cutRegion(fineContext.data(), m_context.width, inContext);
        }
    } else {
        blendStoredPasses(fine, coarse);
    }

    if (!cancelled()) {
        p.resultStage = 2;
        m_cb(85, p.imageWidth, p.imageHeight, nullptr, m_p);
    }
    p.sharpenSurround = surround.empty() ? nullptr : surround.data();
    deliver(2, fine.data());
    p.sharpenSurround = nullptr;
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
