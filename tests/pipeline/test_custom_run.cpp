// run_bm3d_custom: callback order, cancellation, blend, region and scale rules.
#include "DenoiseRun.h"
#include "RegionPixels.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <limits>

namespace {

// Small generated pictures go through run_bm3d_custom, and the tests check the callbacks it makes
// and the pixels they deliver. Reuse runs hand in a stored fine and coarse pass, so the result can
// be compared byte for byte with a slow blend written here; engine runs pass the picture as floats
// and check order, region, alpha and cancelling instead. No log object is handed over with the
// callback, so each test keeps a ScopedLog in scope for the whole run. A run that is not cancelled
// delivers three results: fine, coarse and combined, as stages 0, 1 and 2.
constexpr int W = 40, H = 32;

// A reuse run over stored passes: no engine, only the blend.
struct ReuseRun {
    std::vector<uint8_t> picture, fine, coarse;
    DenoiseParameter p;
    // Three different seeds keep picture, fine and coarse apart, so a result taken from the wrong
    // buffer shows. The record does not point at the passes yet; run() sets that.
    ReuseRun(int rx, int ry, int rw, int rh, float threshold) {
        picture = texturedPicture(W, H, 1);
        fine = texturedPicture(W, H, 2);
        coarse = texturedPicture(W, H, 3);
        fillRecord(p, W, H, rx, ry, rw, rh);
        p.reuseStoredPasses = 1;
        p.combineThreshold = threshold;
    }
    // Runs and returns the combined result.
    std::vector<uint8_t> run(CallbackLog& log) {
        // The pointers are taken just before the call, so a test may refill fine or coarse after
        // construction. The record only borrows the buffers, which must stay alive and keep their
        // size until the call returns.
        p.storedFinePass = fine.data();
        p.storedCoarsePass = coarse.data();
        // The float planes can be empty because no engine pass reads them here.
        EXPECT_EQ(run_bm3d_custom(picture.data(), {}, &p, &CallbackLog::callback), 0);
        const auto results = log.results();
        EXPECT_EQ(results.size(), 3u);
        // EXPECT_EQ does not stop the function, so an empty list still gets here and back() needs
        // the guard.
        return results.empty() ? std::vector<uint8_t>{} : results.back()->pixels;
    }
};

// Rows are W pixels of four bytes: the red of (11, 10) is byte (10 * 40 + 11) * 4 = 1644.
uint8_t& at(std::vector<uint8_t>& px, int x, int y, int c) {
    return px[(size_t(y) * W + x) * 4 + c];
}

// Fills the three colours and leaves alpha as generated, so alpha can still be compared
// afterwards.
void fillRegion(std::vector<uint8_t>& px, int rx, int ry, int rw, int rh, uint8_t v) {
    for (int y = ry; y < ry + rh; ++y)
        for (int x = rx; x < rx + rw; ++x)
            for (int c = 0; c < 3; ++c)
                at(px, x, y, c) = v;
}

// The blend done the slow way, from the contrast maps of both passes.
std::vector<uint8_t> referenceBlend(const ReuseRun& r, int rx, int ry, int rw, int rh, float T) {
    // Starting from the fine pass means that alpha, pixels outside the region and pixels that fail
    // the contrast test keep their fine value.
    std::vector<uint8_t> out = r.fine;
    const PixelRect region{rx, ry, rw, rh};
    // The region is cut out before the contrast is taken, so its border counts as a picture border
    // and pixels outside it have no influence.
    const auto f = cutRegion(r.fine.data(), W, region), c = cutRegion(r.coarse.data(), W, region);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN marks the places computeGradient leaves unwritten, such as the side columns between the
    // first and last row.
    std::vector<float> g0(size_t(rw) * rh, nan), g1(size_t(rw) * rh, nan);
    computeGradient(f.data(), rh, rw, g0.data());
    computeGradient(c.data(), rh, rw, g1.data());
    for (int y = 0; y < rh; ++y)
        for (int x = 0; x < rw; ++x) {
            const float a = g0[size_t(y) * rw + x], b = g1[size_t(y) * rw + x];
            // Written as negated comparisons so that a NaN contrast fails and the pixel stays
            // fine. Both limits are strict: with T = 40 the fine contrast must be below 40 and the
            // coarse one below 20.
            if (!(a < T) || !(double(T) / 2 > double(b)))
                continue;
            // The coarse weight is 1 where both contrasts are 0 and falls towards 0 as their sum
            // nears 1.5 T, which the two limits above keep it under. With T = 40, a = 10 and b = 5
            // it is 1 - 15 / 60 = 0.75, so fine 200 and coarse 100 give 125.
            const float u = float(1.0 - double(a + b) / (1.5 * double(T)));
            for (int k = 0; k < 3; ++k) {
                const size_t i = (size_t(ry + y) * W + rx + x) * 4 + k;
                // The precision of each step matters because the test compares exact bytes: the
                // fine product is a double, the coarse product is rounded to float, and the sum is
                // truncated, not rounded.
                out[i] = uint8_t(
                    std::trunc(double(r.fine[i]) * (1.0 - u) + double(float(r.coarse[i]) * u)));
            }
        }
    return out;
}

}  // namespace

TEST(CustomRunReuse, CallbackOrderWithoutEngine) {
    ScopedLog s;
    ReuseRun r(4, 3, 20, 16, 30.f);
    r.run(s.log);
    // Fine (0), coarse (1), the 85 % report, combined (2): nothing else.
    ASSERT_EQ(s.log.events.size(), 4u);
    const int wantStage[] = {0, 1, 2, 2};
    for (int i = 0; i < 4; ++i) {
        // Event 2 is the progress report; it already carries stage 2, like the combined result
        // after it.
        EXPECT_EQ(s.log.events[i].result, i != 2) << i;
        EXPECT_EQ(s.log.events[i].stage, wantStage[i]) << i;
    }
    EXPECT_EQ(s.log.events[2].percent, 85);
    EXPECT_EQ(s.log.events[0].pixels, r.fine);
    EXPECT_EQ(s.log.events[1].pixels, r.coarse);
    EXPECT_EQ(r.p.progressBase, 0.f);
    EXPECT_EQ(r.p.progressSpan, 0.f);
}

TEST(CustomRunReuse, BlendMatchesReference) {
    // The sizes cover the whole picture, an inner region, a 3 x 3 region with a single inner
    // column, and a region of two rows, where both rows are border rows and so no pixel lacks a
    // contrast.
    struct Case {
        int rx, ry, rw, rh;
        float T;
    } cases[] = {
        {0, 0, W, H, 40.f}, {5, 7, 17, 11, 120.f}, {3, 2, 3, 3, 500.f}, {1, 1, 30, 2, 90.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rx << "," << c.ry << " " << c.rw << "x" << c.rh);
        ScopedLog s;
        ReuseRun r(c.rx, c.ry, c.rw, c.rh, c.T);
        const auto got = r.run(s.log);
        EXPECT_EQ(got, referenceBlend(r, c.rx, c.ry, c.rw, c.rh, c.T));
    }
}

TEST(CustomRunReuse, SameResultOnOneThreadAndOnMany) {
    std::vector<uint8_t> results[2];
    for (int pass = 0; pass < 2; ++pass) {
        // Four threads even on one core, so the loops really fork in the second pass.
        const int saved = omp_get_max_threads();
        // The setting outlives the test, so it is put back below. A fatal assertion between the
        // two calls would leave later tests with the wrong thread count.
        omp_set_num_threads(pass == 0 ? 1 : 4);
        ScopedLog s;
        ReuseRun r(3, 4, 31, 25, 60.f);
        results[pass] = r.run(s.log);
        omp_set_num_threads(saved);
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(CustomRunReuse, ThresholdZeroKeepsFinePass) {
    ScopedLog s;
    // With T = 0 even a flat pixel fails, since 0 < 0 is false. The coarse value 50 differs from
    // the fine 100, so a blend of even one pixel would show.
    ReuseRun r(0, 0, W, H, 0.f);
    fillRegion(r.fine, 0, 0, W, H, 100);  // flat: every contrast is 0
    fillRegion(r.coarse, 0, 0, W, H, 50);
    EXPECT_EQ(r.run(s.log), r.fine);
}

TEST(CustomRunReuse, SideColumnsNeverBlendedAndOutsideUntouched) {
    ScopedLog s;
    const int rx = 6, ry = 4, rw = 12, rh = 10;
    // Both passes are made flat inside the region, so the contrast is 0 and the coarse weight 1: a
    // blended pixel becomes exactly 100. The texture around the region would disturb this if its
    // pixels entered the contrast.
    ReuseRun r(rx, ry, rw, rh, 10.f);
    fillRegion(r.fine, rx, ry, rw, rh, 200);
    fillRegion(r.coarse, rx, ry, rw, rh, 100);
    auto got = r.run(s.log);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
            // The four corners are not side pixels: they take the contrast of their neighbour in
            // the same row and do blend.
            const bool side = inside && (x == rx || x == rx + rw - 1) && y > ry && y < ry + rh - 1;
            const uint8_t want = !inside || side ? at(r.fine, x, y, 0) : 100;
            EXPECT_EQ(at(got, x, y, 0), want) << x << "," << y;
            EXPECT_EQ(at(got, x, y, 3), at(r.fine, x, y, 3)) << "alpha " << x << "," << y;
        }
}

TEST(CustomRunReuse, CoarseContrastOfExactlyHalfTheThresholdIsNotBlended) {
    // One bright coarse pixel gives its 8 neighbours a coarse contrast of v.
    const int rx = 0, ry = 0, v = 20;
    // With T = 40 the half is 20, and 20 > 20 is false, so the neighbour stays 100. With T = 40.01
    // the half is 20.005, the weight is about 0.667, and the neighbour drops to 33.
    for (float T : {2.f * v, 2.f * v + 0.01f}) {
        ScopedLog s;
        ReuseRun r(rx, ry, W, H, T);
        fillRegion(r.fine, 0, 0, W, H, 100);
        fillRegion(r.coarse, 0, 0, W, H, 0);
        // Red is the channel the contrast is measured on, so changing it alone is enough.
        at(r.coarse, 10, 10, 0) = v;
        auto got = r.run(s.log);
        const bool blended = T > 2.f * v;
        // The neighbour (11, 10): fine contrast 0 < T, coarse contrast v vs T / 2.
        EXPECT_EQ(at(got, 11, 10, 0) != 100, blended) << "T " << T;
        EXPECT_NE(at(got, 20, 20, 0), 100) << "flat pixels far away always blend";
    }
}

TEST(CustomRun, CancelledOnEntryMakesNoCallback) {
    ScopedLog s;
    auto picture = texturedPicture(W, H, 1);
    DenoiseParameter p;
    fillRecord(p, W, H, 0, 0, W, H);
    // Set before the call, so the run must look at the flag before its first callback. Cancelling
    // is not an error: the return value stays 0.
    p.cancelRequested.store(1);
    EXPECT_EQ(run_bm3d_custom(picture.data(), floatsOf(picture, W, H), &p, &CallbackLog::callback),
              0);
    EXPECT_TRUE(s.log.events.empty());
    // The same for a reuse run.
    p.reuseStoredPasses = 1;
    // The flag is still set from above. Valid pass pointers make sure that the cancel, not a
    // missing pass, ends the run.
    p.storedFinePass = p.storedCoarsePass = picture.data();
    EXPECT_EQ(run_bm3d_custom(picture.data(), {}, &p, &CallbackLog::callback), 0);
    EXPECT_TRUE(s.log.events.empty());
}

TEST(CustomRun, RefusesARegionOutsideThePicture) {
    ScopedLog s;
    auto picture = texturedPicture(W, H, 1);
    DenoiseParameter p;
    // The region starts at x = 30 and is 20 wide, so it would end at 50 in a picture 40 wide.
    fillRecord(p, W, H, 30, 0, 20, H);
    EXPECT_EQ(run_bm3d_custom(picture.data(), floatsOf(picture, W, H), &p, &CallbackLog::callback),
              1);
    EXPECT_TRUE(s.log.events.empty());
}

// Engine runs on small pictures.

TEST(CustomRunEngine, NormalRunOrderRegionAndAlpha) {
    ScopedLog s;
    const int rx = 8, ry = 5, rw = 24, rh = 20;
    auto picture = texturedPicture(W, H, 4, 128);
    DenoiseParameter p;
    fillRecord(p, W, H, rx, ry, rw, rh);
    run_bm3d_custom(picture.data(), floatsOf(picture, W, H), &p, &CallbackLog::callback);

    const auto results = s.log.results();
    ASSERT_EQ(results.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(results[i]->stage, i);
    // Engine progress comes before its pass's result; 85 % right before the combined one.
    const auto& ev = s.log.events;
    // At least four events are needed before the two last ones are indexed: three results and the
    // 85 % report.
    ASSERT_GE(ev.size(), 4u);
    EXPECT_FALSE(ev[ev.size() - 2].result);
    EXPECT_EQ(ev[ev.size() - 2].percent, 85);
    EXPECT_TRUE(ev.back().result);
    bool afterFine = false;
    // The first result seen is the fine one, so engine progress before it must belong to pass 0
    // and later progress to pass 1. The 85 % report belongs to the combine step and is left out.
    for (const auto& e : ev) {
        if (e.result) {
            afterFine = true;
            EXPECT_EQ(e.percent, 1);
        } else if (e.percent != 85) {
            EXPECT_EQ(e.passIndex, afterFine ? 1 : 0) << "engine progress at " << e.percent;
        }
    }
    for (const CallbackEvent* r : results)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const size_t i = (size_t(y) * W + x) * 4;
                const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
                if (inside) {
                    EXPECT_EQ(r->pixels[i + 3], 255);
                } else {
                    // ASSERT stops at the first wrong byte instead of reporting thousands.
                    for (int c = 0; c < 4; ++c)
                        ASSERT_EQ(r->pixels[i + c], picture[i + c]);
                }
            }
}

TEST(CustomRunEngine, TooSmallCoarsePassIsSkipped) {
    // A 3 x 5 picture at a quarter scale is 0 x 1: the coarse result is the untouched input.
    ScopedLog s;
    auto picture = texturedPicture(3, 5, 8, 99);
    DenoiseParameter p;
    fillRecord(p, 3, 5, 0, 0, 3, 5);
    EXPECT_EQ(run_bm3d_custom(picture.data(), floatsOf(picture, 3, 5), &p, &CallbackLog::callback),
              0);
    const auto results = s.log.results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1]->pixels, picture);
    // The fine pass still runs at full size, so its result must differ from the input.
    EXPECT_NE(results[0]->pixels, picture);
}

TEST(CustomRunEngine, TinyRegionsStillDeliverAllResults) {
    // 1 x 1 and 1 x 5 regions reach the engine; 4 x 4 has a 1 x 1 coarse pass.
    for (auto [rw, rh] : {std::pair{1, 1}, std::pair{4, 4}, std::pair{1, 5}, std::pair{7, 1}}) {
        SCOPED_TRACE(testing::Message() << rw << " x " << rh);
        ScopedLog s;
        auto picture = texturedPicture(W, H, 10, 99);
        DenoiseParameter p;
        fillRecord(p, W, H, 2, 3, rw, rh);
        EXPECT_EQ(
            run_bm3d_custom(picture.data(), floatsOf(picture, W, H), &p, &CallbackLog::callback),
            0);
        const auto results = s.log.results();
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[2]->pixels[(size_t(3) * W + 2) * 4 + 3], 255)
            << "fine pass wrote the region";
    }
}

TEST(CustomRunEngine, CancelBetweenAndDuringPasses) {
    auto picture = texturedPicture(W, H, 9);
    const auto floats = floatsOf(picture, W, H);
    for (int stage : {0, 1}) {
        SCOPED_TRACE(testing::Message() << "cancel on result " << stage);
        ScopedLog s;
        s.log.cancelOnResultStage = stage;
        // A new record for each round, so a cancel from the round before cannot carry over.
        DenoiseParameter p;
        fillRecord(p, W, H, 0, 0, W, H);
        EXPECT_EQ(run_bm3d_custom(picture.data(), floats, &p, &CallbackLog::callback), 0);
        ASSERT_FALSE(s.log.events.empty());
        // Not even the 85 % report may follow a cancel on the coarse result.
        EXPECT_TRUE(s.log.events.back().result) << "nothing after the cancelling callback";
        EXPECT_EQ(s.log.events.back().stage, stage);
    }
    // Cancelled on the engine's first progress report: no result at all.
    ScopedLog s;
    s.log.cancelOnFirstProgress = true;
    DenoiseParameter p;
    fillRecord(p, W, H, 0, 0, W, H);
    EXPECT_EQ(run_bm3d_custom(picture.data(), floats, &p, &CallbackLog::callback), 0);
    // The log holds at least the progress report that cancelled, so the results are checked here,
    // not the events.
    EXPECT_TRUE(s.log.results().empty());
}

TEST(CustomRunEngine, StrengthZeroGivesThePictureBack) {
    // No denoising asked for: the fine pass and the combined result (threshold
    // 0) equal the picture exactly, rather than its colour round trip.
    ScopedLog s;
    auto picture = texturedPicture(W, H, 9);
    DenoiseParameter p;
    fillRecord(p, W, H, 0, 0, W, H);
    p.lumaSigma = p.chromaSigmaU = p.chromaSigmaV = 0.f;
    // Threshold 0 blends nothing, so the combined result is the fine pass, whatever the coarse
    // pass holds.
    p.combineThreshold = 0.f;
    run_bm3d_custom(picture.data(), floatsOf(picture, W, H), &p, &CallbackLog::callback);
    const auto results = s.log.results();
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]->pixels, picture);
    EXPECT_EQ(results[2]->pixels, picture);
}
