/*
 * Checks the image helpers against closed-form values, hand-worked tables, a plain reference
 * implementation and round trips. Images are flat float vectors stored plane after plane, so
 * sample (x, y) of plane c sits at c * w * h + y * w + x, and nearly every index expression below
 * follows from that. Random images and ramps supply the input. The mirror border is tested before
 * the sub-image split, because the split tests use the bordered image as their expected result.
 * Most comparisons are exact; tolerances appear only where colour coefficients or square roots
 * bring rounding.
 */
#include "DenoiseParameter.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

// The generator is seeded explicitly, so a failing case repeats with the same samples on the next
// run. Values fall in [lo, hi).
std::vector<float> random_image(size_t n, uint32_t seed, float lo = 0.f, float hi = 255.f) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(lo, hi);
    std::vector<float> v(n);
    for (float& x : v)
        x = dist(gen);
    return v;
}

// Ramp with a distinct value per sample, so any misplaced copy shows.
std::vector<float> ramp_image(unsigned w, unsigned h, unsigned c) {
    // Widening the first factor makes the whole product size_t, so it cannot wrap at 32 bits on a
    // 64-bit build.
    std::vector<float> v(size_t(w) * h * c);
    // Counting from 1 keeps 0 out of the ramp, so a sample that was never written to a zero-filled
    // buffer cannot pass for a copied one. Floats hold whole numbers exactly up to 2^24, far above
    // the sizes used here.
    for (size_t i = 0; i < v.size(); i++)
        v[i] = float(i + 1);
    return v;
}

// b must hold at least as many samples as a, since only the length of a is looked at. Two empty
// images give 0.
float max_abs_diff(const std::vector<float>& a, const std::vector<float>& b) {
    float m = 0.f;
    for (size_t i = 0; i < a.size(); i++)
        m = std::max(m, std::fabs(a[i] - b[i]));
    return m;
}

// ---------------------------------------------------------------- colour spaces

struct RoundTripCase {
    unsigned code;
    const char* name;
    float tolerance;    // worst error over the RGB cube after forward + inverse
    bool rounded_pair;  // coefficients rounded so coarsely the trip visibly drifts
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The error is bounded from above for each code and, for a rounded pair, from below as well. OPP
// must therefore land between 0.2 and 0.27, and making its coefficients more exact would fail here
// until the case is updated.
TEST_P(ColorRoundTrip, ForwardThenInverseRestoresRgb) {
    const RoundTripCase& tc = GetParam();
    const unsigned w = 17, h = 9;
    std::vector<float> rgb = random_image(size_t(w) * h * 3, 7);
    // The cube's corners carry the worst error of a linear map.
    for (unsigned p = 0; p < 8; p++)
        for (unsigned c = 0; c < 3; c++)
            rgb[c * w * h + p] = (p >> c & 1) ? 255.f : 0.f;
    // Copied after the corners are written, because the transform works in place and rgb has to
    // stay the reference. Bit c of p picks the channel: p = 5 gives red 255, green 0, blue 255.
    std::vector<float> img = rgb;

    ASSERT_EQ(color_space_transform(img, tc.code, w, h, 3, true), 0);
    // Without this check a transform that leaves the image alone in both directions would pass the
    // round trip with an error of 0.
    EXPECT_GT(max_abs_diff(img, rgb), 1.f) << "forward transform did nothing";
    ASSERT_EQ(color_space_transform(img, tc.code, w, h, 3, false), 0);

    const float err = max_abs_diff(img, rgb);
    EXPECT_LE(err, tc.tolerance) << tc.name;
    if (tc.rounded_pair) {
        EXPECT_GT(err, 0.2f) << tc.name << ": expected a visible drift";
    }
}

INSTANTIATE_TEST_SUITE_P(AllCodes, ColorRoundTrip,
                         ::testing::Values(RoundTripCase{bm3d::YUV, "YUV", 0.01f, false},
                                           RoundTripCase{bm3d::YCBCR, "YCbCr", 0.13f, false},
                                           // 0.333 / 0.666 / 1.333: 0.255 at worst
                                           RoundTripCase{bm3d::OPP, "OPP", 0.27f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorSpace, ForwardValuesOfPrimaries) {
    // Pixels: red, green, blue, white.
    const unsigned w = 4, h = 1;
    // Planar order: the first four numbers are the red plane, so pixel 0 is (255, 0, 0) and pixel
    // 3 is (255, 255, 255).
    std::vector<float> img = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255};
    ASSERT_EQ(color_space_transform(img, bm3d::YUV, w, h, 3, true), 0);
    const float Y[4] = {0.299f * 255, 0.587f * 255, 0.114f * 255, 255.f};
    // The white entry is computed rather than written as 0 because the rounded coefficients sum to
    // 0.00001. Times 255 that is about 0.0026, which already exceeds the 0.001 tolerance used
    // below. The same holds for V.
    const float U[4] = {-0.14713f * 255, -0.28886f * 255, 0.436f * 255,
                        (-0.14713f - 0.28886f + 0.436f) * 255};
    const float V[4] = {0.615f * 255, -0.51498f * 255, -0.10001f * 255,
                        (0.615f - 0.51498f - 0.10001f) * 255};
    for (unsigned p = 0; p < 4; p++) {
        EXPECT_NEAR(img[p], Y[p], 1e-3f) << p;
        EXPECT_NEAR(img[4 + p], U[p], 1e-3f) << p;
        EXPECT_NEAR(img[8 + p], V[p], 1e-3f) << p;
    }

    // Chrominance is signed and centred on zero (no +128 offset).
    std::vector<float> grey = {100, 100, 100};
    for (unsigned code : {bm3d::YUV, bm3d::YCBCR, bm3d::OPP}) {
        std::vector<float> g = grey;
        ASSERT_EQ(color_space_transform(g, code, 1, 1, 3, true), 0);
        EXPECT_NEAR(g[1], 0.f, 0.05f) << code;
        EXPECT_NEAR(g[2], 0.f, 0.05f) << code;
    }
}

TEST(ColorSpace, PassThroughAndUnknownCode) {
    const std::vector<float> grey = random_image(6 * 5, 1);
    std::vector<float> img = grey;
    EXPECT_EQ(color_space_transform(img, bm3d::YUV, 6, 5, 1, true), 0);
    EXPECT_EQ(img, grey);
    // Code 42 is unknown, yet the call succeeds: with one channel the code must not be judged at
    // all. The three-channel calls below show the opposite result.
    EXPECT_EQ(color_space_transform(img, 42, 6, 5, 1, true), 0);  // grey never converts
    EXPECT_EQ(img, grey);

    const std::vector<float> rgb = random_image(6 * 5 * 3, 2);
    img = rgb;
    EXPECT_EQ(color_space_transform(img, bm3d::NONE, 6, 5, 3, true), 0);
    EXPECT_EQ(img, rgb);

    // The message goes to standard output, so both failing calls run under one capture. The
    // comparison then proves one message per call, forward and inverse alike, and no other output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(color_space_transform(img, 4, 6, 5, 3, true), 1);
    EXPECT_EQ(color_space_transform(img, 7, 6, 5, 3, false), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Wrong type of transform. Must be OPP, YUV, or YCbCr!!\n"
                   "Wrong type of transform. Must be OPP, YUV, or YCbCr!!\n");
    // A rejected code must leave the caller's image as it was.
    EXPECT_EQ(img, rgb);
}

TEST(ColorSpace, PlanesBeyondTheThirdAreKept) {
    const unsigned w = 5, h = 3;
    const std::vector<float> rgba = random_image(size_t(w) * h * 4, 3);
    std::vector<float> img = rgba;
    ASSERT_EQ(color_space_transform(img, bm3d::YCBCR, w, h, 4, true), 0);
    // 3 * w * h is where the fourth plane starts, 45 of 60 samples here. The comparison is exact
    // because these samples must not be computed on at all.
    for (size_t i = 3 * w * h; i < img.size(); i++)
        ASSERT_EQ(img[i], rgba[i]) << i;
}

TEST(ColorSpace, SameResultForAnyThreadCount) {
    // The loops are split statically across threads; each pixel is independent,
    // so a large image must convert to the same bits as tiny ones done one by one.
    const unsigned w = 64, h = 33;
    const std::vector<float> rgb = random_image(size_t(w) * h * 3, 4);
    std::vector<float> whole = rgb;
    ASSERT_EQ(color_space_transform(whole, bm3d::OPP, w, h, 3, true), 0);
    const size_t wh = size_t(w) * h;
    // A stride of 97 over 2112 pixels takes 22 samples. As 97 shares no factor with the width of
    // 64, they all fall in different columns instead of running down one.
    for (size_t p = 0; p < wh; p += 97) {
        std::vector<float> px = {rgb[p], rgb[p + wh], rgb[p + 2 * wh]};
        ASSERT_EQ(color_space_transform(px, bm3d::OPP, 1, 1, 3, true), 0);
        EXPECT_EQ(px[0], whole[p]);
        EXPECT_EQ(px[1], whole[p + wh]);
        EXPECT_EQ(px[2], whole[p + 2 * wh]);
    }
}

TEST(EstimateSigma, TablePerCode) {
    struct Case {
        unsigned code;
        float f0, f1, f2;
    } cases[] = {
        {bm3d::YUV, 0.6685552f, 0.543307781f, 0.80835104f},
        {bm3d::YCBCR, 0.6685552f, 0.622994423f, 0.657359898f},
        {bm3d::OPP, 0.576772928f, 0.707106769f, 0.612372458f},
        {bm3d::NONE, 1.f, 1.f, 1.f},
    };
    for (const Case& c : cases) {
        // The fill of -1 can never be a valid noise level here, so an entry left unwritten shows
        // up.
        std::vector<float> table(3, -1.f);
        ASSERT_EQ(estimate_sigma(20.f, table, 3, c.code), 0) << c.code;
        EXPECT_FLOAT_EQ(table[0], 20.f * c.f0) << c.code;
        EXPECT_FLOAT_EQ(table[1], 20.f * c.f1) << c.code;
        EXPECT_FLOAT_EQ(table[2], 20.f * c.f2) << c.code;
    }

    std::vector<float> one(1, -1.f);
    EXPECT_EQ(estimate_sigma(12.f, one, 1, 99), 0);  // grey ignores the code
    EXPECT_EQ(one[0], 12.f);

    std::vector<float> table(3, -1.f);
    EXPECT_EQ(estimate_sigma(20.f, table, 3, 4), 1);
    // On an unknown code the table keeps its old contents; the caller has only the return value to
    // go by.
    EXPECT_EQ(table, std::vector<float>(3, -1.f));
}

// Ties the factor table to the transform: a weighted sum of independent noise of equal strength
// has a deviation scaled by the root of the summed squared weights. Changing a colour coefficient
// without its factor breaks this test. For YUV, row 0 is 0.299, 0.587, 0.114, with length 0.6686.
TEST(EstimateSigma, FactorsAreRowLengthsOfTheForwardMatrix) {
    // Transform unit vectors: the forward image of e_r, e_g, e_b gives each
    // matrix column; the row lengths follow.
    for (unsigned code : {bm3d::YUV, bm3d::YCBCR, bm3d::OPP}) {
        std::vector<float> img = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // 3 pixels: R, G, B
        ASSERT_EQ(color_space_transform(img, code, 3, 1, 3, true), 0);
        std::vector<float> table(3);
        ASSERT_EQ(estimate_sigma(1.f, table, 3, code), 0);
        for (unsigned row = 0; row < 3; row++) {
            // Each pixel is one unit vector, so output plane `row` holds that matrix row's three
            // coefficients side by side.
            const float* r = &img[row * 3];
            EXPECT_NEAR(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), table[row], 1e-5f)
                << "code " << code << " row " << row;
        }
    }
}

// ---------------------------------------------------------------- mirror border

// Straightforward reference: 2-D accessor, same loop order.
std::vector<float> symetrize_reference(const std::vector<float>& src, unsigned W, unsigned H,
                                       unsigned C, unsigned N) {
    const unsigned w = W + 2 * N, h = H + 2 * N;
    // The zero fill is part of the expected result: when N exceeds the image size, some border
    // samples are copied from places not yet written and stay 0.
    std::vector<float> d(size_t(w) * h * C, 0.f);
    for (unsigned c = 0; c < C; c++) {
        auto at = [&](unsigned x, unsigned y) -> float& {
            return d[size_t(c) * w * h + y * w + x];
        };
        for (unsigned y = 0; y < H; y++)
            for (unsigned x = 0; x < W; x++)
                at(x + N, y + N) = src[size_t(c) * W * H + y * W + x];
        // Rows come first and cover the full padded width. The side pass then runs over all h
        // rows, so the corners are filled from borders already mirrored vertically. Within the
        // loop the top and bottom writes alternate, which matters once the border is wider than
        // the image.
        for (unsigned x = 0; x < w; x++)
            for (unsigned k = 0; k < N; k++) {
                at(x, k) = at(x, 2 * N - 1 - k);
                at(x, h - 1 - k) = at(x, H + k);
            }
        for (unsigned y = 0; y < h; y++)
            for (unsigned k = 0; k < N; k++) {
                at(k, y) = at(2 * N - 1 - k, y);
                at(w - 1 - k, y) = at(W + k, y);
            }
    }
    return d;
}

// Mirror with the edge sample repeated: -1 -> 0, -2 -> 1, W -> W - 1, ...
int mirror(int i, int n) {
    // Reflects once only, so i must lie in [-n, 2n). With n = 8, -8 gives 7 and 15 gives 0, which
    // is why the cases using it keep N no larger than W or H.
    return i < 0 ? -1 - i : (i >= n ? 2 * n - 1 - i : i);
}

TEST(Symetrize, MirrorsAboutEveryEdge) {
    struct Case {
        unsigned W, H, C, N;
    } cases[] = {{5, 4, 1, 2}, {8, 8, 3, 8}, {13, 6, 2, 3}, {7, 9, 1, 0}};
    for (const Case& tc : cases) {
        const std::vector<float> src = ramp_image(tc.W, tc.H, tc.C);
        std::vector<float> dst;
        symetrize(src, dst, tc.W, tc.H, tc.C, tc.N);
        const unsigned w = tc.W + 2 * tc.N, h = tc.H + 2 * tc.N;
        ASSERT_EQ(dst.size(), size_t(w) * h * tc.C);
        for (unsigned c = 0; c < tc.C; c++)
            for (unsigned y = 0; y < h; y++)
                for (unsigned x = 0; x < w; x++) {
                    // Both operands are cast before subtracting; in unsigned arithmetic a column
                    // left of the image would wrap to a huge value instead of going negative.
                    const int sx = mirror(int(x) - int(tc.N), int(tc.W));
                    const int sy = mirror(int(y) - int(tc.N), int(tc.H));
                    ASSERT_EQ(dst[size_t(c) * w * h + y * w + x],
                              src[size_t(c) * tc.W * tc.H + sy * tc.W + sx])
                        << tc.W << "x" << tc.H << " N=" << tc.N << " at " << x << "," << y;
                }
    }
}

// Here a single reflection no longer describes the result, so the reference is compared instead.
// For the 1x1 image with N = 3, each 7x7 plane ends up as a 3x3 block of the sample in the middle
// with zeros around it. A width of 0 gives an all-zero border.
TEST(Symetrize, BorderWiderThanTheImageFollowsTheLoopOrder) {
    struct Case {
        unsigned W, H, C, N;
    } cases[] = {{20, 20, 1, 32}, {1, 1, 2, 3}, {3, 40, 1, 5}, {40, 2, 3, 4}, {0, 4, 1, 2}};
    for (const Case& tc : cases) {
        const std::vector<float> src = ramp_image(tc.W, tc.H, tc.C);
        std::vector<float> dst;
        symetrize(src, dst, tc.W, tc.H, tc.C, tc.N);
        EXPECT_EQ(dst, symetrize_reference(src, tc.W, tc.H, tc.C, tc.N))
            << tc.W << "x" << tc.H << " N=" << tc.N;

        // A reused destination of the right size gives the same result.
        std::vector<float> reused(dst.size(), -7.f);
        // The -7 fill exposes stale contents: places that the mirror copies never reach must be
        // reset, or the old values would spread through the border.
        symetrize(src, reused, tc.W, tc.H, tc.C, tc.N);
        EXPECT_EQ(reused, dst) << tc.W << "x" << tc.H << " N=" << tc.N;
    }
}

// ---------------------------------------------------------------- sub-images

struct SplitCase {
    unsigned W, H, C, N, P, nw;             // nw: parts across
    std::vector<unsigned> widths, heights;  // interiors, in part order
};

// Also serves as the test name, so it must be unique and limited to letters, digits and
// underscores. nw is not part of it, so two cases differing only in nw would clash.
std::string split_name(const SplitCase& c) {
    return std::to_string(c.W) + "x" + std::to_string(c.H) + "x" + std::to_string(c.C) + "_N" +
           std::to_string(c.N) + "_P" + std::to_string(c.P);
}
void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << split_name(c);
}

class SubDivide : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SubDivide, DivideThenPasteReturnsTheImage) {
    const SplitCase& tc = GetParam();
    const std::vector<float> img = ramp_image(tc.W, tc.H, tc.C);
    std::vector<float> work = img;
    // The number of parts is conveyed by the length of this vector, as the call takes no count.
    std::vector<std::vector<float>> parts(tc.P);
    std::vector<unsigned> wt, ht;
    sub_divide(work, parts, wt, ht, tc.W, tc.H, tc.C, tc.N, true);
    EXPECT_EQ(work, img) << "dividing must not touch the image";

    ASSERT_EQ(wt.size(), tc.P);
    ASSERT_EQ(ht.size(), tc.P);
    for (unsigned u = 0; u < tc.P; u++) {
        EXPECT_EQ(wt[u], tc.widths[u] + 2 * tc.N) << "part " << u;
        EXPECT_EQ(ht[u], tc.heights[u] + 2 * tc.N) << "part " << u;
        EXPECT_EQ(parts[u].size(), size_t(wt[u]) * ht[u] * tc.C) << "part " << u;
    }

    // Each part is the rectangle of the extended image at its grid corner.
    std::vector<float> ext;
    symetrize(img, ext, tc.W, tc.H, tc.C, tc.N);
    // x0 and y0 advance by interior sizes while each part is 2N wider and taller, so neighbours
    // overlap. In the 101-wide case part 1 starts at column 50 and spans 51 + 8 columns, ending
    // exactly at the extended width of 109.
    const size_t we = tc.W + 2 * tc.N, he = tc.H + 2 * tc.N;
    size_t y0 = 0;
    for (unsigned n = 0; n < tc.P / tc.nw; n++) {
        size_t x0 = 0;
        for (unsigned m = 0; m < tc.nw; m++) {
            const unsigned u = m + n * tc.nw;
            for (unsigned c = 0; c < tc.C; c++)
                for (unsigned r = 0; r < ht[u]; r++)
                    for (unsigned x = 0; x < wt[u]; x++)
                        ASSERT_EQ(parts[u][(size_t(c) * ht[u] + r) * wt[u] + x],
                                  ext[(c * he + y0 + r) * we + x0 + x])
                            << "part " << u << " at " << x << "," << r;
            x0 += tc.widths[u];
        }
        EXPECT_EQ(x0, tc.W);
        // All parts in a row share one height, so the first part of the row is enough.
        y0 += tc.heights[n * tc.nw];
    }
    EXPECT_EQ(y0, tc.H);

    // The ramp has no zeros, so any pixel that pasting skips differs from the original.
    std::vector<float> back(img.size(), 0.f);
    sub_divide(back, parts, wt, ht, tc.W, tc.H, tc.C, tc.N, false);
    EXPECT_EQ(back, img);
}

// Parts in the last column and row take the remainder of the division: 30 across 4 gives 7, 7, 7
// and 9.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SubDivide,
    ::testing::Values(
        // width halved first (101 > 60), then height (50 > 60 is false)
        SplitCase{101, 60, 3, 4, 4, 2, {50, 51, 50, 51}, {30, 30, 30, 30}},
        // wb = hb = 0, nw = 2, nh = 4: only the last part holds the sample
        SplitCase{1, 1, 1, 2, 8, 2, {0, 1, 0, 1, 0, 1, 0, 1}, {0, 0, 0, 0, 0, 0, 1, 1}},
        // a tie halves the height: top and bottom halves
        SplitCase{9, 9, 1, 3, 2, 1, {9, 9}, {4, 5}}, SplitCase{12, 7, 2, 5, 1, 1, {12}, {7}},
        SplitCase{30, 20, 3, 0, 8, 4, {7, 7, 7, 9, 7, 7, 7, 9}, {10, 10, 10, 10, 10, 10, 10, 10}},
        // border wider than the image
        SplitCase{6, 5, 1, 8, 2, 2, {3, 3}, {5, 5}}),
    [](const auto& info) { return split_name(info.param); });

TEST(SubDivideGrid, PastedInteriorsLandAtTheirParts) {
    // Paste parts holding only their own index: every pixel must show the
    // part that covers it, and borders must be discarded.
    const unsigned W = 101, H = 60, N = 4;
    std::vector<float> img(W * H, 0.f);
    std::vector<std::vector<float>> parts(4);
    std::vector<unsigned> wt, ht;
    // This call is needed only for the sizes it sets up: parts, wt and ht must match what pasting
    // expects. The pixel contents are overwritten next.
    sub_divide(img, parts, wt, ht, W, H, 1, N, true);
    for (unsigned u = 0; u < 4; u++)
        std::fill(parts[u].begin(), parts[u].end(), float(u));
    sub_divide(img, parts, wt, ht, W, H, 1, N, false);
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            const unsigned expect = (x < 50 ? 0 : 1) + (y < 30 ? 0 : 2);
            ASSERT_EQ(img[y * W + x], float(expect)) << x << "," << y;
        }
}

// ---------------------------------------------------------------- reference grid

TEST(ReferenceGrid, StepThatMissesTheLastPosition) {
    std::vector<unsigned> grid = {1, 2, 3};  // rebuilt, not appended to
    ind_initialize(grid, 100, 16, 3);
    std::vector<unsigned> expect;
    for (unsigned v = 16; v <= 82; v += 3)
        expect.push_back(v);
    // The steps end at 82 and the next would be 85, past the last valid position 100 - 16 - 1 =
    // 83, so 83 is added and the final gap is shorter than the step.
    expect.push_back(83);
    EXPECT_EQ(grid, expect);
    EXPECT_EQ(ind_size(100, 16, 3), expect.size());
}

TEST(ReferenceGrid, SizeAgreesWithTheGrid) {
    for (unsigned N = 0; N <= 6; N++)
        for (unsigned S = 2 * N + 1; S <= 2 * N + 40; S++)
            for (unsigned p = 1; p <= 9; p++) {
                std::vector<unsigned> grid;
                ind_initialize(grid, S, N, p);
                ASSERT_EQ(ind_size(S, N, p), grid.size()) << S << "/" << N << "/" << p;
                // Has to stop the test, since front() and back() are undefined on an empty vector.
                ASSERT_FALSE(grid.empty());
                EXPECT_EQ(grid.front(), N);
                EXPECT_EQ(grid.back(), S - N - 1) << S << "/" << N << "/" << p;
                for (size_t i = 1; i < grid.size(); i++) {
                    // Strict growth rules out a doubled last position when the step lands on it,
                    // and it keeps the unsigned subtraction below from wrapping.
                    ASSERT_GT(grid[i], grid[i - 1]);
                    ASSERT_LE(grid[i] - grid[i - 1], p);
                }
            }
}

TEST(ReferenceGrid, Cases) {
    struct Case {
        unsigned S, N, p;
        std::vector<unsigned> grid;
    } cases[] = {
        {10, 2, 3, {2, 5, 7}},  // 8 is not below S - N = 8; 7 = S - N - 1 appended
        {11, 2, 3, {2, 5, 8}},  // step lands on the last position
        {5, 2, 1, {2}},         // S = 2N + 1: a single position
        {9, 0, 4, {0, 4, 8}},  {9, 0, 20, {0, 8}},
        {4, 2, 3, {}},  // no position keeps the window inside
    };
    for (const Case& c : cases) {
        std::vector<unsigned> grid;
        ind_initialize(grid, c.S, c.N, c.p);
        EXPECT_EQ(grid, c.grid) << c.S << "/" << c.N << "/" << c.p;
        EXPECT_EQ(ind_size(c.S, c.N, c.p), c.grid.size()) << c.S << "/" << c.N << "/" << c.p;
    }
}

// ---------------------------------------------------------------- powers of two

TEST(PowersOfTwo, Table) {
    // The result is rounded down, not to the nearest: 1023 gives 512 although 1024 is closer. Zero
    // is the exception, giving 1 while not counting as a power of two. The last two rows cover the
    // top bit, where doubling once more would overflow 32 bits.
    struct Case {
        unsigned n, closest;
        bool pow2;
    } cases[] = {
        {0, 1, false},
        {1, 1, true},
        {2, 2, true},
        {3, 2, false},
        {12, 8, false},
        {16, 16, true},
        {17, 16, false},
        {1023, 512, false},
        {1024, 1024, true},
        {0x80000000u, 0x80000000u, true},
        {0xFFFFFFFFu, 0x80000000u, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(closest_power_of_2(c.n), c.closest) << c.n;
        EXPECT_EQ(power_of_2(c.n), c.pow2) << c.n;
    }
}

}  // namespace
