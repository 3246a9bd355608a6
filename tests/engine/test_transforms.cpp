/*
 * Checks the engine's 2-D DCT, Bior1.5 wavelet and Walsh-Hadamard transforms, with their weight
 * tables, against plain reference versions computed from the definitions. Expected values come
 * from those references, from constants written out by hand, or from running the same work another
 * way. Forward results are also passed to the inverse and compared with the input pixels. The last
 * tests move a band of transformed patches down an image, where a call may depend on the band left
 * by the call before, so the order of rows matters. DCT tests need an FFTW plan made for a given
 * number of patches before they can transform anything.
 */
#include "lib_transforms.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;

// Plan creation and destruction follow the engine's rule: under the planner lock.
struct Plan {
    // Stays null when no plan is made, which the destructor has to allow for.
    fftwf_plan p = nullptr;
    Plan(unsigned k, fftwf_r2r_kind kind, unsigned count) {
        // FFTW's planner is not thread-safe, so planning and destroying both take this lock. It is
        // held only for the constructor's body, so transforms run without it.
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        allocate_plan_2d(&p, k, kind, count);
    }
    ~Plan() {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        if (p)
            fftwf_destroy_plan(p);
    }
    // The object owns its plan; a copy would destroy the same plan a second time.
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;
};

// A fixed seed gives the same image on every run, so a failure can be repeated. Values lie in the
// range of 8-bit pixels but are not whole numbers.
std::vector<float> random_image(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(0.0f, 255.0f);
    std::vector<float> v(n);
    for (float& x : v)
        x = d(gen);
    return v;
}

// Orthonormal 2-D DCT-II of one k x k patch, straight from the definition.
std::vector<double> reference_dct(const std::vector<float>& img, std::size_t start, unsigned stride,
                                  unsigned k) {
    // Coefficients are stored with the vertical frequency u as the row and v as the column. Sums
    // run in double so that the reference's own rounding stays far below the tolerances used with
    // it.
    std::vector<double> out(k * k, 0.0);
    for (unsigned u = 0; u < k; ++u)
        for (unsigned v = 0; v < k; ++v) {
            double s = 0.0;
            for (unsigned y = 0; y < k; ++y)
                for (unsigned x = 0; x < k; ++x)
                    s += img[start + y * stride + x] * std::cos(kPi * (2 * y + 1) * u / (2.0 * k)) *
                         std::cos(kPi * (2 * x + 1) * v / (2.0 * k));
            // Frequency zero gets the smaller factor, which makes the transform orthonormal. A
            // constant patch of value a then has a DC of a * k: 37.5 with k = 8 gives 64 * 37.5 /
            // 8 = 300.
            const double au = u == 0 ? std::sqrt(1.0 / k) : std::sqrt(2.0 / k);
            const double av = v == 0 ? std::sqrt(1.0 / k) : std::sqrt(2.0 / k);
            out[u * k + v] = au * av * s;
        }
    return out;
}

// Reference rows of a sub-image, as the passes walk them.
std::vector<unsigned> grid(unsigned S, unsigned n, unsigned p) {
    // S is the number of rows, n the margin kept at both ends and p the step. S = 73, n = 16, p =
    // 3 gives 16, 19, ... 55 and then 56, the last row allowed, even though that step is short.
    std::vector<unsigned> g;
    ind_initialize(g, S, n, p);
    return g;
}

// Literal recursive Walsh-Hadamard: pair sums to the front, differences behind.
void reference_hadamard(std::vector<double>& v, std::size_t start, unsigned N) {
    // One value is its own transform, which ends the recursion; N must be a power of two for the
    // halving to arrive here.
    if (N == 1)
        return;
    const unsigned h = N / 2;
    // Both halves are gathered aside first, since writing a sum to the front straight away would
    // overwrite inputs of later pairs.
    std::vector<double> lo(h), hi(h);
    for (unsigned i = 0; i < h; ++i) {
        // For {1, 2, 3, 4} the sums are {3, 7} and the differences {-1, -1}; transforming each
        // half again gives {10, -4, -2, 0}.
        lo[i] = v[start + 2 * i] + v[start + 2 * i + 1];
        hi[i] = v[start + 2 * i] - v[start + 2 * i + 1];
    }
    for (unsigned i = 0; i < h; ++i) {
        v[start + i] = lo[i];
        v[start + h + i] = hi[i];
    }
    reference_hadamard(v, start, h);
    reference_hadamard(v, start + h, h);
}

// Bior1.5 analysis of one N x N patch written out plainly: per level, rows then
// columns, periodic extension of 4, lows to the front and highs behind.
std::vector<float> reference_bior(const std::vector<float>& patch, unsigned N,
                                  const std::vector<float>& lp, const std::vector<float>& hp) {
    std::vector<float> a = patch;
    // Steps back four samples with wrap-around. Adding 4 * N1 first keeps the unsigned value from
    // going below zero, even at N1 = 2. With N1 = 8, position 0 reads sample 4 and position 4
    // reads sample 0.
    auto at = [&](unsigned i, unsigned N1) { return (i + 4 * N1 - 4) % N1; };
    // Each level works only on the top-left N1 x N1 corner, which holds the lows of the level
    // before; the highs outside it are final.
    for (unsigned N1 = N; N1 >= 2; N1 /= 2) {
        const unsigned N2 = N1 / 2;
        for (int pass = 0; pass < 2; ++pass)
            for (unsigned line = 0; line < N1; ++line) {
                // The row stride stays N at every level, because the shrinking corner still lies
                // inside the full patch. Pass 0 walks along a row, pass 1 down a column.
                auto idx = [&](unsigned i) { return pass == 0 ? line * N + i : i * N + line; };
                // The line is copied because its lows and highs are written back over samples that
                // later filter positions still read.
                std::vector<float> src(N1);
                for (unsigned i = 0; i < N1; ++i)
                    src[i] = a[idx(i)];
                for (unsigned j = 0; j < N2; ++j) {
                    float lo = 0.0f, hi = 0.0f;
                    for (unsigned m = 0; m < 10; ++m) {
                        lo += src[at(2 * j + m, N1)] * lp[m];
                        hi += src[at(2 * j + m, N1)] * hp[m];
                    }
                    a[idx(j)] = lo;
                    a[idx(N2 + j)] = hi;
                }
            }
    }
    return a;
}

// The three k x k tables are sized before preProcess fills them, while the four filters start
// empty and are filled by bior15_coef. The filters do not depend on k.
struct Tables {
    std::vector<float> kaiser, norm, norm_inv, lpd, hpd, lpr, hpr;
    explicit Tables(unsigned k) : kaiser(k * k), norm(k * k), norm_inv(k * k) {
        preProcess(kaiser, norm, norm_inv, k);
        bior15_coef(lpd, hpd, lpr, hpr);
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Tables

TEST(TransformTables, KaiserWindowIsSymmetricWithItsCornerValues) {
    // The symmetry checks compare exactly, so mirrored entries must be the same float and not
    // merely close. The diagonal check, u and v swapped, is a separate condition from the two
    // mirrorings.
    struct Case {
        unsigned k;
        float corner, centre, edge01;
    };
    const Case cases[] = {{8, 0.1924f, 0.9718f, 0.2989f}, {12, 0.1924f, 0.9885f, 0.2615f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.k);
        Tables t(c.k);
        const unsigned k = c.k;
        for (unsigned u = 0; u < k; ++u)
            for (unsigned v = 0; v < k; ++v) {
                const float w = t.kaiser[u * k + v];
                EXPECT_EQ(w, t.kaiser[(k - 1 - u) * k + v]);
                EXPECT_EQ(w, t.kaiser[u * k + (k - 1 - v)]);
                EXPECT_EQ(w, t.kaiser[v * k + u]);
                EXPECT_GT(w, 0.0f);
                EXPECT_LT(w, 1.0f);
            }
        for (unsigned corner : {0u, k - 1, (k - 1) * k, k * k - 1})
            EXPECT_FLOAT_EQ(t.kaiser[corner], c.corner);
        // With an even k no single entry is the centre, so two of the four middle ones are tested:
        // (4, 4) and (3, 3) for k = 8.
        EXPECT_FLOAT_EQ(t.kaiser[(k / 2) * k + k / 2], c.centre);
        EXPECT_FLOAT_EQ(t.kaiser[(k / 2 - 1) * k + k / 2 - 1], c.centre);
        EXPECT_FLOAT_EQ(t.kaiser[1], c.edge01);
        // Entry k * k - 2 is (k - 1, k - 2), which is (0, 1) mirrored in both directions.
        EXPECT_FLOAT_EQ(t.kaiser[k * k - 2], c.edge01);
    }
    // Twelve-point interior values that the eight-point table does not have.
    Tables t12(12);
    // Row 2, column 3 of the table.
    EXPECT_FLOAT_EQ(t12.kaiser[2 * 12 + 3], 0.639f);
    EXPECT_FLOAT_EQ(t12.kaiser[8 * 12 + 7], 0.8181f);  // mirrored from (3, 4)
}

// Sizes without a window of their own must get weight one everywhere, so that weighting leaves
// patches unchanged.
TEST(TransformTables, KaiserWindowIsFlatForOtherSizes) {
    for (unsigned k : {1u, 4u, 5u, 16u}) {
        Tables t(k);
        for (float w : t.kaiser)
            EXPECT_EQ(w, 1.0f) << "k = " << k;
    }
}

TEST(TransformTables, NormalisationTables) {
    for (unsigned k : {8u, 12u}) {
        SCOPED_TRACE(k);
        Tables t(k);
        // FFTW's REDFT10 carries a factor of 2 per axis. The orthonormal scale is sqrt(2 / k) per
        // axis, so the weight is (2 / k) / 4 = 0.5 / k, or 0.0625 for k = 8.
        const float base = 0.5f / float(k);
        for (unsigned u = 0; u < k; ++u)
            for (unsigned v = 0; v < k; ++v) {
                const unsigned l = u * k + v;
                // How many of the two frequencies are zero; each one brings a further factor of 1
                // / sqrt(2). The DC weight for k = 8 is therefore 0.03125.
                const unsigned zeros = (u == 0) + (v == 0);
                // The comparison below is exact, so the product is formed in double and rounded to
                // float once; a product in float could differ in the last bit.
                const float want = zeros == 2   ? base * 0.5f
                                   : zeros == 1 ? float(double(base) * 0.7071067811865475)
                                                : base;
                const float want_inv = zeros == 2 ? 2.0f : zeros == 1 ? 1.4142135f : 1.0f;
                EXPECT_EQ(t.norm[l], want) << u << "," << v;
                EXPECT_EQ(t.norm_inv[l], want_inv) << u << "," << v;
                // Forward and inverse weights cancel up to FFTW's fixed scale.
                EXPECT_NEAR(t.norm[l] * t.norm_inv[l], base, 1e-7f);
            }
    }
}

TEST(TransformTables, BiorFilters) {
    Tables t(8);
    ASSERT_EQ(t.lpd.size(), 10u);
    ASSERT_EQ(t.hpd.size(), 10u);
    ASSERT_EQ(t.lpr.size(), 10u);
    ASSERT_EQ(t.hpr.size(), 10u);
    // The low-pass integers add up to 256, and 256 * c is sqrt(2), the gain of the filter on a
    // constant line. h is 1 / sqrt(2).
    const float c = 0.00552427163f, h = 0.70710677f;
    const float lp[10] = {3, -3, -22, 22, 128, 128, 22, -22, -3, 3};
    const float hr[10] = {3, 3, -22, -22, 128, -128, 22, 22, -3, -3};
    for (unsigned m = 0; m < 10; ++m) {
        EXPECT_FLOAT_EQ(t.lpd[m], c * lp[m]);
        EXPECT_FLOAT_EQ(t.hpr[m], c * hr[m]);
        // Only the two middle taps are non-zero, so this filter is a plain scaled difference of
        // two neighbours. The zeros are checked exactly.
        EXPECT_EQ(t.hpd[m], m == 4 ? -h : m == 5 ? h : 0.0f);
        EXPECT_EQ(t.lpr[m], (m == 4 || m == 5) ? h : 0.0f);
    }
}

// Entry i must be (i - L) modulo N, with N + 2 * L entries in all. N = 3, L = 2 starts at -2,
// which wraps to 1, and has 7 entries. The N = 2 case wraps more than once on each side, and L = 0
// must add nothing.
TEST(TransformTables, PeriodicExtension) {
    struct Case {
        unsigned N, L;
        std::vector<unsigned> want;
    };
    const Case cases[] = {
        {8, 4, {4, 5, 6, 7, 0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2, 3}},
        {2, 4, {0, 1, 0, 1, 0, 1, 0, 1, 0, 1}},
        {4, 4, {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3}},
        {3, 2, {1, 2, 0, 1, 2, 0, 1}},
        {5, 0, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        std::vector<unsigned> e = {99, 99};  // stale contents are replaced
        per_ext_ind(e, c.N, c.L);
        EXPECT_EQ(e, c.want) << "N = " << c.N << ", L = " << c.L;
    }
}

// ---------------------------------------------------------------------------
// Walsh-Hadamard

TEST(Hadamard, KnownValuesAndSelfInverse) {
    // The scratch vector needs N / 2 values, here 2. The transform works in place from the offset
    // given last.
    std::vector<float> v = {1, 2, 3, 4}, tmp(2);
    hadamard_transform(v, tmp, 4, 0);
    EXPECT_EQ(v, (std::vector<float>{10, -4, -2, 0}));
    hadamard_transform(v, tmp, 4, 0);
    // Applying the transform twice multiplies by N, so the start values come back times 4; there
    // is no scaling inside.
    EXPECT_EQ(v, (std::vector<float>{4, 8, 12, 16}));
}

TEST(Hadamard, MatchesReferenceAndTwiceIsNTimesIdentity) {
    std::mt19937 gen(7);
    // Small whole numbers keep float arithmetic exact, which allows exact comparison. At N = 128
    // the second pass starts from at most 6400, so no sum exceeds 128 * 6400 = 819200, well below
    // 2^24.
    std::uniform_int_distribution<int> d(-50, 50);
    for (unsigned N : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
        SCOPED_TRACE(N);
        const unsigned D = 3;  // not at the vector's start, with guards on both sides
        std::vector<float> v(D + N + 5);
        for (float& x : v)
            x = float(d(gen));
        const std::vector<float> orig = v;
        std::vector<double> ref(orig.begin(), orig.end());
        reference_hadamard(ref, D, N);

        // The extra element keeps the scratch vector from being empty at N = 1.
        std::vector<float> tmp(N / 2 + 1);
        hadamard_transform(v, tmp, N, D);
        // The loop covers the guards as well, which the reference left unchanged, so a write
        // outside the N values is caught.
        for (std::size_t i = 0; i < v.size(); ++i)
            EXPECT_EQ(v[i], float(ref[i])) << i;

        hadamard_transform(v, tmp, N, D);
        for (std::size_t i = 0; i < v.size(); ++i) {
            const bool inside = i >= D && i < D + N;
            EXPECT_EQ(v[i], inside ? orig[i] * float(N) : orig[i]) << i;
        }
    }
}

TEST(Hadamard, RawOverloadAgreesWithVectorForm) {
    for (unsigned N : {2u, 16u, 32u, 64u}) {
        // These values are not whole numbers, so exact equality needs both overloads to round
        // alike.
        std::vector<float> a = random_image(N, N), b = a, tmp(N / 2);
        hadamard_transform(a, tmp, N, 0);
        hadamard_transform(b.data(), tmp.data(), N);
        EXPECT_EQ(a, b) << "N = " << N;
    }
}

// ---------------------------------------------------------------------------
// DCT

// Full recomputation of a small two-channel band against the definition.
TEST(Dct, BandMatchesReferenceDct) {
    for (unsigned k : {8u, 12u}) {
        SCOPED_TRACE(k);
        // H leaves room for the whole band: with k = 8 it is 13, the band starts at image rows 0
        // to 4, and the lowest patch ends at row 11.
        const unsigned n = 2, W = 17, C = 2, H = 2 * n + k + 1, rows = 2 * n + 1;
        const unsigned i_r = n;
        std::vector<float> img = random_image(std::size_t(W) * H * C, 11 + k);
        Tables t(k);
        Plan planA(k, FFTW_REDFT10, W * rows * C), planB(k, FFTW_REDFT10, W * 1 * C);
        ASSERT_NE(planA.p, nullptr);
        std::vector<float> band(std::size_t(C) * rows * W * k * k, 0.0f);
        // Passing i_r as the first row of the walk asks for a full computation, so the empty band
        // need not hold earlier results.
        dct_2d_process(band, img, &planA.p, &planB.p, n, W, H, C, k, i_r, 1, t.norm, i_r, i_r + 1);

        for (unsigned c = 0; c < C; ++c)
            for (unsigned j = 0; j < rows; ++j)
                for (unsigned x = 0; x + k <= W; ++x) {
                    // Slots are ordered by channel, band row, then column, with k * k coefficients
                    // each. Rows keep W slots although only columns 0 to W - k have a full patch,
                    // so the loop stops there.
                    const std::size_t at = ((std::size_t(c) * rows + j) * W + x) * k * k;
                    const auto ref =
                        reference_dct(img, std::size_t(c) * W * H + (i_r - n + j) * W + x, W, k);
                    for (unsigned l = 0; l < k * k; ++l)
                        ASSERT_NEAR(band[at + l], ref[l], 2e-3)
                            << "c " << c << " row " << j << " col " << x << " coef " << l;
                }
    }
}

TEST(Dct, ConstantPatchAndRoundTrip) {
    for (unsigned k : {8u, 12u}) {
        SCOPED_TRACE(k);
        // W = k leaves a single column with a full patch and n = 0 a single band row, but the plan
        // is still made for W patches, as the band has W slots.
        const unsigned W = k, H = k, C = 1, n = 0;
        Tables t(k);
        Plan fwd(k, FFTW_REDFT10, W), inv(k, FFTW_REDFT01, 3);
        std::vector<float> band(std::size_t(W) * k * k);

        std::vector<float> flat(std::size_t(W) * H, 37.5f);
        dct_2d_process(band, flat, &fwd.p, &fwd.p, n, W, H, C, k, 0, 1, t.norm, 0, 0);
        // The orthonormal DC of a constant patch is its value times k: 300 for k = 8 and 450 for k
        // = 12.
        EXPECT_NEAR(band[0], 37.5f * float(k), 1e-3f);
        for (unsigned l = 1; l < k * k; ++l)
            EXPECT_NEAR(band[l], 0.0f, 1e-3f) << l;

        std::vector<float> img = random_image(std::size_t(W) * H, 5);
        dct_2d_process(band, img, &fwd.p, &fwd.p, n, W, H, C, k, 0, 1, t.norm, 0, 0);
        // Two patches in a table with room for three: the plan's spare slot is ignored.
        std::vector<float> table(band.begin(), band.begin() + k * k);
        // The same patch twice, so both slots must come back as the same image.
        table.insert(table.end(), band.begin(), band.begin() + k * k);
        dct_2d_inverse(table, k, 3, t.norm_inv, &inv.p);
        for (unsigned p = 0; p < 2; ++p)
            for (unsigned l = 0; l < k * k; ++l)
                EXPECT_NEAR(table[p * k * k + l], img[l], 2e-3f) << p << ":" << l;
    }
}

// A patch count or size of zero must leave the plan pointer null instead of failing.
TEST(Dct, NoPlanForAnEmptyBatch) {
    Plan none(8, FFTW_REDFT10, 0), zero_size(0, FFTW_REDFT10, 4);
    EXPECT_EQ(none.p, nullptr);
    EXPECT_EQ(zero_size.p, nullptr);
}

TEST(Dct, InverseOfMorePatchesThanThePlanHoldsGoesInChunks) {
    // Five patches with a plan for two need runs of 2, 2 and 1, so the last run is only partly
    // filled.
    const unsigned k = 8, s = 5;
    Tables t(k);
    std::vector<float> coefs = random_image(std::size_t(s) * k * k, 3);
    std::vector<float> big = coefs, small = coefs;
    Plan inv5(k, FFTW_REDFT01, s), inv2(k, FFTW_REDFT01, 2);
    // The count passed is what the plan was made for, not the number of patches, which follows
    // from the table's size.
    dct_2d_inverse(big, k, s, t.norm_inv, &inv5.p);
    dct_2d_inverse(small, k, 2, t.norm_inv, &inv2.p);
    for (std::size_t i = 0; i < big.size(); ++i)
        ASSERT_NEAR(small[i], big[i], 1e-3f) << i;
}

TEST(Dct, CallerOwnedWorkspaceGivesTheSameResult) {
    const unsigned k = 8, W = 12, H = 12, n = 1, C = 1, rows = 2 * n + 1, i_r = 1;
    Tables t(k);
    std::vector<float> img = random_image(std::size_t(W) * H, 9);
    Plan planA(k, FFTW_REDFT10, W * rows * C), inv(k, FFTW_REDFT01, 4);
    std::vector<float> a(std::size_t(C) * rows * W * k * k), b = a;
    dct_2d_process(a, img, &planA.p, &planA.p, n, W, H, C, k, i_r, 3, t.norm, i_r, i_r);
    transform_workspace ws;
    // One workspace serves the forward call and then a smaller inverse, so leftovers from the
    // first must not affect the second.
    dct_2d_process(b, img, &planA.p, &planA.p, n, W, H, C, k, i_r, 3, t.norm, i_r, i_r, ws);
    EXPECT_EQ(a, b);
    EXPECT_GE(ws.size(), std::size_t(rows) * W * k * k);

    // The first four slots are row 0, columns 0 to 3, all of them filled since W - k = 4.
    std::vector<float> ta(a.begin(), a.begin() + 4 * k * k), tb = ta;
    dct_2d_inverse(ta, k, 4, t.norm_inv, &inv.p);
    dct_2d_inverse(tb, k, 4, t.norm_inv, &inv.p, ws);
    EXPECT_EQ(ta, tb);
    ws.release();
    EXPECT_EQ(ws.size(), 0u);
}

// ---------------------------------------------------------------------------
// Bior1.5

TEST(Bior, ForwardMatchesPlainReferenceAndInverts) {
    // The size given here matters only for the tables this test does not use, so the same filters
    // serve patches from 2 to 32.
    Tables t(8);
    for (unsigned N : {2u, 4u, 8u, 16u, 32u}) {
        SCOPED_TRACE(N);
        // At N = 2 the ten-tap filter is longer than the line and wraps round it several times,
        // which makes this the hardest case for the extension.
        std::vector<float> patch = random_image(std::size_t(N) * N, N), coef(N * N);
        bior_2d_forward(patch, coef, N, 0, N, 0, t.lpd, t.hpd);
        const std::vector<float> ref = reference_bior(patch, N, t.lpd, t.hpd);
        for (unsigned l = 0; l < N * N; ++l)
            ASSERT_NEAR(coef[l], ref[l], 1e-3f) << l;
        bior_2d_inverse(coef, N, 0, t.lpr, t.hpr);
        for (unsigned l = 0; l < N * N; ++l)
            EXPECT_NEAR(coef[l], patch[l], 2e-3f) << N << ":" << l;
    }
}

TEST(Bior, ConstantPatchKeepsOnlyItsMean) {
    Tables t(8);
    std::vector<float> patch(64, 20.0f), out(64);
    bior_2d_forward(patch, out, 8, 0, 8, 0, t.lpd, t.hpd);
    // Each level multiplies a constant by sqrt(2) per axis, thus by 2. The three levels 8, 4, 2
    // turn 20 into 160.
    EXPECT_NEAR(out[0], 160.0f, 1e-3f);  // same DC gain as the orthonormal DCT
    for (unsigned l = 1; l < 64; ++l)
        EXPECT_NEAR(out[l], 0.0f, 1e-4f) << l;
}

TEST(Bior, RoundTripSinglePatchAndTable) {
    Tables t(8);
    const unsigned W = 20, H = 11;
    std::vector<float> img = random_image(std::size_t(W) * H, 21);

    // Patch at (2, 5) of a wider image, written at an offset of the output.
    const unsigned d_i = 2 * W + 5, d_o = 64;
    // Three slots filled with a marker value; only the middle one may be written.
    std::vector<float> out(3 * 64, -1.0f);
    bior_2d_forward(img, out, 8, d_i, W, d_o, t.lpd, t.hpd);
    for (unsigned l = 0; l < 64; ++l)
        EXPECT_EQ(out[l], -1.0f);  // outside the patch untouched
    for (unsigned l = 128; l < 192; ++l)
        EXPECT_EQ(out[l], -1.0f);

    std::vector<float> single = out;
    bior_2d_inverse(single, 8, d_o, t.lpr, t.hpr);
    for (unsigned u = 0; u < 8; ++u)
        for (unsigned v = 0; v < 8; ++v)
            EXPECT_NEAR(single[d_o + u * 8 + v], img[d_i + u * W + v], 1e-3f) << u << "," << v;

    // Table form: every 64-value run independently.
    std::vector<float> table(3 * 64);
    // The patches start at columns 0, 3 and 6 of row 0, so they overlap in the image but have
    // separate slots in the table.
    for (unsigned p = 0; p < 3; ++p)
        bior_2d_forward(img, table, 8, p * 3, W, p * 64, t.lpd, t.hpd);
    bior_2d_inverse(table, 8, t.lpr, t.hpr);
    for (unsigned p = 0; p < 3; ++p)
        for (unsigned u = 0; u < 8; ++u)
            for (unsigned v = 0; v < 8; ++v)
                EXPECT_NEAR(table[p * 64 + u * 8 + v], img[p * 3 + u * W + v], 1e-3f);
}

// ---------------------------------------------------------------------------
// Band update along a sub-image, as the passes walk it

class BandWalk : public ::testing::TestWithParam<int> {
protected:
    // The band covers patch rows i_r - 16 to i_r + 16. At the last walk row, 56, the lowest patch
    // starts at row 72 and ends at 79, the image's last row.
    static constexpr unsigned W = 70, H = 80, C = 3, n = 16, k = 8, p = 3, rows = 2 * n + 1;
    std::vector<float> img = random_image(std::size_t(W) * H * C, 42);
    std::vector<unsigned> row_grid = grid(H - k + 1, n, p);
    std::size_t band_size = std::size_t(C) * rows * W * k * k;

    // Every filled slot (columns 0 .. W - k) of two bands agrees.
    static void expect_same_filled(const std::vector<float>& a, const std::vector<float>& b,
                                   float tol, unsigned i_r) {
        // Slots right of column W - k are skipped, as no full patch starts there. A failed ASSERT
        // leaves only this function, so a caller that loops has to check for it.
        for (unsigned c = 0; c < C; ++c)
            for (unsigned j = 0; j < rows; ++j)
                for (unsigned x = 0; x + k <= W; ++x) {
                    const std::size_t at = ((std::size_t(c) * rows + j) * W + x) * k * k;
                    for (unsigned l = 0; l < k * k; ++l)
                        ASSERT_NEAR(a[at + l], b[at + l], tol)
                            << "i_r " << i_r << " c " << c << " row " << j << " col " << x;
                }
    }
};

TEST_P(BandWalk, UpdateEqualsFullRecomputationAtEveryRow) {
    const bool dct = GetParam() == 4;
    // The grid ends on a short step (55 -> 56), which must force a full recomputation.
    ASSERT_GE(row_grid.size(), 3u);
    // Guards the test's own setup: without the short last step, the case of an irregular step
    // would go untested.
    ASSERT_NE(row_grid.back() - row_grid[row_grid.size() - 2], p);
    const unsigned i_min = row_grid.front(), i_max = row_grid.back();

    Tables t(k);
    // Plan A holds a whole band, plan B only the p rows that come in with a regular step.
    Plan planA(k, FFTW_REDFT10, W * rows * C), planB(k, FFTW_REDFT10, W * p * C);
    // Kept across the loop on purpose: an update relies on the rows left by the previous step, so
    // an early error would carry on into later rows.
    std::vector<float> band(band_size, 0.0f);
    for (unsigned i_r : row_grid) {
        std::vector<float> fresh(band_size, 0.0f);
        if (dct) {
            dct_2d_process(band, img, &planA.p, &planB.p, n, W, H, C, k, i_r, p, t.norm, i_min,
                           i_max);
            // i_min = i_r makes this a full recomputation at that row.
            dct_2d_process(fresh, img, &planA.p, &planB.p, n, W, H, C, k, i_r, p, t.norm, i_r,
                           i_max);
        } else {
            bior_2d_process(band, img, n, W, H, C, k, i_r, p, i_min, i_max, t.lpd, t.hpd);
            bior_2d_process(fresh, img, n, W, H, C, k, i_r, p, i_r, i_max, t.lpd, t.hpd);
        }
        // The Bior band is the same arithmetic either way; batched DCTs of different
        // sizes may round differently.
        expect_same_filled(band, fresh, dct ? 2e-3f : 0.0f, i_r);
        // Stops at the first bad row, since later ones build on the same band.
        if (HasFatalFailure())
            return;
    }
}

TEST_P(BandWalk, FullRecomputationSlotsHoldTheirPatch) {
    // Spot-check the slot layout against the single-patch transforms.
    Tables t(k);
    // Row 19 lies inside the walk, so the patch rows in the band run from 3 to 35.
    const unsigned i_r = row_grid[1];
    std::vector<float> band(band_size, 0.0f);
    std::vector<float> want(k * k);
    if (GetParam() == 4) {
        Plan planA(k, FFTW_REDFT10, W * rows * C), planB(k, FFTW_REDFT10, W * p * C);
        dct_2d_process(band, img, &planA.p, &planB.p, n, W, H, C, k, i_r, p, t.norm, i_r, 99);
    } else {
        bior_2d_process(band, img, n, W, H, C, k, i_r, p, i_r, 99, t.lpd, t.hpd);
    }
    struct Slot {
        unsigned c, j, x;
    };
    // The slots include the first one, the band's middle row, its last row with the last filled
    // column, and one off the edges, over all three channels.
    for (const Slot s : {Slot{0, 0, 0}, Slot{1, 16, 31}, Slot{2, 32, W - k}, Slot{2, 5, 1}}) {
        // Band row j is image row i_r - n + j: j = 5 at i_r = 19 is row 8.
        const std::size_t img_at = std::size_t(s.c) * W * H + std::size_t(i_r - n + s.j) * W + s.x;
        const std::size_t at = ((std::size_t(s.c) * rows + s.j) * W + s.x) * k * k;
        if (GetParam() == 4) {
            const auto ref = reference_dct(img, img_at, W, k);
            for (unsigned l = 0; l < k * k; ++l)
                EXPECT_NEAR(band[at + l], ref[l], 2e-3);
        } else {
            bior_2d_forward(img, want, k, unsigned(img_at), W, 0, t.lpd, t.hpd);
            for (unsigned l = 0; l < k * k; ++l)
                EXPECT_EQ(band[at + l], want[l]);
        }
    }
}

TEST_P(BandWalk, StepOfTheBandsHeightRecomputesEverything) {
    // Nothing of the previous band can be kept; plan B (null here) must not be used.
    Tables t(k);
    // Row 19 is neither the walk's first row, 0, nor its last, 99, so only the step of 35 against
    // 33 band rows can bring about the full computation.
    const unsigned i_r = row_grid[1], step = rows + 2;
    // The sevens stand for stale contents; one surviving in a filled slot would show up against
    // the fresh band.
    std::vector<float> band(band_size, 7.0f), fresh(band_size, 0.0f);
    if (GetParam() == 4) {
        Plan planA(k, FFTW_REDFT10, W * rows * C);
        fftwf_plan none = nullptr;
        dct_2d_process(band, img, &planA.p, &none, n, W, H, C, k, i_r, step, t.norm, 0, 99);
        dct_2d_process(fresh, img, &planA.p, &none, n, W, H, C, k, i_r, step, t.norm, i_r, 99);
    } else {
        bior_2d_process(band, img, n, W, H, C, k, i_r, step, 0, 99, t.lpd, t.hpd);
        bior_2d_process(fresh, img, n, W, H, C, k, i_r, step, i_r, 99, t.lpd, t.hpd);
    }
    // Both bands go through the same full computation, so no tolerance is needed.
    expect_same_filled(band, fresh, 0.0f, i_r);
}

// Threads share the plans and nothing else: each walk must equal the serial one.
TEST_P(BandWalk, ConcurrentWalksMatchSerialWalk) {
    const bool dct = GetParam() == 4;
    Tables t(k);
    Plan planA(k, FFTW_REDFT10, W * rows * C), planB(k, FFTW_REDFT10, W * p * C);
    const unsigned i_min = row_grid.front(), i_max = row_grid.back();
    // Reads the image, tables and plans, and writes only to the band passed in, which is why
    // several threads can run it together.
    auto walk = [&](std::vector<float>& band) {
        for (unsigned i_r : row_grid) {
            if (dct)
                dct_2d_process(band, img, &planA.p, &planB.p, n, W, H, C, k, i_r, p, t.norm, i_min,
                               i_max);
            else
                bior_2d_process(band, img, n, W, H, C, k, i_r, p, i_min, i_max, t.lpd, t.hpd);
        }
    };
    std::vector<float> serial(band_size, 0.0f);
    walk(serial);
    // All bands exist before a thread starts, so the references the threads hold stay valid.
    std::vector<std::vector<float>> bands(3, std::vector<float>(band_size, 0.0f));
    std::vector<std::thread> threads;
    for (auto& b : bands)
        threads.emplace_back([&walk, &b] { walk(b); });
    // Joining comes first because the comparison reads the bands, and because the plans must
    // outlive the threads that use them.
    for (auto& th : threads)
        th.join();
    // Whole bands are compared exactly; the slots never filled are zero in both.
    for (const auto& b : bands)
        EXPECT_TRUE(b == serial);
}

// The value 4 selects the DCT and 5 the Bior transform in the tests above.
INSTANTIATE_TEST_SUITE_P(Transforms, BandWalk, ::testing::Values(4, 5),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // GoogleTest appends this to the test name, so a failure reads as Dct
                             // or Bior instead of an index.
                             return info.param == 4 ? std::string("Dct") : std::string("Bior");
                         });
