// Conversions, resampling, the contrast map and the sigma factor.
#include "DenoiseRun.h"
#include "RegionPixels.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

// Each pixel helper runs on small inputs and is compared with a table, a property such as
// identity, or a slow reference written out here. Output buffers are often filled beforehand with
// a value the routine would not produce, such as NaN or -1, so that places it must leave alone can
// be told from places it wrote. The last test joins the parts: contrast maps stored first and then
// blended must give the same bytes as the blend that works the contrast out as it goes.
TEST(PreviewSigmaFactor, Table) {
    // The rows follow three rules. From scale 1 up the factor is 1; from 0.3 to just under 1 it is
    // 0.7 times the scale but at least 0.35; below 0.3 it is 1.2 times the scale. So 0.6 gives
    // 0.42, 0.4 is held at 0.35 and 0.2 gives 0.24. The values 0.999 and 0.29 sit just past the
    // two jumps.
    struct Case {
        float scale, factor;
    } cases[] = {
        {4.0f, 1.0f},  {1.0f, 1.0f},  {0.999f, 0.6993f}, {0.6f, 0.42f}, {0.5f, 0.35f},
        {0.4f, 0.35f}, {0.3f, 0.35f}, {0.29f, 0.348f},   {0.2f, 0.24f}, {0.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(previewSigmaFactor(c.scale), c.factor, 1e-5) << "scale " << c.scale;
}

TEST(PixelConversions, PlanesAndAlpha) {
    const int w = 3, h = 2;
    std::vector<uint8_t> rgba(w * h * 4);
    // The 24 bytes run from 0 to 161 without wrapping, so all differ and a swapped channel or
    // pixel shows.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = uint8_t(i * 7);
    std::vector<float> f;  // grown by the conversion
    convertCharDataToFloatVector(rgba.data(), f, w, h);
    ASSERT_EQ(f.size(), size_t(3 * w * h));
    for (int i = 0; i < w * h; ++i) {
        // The floats are planar, all red first, then green, then blue: the green of pixel 4 is f[6
        // + 4] and comes from byte 17, value 119.
        EXPECT_EQ(f[i], rgba[4 * i]);
        EXPECT_EQ(f[w * h + i], rgba[4 * i + 1]);
        EXPECT_EQ(f[2 * w * h + i], rgba[4 * i + 2]);
    }
    // The planes carry no alpha, so the way back has to write 255 itself; the fill of 9 shows if
    // it does not.
    std::vector<uint8_t> back(rgba.size(), 9);
    convertFloatVectorToCharData(back.data(), f, w, h);
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(back[4 * i + c], rgba[4 * i + c]);
        EXPECT_EQ(back[4 * i + 3], 255);
    }
}

TEST(PixelConversions, ClampsAndTruncates) {
    // Fractions are cut off, not rounded, so 254.99 gives 254. NaN gives 0, and the huge values
    // must be clamped before the cast, because converting a float that does not fit the integer
    // type is undefined in C++.
    const float in[] = {
        -3.f,  0.f,   12.9f, 254.99f, 255.f, 300.f, std::numeric_limits<float>::quiet_NaN(),
        1e30f, -1e30f};
    const uint8_t want[] = {0, 0, 12, 254, 255, 255, 0, 255, 0};
    const int n = int(std::size(in));
    std::vector<float> planes(3 * n);
    for (int c = 0; c < 3; ++c)
        for (int i = 0; i < n; ++i)
            planes[c * n + i] = in[i];
    std::vector<uint8_t> out(4 * n);
    convertFloatVectorToCharData(out.data(), planes, n, 1);
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out[4 * i + c], want[i]) << "value " << in[i];
}

TEST(CustomResize, SameSizeIsIdentityAndFlatStaysFlat) {
    const int w = 9, h = 7;
    const auto px = texturedPicture(w, h, 3, 77);
    std::vector<uint8_t> same(px.size());
    customResizeImage(px.data(), w, h, same.data(), w, h);
    // Resizing to the same size must return every byte, alpha included, without any smoothing.
    EXPECT_EQ(same, px);

    std::vector<uint8_t> flat(size_t(w) * h * 4);
    // The channels hold 10, 60, 110 and 160. Weights that do not add up to 1, or mixed channels,
    // would change these values in the smaller or larger copy.
    for (size_t i = 0; i < flat.size(); ++i)
        flat[i] = uint8_t(10 + i % 4 * 50);
    std::vector<uint8_t> small(3 * 2 * 4, 0), big(20 * 15 * 4, 0);
    customResizeImage(flat.data(), w, h, small.data(), 3, 2);
    customResizeImage(flat.data(), w, h, big.data(), 20, 15);
    for (size_t i = 0; i < small.size(); ++i)
        EXPECT_EQ(small[i], flat[i % 4]);
    for (size_t i = 0; i < big.size(); ++i)
        EXPECT_EQ(big[i], flat[i % 4]);
}

namespace {

// The contrast map written out the slow way.
std::vector<float> referenceGradient(const std::vector<uint8_t>& px, int rows, int cols) {
    // Places that get no contrast stay NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> g(size_t(rows) * cols, nan);
    auto red = [&](int r, int c) { return float(px[(size_t(r) * cols + c) * 4]); };
    // Columns start at 1 and end before the last, so the left and right neighbours exist and only
    // rows need a range check below.
    for (int r = 0; r < rows; ++r)
        for (int c = 1; c < cols - 1; ++c) {
            double sum = 0;
            int n = 0;
            for (int dr = -1; dr <= 1; ++dr)
                for (int dc = -1; dc <= 1; ++dc) {
                    if ((!dr && !dc) || r + dr < 0 || r + dr >= rows)
                        continue;
                    sum += std::fabs(red(r, c) - red(r + dr, c + dc));
                    ++n;
                }
            // A pixel in the first or last row has five neighbours instead of eight, so its sum is
            // scaled up to compare with the others: a sum of 10 becomes 16. This holds for grids
            // of two rows or more.
            g[size_t(r) * cols + c] = n == 8 ? float(sum) : float(sum * 8.0 / 5.0);
        }
    // Corners copy the value beside them, so this must come after the loop above and needs at
    // least three columns. The side columns of the rows between stay NaN.
    for (int r : {0, rows - 1}) {
        g[size_t(r) * cols] = g[size_t(r) * cols + 1];
        g[size_t(r) * cols + cols - 1] = g[size_t(r) * cols + cols - 2];
    }
    return g;
}

}  // namespace

TEST(ComputeGradient, MatchesReferenceAndLeavesSideColumnsEmpty) {
    // With 2 x 5 both rows are border rows and no side column is left empty; 3 x 3 has one pixel
    // with all eight neighbours.
    for (auto [rows, cols] :
         {std::pair{6, 9}, std::pair{2, 5}, std::pair{3, 3}, std::pair{40, 33}}) {
        SCOPED_TRACE(testing::Message() << rows << " x " << cols);
        const auto px = texturedPicture(cols, rows, uint32_t(rows * 100 + cols));
        std::vector<float> g(size_t(rows) * cols, std::numeric_limits<float>::quiet_NaN());
        computeGradient(px.data(), rows, cols, g.data());
        const auto want = referenceGradient(px, rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                const float a = g[size_t(r) * cols + c], b = want[size_t(r) * cols + c];
                const bool side = (c == 0 || c == cols - 1) && r > 0 && r < rows - 1;
                if (side)
                    EXPECT_TRUE(std::isnan(a)) << r << "," << c;
                else
                    EXPECT_FLOAT_EQ(a, b) << r << "," << c;
            }
    }
}

TEST(ComputeGradient, TooNarrowOrLowWritesNothing) {
    for (auto [rows, cols] : {std::pair{5, 2}, std::pair{5, 1}, std::pair{1, 7}}) {
        const auto px = texturedPicture(cols, rows, 5);
        // A contrast is a sum of absolute differences and cannot be negative, so -1 proves a place
        // was not written.
        std::vector<float> g(size_t(rows) * cols, -1.f);
        computeGradient(px.data(), rows, cols, g.data());
        for (float v : g)
            EXPECT_EQ(v, -1.f) << rows << " x " << cols;
    }
}

// The blend that reads the contrast as it goes equals the blend of the stored
// maps: grids inside a wider picture, parts at every edge and corner, grids too
// small to have a contrast, thresholds that blend little and almost all.
TEST(BlendByContrast, EqualsTheBlendOfStoredMaps) {
    // The part is given in grid coordinates. The one at (31, 38) ends exactly at the last column
    // and row of the 33 x 40 grid.
    struct Case {
        int rows, cols;
        PixelRect part;
        float T;
    } cases[] = {
        {40, 33, {0, 0, 33, 40}, 400.f},  {40, 33, {0, 0, 33, 40}, 900.f},
        {40, 33, {5, 7, 20, 11}, 200.f}, {40, 33, {0, 0, 2, 2}, 900.f},
        {40, 33, {31, 38, 2, 2}, 900.f}, {40, 33, {0, 30, 33, 10}, 300.f},
        {2, 5, {0, 0, 5, 2}, 900.f},     {3, 3, {0, 0, 3, 3}, 900.f},
        {6, 2, {0, 0, 2, 6}, 900.f},     {1, 7, {0, 0, 7, 1}, 900.f},
    };
    // The largest grid ends at column 37 and row 43, inside the 45 x 50 picture. Texture therefore
    // lies all round it, and a read past the grid's border would change the contrast.
    const int W = 45, H = 50, gx = 4, gy = 3;  // the grid's place in the picture
    const auto fine = texturedPicture(W, H, 21), coarse = texturedPicture(W, H, 22);
    const size_t stride = size_t(W) * 4, at = size_t(gy) * stride + size_t(gx) * 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rows << " x " << c.cols << " part " << c.part.x << ","
                                        << c.part.y << " T " << c.T);
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> g0(size_t(c.rows) * c.cols, nan), g1(g0.size(), nan);
        // The maps cover the whole grid and are cut to the part afterwards. Cutting the pixels
        // first would turn the part's edges into borders and give other contrasts there.
        computeContrastMapStrided(fine.data() + at, stride, c.rows, c.cols, g0.data());
        computeContrastMapStrided(coarse.data() + at, stride, c.rows, c.cols, g1.data());
        // blendPasses over the part of the maps, in place in a copy of the fine pass.
        std::vector<float> p0, p1;
        for (int r = 0; r < c.part.height; ++r)
            for (int x = 0; x < c.part.width; ++x) {
                const size_t i = size_t(c.part.y + r) * c.cols + size_t(c.part.x + x);
                p0.push_back(g0[i]);
                p1.push_back(g1[i]);
            }
        std::vector<uint8_t> want = fine;
        const PixelRect inPicture{gx + c.part.x, gy + c.part.y, c.part.width, c.part.height};
        blendPasses(want.data(), coarse.data(), W, inPicture, p0.data(), p1.data(), c.T);

        std::vector<uint8_t> got = fine;
        const size_t out = size_t(inPicture.y) * stride + size_t(inPicture.x) * 4;
        // The inputs point at the grid's first pixel but the output at the part's. For the part at
        // (5, 7) that is picture pixel (9, 10), byte 10 * 180 + 36 = 1836.
        blendByContrast(fine.data() + at, coarse.data() + at, stride, c.rows, c.cols, c.part,
                        got.data() + out, stride, c.T);
        // The whole picture is compared, so a write outside the part fails too.
        EXPECT_EQ(got, want);
        // Grids below two rows or three columns have no contrast, so nothing need blend there. For
        // the others this makes sure the equality above was not reached by two blends that did
        // nothing.
        if (c.rows >= 2 && c.cols >= 3) {
            EXPECT_NE(fine, want) << "the case blends something";
        }
    }
}
