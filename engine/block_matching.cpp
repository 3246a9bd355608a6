// Block matching: for every reference patch, the most similar patches of its
// search window on plane 0.
//
// Distances are computed one reference row at a time: for every displacement,
// the column sums of squared differences over the k rows of the reference row
// are formed across the whole row, and the k x k box sums are read off at the
// reference columns. Every distance is the exact sum of squared differences of
// the two patches (no partial boxes at the window's edges), and the working set
// is one row of distances (window^2 x reference columns) instead of a full
// plane per displacement.

#include "block_matching.h"

#include "cpu_dispatch.h"
#include "engine_control.h"
#include "utilities.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <utility>

// The vector helpers are inlined into both clones; no vector crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

using Candidate = std::pair<float, unsigned>;

// Strict less-than on the distance only: equal distances keep no further order.
bool ComparaisonFirst(const Candidate& a, const Candidate& b) { return a.first < b.first; }

typedef float v8 __attribute__((vector_size(32)));
__attribute__((always_inline)) inline v8 load8(const float* p)
{
    v8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void store8(float* p, v8 v) { __builtin_memcpy(p, &v, sizeof v); }

// Column sums over K rows of (img[row + a][x + offset] - img[row + a][x])^2 for
// x in [x0, x1), then box sums over K columns, read off at the reference
// columns. `col` and `box` have room for 16 floats past x1 (zeros).
// Explicit 8-wide vectors: 5.1x fewer instructions than the compiler's scalar
// code for the same loops (callgrind, 400 x 300).
template <int K>
VELMORA_INLINE void distances_body(const float* img, unsigned width, unsigned row, long offset, unsigned x0,
                unsigned x1, const unsigned* refCols, unsigned nCols, float* col, float* box,
                float* out)
{
    const float* r0 = img + static_cast<size_t>(row) * width;
    const float* r1 = r0 + offset;
    unsigned x = x0;
    for (; x + 8 <= x1; x += 8) {
        v8 s = {};
        for (int a = 0; a < K; ++a) {
            const v8 d = load8(r1 + a * width + x) - load8(r0 + a * width + x);
            s += d * d;
        }
        store8(col + x, s);
    }
    for (; x < x1; ++x) {
        float s = 0.f;
        for (int a = 0; a < K; ++a) {
            const float d = r1[a * width + x] - r0[a * width + x];
            s += d * d;
        }
        col[x] = s;
    }
    const unsigned last = refCols[nCols - 1];
    for (unsigned b0 = refCols[0]; b0 <= last; b0 += 8) {
        v8 s = load8(col + b0);
        for (int b = 1; b < K; ++b)
            s += load8(col + b0 + b);
        store8(box + b0, s);
    }
    for (unsigned i = 0; i < nCols; ++i)
        out[i] = box[refCols[i]];
}


#define DISTANCE_ARGS                                                                              \
    const float *img, unsigned width, unsigned row, long offset, unsigned x0, unsigned x1,         \
        const unsigned *refCols, unsigned nCols, float *col, float *box, float *out
#define DISTANCE_PASS img, width, row, offset, x0, x1, refCols, nCols, col, box, out
template <int K>
VELMORA_AVX2 void distances_avx2(DISTANCE_ARGS) { distances_body<K>(DISTANCE_PASS); }
template <int K>
void distances_base(DISTANCE_ARGS) { distances_body<K>(DISTANCE_PASS); }
template <int K>
void distances_fixed(DISTANCE_ARGS)
{
    if (bm3d_detail::has_avx2())
        distances_avx2<K>(DISTANCE_PASS);
    else
        distances_base<K>(DISTANCE_PASS);
}

void distances_any(const float* img, unsigned width, unsigned k, unsigned row, long offset,
                   unsigned x0, unsigned x1, const unsigned* refCols, unsigned nCols, float* col,
                   float* out)
{
    const float* r0 = img + static_cast<size_t>(row) * width;
    const float* r1 = r0 + offset;
    for (unsigned x = x0; x < x1; ++x) {
        float s = 0.f;
        for (unsigned a = 0; a < k; ++a) {
            const float d = r1[a * width + x] - r0[a * width + x];
            s += d * d;
        }
        col[x] = s;
    }
    for (unsigned i = 0; i < nCols; ++i) {
        float s = 0.f;
        for (unsigned b = 0; b < k; ++b)
            s += col[refCols[i] + b];
        out[i] = s;
    }
}

} // namespace

bool precompute_BM_table(BlockMatchTable& table, const std::vector<float>& img, unsigned width,
                         unsigned height, unsigned kHW, unsigned NHW, unsigned nHW, unsigned pHW,
                         float tauMatch, DenoiseParameter* param, ProgressCallback cb,
                         float progressBase, float progressSpan)
{
    using namespace bm3d_detail;
    const unsigned n = nHW, k = kHW;
    const float threshold = tauMatch * static_cast<float>(k * k);

    ind_initialize(table.rows, height - k + 1, n, pHW);
    ind_initialize(table.cols, width - k + 1, n, pHW);
    table.width = width;
    table.stride = std::max(NHW, 2u);
    const unsigned nRows = static_cast<unsigned>(table.rows.size());
    const unsigned nCols = static_cast<unsigned>(table.cols.size());
    table.count.assign(static_cast<size_t>(nRows) * nCols, 0);
    table.pos.assign(static_cast<size_t>(nRows) * nCols * table.stride, 0);

    // Candidate order: dj = -n .. n outer; di = 0 .. n, then di = -n .. -1.
    const unsigned window = 2 * n + 1;
    const unsigned nSlots = window * window;
    std::vector<int> slotDi(nSlots), slotDj(nSlots);
    for (unsigned a = 0, s = 0; a < window; ++a) {
        const int dj = static_cast<int>(a) - static_cast<int>(n);
        for (unsigned b = 0; b <= n; ++b, ++s) {
            slotDi[s] = static_cast<int>(b);
            slotDj[s] = dj;
        }
        for (unsigned b = 0; b < n; ++b, ++s) {
            slotDi[s] = static_cast<int>(b) - static_cast<int>(n);
            slotDj[s] = dj;
        }
    }

    std::vector<float> dist(static_cast<size_t>(nSlots) * nCols);
    std::vector<float> col(width + 16, 0.f), box(width + 16, 0.f);
    std::vector<Candidate> candidates;
    candidates.reserve(nSlots);

    // Block matching covers 0 .. 30 % of the round; report at the same four
    // points as a displacement-major sweep would (di = 0, 5, 10, 15 of n).
    unsigned nextReport = 0;
    const unsigned x0 = n, x1 = width - n; // column sums needed by the reference boxes

    for (unsigned ri = 0; ri < nRows; ++ri) {
        while (nextReport <= n && static_cast<unsigned long>(ri) * (n + 1) >=
                                      static_cast<unsigned long>(nextReport) * nRows) {
            report_progress(param, cb, progressBase, progressSpan, nextReport * 0.3 / n);
            nextReport += 5;
        }
        const unsigned r = table.rows[ri];
        for (unsigned s = 0; s < nSlots; ++s) {
            if (!wait_while_paused(param))
                return false;
            const long offset = static_cast<long>(slotDi[s]) * width + slotDj[s];
            float* out = dist.data() + static_cast<size_t>(s) * nCols;
            if (k == 8)
                distances_fixed<8>(img.data(), width, r, offset, x0, x1, table.cols.data(), nCols,
                                   col.data(), box.data(), out);
            else if (k == 12)
                distances_fixed<12>(img.data(), width, r, offset, x0, x1, table.cols.data(),
                                    nCols, col.data(), box.data(), out);
            else
                distances_any(img.data(), width, k, r, offset, x0, x1, table.cols.data(), nCols,
                              col.data(), out);
        }

        for (unsigned ci = 0; ci < nCols; ++ci) {
            if (cancelled(param))
                return false;
            const unsigned q = r * width + table.cols[ci];
            candidates.clear();
            for (unsigned s = 0; s < nSlots; ++s) {
                const float v = dist[static_cast<size_t>(s) * nCols + ci];
                if (v < threshold)
                    candidates.emplace_back(
                        v, static_cast<unsigned>(static_cast<long>(q) +
                                                 static_cast<long>(slotDi[s]) * width + slotDj[s]));
            }
            unsigned m = candidates.size() >= NHW
                             ? NHW
                             : closest_power_of_2(static_cast<unsigned>(candidates.size()));
            if (m == 1 && candidates.empty()) {
                std::cout << "problem size" << std::endl;
                candidates.emplace_back(0.f, q);
            }
            m = std::min<unsigned>(m, static_cast<unsigned>(candidates.size()));
            // Heap selection of the m smallest, then heap sort (strict less-than).
            std::partial_sort(candidates.begin(), candidates.begin() + m, candidates.end(),
                              ComparaisonFirst);
            const size_t i = static_cast<size_t>(ri) * nCols + ci;
            unsigned* g = table.pos.data() + i * table.stride;
            for (unsigned j = 0; j < m; ++j)
                g[j] = candidates[j].second;
            if (m == 1)
                g[m++] = g[0]; // a lone patch is paired with itself
            table.count[i] = m;
        }
    }
    return true;
}

void precompute_BM(std::vector<std::vector<unsigned>>& patch_table, const std::vector<float>& img,
                   unsigned width, unsigned height, unsigned kHW, unsigned NHW, unsigned nHW,
                   unsigned pHW, float tauMatch, DenoiseParameter* param, ProgressCallback cb)
{
    const size_t size = static_cast<size_t>(width) * height;
    if (patch_table.size() != size)
        patch_table.resize(size);
    BlockMatchTable table;
    const float base = param ? param->progressBase : 0.f;
    const float span = param ? param->progressSpan : 0.f;
    const bool done = precompute_BM_table(table, img, width, height, kHW, NHW, nHW, pHW, tauMatch,
                                          param, cb, base, span);
    const size_t nCols = table.cols.size();
    for (size_t ri = 0; ri < table.rows.size(); ++ri)
        for (size_t ci = 0; ci < nCols; ++ci) {
            const size_t i = ri * nCols + ci;
            auto& list = patch_table[table.rows[ri] * width + table.cols[ci]];
            list.clear();
            if (done || table.count[i])
                list.assign(table.group(i), table.group(i) + table.count[i]);
        }
}
