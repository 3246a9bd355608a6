#include "bm3d_passes_rows.h"
#include "dct8.h"
#include "patch_sum_ring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using bm3d_detail::PatchSumRing;

constexpr unsigned kW = 40, kH = 30, kRows = 5;

struct Contribution {
    unsigned row, col;
    float w;
    std::vector<float> spectrum;
};

// What the per-patch aggregation does: invert every contribution on its own.
void aggregate_each(const std::vector<Contribution>& all, const std::vector<float>& kaiser,
                    std::vector<float>& num, std::vector<float>& den) {
    std::vector<float> patch(64);
    for (const Contribution& c : all) {
        bm3d_detail::dct8_inverse(c.spectrum.data(), patch.data());
        for (unsigned u = 0; u < 8; ++u)
            for (unsigned v = 0; v < 8; ++v) {
                const size_t i = (c.row + u) * kW + c.col + v;
                num[i] += kaiser[u * 8 + v] * c.w * patch[u * 8 + v];
                den[i] += kaiser[u * 8 + v] * c.w;
            }
    }
}

TEST(PatchSumRing, SummedSpectraEqualAggregatingEachPatch) {
    if (!bm3d_detail::dct8_available())
        GTEST_SKIP() << "no AVX2 on this machine; the ring is not used";
    std::mt19937 gen(4);
    std::uniform_real_distribution<float> coef(-50.f, 50.f), weight(0.01f, 2.f);
    std::vector<float> kaiser(64);
    for (unsigned l = 0; l < 64; ++l)
        kaiser[l] = 0.5f + 0.01f * static_cast<float>(l);

    // Rows are added to in a window of kRows that moves down by 2 after each
    // step, as the reference rows do; repeated positions, a position with
    // weight 0 only, the last column and the last row included.
    std::vector<Contribution> all;
    PatchSumRing ring(kW, kRows);
    std::vector<float> num(kW * kH, 0.f), den(kW * kH, 0.f);
    auto add = [&](unsigned row, unsigned col, float w) {
        Contribution c{row, col, w, std::vector<float>(64)};
        for (float& x : c.spectrum)
            x = coef(gen);
        const unsigned cell = ring.cell_of(row, col);
        ring.add(&cell, 1, c.spectrum.data(), w);
        all.push_back(std::move(c));
    };
    const unsigned lastRow = kH - 8, lastCol = kW - 8;
    for (unsigned top = 0; top + kRows <= lastRow + 1; top += 2) {
        for (int i = 0; i < 12; ++i) {
            const unsigned row = top + gen() % kRows, col = gen() % (lastCol + 1);
            add(row, col, weight(gen));
            add(row, col, weight(gen));  // the same position in another group
        }
        add(top + kRows - 1, lastCol, weight(gen));
        add(top, 3, 0.f);
        ring.flush(top + 2, num.data(), den.data(), kaiser.data());
    }
    add(lastRow, lastCol, weight(gen));
    ring.flush(lastRow + 1, num.data(), den.data(), kaiser.data());

    std::vector<float> numEach(kW * kH, 0.f), denEach(kW * kH, 0.f);
    aggregate_each(all, kaiser, numEach, denEach);
    for (size_t i = 0; i < num.size(); ++i) {
        ASSERT_NEAR(num[i], numEach[i], 1e-3f * (1.f + std::fabs(numEach[i]))) << "sample " << i;
        ASSERT_NEAR(den[i], denEach[i], 1e-4f * (1.f + denEach[i])) << "sample " << i;
    }

    // A flushed ring starts clean: reusing its slots adds nothing old.
    std::vector<float> again(kW * kH, 0.f), againDen(kW * kH, 0.f);
    ring.flush(kH, again.data(), againDen.data(), kaiser.data());
    for (size_t i = 0; i < again.size(); ++i)
        ASSERT_EQ(againDen[i], 0.f);
}

// The Wiener filter that adds into the sums itself against the group filter
// followed by add(): the same sums and weights, up to rounding, for both
// weights, with and without noise, into empty cells and onto held sums.
TEST(PatchSumRing, WienerFilterAddingIntoTheSumsEqualsFilterThenAdd) {
    if (!bm3d_detail::dct8_available())
        GTEST_SKIP() << "no AVX2 on this machine; the ring is not used";
    struct Case {
        unsigned s;
        float sigma;
        bool sd;
    };
    const Case cases[] = {{32, 20.f, true}, {32, 20.f, false}, {16, 35.f, true},
                          {16, 5.f, false}, {32, 0.f, true},   {16, 0.f, false}};
    std::mt19937 gen(9);
    std::normal_distribution<float> coef(0.f, 60.f), noise(0.f, 15.f);
    std::vector<float> kaiser(64, 1.f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << " sigma " << c.sigma << " sd " << c.sd);
        PatchSumRing ref(kW, kRows), fused(kW, kRows);
        // Two groups over partly the same cells: the second adds onto sums.
        for (unsigned round = 0; round < 2; ++round) {
            std::vector<float> basic(c.s * 64), noisy(c.s * 64), group(c.s * 64), scratch(c.s * 64);
            std::vector<unsigned> cells(c.s);
            std::vector<const float*> yp(c.s), bp(c.s), from(c.s);
            std::vector<float*> dst(c.s);
            for (unsigned j = 0; j < c.s; ++j) {
                cells[j] = ref.cell_of(j % kRows, (j / kRows) * 3 + round);
                for (unsigned l = 0; l < 64; ++l) {
                    basic[j * 64 + l] = coef(gen) / (1.f + l);
                    noisy[j * 64 + l] = basic[j * 64 + l] + noise(gen);
                }
                yp[j] = noisy.data() + j * 64;
                bp[j] = basic.data() + j * 64;
            }
            float w = 0.f;
            bm3d_detail::wiener_kernel(yp.data(), bp.data(), scratch.data(), group.data(), c.s, 64,
                                       1, &c.sigma, &w, !c.sd, c.sd);
            ref.add(cells.data(), c.s, group.data(), w);
            fused.targets(cells.data(), c.s, dst.data(), from.data());
            const float wf = bm3d_detail::wiener_kernel_into(
                yp.data(), bp.data(), dst.data(), from.data(), c.s, c.sigma, !c.sd, c.sd);
            fused.credit(cells.data(), c.s, wf);
            ASSERT_NEAR(wf, w, 1e-4f * std::fabs(w));
        }
        std::vector<float> num(kW * kH, 0.f), den(kW * kH, 0.f), numF = num, denF = den;
        ref.flush(kRows, num.data(), den.data(), kaiser.data());
        fused.flush(kRows, numF.data(), denF.data(), kaiser.data());
        for (size_t i = 0; i < num.size(); ++i) {
            ASSERT_NEAR(numF[i], num[i], 1e-4f * (1.f + std::fabs(num[i]))) << "sample " << i;
            ASSERT_NEAR(denF[i], den[i], 1e-4f * (1.f + den[i])) << "sample " << i;
        }
    }
}

}  // namespace
