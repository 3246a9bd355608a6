#include "TiledPasses.h"

#include "DenoiseRun.h"
#include "PictureBuffers.h"
#include "ParallelRows.h"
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
    std::vector<uint8_t> small;  // span.small of the small picture's pass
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
// One row of `count` samples of three planes `plane` apart as RGBA, alpha 255.
void planeRowBytes(const float* est, size_t plane, unsigned count, uint8_t* d) {
    for (unsigned x = 0; x < count; ++x, d += 4) {
        d[0] = pipeline_detail::toByte(est[x]);
        d[1] = pipeline_detail::toByte(est[plane + x]);
        d[2] = pipeline_detail::toByte(est[2 * plane + x]);
        d[3] = 255;
    }
}

std::vector<std::shared_ptr<std::vector<uint8_t>>>
tileBytes(const TileGrid& g, const std::vector<unsigned>& missing, const std::vector<float>& est) {
    const size_t plane = size_t(g.width) * g.height;
    std::vector<std::shared_ptr<std::vector<uint8_t>>> made(missing.size());
    // Each tile is allocated by the thread that fills it, so its pages are
    // first touched in parallel.
    forEachRow(long(missing.size()), [&](long u) {
        const unsigned t = missing[size_t(u)];
        const unsigned m = t % g.nw, n = t / g.nw;
        const unsigned tw = g.tileWidth(m), th = g.tileHeight(n);
        auto tile = std::make_shared<std::vector<uint8_t>>(size_t(tw) * th * 4);
        for (unsigned r = 0; r < th; ++r)
            planeRowBytes(est.data() + size_t(g.y0(n) + r) * g.width + g.x0(m), plane, tw,
                          tile->data() + size_t(r) * tw * 4);
        made[size_t(u)] = std::move(tile);
    });
    return made;
}

// `rect` of an estimate on grid `g` as compact RGBA.
void planeBytes(const TileGrid& g, const std::vector<float>& est, const PixelRect& rect,
                std::vector<uint8_t>& out) {
    const size_t plane = size_t(g.width) * g.height;
    out.resize(size_t(rect.width) * size_t(rect.height) * 4);
    forEachRow(rect.height, [&](long r) {
        planeRowBytes(est.data() + (size_t(rect.y) + size_t(r)) * g.width + size_t(rect.x), plane,
                      unsigned(rect.width), out.data() + size_t(r) * size_t(rect.width) * 4);
    });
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

bool TiledPasses::passBytes(DenoiseParameter& rec, ProgressCallback cb, uint32_t pass,
                            const TileGrid& g, const std::vector<unsigned>& wanted,
                            const std::vector<float>* (TiledPasses::*planes)(),
                            const PixelRect& rect, std::vector<uint8_t>& out, Outcome& done) {
    const DenoiseParameter& p = rec;
    std::vector<TileBytes> got;
    const std::vector<unsigned> missing = lookUpTiles(m_cache, p, pass, wanted, got);
    if (missing.empty()) {
        assemble(g, wanted, got, rect, out);
        return true;
    }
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
    const std::vector<float>& est = p.runWienerPass ? wiener.planes : basic.planes;
    done.computed += missing.size();
    if (!m_cache) {
        // Every tile was computed and none is kept: no tile copies.
        planeBytes(g, est, rect, out);
        return true;
    }
    const std::vector<std::shared_ptr<std::vector<uint8_t>>> made = tileBytes(g, missing, est);
    for (size_t i = 0, j = 0; i < wanted.size(); ++i) {
        if (got[i])
            continue;
        got[i] = made[j++];
        m_cache->insert(TileKey::of(p, pass, wanted[i]), got[i], &rec);
    }
    assemble(g, wanted, got, rect, out);
    return true;
}

void TiledPasses::assemble(const TileGrid& g, const std::vector<unsigned>& wanted,
                           const std::vector<TileBytes>& tiles, const PixelRect& rect,
                           std::vector<uint8_t>& out) {
    out.resize(size_t(rect.width) * rect.height * 4);
    // Each tile writes its own part of `out`.
    const bool par = pipeline_detail::useParallelLoops() && wanted.size() > 1;
#pragma omp parallel for schedule(dynamic, 1) if (par)
    for (long i = 0; i < long(wanted.size()); ++i) {
        const unsigned m = wanted[size_t(i)] % g.nw, n = wanted[size_t(i)] / g.nw;
        const int tx = int(g.x0(m)), ty = int(g.y0(n));
        const int tw = int(g.tileWidth(m)), th = int(g.tileHeight(n));
        const int x0 = std::max(tx, rect.x), x1 = std::min(tx + tw, rect.x + rect.width);
        const int y0 = std::max(ty, rect.y), y1 = std::min(ty + th, rect.y + rect.height);
        for (int y = y0; y < y1; ++y)
            std::memcpy(&out[(size_t(y - rect.y) * rect.width + (x0 - rect.x)) * 4],
                        tiles[size_t(i)]->data() + (size_t(y - ty) * tw + (x0 - tx)) * 4,
                        size_t(x1 - x0) * 4);
    }
}

bool TiledPasses::fine(const PixelRect& rect, std::vector<uint8_t>& out) {
    const TileGrid g = bm3d_tiles::tile_grid(unsigned(m_p->imageWidth), unsigned(m_p->imageHeight));
    const std::vector<unsigned> wanted =
        bm3d_tiles::tiles_touching(g, rect.x, rect.y, rect.width, rect.height);
    return passBytes(*m_p, m_cb, 0, g, wanted, &TiledPasses::finePlanes, rect, out, m_done);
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
                side->ok = passBytes(side->record, nullptr, 1, side->span.grid, side->span.wanted,
                                     &TiledPasses::coarsePlanes, side->span.small, side->small,
                                     side->done);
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
    std::vector<uint8_t> small;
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
        small = std::move(side->small);
    } else {
        span = coarseSpan(rect);
        if (span.skip) {
            out = cutRegion(m_picture, m_p->imageWidth, rect);
            return true;
        }
        if (!passBytes(*m_p, m_cb, 1, span.grid, span.wanted, &TiledPasses::coarsePlanes,
                       span.small, small, m_done))
            return false;
    }
    interpolate(span, small, rect, out);
    return true;
}

namespace {

// A row of the small picture stretched over the destination columns' taps,
// three floats a pixel; `x0` is the row's first column.
void stretchRow(const uint8_t* row, const std::vector<Tap>& xs, int x0, float* out) {
    for (size_t x = 0; x < xs.size(); ++x, out += 3) {
        const Tap tx = xs[x];
        const size_t c0 = size_t(tx.i - x0) * 4, c1 = tx.a > 0.f ? c0 + 4 : c0;
        for (size_t k = 0; k < 3; ++k)
            out[k] = float(row[c0 + k]) * (1.f - tx.a) + float(row[c1 + k]) * tx.a;
    }
}

// Rows of destination computed together; each small row they read is
// stretched once for them (about eight destination rows read each).
constexpr long kStretchBand = 32;

}  // namespace

void TiledPasses::interpolate(const CoarseSpan& span, const std::vector<uint8_t>& src,
                              const PixelRect& rect, std::vector<uint8_t>& out) const {
    const int W = m_p->imageWidth, H = m_p->imageHeight;
    const int w = coarseSide(W), h = coarseSide(H);
    const PixelRect& small = span.small;

    out.resize(size_t(rect.width) * rect.height * 4);
    std::vector<Tap> xs(size_t(rect.width));
    for (int x = 0; x < rect.width; ++x)
        xs[size_t(x)] = tap(rect.x + x, W, w);
    const size_t stride = size_t(small.width) * 4;
    const size_t n = size_t(rect.width) * 3;
    const long bands = (long(rect.height) + kStretchBand - 1) / kStretchBand;
    forEachRow(bands, [&](long band) {
        // Two stretched rows, the older one replaced: rows only move down.
        std::vector<float> rows(2 * n);
        int held[2] = {-1, -1};
        auto stretched = [&](int i) -> const float* {
            const int slot = held[0] == i ? 0 : held[1] == i ? 1 : held[0] < held[1] ? 0 : 1;
            if (held[slot] != i) {
                stretchRow(src.data() + size_t(i - small.y) * stride, xs, small.x,
                           rows.data() + size_t(slot) * n);
                held[slot] = i;
            }
            return rows.data() + size_t(slot) * n;
        };
        const long end = std::min(long(rect.height), (band + 1) * kStretchBand);
        for (long r = band * kStretchBand; r < end; ++r) {
            const Tap ty = tap(rect.y + int(r), H, h);
            const float* top = stretched(ty.i);
            const float* bot = ty.a > 0.f ? stretched(ty.i + 1) : top;
            uint8_t* d = out.data() + size_t(r) * rect.width * 4;
            for (size_t x = 0; x < size_t(rect.width); ++x, d += 4) {
                for (size_t k = 0; k < 3; ++k)
                    d[k] = pipeline_detail::toByte(top[3 * x + k] * (1.f - ty.a) +
                                                   bot[3 * x + k] * ty.a + 0.5f);
                d[3] = 255;
            }
        }
    });
}
