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

// A full-size working buffer taken from the recycled ones and handed back; a
// copy of `source` unless that is null (every byte is then written before use).
struct PictureBuffer {
    std::vector<uint8_t> px;
    PictureBuffer(const uint8_t* source, size_t bytes) : px(picture_buffers::take(bytes)) {
        if (source)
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
    size_t pictureRowBytes() const { return size_t(m_p->imageWidth) * 4; }
    bool valid() const;
    // One pass over the context rectangle: true with its pixels in `out` (the
    // input's when the engine failed), false when cancelled.
    bool pass(int index, std::vector<uint8_t>& out, double& mark);
    // Both passes; the fine and the coarse buffer hold the picture with the
    // region of each pass (whole-picture runs write the passes into them).
    // The coarse buffer is taken once the fine pass is done.
    bool computePasses(std::vector<uint8_t>& fine, std::unique_ptr<PictureBuffer>& coarse,
                       std::vector<uint8_t>& fineContext, std::vector<uint8_t>& coarseContext,
                       double& mark);
    // Writes the region's part of a context-sized result into a full-size buffer.
    void writeRegion(const std::vector<uint8_t>& context, std::vector<uint8_t>& buffer) const;
    void deliver(int32_t stage, const uint8_t* buffer);
    // The combined result, whose pixels go to the callback without a copy when
    // it is the application's.
    void deliverCombined(std::vector<uint8_t>&& buffer);
    bool cancelled() const { return m_p->cancelled(); }
    void logRegionLine(float s) const {
        bm3d_detail::log_line(m_p, m_p->regionWidth, ' ', m_p->regionHeight, ' ', s);
    }

    // Blends the coarse context into the fine context over the surround, into
    // `out` (the surround's first pixel, `outRowBytes` apart). The contrast of
    // a surround's edge pixels is taken over their neighbours outside it as in
    // the whole picture, so a view blends as the export does.
    void blendContexts(const uint8_t* fine, const uint8_t* coarse, uint8_t* out,
                       size_t outRowBytes) const;
    // Blends the context passes into the region of `combined` (the picture with
    // the fine pass's region); the blended surround, when it reaches beyond
    // the region, goes into `surround` for the sharpening.
    void combineContexts(const std::vector<uint8_t>& fineContext,
                         const std::vector<uint8_t>& coarseContext, std::vector<uint8_t>& combined,
                         std::vector<uint8_t>& surround) const;
    // A reuse run without the picture's tiles: the region alone, its contrast
    // read from the stored passes in place (so its side columns never blend).
    void blendStoredPasses(std::vector<uint8_t>& combined) const;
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
    // The region is the whole picture: the passes and the blend are computed
    // straight into full-size buffers, none of which starts as a copy.
    bool m_whole = false;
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
    if (done)
        return true;
    if (m_whole)
        picture_buffers::copy(out.data(), m_picture, pictureBytes());
    else
        out = cutRegion(m_picture, m_p->imageWidth, m_context);
    return true;
}

bool Run::computePasses(std::vector<uint8_t>& fine, std::unique_ptr<PictureBuffer>& coarse,
                        std::vector<uint8_t>& fineContext, std::vector<uint8_t>& coarseContext,
                        double& mark) {
    // A preview's coarse pass is a few tiles: they compute beside the fine pass's
    // instead of after them on a mostly idle team.
    if (m_p->fullImage == 0)
        m_passes.startCoarse(m_context);
    m_p->passIndex = 0;
    if (!pass(0, m_whole ? fine : fineContext, mark))
        return false;
    if (!m_whole)
        writeRegion(fineContext, fine);
    bm3d_detail::log_line(m_p, "time of set block data = ", omp_get_wtime() - mark);
    mark = omp_get_wtime();
    deliver(0, fine.data());

    m_p->passIndex = 1;
    coarse = std::make_unique<PictureBuffer>(m_whole ? nullptr : m_picture, pictureBytes());
    if (!pass(1, m_whole ? coarse->px : coarseContext, mark))
        return false;
    if (!m_whole)
        writeRegion(coarseContext, coarse->px);
    bm3d_detail::log_line(m_p, "time of set block data = ", omp_get_wtime() - mark);
    mark = omp_get_wtime();
    deliver(1, coarse->px.data());
    return true;
}

void Run::writeRegion(const std::vector<uint8_t>& context, std::vector<uint8_t>& buffer) const {
    const PixelRect inContext{m_region.x - m_context.x, m_region.y - m_context.y, m_region.width,
                              m_region.height};
    const size_t rowBytes = size_t(m_region.width) * 4;
    const size_t contextRow = size_t(m_context.width) * 4;
    const size_t at = size_t(inContext.y) * contextRow + size_t(inContext.x) * 4;
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long y = 0; y < long(m_region.height); ++y)
        std::memcpy(&buffer[((size_t(m_region.y) + size_t(y)) * size_t(m_p->imageWidth) +
                             size_t(m_region.x)) *
                            4],
                    &context[at + size_t(y) * contextRow], rowBytes);
}

void Run::deliver(int32_t stage, const uint8_t* buffer) {
    if (cancelled())
        return;
    m_p->resultStage = stage;
    m_cb(1, m_p->imageWidth, m_p->imageHeight, buffer, m_p);
}

void Run::deliverCombined(std::vector<uint8_t>&& buffer) {
    if (cancelled())
        return;
    m_p->resultStage = 2;
    if (m_cb == imageDenoiseProgressCallback) {
        deliverDenoiseResult(std::move(buffer), m_p->imageWidth, m_p->imageHeight, m_p);
        return;
    }
    m_cb(1, m_p->imageWidth, m_p->imageHeight, buffer.data(), m_p);
}

bool Run::reusesTiles() const {
    const DenoiseParameter& p = *m_p;
    const auto* cache = static_cast<const TileCache*>(p.tileCache);
    return cache && cache->bound() > 0 &&
           m_float.size() >= size_t(3) * size_t(p.imageWidth) * size_t(p.imageHeight);
}

void Run::blendContexts(const uint8_t* fine, const uint8_t* coarse, uint8_t* out,
                        size_t outRowBytes) const {
    const PixelRect& c = m_context;
    const PixelRect& s = m_surround;
    const PixelRect inContext{s.x - c.x, s.y - c.y, s.width, s.height};
    blendByContrast(fine, coarse, size_t(c.width) * 4, c.height, c.width, inContext, out,
                    outRowBytes, m_p->combineThreshold);
}

void Run::combineContexts(const std::vector<uint8_t>& fineContext,
                          const std::vector<uint8_t>& coarseContext, std::vector<uint8_t>& combined,
                          std::vector<uint8_t>& surround) const {
    if (m_whole) {
        blendContexts(fineContext.data(), coarseContext.data(), combined.data(), pictureRowBytes());
        return;
    }
    const PixelRect& s = m_surround;
    std::vector<uint8_t> blended(size_t(s.width) * size_t(s.height) * 4);
    blendContexts(fineContext.data(), coarseContext.data(), blended.data(), size_t(s.width) * 4);
    const PixelRect inSurround{m_region.x - s.x, m_region.y - s.y, m_region.width, m_region.height};
    const std::vector<uint8_t> region = cutRegion(blended.data(), s.width, inSurround);
    pasteRegion(combined.data(), m_p->imageWidth, m_region, region.data());
    if (s.width != m_region.width || s.height != m_region.height)
        surround = std::move(blended);
}

void Run::blendStoredPasses(std::vector<uint8_t>& combined) const {
    const DenoiseParameter& p = *m_p;
    const PixelRect& r = m_region;
    const size_t stride = pictureRowBytes();
    const size_t start = size_t(r.y) * stride + size_t(r.x) * 4;
    blendByContrast(p.storedFinePass + start, p.storedCoarsePass + start, stride, r.height, r.width,
                    PixelRect{0, 0, r.width, r.height}, combined.data() + start, stride,
                    p.combineThreshold);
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
    m_whole = m_region.width == p.imageWidth && m_region.height == p.imageHeight;

    // Every view is computed at full resolution from the tiles the export uses,
    // so it shows the export's pixels at any zoom.
    std::vector<uint8_t> fineContext, coarseContext;
    std::unique_ptr<PictureBuffer> fine, coarse;
    double mark = start;
    if (!reuse) {
        fine = std::make_unique<PictureBuffer>(m_whole ? nullptr : m_picture, pictureBytes());
        if (!computePasses(fine->px, coarse, fineContext, coarseContext, mark))
            return 0;
    } else {
        // A reuse run delivers the stored passes themselves: the callback copies
        // them anyway (one 48 MB copy less per pass on a 12 MP picture).
        p.passIndex = 0;
        deliver(0, p.storedFinePass);
        p.passIndex = 1;
        deliver(1, p.storedCoarsePass);
    }

    // Flat areas (both contrasts low) lean towards the coarse pass. Outside the
    // region the combined result is the fine buffer (a preview's fine buffer
    // itself: the blend reads its context); a whole picture is blended into a
    // buffer of its own.
    std::unique_ptr<PictureBuffer> own;
    if (m_whole || reuse)
        own = std::make_unique<PictureBuffer>(m_whole ? nullptr : p.storedFinePass, pictureBytes());
    std::vector<uint8_t>& combined = own ? own->px : fine->px;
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
    if (!reuse && m_whole)
        combineContexts(fine->px, coarse->px, combined, surround);
    else if (!reuse || fromTiles)
        combineContexts(fineContext, coarseContext, combined, surround);
    else
        blendStoredPasses(combined);
    coarse.reset();
    if (own)
        fine.reset();

    if (!cancelled()) {
        p.resultStage = 2;
        m_cb(85, p.imageWidth, p.imageHeight, nullptr, m_p);
    }
    p.sharpenSurround = surround.empty() ? nullptr : surround.data();
    deliverCombined(std::move(combined));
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
