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

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

namespace {

using Candidate = std::pair<float, unsigned>;

// Strict less-than on the distance only: equal distances keep no further order.
bool ComparaisonFirst(const Candidate& a, const Candidate& b) {
    return a.first < b.first;
}

using bm3d_detail::load8;
using bm3d_detail::store8;
using bm3d_detail::transpose8;
using bm3d_detail::v8;

// Box sums over K columns of one row of column sums, read off at the
// reference columns into out[i * outStride].
template <int K>
VELMORA_INLINE void box_sums(const float* col, float* box, const unsigned* refCols, unsigned nCols,
                             float* out, size_t outStride) {
    const unsigned last = refCols[nCols - 1];
    for (unsigned b0 = refCols[0]; b0 <= last; b0 += 8) {
        v8 s = load8(col + b0);
        for (int b = 1; b < K; ++b)
            s += load8(col + b0 + b);
        store8(box + b0, s);
    }
    for (unsigned i = 0; i < nCols; ++i)
        out[i * outStride] = box[refCols[i]];
}

// Column sums over K rows of (img[row + a][x + offset] - img[row + a][x])^2 for
// x in [x0, x1), then box sums over K columns, read off at the reference
// columns. `col` and `box` have room for 16 floats past x1 (zeros).
// Explicit 8-wide vectors: 5.1x fewer instructions than the compiler's scalar
// code for the same loops (callgrind, 400 x 300).
template <int K>
VELMORA_INLINE void distances_body(const float* img, unsigned width, unsigned row, long offset,
                                   unsigned x0, unsigned x1, const unsigned* refCols,
                                   unsigned nCols, float* col, float* box, float* out,
                                   size_t outStride) {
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
    box_sums<K>(col, box, refCols, nCols, out, outStride);
}

#define DISTANCE_ARGS                                                                              \
    const float *img, unsigned width, unsigned row, long offset, unsigned x0, unsigned x1,         \
        const unsigned *refCols, unsigned nCols, float *col, float *box, float *out,               \
        size_t outStride
#define DISTANCE_PASS img, width, row, offset, x0, x1, refCols, nCols, col, box, out, outStride
template <int K>
VELMORA_AVX2 void distances_avx2(DISTANCE_ARGS) {
    distances_body<K>(DISTANCE_PASS);
}
template <int K>
void distances_base(DISTANCE_ARGS) {
    distances_body<K>(DISTANCE_PASS);
}
template <int K>
void distances_fixed(DISTANCE_ARGS) {
    if (bm3d_detail::has_avx2())
        distances_avx2<K>(DISTANCE_PASS);
    else
        distances_base<K>(DISTANCE_PASS);
}

// Eight displacements at once for 8 x 8 patches. The reference rows are
// loaded once per column block for all eight (10 loads per 8 column sums where
// one displacement at a time takes 16), and the box sums of a block are
// transposed so that a column's eight distances are adjacent: a reference's
// distances go out in one vector store instead of eight scattered scalar ones
// (those stores were a quarter of the kernel's samples). Against four at a
// time with scalar read-off: first pass 1.2x faster (12 MP mosaic, 6 threads).
// `col` holds 8 rows of width + 16 floats, `boxes` (width + 16) x 8.
VELMORA_INLINE void distances8_body(const float* img, unsigned width, unsigned row,
                                    const long* offsets, unsigned x0, unsigned x1,
                                    const unsigned* refCols, unsigned nCols, float* col,
                                    float* boxes, float* out, size_t outStride) {
    constexpr int K = 8, T = 8;
    const size_t pitch = width + 16;
    const float* r0 = img + static_cast<size_t>(row) * width;
    const float* r1[T];
    for (int t = 0; t < T; ++t)
        r1[t] = r0 + offsets[t];
    unsigned x = x0;
    for (; x + 8 <= x1; x += 8) {
        v8 ref[K];
        for (int a = 0; a < K; ++a)
            ref[a] = load8(r0 + a * width + x);
        for (int t = 0; t < T; ++t) {
            v8 s = {};
            for (int a = 0; a < K; ++a) {
                const v8 d = load8(r1[t] + a * width + x) - ref[a];
                s += d * d;
            }
            store8(col + t * pitch + x, s);
        }
    }
    for (; x < x1; ++x)
        for (int t = 0; t < T; ++t) {
            float s = 0.f;
            for (int a = 0; a < K; ++a) {
                const float d = r1[t][a * width + x] - r0[a * width + x];
                s += d * d;
            }
            col[t * pitch + x] = s;
        }
    const unsigned last = refCols[nCols - 1];
    for (unsigned b0 = refCols[0]; b0 <= last; b0 += 8) {
        v8 box[T];
        for (int t = 0; t < T; ++t) {
            const float* c = col + t * pitch + b0;
            v8 s = load8(c);
            for (int b = 1; b < K; ++b)
                s += load8(c + b);
            box[t] = s;
        }
        transpose8(box);
        for (int i = 0; i < 8; ++i)
            store8(boxes + (b0 + i) * T, box[i]);
    }
    for (unsigned i = 0; i < nCols; ++i)
        store8(out + i * outStride, load8(boxes + refCols[i] * T));
}
#define DISTANCE8_ARGS                                                                             \
    const float *img, unsigned width, unsigned row, const long *offsets, unsigned x0, unsigned x1, \
        const unsigned *refCols, unsigned nCols, float *col, float *boxes, float *out,             \
        size_t outStride
#define DISTANCE8_PASS img, width, row, offsets, x0, x1, refCols, nCols, col, boxes, out, outStride
VELMORA_AVX2 void distances8_avx2(DISTANCE8_ARGS) {
    distances8_body(DISTANCE8_PASS);
}
void distances8_base(DISTANCE8_ARGS) {
    distances8_body(DISTANCE8_PASS);
}

void distances_any(const float* img, unsigned width, unsigned k, unsigned row, long offset,
                   unsigned x0, unsigned x1, const unsigned* refCols, unsigned nCols, float* col,
                   float* out, size_t outStride) {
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
        out[i * outStride] = s;
    }
}

// Keeps the m smallest distances below `threshold` of one reference, in slot
// order, as a max-heap (strict less-than on the distance: a later candidate
// replaces the largest only when it is strictly smaller) and returns how many
// it keeps; the caller heap-sorts them ascending. `dist` holds nSlots distances padded to a multiple of 8 with
// +inf. Blocks of 8 slots none of which can enter are skipped with one vector
// compare; against collecting every candidate and std::partial_sort this is
// 3x fewer instructions in selection (callgrind, 400 x 300).
struct ScalarMask {
    VELMORA_INLINE unsigned operator()(const float* d, float bound) const {
        unsigned mask = 0;
        for (unsigned l = 0; l < 8; ++l)
            mask |= static_cast<unsigned>(d[l] < bound) << l;
        return mask;
    }
};
struct Avx2Mask {
    VELMORA_AVX2 unsigned operator()(const float* d, float bound) const {
        return static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_cmp_ps(_mm256_loadu_ps(d), _mm256_set1_ps(bound), _CMP_LT_OQ)));
    }
};

// A bound that at least 8 A distances do not exceed: the largest of the 8 A
// minima over disjoint sets of slots (lane l of every A-th block). Nothing
// above it can be among the 8 A smallest, so it never needs to enter the heap.
template <int A>
VELMORA_INLINE float entry_bound(const float* dist, unsigned nPadded) {
    const v8 inf = v8{} + std::numeric_limits<float>::infinity();
    v8 low[A];
    for (int a = 0; a < A; ++a)
        low[a] = inf;
    unsigned s0 = 0;
    for (; s0 + 8 * A <= nPadded; s0 += 8 * A)
        for (int a = 0; a < A; ++a) {
            const v8 d = load8(dist + s0 + 8 * a);
            low[a] = d < low[a] ? d : low[a];
        }
    for (int a = 0; s0 < nPadded; s0 += 8, ++a) {
        const v8 d = load8(dist + s0);
        low[a] = d < low[a] ? d : low[a];
    }
    v8 high = low[0];
    for (int a = 1; a < A; ++a)
        high = low[a] > high ? low[a] : high;
    float b = high[0];
    for (int l = 1; l < 8; ++l)
        b = std::max(b, high[l]);
    return b;
}

// The bound candidates are compared with before the heap is full: the
// threshold, or just above entry_bound when that is below it. A tight bound
// from the start: 2.5x fewer heap insertions (12 MP mosaic, sigma 25).
VELMORA_INLINE float first_bound(const float* dist, unsigned nPadded, float threshold, unsigned m) {
    float b = threshold;
    if (m == 16 && nPadded >= 16)
        b = entry_bound<2>(dist, nPadded);
    else if (m == 32 && nPadded >= 32)
        b = entry_bound<4>(dist, nPadded);
    return b < threshold ? std::nextafter(b, threshold) : threshold;
}

template <class Mask>
VELMORA_INLINE unsigned select_body(const float* dist, unsigned nPadded, float threshold,
                                    unsigned m, float* heapD, unsigned* heapS) {
    unsigned size = 0;
    float bound = first_bound(dist, nPadded, threshold, m);
    const Mask below;
    for (unsigned s0 = 0; s0 < nPadded; s0 += 8) {
        unsigned mask = below(dist + s0, bound);
        while (mask) {
            const unsigned s = s0 + static_cast<unsigned>(__builtin_ctz(mask));
            mask &= mask - 1;
            const float v = dist[s];
            if (size < m) {
                // Sift up.
                unsigned i = size++;
                while (i > 0 && heapD[(i - 1) / 2] < v) {
                    heapD[i] = heapD[(i - 1) / 2];
                    heapS[i] = heapS[(i - 1) / 2];
                    i = (i - 1) / 2;
                }
                heapD[i] = v;
                heapS[i] = s;
                if (size == m)
                    bound = heapD[0];
            } else if (v < heapD[0]) {
                // Replace the largest and sift down.
                unsigned i = 0;
                for (;;) {
                    unsigned c = 2 * i + 1;
                    if (c >= m)
                        break;
                    if (c + 1 < m && heapD[c] < heapD[c + 1])
                        ++c;
                    if (!(v < heapD[c]))
                        break;
                    heapD[i] = heapD[c];
                    heapS[i] = heapS[c];
                    i = c;
                }
                heapD[i] = v;
                heapS[i] = s;
                bound = heapD[0];
            }
        }
    }
    return size;
}

#define SELECT_ARGS                                                                                \
    const float *dist, unsigned nPadded, float threshold, unsigned m, float *heapD, unsigned *heapS
#define SELECT_PASS dist, nPadded, threshold, m, heapD, heapS
VELMORA_AVX2 unsigned select_avx2(SELECT_ARGS) {
    return select_body<Avx2Mask>(SELECT_PASS);
}
unsigned select_base(SELECT_ARGS) {
    return select_body<ScalarMask>(SELECT_PASS);
}

}  // namespace

bool precompute_BM_table(BlockMatchTable& table, const std::vector<float>& img, unsigned width,
                         unsigned height, unsigned kHW, unsigned NHW, unsigned nHW, unsigned pHW,
                         float tauMatch, DenoiseParameter* param, ProgressCallback cb,
                         float progressBase, float progressSpan) {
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
    if (nRows == 0 || nCols == 0)
        return !cancelled(param);  // too small for a search window: no references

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

    // Distances of one reference row, reference-major, each reference's slots
    // padded to a multiple of 8 with +inf.
    const unsigned nPadded = (nSlots + 7) / 8 * 8;
    std::vector<float> dist(static_cast<size_t>(nPadded) * nCols,
                            std::numeric_limits<float>::infinity());
    std::vector<long> slotOffset(nSlots);
    for (unsigned s = 0; s < nSlots; ++s)
        slotOffset[s] = static_cast<long>(slotDi[s]) * width + slotDj[s];
    std::vector<float> col(width + 16, 0.f), box(width + 16, 0.f);
    std::vector<float> col8(8 * (width + 16), 0.f), boxes8(8 * (width + 16), 0.f);
    std::vector<float> heapD(NHW);
    std::vector<unsigned> heapS(NHW);
    std::vector<std::pair<float, unsigned>> kept(NHW);
    const bool avx2 = has_avx2();

    // Block matching covers 0 .. 30 % of the round; report at the same four
    // points as a displacement-major sweep would (di = 0, 5, 10, 15 of n).
    unsigned nextReport = 0;
    const unsigned x0 = n, x1 = width - n;  // column sums needed by the reference boxes

    for (unsigned ri = 0; ri < nRows; ++ri) {
        while (nextReport <= n && static_cast<unsigned long>(ri) * (n + 1) >=
                                      static_cast<unsigned long>(nextReport) * nRows) {
            report_progress(param, cb, progressBase, progressSpan, nextReport * 0.3 / n);
            nextReport += 5;
        }
        const unsigned r = table.rows[ri];
        unsigned s = 0;
        if (k == 8)
            for (; s + 8 <= nSlots; s += 8) {
                if (!wait_while_paused(param))
                    return false;
                (avx2 ? distances8_avx2 : distances8_base)(
                    img.data(), width, r, slotOffset.data() + s, x0, x1, table.cols.data(), nCols,
                    col8.data(), boxes8.data(), dist.data() + s, nPadded);
            }
        for (; s < nSlots; ++s) {
            if (!wait_while_paused(param))
                return false;
            float* out = dist.data() + s;
            if (k == 8)
                distances_fixed<8>(img.data(), width, r, slotOffset[s], x0, x1, table.cols.data(),
                                   nCols, col.data(), box.data(), out, nPadded);
            else if (k == 12)
                distances_fixed<12>(img.data(), width, r, slotOffset[s], x0, x1, table.cols.data(),
                                    nCols, col.data(), box.data(), out, nPadded);
            else
                distances_any(img.data(), width, k, r, slotOffset[s], x0, x1, table.cols.data(),
                              nCols, col.data(), out, nPadded);
        }

        for (unsigned ci = 0; ci < nCols; ++ci) {
            if (cancelled(param))
                return false;
            const unsigned q = r * width + table.cols[ci];
            const float* d = dist.data() + static_cast<size_t>(ci) * nPadded;
            const size_t i = static_cast<size_t>(ri) * nCols + ci;
            unsigned* g = table.pos.data() + i * table.stride;
            auto select = avx2 ? select_avx2 : select_base;
            // A heap that never fills holds every candidate below the threshold,
            // so no separate count is needed (that pass was 5 % of the first pass).
            const unsigned found = select(d, nPadded, threshold, NHW, heapD.data(), heapS.data());
            if (found == 0) {
                bm3d_detail::log_line(param, "problem size");
                g[0] = g[1] = q;
                table.count[i] = 2;
                continue;
            }
            unsigned m = found >= NHW ? NHW : closest_power_of_2(found);
            if (m < found)  // rare: keep the m smallest, ties to the earlier slot
                select(d, nPadded, threshold, m, heapD.data(), heapS.data());
            for (unsigned j = 0; j < m; ++j)
                kept[j] = {heapD[j], heapS[j]};
            std::sort_heap(kept.begin(), kept.begin() + m, ComparaisonFirst);
            for (unsigned j = 0; j < m; ++j)
                g[j] = static_cast<unsigned>(static_cast<long>(q) + slotOffset[kept[j].second]);
            if (m == 1)
                g[m++] = g[0];  // a lone patch is paired with itself
            table.count[i] = m;
        }
    }
    return true;
}

void precompute_BM(std::vector<std::vector<unsigned>>& patch_table, const std::vector<float>& img,
                   unsigned width, unsigned height, unsigned kHW, unsigned NHW, unsigned nHW,
                   unsigned pHW, float tauMatch, DenoiseParameter* param, ProgressCallback cb) {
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
