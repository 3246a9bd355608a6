// Block matching: group sizes, threshold, ordering, both halves of the window.

#include "block_matching.h"
#include "utilities.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <vector>

namespace {

constexpr unsigned kW = 96, kH = 96, kK = 8, kN = 16, kP = 3;
constexpr unsigned kRefRow = 34, kRefCol = 34;  // on both reference grids, far from the edges

// A random 0..255 image: unrelated 8 x 8 patches lie ~700000 apart, so only
// planted copies of the reference patch fall below the small thresholds used here.
std::vector<float> random_image(unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(0, 255);
    std::vector<float> img(kW * kH);
    for (float& v : img)
        v = static_cast<float>(d(rng));
    return img;
}

struct Plant {
    int di, dj;   // displacement from the reference patch
    float delta;  // added to the copy's top-left sample: distance delta^2
};

// Copies the reference patch to each displacement (patches must not overlap).
void plant(std::vector<float>& img, const std::vector<Plant>& plants) {
    for (const Plant& p : plants) {
        const unsigned r = kRefRow + p.di, c = kRefCol + p.dj;
        for (unsigned a = 0; a < kK; ++a)
            for (unsigned b = 0; b < kK; ++b)
                img[(r + a) * kW + c + b] = img[(kRefRow + a) * kW + kRefCol + b];
        img[r * kW + c] += p.delta;
    }
}

unsigned at(int di, int dj) {
    return (kRefRow + di) * kW + kRefCol + dj;
}

std::vector<unsigned> group_of(const std::vector<float>& img, unsigned Nmax, float tau) {
    std::vector<std::vector<unsigned>> table;
    precompute_BM(table, img, kW, kH, kK, Nmax, kN, kP, tau, nullptr, nullptr);
    EXPECT_EQ(table.size(), static_cast<size_t>(kW) * kH);
    return table[kRefRow * kW + kRefCol];
}

struct SizeCase {
    const char* name;
    std::vector<Plant> plants;
    std::vector<unsigned> expected;  // group after the two distance-0 entries
    size_t size;
};

TEST(BlockMatching, GroupSizeIsCutToAPowerOfTwo) {
    // tau 100: threshold 6400; planted distances 0, 1, 4, 9, 16.
    const std::vector<SizeCase> cases = {
        {"no other candidate", {}, {}, 2},
        {"one other", {{-12, 10, 0.f}}, {}, 2},
        {"three others",
         {{-12, 10, 0.f}, {9, -14, 2.f}, {12, 12, 3.f}},
         {at(9, -14), at(12, 12)},
         4},
        {"five others",
         {{-12, 10, 0.f}, {9, -14, 1.f}, {12, 12, 2.f}, {-14, -14, 3.f}, {0, 11, 4.f}},
         {at(9, -14), at(12, 12)},
         4},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> img = random_image(7);
        plant(img, c.plants);
        const std::vector<unsigned> g = group_of(img, 16, 100.f);
        ASSERT_EQ(g.size(), c.size);
        if (c.plants.empty()) {
            EXPECT_EQ(g[0], at(0, 0));
            EXPECT_EQ(g[1], at(0, 0));  // the lone reference is paired with itself
            continue;
        }
        // The two distance-0 patches come first, in either order.
        EXPECT_EQ(std::set<unsigned>(g.begin(), g.begin() + 2),
                  (std::set<unsigned>{at(0, 0), at(c.plants[0].di, c.plants[0].dj)}));
        EXPECT_TRUE(std::equal(c.expected.begin(), c.expected.end(), g.begin() + 2));
    }
}

TEST(BlockMatching, DistanceEqualToThresholdIsRejected) {
    // tau 1: threshold exactly 64. Distances 64 (rejected) and 49 (kept).
    std::vector<float> img = random_image(11);
    plant(img, {{-12, -12, 8.f}, {10, 10, 7.f}});
    const std::vector<unsigned> g = group_of(img, 16, 1.f);
    EXPECT_EQ(g, (std::vector<unsigned>{at(0, 0), at(10, 10)}));
}

TEST(BlockMatching, FindsCandidatesInBothHalvesOfTheWindow) {
    // Upper-left (stored by symmetry) and lower-right displacements, incl. the extremes.
    std::vector<float> img = random_image(13);
    plant(img, {{-16, -16, 1.f}, {-9, 12, 2.f}, {16, 16, 3.f}});
    const std::vector<unsigned> g = group_of(img, 16, 100.f);
    EXPECT_EQ(g, (std::vector<unsigned>{at(0, 0), at(-16, -16), at(-9, 12), at(16, 16)}));
}

TEST(BlockMatching, FlatRegionGivesFullGroupsAtDistanceZero) {
    const std::vector<float> img(kW * kH, 42.f);
    for (unsigned Nmax : {16u, 32u}) {
        std::vector<std::vector<unsigned>> table;
        precompute_BM(table, img, kW, kH, kK, Nmax, kN, kP, 2500.f, nullptr, nullptr);
        std::vector<unsigned> rows, cols;
        ind_initialize(rows, kH - kK + 1, kN, kP);
        ind_initialize(cols, kW - kK + 1, kN, kP);
        for (unsigned r : rows)
            for (unsigned c : cols) {
                const auto& g = table[r * kW + c];
                ASSERT_EQ(g.size(), Nmax);
                EXPECT_EQ(std::set<unsigned>(g.begin(), g.end()).size(), Nmax);  // distinct
                for (unsigned q : g) {
                    EXPECT_LE(std::abs(static_cast<int>(q / kW) - static_cast<int>(r)), 16);
                    EXPECT_LE(std::abs(static_cast<int>(q % kW) - static_cast<int>(c)), 16);
                }
            }
        // Only reference positions are filled.
        EXPECT_TRUE(table[0].empty());
    }
}

TEST(BlockMatching, NoCandidateBelowThresholdPairsTheReferenceWithItself) {
    // A not-a-number sample makes every distance of the patches covering it fail.
    std::vector<float> img(kW * kH, 1.f);
    img[(kRefRow + 3) * kW + kRefCol + 3] = std::numeric_limits<float>::quiet_NaN();
    for (unsigned Nmax : {16u, 32u, 8u}) {
        SCOPED_TRACE(Nmax);
        testing::internal::CaptureStdout();
        const std::vector<unsigned> g = group_of(img, Nmax, 2500.f);
        // Nothing for the user in it: the engine writes nothing to standard output.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(g, (std::vector<unsigned>{at(0, 0), at(0, 0)}));
    }
}

// Every group holds the m smallest distances below the threshold, ascending,
// against a direct computation (integer samples: every sum is exact).
TEST(BlockMatching, MatchesADirectSearch) {
    for (unsigned Nmax : {16u, 32u})
        for (float tau : {40.f, 2500.f}) {
            SCOPED_TRACE(testing::Message() << "Nmax " << Nmax << " tau " << tau);
            std::mt19937 rng(Nmax + static_cast<unsigned>(tau));
            std::uniform_int_distribution<int> d(0, 40);
            std::vector<float> img(kW * kH);
            for (unsigned y = 0; y < kH; ++y)
                for (unsigned x = 0; x < kW; ++x)
                    img[y * kW + x] = static_cast<float>((x / 12 + y / 20) % 3 * 60 + d(rng));
            std::vector<std::vector<unsigned>> table;
            precompute_BM(table, img, kW, kH, kK, Nmax, kN, kP, tau, nullptr, nullptr);
            auto dist = [&](unsigned a, unsigned b) {
                double s = 0;
                for (unsigned u = 0; u < kK; ++u)
                    for (unsigned v = 0; v < kK; ++v) {
                        const double e = img[a + u * kW + v] - img[b + u * kW + v];
                        s += e * e;
                    }
                return s;
            };
            std::vector<unsigned> rows, cols;
            ind_initialize(rows, kH - kK + 1, kN, kP);
            ind_initialize(cols, kW - kK + 1, kN, kP);
            const double T = tau * kK * kK;
            for (unsigned r : rows)
                for (unsigned c : cols) {
                    const unsigned q = r * kW + c;
                    std::vector<double> all;
                    for (int di = -16; di <= 16; ++di)
                        for (int dj = -16; dj <= 16; ++dj) {
                            const double v = dist(q, q + di * static_cast<int>(kW) + dj);
                            if (v < T)
                                all.push_back(v);
                        }
                    std::sort(all.begin(), all.end());
                    const size_t m = all.size() >= Nmax ? Nmax : closest_power_of_2(all.size());
                    const auto& g = table[q];
                    ASSERT_EQ(g.size(), std::max<size_t>(m, 2));
                    for (size_t j = 0; j < m; ++j)
                        ASSERT_EQ(dist(q, g[j]), all[j])
                            << "reference " << r << "," << c << " entry " << j;
                }
        }
}

TEST(BlockMatching, ImageNarrowerThanTheWindowHasNoReferences) {
    const unsigned w = 30, h = 80;  // 30 - 8 + 1 columns leave no room for a 33-wide window
    std::vector<std::vector<unsigned>> table;
    precompute_BM(table, std::vector<float>(w * h, 1.f), w, h, kK, 16, kN, kP, 2500.f, nullptr,
                  nullptr);
    ASSERT_EQ(table.size(), w * h);
    for (const auto& g : table)
        EXPECT_TRUE(g.empty());
}

std::atomic<int> g_reports{0};
void count_reports(int32_t percent, int32_t, int32_t, const uint8_t*, DenoiseParameter*) {
    EXPECT_GE(percent, 0);
    EXPECT_LE(percent, 30);
    ++g_reports;
}

TEST(BlockMatching, ReportsTheFirstThirtyPercentAndStopsOnCancel) {
    const std::vector<float> img = random_image(3);
    DenoiseParameter param;
    param.progressBase = 0.f;
    param.progressSpan = 1.f;
    std::vector<std::vector<unsigned>> table;
    g_reports = 0;
    precompute_BM(table, img, kW, kH, kK, 16, kN, kP, 2500.f, &param, count_reports);
    EXPECT_EQ(g_reports.load(), 4);  // 0, 9, 18 and 28 %

    param.cancelRequested = 1;
    g_reports = 0;
    table.clear();
    precompute_BM(table, img, kW, kH, kK, 16, kN, kP, 2500.f, &param, count_reports);
    EXPECT_TRUE(table[kRefRow * kW + kRefCol].empty());
}

}  // namespace
