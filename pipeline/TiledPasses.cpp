#include "TiledPasses.h"

#include "DenoiseRun.h"
#include "PictureBuffers.h"
#include "RegionPixels.h"
#include "bm3d.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <system_error>
#include <thread>

namespace {

using bm3d_tiles::TileGrid;

// Side of the coarse pass's picture (truncated).
int coarseSide(int side) {
    return int(float(side) * kCoarsePassScale);
}

// Source position of destination sample d when `src` samples are stretched over
// `dst` (pixel centres aligned, as bilinear resizing does), clamped to the edges:
// index i and weight a of sample i + 1.
struct Tap {
    int i;
    float a;
};
Tap tap(int d, int dst, int src) {
    const double f = (d + 0.5) * double(src) / double(dst) - 0.5;
    int i = int(std::floor(f));
    float a = float(f - i);
    if (i < 0) {
        i = 0;
        a = 0.f;
    }
    if (i >= src - 1) {
        i = src - 1;
        a = 0.f;
    }
    return {i, a};
}

}  // namespace

struct TiledPasses::Beside {
    DenoiseParameter record;  // the run's settings; follows the run's cancel and pause
    PixelRect rect;
    CoarseSpan span;
    std::vector<TileBytes> tiles;
    Outcome done;
    bool ok = false;
    std::exception_ptr error;
    std::thread thread;
};

TiledPasses::TiledPasses(const uint8_t* picture, const std::vector<float>& pictureFloat,
                         DenoiseParameter* param, ProgressCallback cb)
    : m_picture(picture), m_float(pictureFloat), m_p(param), m_cb(cb),
      m_cache(static_cast<TileCache*>(param->tileCache)) {}

TiledPasses::~TiledPasses() {
    if (m_beside && m_beside->thread.joinable())
        m_beside->thread.join();
}

void TiledPasses::Outcome::add(const Outcome& o) {
    if (status == 0)
        status = o.status;
    engineCalled = engineCalled || o.engineCalled;
    engineReturn = std::max(engineReturn, o.engineReturn);
    computed += o.computed;
}

const std::vector<float>* TiledPasses::coarsePlanes() {
    if (!m_coarseFloat) {
        const int W = m_p->imageWidth, H = m_p->imageHeight;
        const uint8_t* picture = m_picture;
        auto make = [picture, W, H] {
            const int w = coarseSide(W), h = coarseSide(H);
            std::vector<uint8_t> small(size_t(w) * h * 4);
            customResizeImage(picture, W, H, small.data(), w, h);
            std::vector<float> planes(size_t(w) * h * 3);
            convertCharDataToFloatVector(small.data(), planes, w, h);
            return planes;
        };
        m_coarseFloat = m_cache ? m_cache->coarsePicture(make)
                                : std::make_shared<const std::vector<float>>(make());
    }
    return m_coarseFloat.get();
}

namespace {

// The float planes of an engine estimate, handed back for the next preview
// when `keep` (a full-image run frees them).
struct RecycledPlanes {
    std::vector<float> planes;
    bool keep;
    RecycledPlanes(size_t samples, bool keep)
        : planes(samples ? picture_buffers::takeFloats(samples) : std::vector<float>()),
          keep(keep) {}
    RecycledPlanes(const RecycledPlanes&) = delete;
    RecycledPlanes& operator=(const RecycledPlanes&) = delete;
    ~RecycledPlanes() {
        if (keep)
            picture_buffers::giveFloats(std::move(planes));
    }
};

// Fills `out` (one slot per tile of `wanted`) with the tiles the cache holds;
// the tiles it lacks, in order.
std::vector<unsigned> lookUpTiles(TileCache* cache, const DenoiseParameter& p, uint32_t pass,
                                  const std::vector<unsigned>& wanted,
                                  std::vector<TileBytes>& out) {
    out.assign(wanted.size(), nullptr);
    std::vector<unsigned> missing;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (cache)
            out[i] = cache->find(TileKey::of(p, pass, wanted[i]));
        if (!out[i])
            missing.push_back(wanted[i]);
    }
    return missing;
}

// The estimate's tiles `missing` of grid `g` as 8-bit RGBA, alpha 255.
std::vector<std::shared_ptr<std::vector<uint8_t>>>
tileBytes(const TileGrid& g, const std::vector<unsigned>& missing, const std::vector<float>& est) {
    const size_t plane = size_t(g.width) * g.height;
    // Allocated before the parallel loop: a failed allocation may not be
    // thrown inside an OpenMP region (it would end the process).
    std::vector<std::shared_ptr<std::vector<uint8_t>>> made(missing.size());
    for (size_t u = 0; u < missing.size(); ++u) {
        const unsigned t = missing[u];
        made[u] = std::make_shared<std::vector<uint8_t>>(size_t(g.tileWidth(t % g.nw)) *
                                                         g.tileHeight(t / g.nw) * 4);
    }
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(dynamic, 1) if (par)
    for (long u = 0; u < long(missing.size()); ++u) {
        const unsigned t = missing[size_t(u)];
        const unsigned m = t % g.nw, n = t / g.nw;
        const unsigned tw = g.tileWidth(m), th = g.tileHeight(n);
        uint8_t* d = made[size_t(u)]->data();
        for (unsigned r = 0; r < th; ++r) {
            const size_t row = size_t(g.y0(n) + r) * g.width + g.x0(m);
            for (unsigned x = 0; x < tw; ++x, d += 4) {
                d[0] = pipeline_detail::toByte(est[row + x]);
                d[1] = pipeline_detail::toByte(est[plane + row + x]);
                d[2] = pipeline_detail::toByte(est[2 * plane + row + x]);
                d[3] = 255;
            }
        }
    }
    return made;
}

}  // namespace

bool TiledPasses::estimate(DenoiseParameter& rec, ProgressCallback cb, const TileGrid& g,
                           const std::vector<unsigned>& missing, const std::vector<float>& noisy,
                           std::vector<float>& basic, std::vector<float>& wiener, Outcome& done) {
    const DenoiseParameter& p = rec;
    if (p.lumaSigma == 0.f && p.chromaSigmaU == 0.f && p.chromaSigmaV == 0.f) {
        // Strength 0 denoises nothing. Through the engine the colour round trip
        // alone would take one level off green almost everywhere (its matrices
        // are inverse only to 5e-6 and results are truncated).
        (p.runWienerPass ? wiener : basic) = noisy;
        return true;
    }
    done.engineCalled = true;
    const int rc = run_bm3d_tiles(0.f, noisy, basic, wiener, g.width, g.height, 3,
                                  p.useSdWeightHard, p.useSdWeightWiener, p.transformHard,
                                  p.transformWiener, p.colorSpace, missing, &rec, cb);
    done.engineReturn = omp_get_wtime();
    if (rc != 0 && done.status == 0)
        done.status = rc;
    return rc == 0 && !p.cancelled();
}

bool TiledPasses::tiles(DenoiseParameter& rec, ProgressCallback cb, uint32_t pass,
                        const TileGrid& g, const std::vector<unsigned>& wanted,
                        const std::vector<float>* (TiledPasses::*planes)(),
                        std::vector<TileBytes>& out, Outcome& done) {
    const DenoiseParameter& p = rec;
    const std::vector<unsigned> missing = lookUpTiles(m_cache, p, pass, wanted, out);
    if (missing.empty())
        return true;
    if (p.cancelled())
        return false;

    // Only the missing tiles of the estimates are written and read.
    const std::vector<float>& noisy = *(this->*planes)();
    const size_t samples = size_t(g.width) * g.height * 3;
    const bool keep = p.fullImage == 0;
    RecycledPlanes basic(samples, keep);
    RecycledPlanes wiener(p.runWienerPass ? samples : 0, keep);  // none without the pass
    if (!estimate(rec, cb, g, missing, noisy, basic.planes, wiener.planes, done))
        return false;
    const std::vector<std::shared_ptr<std::vector<uint8_t>>> made =
        tileBytes(g, missing, p.runWienerPass ? wiener.planes : basic.planes);
    done.computed += missing.size();
    for (size_t i = 0, j = 0; i < wanted.size(); ++i) {
        if (out[i])
            continue;
        out[i] = made[j++];
        if (m_cache)
            m_cache->insert(TileKey::of(p, pass, wanted[i]), out[i], &rec);
    }
    return true;
}

void TiledPasses::assemble(const TileGrid& g, const std::vector<unsigned>& wanted,
                           const std::vector<TileBytes>& tiles, const PixelRect& rect,
                           std::vector<uint8_t>& out) {
    out.resize(size_t(rect.width) * rect.height * 4);
    for (size_t i = 0; i < wanted.size(); ++i) {
        const unsigned m = wanted[i] % g.nw, n = wanted[i] / g.nw;
        const int tx = int(g.x0(m)), ty = int(g.y0(n));
        const int tw = int(g.tileWidth(m)), th = int(g.tileHeight(n));
        const int x0 = std::max(tx, rect.x), x1 = std::min(tx + tw, rect.x + rect.width);
        const int y0 = std::max(ty, rect.y), y1 = std::min(ty + th, rect.y + rect.height);
        for (int y = y0; y < y1; ++y)
            std::memcpy(&out[(size_t(y - rect.y) * rect.width + (x0 - rect.x)) * 4],
                        tiles[i]->data() + (size_t(y - ty) * tw + (x0 - tx)) * 4,
                        size_t(x1 - x0) * 4);
    }
}

bool TiledPasses::fine(const PixelRect& rect, std::vector<uint8_t>& out) {
    const TileGrid g = bm3d_tiles::tile_grid(unsigned(m_p->imageWidth), unsigned(m_p->imageHeight));
    const std::vector<unsigned> wanted =
        bm3d_tiles::tiles_touching(g, rect.x, rect.y, rect.width, rect.height);
    std::vector<TileBytes> got;
    if (!tiles(*m_p, m_cb, 0, g, wanted, &TiledPasses::finePlanes, got, m_done))
        return false;
    assemble(g, wanted, got, rect, out);
    return true;
}

TiledPasses::CoarseSpan TiledPasses::coarseSpan(const PixelRect& rect) const {
    const int W = m_p->imageWidth, H = m_p->imageHeight;
    const int w = coarseSide(W), h = coarseSide(H);
    CoarseSpan span;
    if (w < kMinPassSide || h < kMinPassSide) {
        span.skip = true;
        return span;
    }
    // The samples of the small picture the rectangle's interpolation reads.
    const Tap left = tap(rect.x, W, w), right = tap(rect.x + rect.width - 1, W, w);
    const Tap top = tap(rect.y, H, h), bottom = tap(rect.y + rect.height - 1, H, h);
    span.small = PixelRect{left.i, top.i, std::min(w - 1, right.i + 1) - left.i + 1,
                           std::min(h - 1, bottom.i + 1) - top.i + 1};
    span.grid = bm3d_tiles::tile_grid(unsigned(w), unsigned(h));
    span.wanted = bm3d_tiles::tiles_touching(span.grid, span.small.x, span.small.y,
                                             span.small.width, span.small.height);
    return span;
}

void TiledPasses::startCoarse(const PixelRect& rect) {
    if (m_beside)
        return;
    auto b = std::make_unique<Beside>();
    b->rect = rect;
    b->span = coarseSpan(rect);
    if (b->span.skip)
        return;
    const DenoiseParameter& p = *m_p;
    DenoiseParameter& r = b->record;
    // What the engine and the tile keys read.
    r.follows = m_p;
    r.tileCache = p.tileCache;
    r.runWienerPass = p.runWienerPass;
    r.lumaSigma = p.lumaSigma;
    r.chromaSigmaU = p.chromaSigmaU;
    r.chromaSigmaV = p.chromaSigmaV;
    r.imageWidth = p.imageWidth;
    r.imageHeight = p.imageHeight;
    r.channelCount = p.channelCount;
    r.useSdWeightHard = p.useSdWeightHard;
    r.useSdWeightWiener = p.useSdWeightWiener;
    r.transformHard = p.transformHard;
    r.transformWiener = p.transformWiener;
    r.colorSpace = p.colorSpace;
    r.fullImage = p.fullImage;
    r.viewScale = p.viewScale;
    r.passIndex = 1;
    Beside* side = b.get();
    try {
        b->thread = std::thread([this, side] {
            try {
                side->ok = tiles(side->record, nullptr, 1, side->span.grid, side->span.wanted,
                                 &TiledPasses::coarsePlanes, side->tiles, side->done);
            } catch (...) {
                side->error = std::current_exception();  // rethrown by coarse()
            }
        });
    } catch (const std::system_error&) {
        return;  // no thread: coarse() computes the pass itself
    }
    m_beside = std::move(b);
}

bool TiledPasses::coarse(const PixelRect& rect, std::vector<uint8_t>& out) {
    std::vector<TileBytes> got;
    CoarseSpan span;
    if (m_beside && m_beside->rect.x == rect.x && m_beside->rect.y == rect.y &&
        m_beside->rect.width == rect.width && m_beside->rect.height == rect.height) {
        std::unique_ptr<Beside> side = std::move(m_beside);
        side->thread.join();
        if (side->error)
            std::rethrow_exception(side->error);
        m_done.add(side->done);
        if (!side->ok || m_p->cancelled())
            return false;
        span = std::move(side->span);
        got = std::move(side->tiles);
    } else {
        span = coarseSpan(rect);
        if (span.skip) {
            out = cutRegion(m_picture, m_p->imageWidth, rect);
            return true;
        }
        if (!tiles(*m_p, m_cb, 1, span.grid, span.wanted, &TiledPasses::coarsePlanes, got, m_done))
            return false;
    }
    interpolate(span, got, rect, out);
    return true;
}

void TiledPasses::interpolate(const CoarseSpan& span, const std::vector<TileBytes>& got,
                              const PixelRect& rect, std::vector<uint8_t>& out) const {
    const int W = m_p->imageWidth, H = m_p->imageHeight;
    const int w = coarseSide(W), h = coarseSide(H);
    const PixelRect& small = span.small;
    std::vector<uint8_t> src;
    assemble(span.grid, span.wanted, got, small, src);

    out.resize(size_t(rect.width) * rect.height * 4);
    std::vector<Tap> xs(size_t(rect.width));
    for (int x = 0; x < rect.width; ++x)
        xs[size_t(x)] = tap(rect.x + x, W, w);
    const size_t stride = size_t(small.width) * 4;
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long r = 0; r < long(rect.height); ++r) {
        const Tap ty = tap(rect.y + int(r), H, h);
        const uint8_t* row0 = src.data() + size_t(ty.i - small.y) * stride;
        const uint8_t* row1 = ty.a > 0.f ? row0 + stride : row0;
        uint8_t* d = out.data() + size_t(r) * rect.width * 4;
        for (int x = 0; x < rect.width; ++x, d += 4) {
            const Tap tx = xs[size_t(x)];
            const size_t c0 = size_t(tx.i - small.x) * 4, c1 = tx.a > 0.f ? c0 + 4 : c0;
            for (int k = 0; k < 3; ++k) {
                const float top = float(row0[c0 + k]) * (1.f - tx.a) + float(row0[c1 + k]) * tx.a;
                const float bot = float(row1[c0 + k]) * (1.f - tx.a) + float(row1[c1 + k]) * tx.a;
                d[k] = pipeline_detail::toByte(top * (1.f - ty.a) + bot * ty.a + 0.5f);
            }
            d[3] = 255;
        }
    }
}
