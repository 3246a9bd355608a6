// Runs made of the engine's tiles: a view's results equal the whole picture's
// there, the tile cache, and what a full-image run after previews computes.
#include "DenoiseRun.h"
#include "Sharpen.h"
#include "SharpeningStep.h"
#include "TileCache.h"
#include "test_support.h"
#include "tile_grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int PW = 700, PH = 560;  // 3 x 2 tiles; its quarter is one tile

// Smooth shapes with noise on top: flat areas that blend and edges that do not.
std::vector<uint8_t> photoLike(int w, int h, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.f, 12.f);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float shape =
                60.f * std::sin(x / 37.f) * std::cos(y / 23.f) + ((x / 90 + y / 70) % 2) * 40.f;
            for (int c = 0; c < 3; ++c) {
                const float v = 110.f + shape * (1.f - 0.3f * c) + noise(rng);
                px[(size_t(y) * w + x) * 4 + c] = uint8_t(std::clamp(v, 0.f, 255.f));
            }
            px[(size_t(y) * w + x) * 4 + 3] = 255;
        }
    return px;
}

struct Results {
    std::vector<std::vector<uint8_t>> stage;  // fine, coarse, combined
    int reportsBeforeFirstResult = 0;
};

Results runOnce(const std::vector<uint8_t>& picture, const std::vector<float>& floats, PixelRect r,
                float scale, bool full, TileCache* cache, int width = PW, int height = PH) {
    ScopedLog s;
    DenoiseParameter p;
    fillRecord(p, width, height, r.x, r.y, r.width, r.height);
    p.combineThreshold = 40.f;
    p.viewScale = scale;
    p.fullImage = full ? 1 : 0;
    p.tileCache = cache;
    EXPECT_EQ(run_bm3d_custom(picture.data(), floats, &p, &CallbackLog::callback), 0);
    Results out;
    for (const CallbackEvent* e : s.log.results())
        out.stage.push_back(e->pixels);
    while (size_t(out.reportsBeforeFirstResult) < s.log.events.size() &&
           !s.log.events[size_t(out.reportsBeforeFirstResult)].result)
        ++out.reportsBeforeFirstResult;
    EXPECT_EQ(out.stage.size(), 3u);
    return out;
}

size_t differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, PixelRect r,
                 int width = PW) {
    size_t n = 0;
    for (int y = r.y; y < r.y + r.height; ++y)
        for (int x = r.x; x < r.x + r.width; ++x)
            for (int c = 0; c < 4; ++c) {
                const size_t i = (size_t(y) * width + x) * 4 + c;
                n += a[i] != b[i];
            }
    return n;
}

TEST(TiledRuns, ViewsEqualTheFullImageAndTheFullRunReusesTheirTiles) {
    const auto picture = photoLike(PW, PH, 3);
    const auto floats = floatsOf(picture, PW, PH);
    const PixelRect whole{0, 0, PW, PH};
    const Results cold = runOnce(picture, floats, whole, 1.f, true, nullptr);
    ASSERT_EQ(cold.stage.size(), 3u);
    ASSERT_GT(differing(cold.stage[2], cold.stage[0], whole), 1000u) << "the blend must matter";

    // Regions as the zoom steps make them: 200 % and 100 % at the corners and
    // across tile borders, 50 % through the middle, a thin strip at an edge, fit.
    struct View {
        const char* what;
        PixelRect r;
        float scale;
    };
    const View views[] = {
        {"200 % top-left corner", {0, 0, 175, 140}, 2.f},
        {"200 % across four tiles", {200, 200, 120, 110}, 2.f},
        {"100 % bottom-right corner", {350, 280, 350, 280}, 1.f},
        {"100 % right edge strip", {699, 0, 1, 560}, 1.f},
        {"50 % middle", {20, 30, 660, 500}, 0.5f},
        {"fit", whole, 0.3f},
    };
    TileCache cache;
    for (const View& v : views) {
        SCOPED_TRACE(v.what);
        const Results preview = runOnce(picture, floats, v.r, v.scale, false, &cache);
        ASSERT_EQ(preview.stage.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(differing(preview.stage[k], cold.stage[k], v.r), 0u) << "stage " << k;
    }

    // Every tile of both grids has been computed once by the previews; the
    // full-image run computes none and still equals the cold one.
    const size_t tiles =
        bm3d_tiles::tile_grid(PW, PH).count() + bm3d_tiles::tile_grid(PW / 4, PH / 4).count();
    EXPECT_EQ(cache.insertions(), tiles);
    const Results warm = runOnce(picture, floats, whole, 1.f, true, &cache);
    EXPECT_EQ(cache.insertions(), tiles);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(warm.stage[k], cold.stage[k]) << "stage " << k;
}

TEST(TiledRuns, ViewsAtTheEdgesOfOddSizedPicturesEqualTheFullImage) {
    // Sizes no multiple of the tile or of 4: the last tile row and column are
    // partial in both grids, and the coarse picture is a rounded quarter.
    struct Size {
        int w, h;
    };
    for (const Size size : {Size{1101, 263}, Size{259, 1029}}) {
        const int w = size.w, h = size.h;
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        const auto picture = photoLike(w, h, uint32_t(w + h));
        const auto floats = floatsOf(picture, w, h);
        const PixelRect whole{0, 0, w, h};
        const Results cold = runOnce(picture, floats, whole, 1.f, true, nullptr, w, h);
        ASSERT_EQ(cold.stage.size(), 3u);
        struct View {
            const char* what;
            PixelRect r;
            float scale;
        };
        const View views[] = {
            {"200 % bottom-right corner", {w - 61, h - 47, 61, 47}, 2.f},
            {"200 % bottom-left corner", {0, h - 3, 5, 3}, 2.f},
            {"100 % right edge strip", {w - 1, 0, 1, h}, 1.f},
            {"100 % bottom edge strip", {0, h - 1, w, 1}, 1.f},
            {"100 % top-right corner", {w - 200, 0, 200, 150}, 1.f},
            {"fit", whole, 0.2f},
        };
        for (const View& v : views) {
            SCOPED_TRACE(v.what);
            TileCache cache;  // each view computes its own tiles
            const Results preview = runOnce(picture, floats, v.r, v.scale, false, &cache, w, h);
            ASSERT_EQ(preview.stage.size(), 3u);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(differing(preview.stage[k], cold.stage[k], v.r, w), 0u) << "stage " << k;
        }
    }
}

TEST(TiledRuns, FullRunAfterOnePreviewComputesOnlyTheMissingTiles) {
    const auto picture = photoLike(PW, PH, 4);
    const auto floats = floatsOf(picture, PW, PH);
    TileCache cache;
    runOnce(picture, floats, {10, 10, 100, 100}, 1.f, false, &cache);
    EXPECT_EQ(cache.insertions(), 2u);  // one fine tile, the one coarse tile
    const Results warm = runOnce(picture, floats, {0, 0, PW, PH}, 1.f, true, &cache);
    EXPECT_EQ(cache.insertions(), 7u);  // the five other fine tiles
    // Other settings are other tiles.
    DenoiseParameter p;
    fillRecord(p, PW, PH, 0, 0, PW, PH);
    EXPECT_TRUE(cache.find(TileKey::of(p, 0, 5)));
    p.lumaSigma += 1.f;
    EXPECT_FALSE(cache.find(TileKey::of(p, 0, 5)));
}

TEST(TiledRuns, CancelledRunStoresNoTileAndFilesNothing) {
    const auto picture = photoLike(PW, PH, 5);
    const auto floats = floatsOf(picture, PW, PH);
    TileCache cache;
    ScopedLog s;
    s.log.cancelOnFirstProgress = true;
    DenoiseParameter p;
    fillRecord(p, PW, PH, 0, 0, PW, PH);
    p.fullImage = 1;
    p.tileCache = &cache;
    EXPECT_EQ(run_bm3d_custom(picture.data(), floats, &p, &CallbackLog::callback), 0);
    EXPECT_TRUE(s.log.results().empty());
    EXPECT_EQ(cache.tileCount(), 0u);
}

TEST(TiledRuns, RunCancelledBetweenTilesFilesNothingAndKeepsOnlyWholeTiles) {
    // Cancelled part of the way through: no result, and whatever tiles were
    // stored are whole, so the next full run, which computes only the rest,
    // equals a cold run.
    const auto picture = photoLike(PW, PH, 9);
    const auto floats = floatsOf(picture, PW, PH);
    const PixelRect whole{0, 0, PW, PH};
    const Results cold = runOnce(picture, floats, whole, 1.f, true, nullptr);
    const size_t tiles =
        bm3d_tiles::tile_grid(PW, PH).count() + bm3d_tiles::tile_grid(PW / 4, PH / 4).count();
    // Before the first result is filed (the fine pass's, while the coarse pass
    // may still run): at the start and half-way through the tiles.
    ASSERT_GT(cold.reportsBeforeFirstResult, 8);
    for (const int report : {2, cold.reportsBeforeFirstResult / 2}) {
        SCOPED_TRACE(testing::Message() << "cancelled at progress report " << report);
        TileCache cache;
        {
            ScopedLog s;
            s.log.cancelOnProgressReport = report;
            DenoiseParameter p;
            fillRecord(p, PW, PH, 0, 0, PW, PH);
            p.combineThreshold = 40.f;
            p.fullImage = 1;
            p.tileCache = &cache;
            EXPECT_EQ(run_bm3d_custom(picture.data(), floats, &p, &CallbackLog::callback), 0);
            EXPECT_TRUE(s.log.results().empty());
            EXPECT_GE(s.log.progressReports, report);
        }
        const size_t kept = cache.insertions();
        EXPECT_LT(kept, tiles);
        const Results warm = runOnce(picture, floats, whole, 1.f, true, &cache);
        EXPECT_EQ(cache.insertions(), tiles);
        ASSERT_EQ(warm.stage.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(warm.stage[k], cold.stage[k]) << "stage " << k << ", " << kept << " kept";
    }
}

TEST(TiledRuns, APictureLargerThanTheCacheKeepsItWithinItsBound) {
    // Room for two and a half full tiles of the seven: every run still gives
    // the cold run's pixels, from what the cache kept and what it computes.
    const auto picture = photoLike(PW, PH, 10);
    const auto floats = floatsOf(picture, PW, PH);
    const PixelRect whole{0, 0, PW, PH};
    const Results cold = runOnce(picture, floats, whole, 1.f, true, nullptr);
    const size_t tileBytes = size_t(256) * 256 * 4;
    TileCache cache(tileBytes * 5 / 2);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run);
        const Results warm = runOnce(picture, floats, whole, 1.f, true, &cache);
        EXPECT_LE(cache.bytes(), cache.bound());
        EXPECT_GE(cache.tileCount(), 1u);
        ASSERT_EQ(warm.stage.size(), 3u);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(warm.stage[k], cold.stage[k]) << "stage " << k;
    }
    const PixelRect corner{500, 400, 200, 160};
    const Results preview = runOnce(picture, floats, corner, 1.f, false, &cache);
    ASSERT_EQ(preview.stage.size(), 3u);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(differing(preview.stage[k], cold.stage[k], corner), 0u) << "stage " << k;
    EXPECT_LE(cache.bytes(), cache.bound());
}

TEST(TiledRuns, EveryViewScaleKeepsTheNoiseLevels) {
    // Views are computed at full resolution, so no scale changes the strengths.
    const int w = 96, h = 80;
    auto picture = texturedPicture(w, h, 6);
    for (float scale : {2.f, 1.f, 0.6f, 0.4f, 0.2f}) {
        SCOPED_TRACE(scale);
        ScopedLog s;
        DenoiseParameter p;
        fillRecord(p, w, h, 0, 0, w, h);
        p.viewScale = scale;
        run_bm3d_custom(picture.data(), floatsOf(picture, w, h), &p, &CallbackLog::callback);
        const auto results = s.log.results();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[0]->lumaSigma, 10.f);
        EXPECT_EQ(results[1]->lumaSigma, 10.f);
        EXPECT_EQ(p.chromaSigmaU, 8.f);
    }
}

// ---------------------------------------------------------------- sharpened views

struct Sharpening {
    const char* what;
    bool luminance;
    float sharpness;
    bool unsharp;
    float radius, intensity;
};

void setSharpening(DenoiseParameter& p, const Sharpening& s) {
    p.sharpenLuminanceOn = s.luminance;
    p.sharpness = s.sharpness;
    p.unsharpMaskOn = s.unsharp;
    p.unsharpRadius = s.radius;
    p.unsharpIntensity = s.intensity;
}

// The results as the application files them (sharpened combined result), of a
// run over `r`; a reuse run when `stored` holds a preview's fine and coarse pass.
std::vector<std::unique_ptr<ParameterObject>>
filedResults(const std::vector<uint8_t>& picture, const std::vector<float>& floats, PixelRect r,
             bool full, const Sharpening& sharp, TileCache* cache,
             const std::vector<std::unique_ptr<ParameterObject>>* stored = nullptr) {
    RecordingSink sink;
    DenoiseParameter p;
    fillRecord(p, PW, PH, r.x, r.y, r.width, r.height);
    p.combineThreshold = 40.f;
    p.fullImage = full ? 1 : 0;
    p.tileCache = cache;
    p.controller = &sink;
    setSharpening(p, sharp);
    if (stored) {
        p.reuseStoredPasses = 1;
        p.storedFinePass = (*stored)[0]->desData.data();
        p.storedCoarsePass = (*stored)[1]->desData.data();
    }
    EXPECT_EQ(run_bm3d_custom(picture.data(), floats, &p, imageDenoiseProgressCallback), 0);
    EXPECT_EQ(sink.results.size(), 3u);
    return std::move(sink.results);
}

TEST(TiledRuns, SharpenedViewsEqualTheSharpenedExportUpToTheirEdges) {
    const auto picture = photoLike(PW, PH, 8);
    const auto floats = floatsOf(picture, PW, PH);
    const PixelRect whole{0, 0, PW, PH};
    const Sharpening off{"off", false, 0.f, false, 0.f, 0.f};
    const Sharpening settings[] = {
        {"luminance", true, 3.f, false, 0.f, 0.f},
        {"both, small radius", true, 2.f, true, 2.5f, 2.f},
        {"unsharp mask, box radius", false, 0.f, true, 12.f, 3.f},
    };
    const PixelRect views[] = {
        {0, 0, 175, 140},      // a corner of the picture
        {200, 200, 120, 110},  // across four tiles
        {601, 37, 99, 300},    // along the right edge
        {330, 250, 3, 2},      // smaller than the filters' reach
    };
    // The tiles do not depend on the sharpening: one cache serves every case,
    // and each view's unsharpened preview gives the passes a reuse run recombines.
    TileCache cache;
    std::vector<std::vector<std::unique_ptr<ParameterObject>>> plain;
    for (const PixelRect& v : views)
        plain.push_back(filedResults(picture, floats, v, false, off, &cache));
    const auto unsharpened = filedResults(picture, floats, whole, true, off, nullptr);
    ASSERT_EQ(unsharpened.size(), 3u);

    for (const Sharpening& sharp : settings) {
        SCOPED_TRACE(sharp.what);
        // The export sharpens its whole combined result.
        std::vector<uint8_t> exported = unsharpened[2]->desData;
        {
            DenoiseParameter p;
            fillRecord(p, PW, PH, 0, 0, PW, PH);
            setSharpening(p, sharp);
            imageAugmentWithInfo(exported.data(), PW, PH, &p);
        }
        ASSERT_GT(differing(exported, unsharpened[2]->desData, whole), 1000u)
            << "the sharpening must matter";
        for (size_t i = 0; i < std::size(views); ++i) {
            const PixelRect& v = views[i];
            SCOPED_TRACE(testing::Message()
                         << v.x << "," << v.y << " " << v.width << "x" << v.height);
            ASSERT_EQ(plain[i].size(), 3u);
            const auto preview = filedResults(picture, floats, v, false, sharp, &cache);
            ASSERT_EQ(preview.size(), 3u);
            EXPECT_EQ(differing(preview[2]->desData, exported, v), 0u);
            // Sharpening switched on after a preview without it: a reuse run.
            const auto reused = filedResults(picture, floats, v, false, sharp, &cache, &plain[i]);
            ASSERT_EQ(reused.size(), 3u);
            EXPECT_EQ(differing(reused[2]->desData, exported, v), 0u) << "reuse run";
            // Outside the view every result is still the picture.
            const PixelRect beside =
                v.x > 0 ? PixelRect{0, 0, v.x, PH} : PixelRect{v.width, 0, 1, PH};
            EXPECT_EQ(differing(reused[2]->desData, picture, beside), 0u);
            EXPECT_EQ(differing(preview[2]->desData, picture, beside), 0u);
        }
    }
}

// ---------------------------------------------------------------- the cache itself

TileBytes bytesOf(size_t n, uint8_t v) {
    return std::make_shared<std::vector<uint8_t>>(n, v);
}

TEST(TileCacheBound, NeverHoldsMoreThanItsBoundAndDropsTheLeastRecentlyUsed) {
    TileCache cache(1000);
    DenoiseParameter p;
    auto key = [&](uint32_t t) { return TileKey::of(p, 0, t); };
    for (uint32_t t = 0; t < 4; ++t)
        cache.insert(key(t), bytesOf(300, uint8_t(t)), &p);
    EXPECT_LE(cache.bytes(), 1000u);
    EXPECT_EQ(cache.tileCount(), 3u);
    EXPECT_FALSE(cache.find(key(0)));  // the oldest went
    ASSERT_TRUE(cache.find(key(1)));   // now the most recent
    cache.insert(key(9), bytesOf(300, 9), &p);
    EXPECT_TRUE(cache.find(key(1)));
    EXPECT_FALSE(cache.find(key(2)));
    EXPECT_LE(cache.bytes(), 1000u);

    // Replacing a tile counts its bytes once; a tile above the bound is not kept.
    cache.insert(key(1), bytesOf(500, 1), &p);
    EXPECT_LE(cache.bytes(), 1000u);
    EXPECT_EQ(cache.find(key(1))->size(), 500u);
    cache.insert(key(7), bytesOf(1001, 7), &p);
    EXPECT_FALSE(cache.find(key(7)));
    EXPECT_LE(cache.bytes(), 1000u);

    // A tile found stays valid after it is evicted.
    const TileBytes held = cache.find(key(1));
    for (uint32_t t = 20; t < 25; ++t)
        cache.insert(key(t), bytesOf(400, 0), &p);
    EXPECT_FALSE(cache.find(key(1)));
    EXPECT_EQ((*held)[0], 1);
    EXPECT_LE(cache.bytes(), 1000u);

    // Nothing is stored for a cancelled run.
    p.cancelRequested = 1;
    cache.insert(key(30), bytesOf(10, 0), &p);
    EXPECT_FALSE(cache.find(key(30)));
}

}  // namespace
