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
#include <cstdint>
#include <limits>
#include <utility>

namespace {

using Candidate = std::pair<float, unsigned>;

// Strict less-than on the distance only: equal distances keep no further order.
// A function object, so that sort_heap inlines it (as a function pointer it was
// 0.6 % of the first pass's samples).
struct ComparaisonFirst {
    bool operator()(const Candidate& a, const Candidate& b) const { return a.first < b.first; }
};

using bm3d_detail::load8;
using bm3d_detail::store8;
using bm3d_detail::transpose8;
using bm3d_detail::v8;
using bm3d_detail::v8i;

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

// Eight displacements at once for 8 x 8 patches, in two steps. Column sums:
// the reference rows are loaded once per column block for all eight (against
// four at a time with a scalar read-off: 1.5x fewer perf samples in the
// distances, 12 MP mosaic), and when the eight are a run (di0 .. di0 + 7 in
// one column of the window) each image row is loaded once for every
// displacement it serves: 15 row loads instead of 64 per block (1.3x fewer
// instructions, callgrind, 800 x 600). Each block of column sums is
// transposed, so that a column's eight sums are adjacent. Box sums: a
// reference's eight distances are then 8 vector adds and one store, and
// columns between the references are never summed (against box sums at every
// column: 1.34x fewer instructions, callgrind, 800 x 600).
// `col` holds (width + 16) x 8 floats.
constexpr int kBlockRows = 8, kBlockShifts = 8;

// One column block of the eight sums when the displacements are a run: image
// row q serves displacement t with reference row q - t.
VELMORA_INLINE void run_block_sums(const float* r1, unsigned width, unsigned x, const v8* ref,
                                   v8* sums) {
    constexpr int K = kBlockRows, T = kBlockShifts;
    for (int t = 0; t < T; ++t)
        sums[t] = v8{};
#pragma GCC unroll 16
    for (int q = 0; q < K + T - 1; ++q) {
        const v8 v = load8(r1 + q * width + x);
#pragma GCC unroll 8
        for (int t = 0; t < T; ++t)
            if (q - t >= 0 && q - t < K) {
                const v8 d = v - ref[q - t];
                sums[t] += d * d;
            }
    }
}

// The same for any eight displacements, one after the other.
VELMORA_INLINE void any_block_sums(const float* const* r1, unsigned width, unsigned x,
                                   const v8* ref, v8* sums) {
    for (int t = 0; t < kBlockShifts; ++t) {
        v8 s = {};
        for (int a = 0; a < kBlockRows; ++a) {
            const v8 d = load8(r1[t] + a * width + x) - ref[a];
            s += d * d;
        }
        sums[t] = s;
    }
}

// Columns past the last whole block, one at a time.
VELMORA_INLINE void tail_column_sums(const float* r0, const float* const* r1, unsigned width,
                                     unsigned x, unsigned x1, float* col) {
    for (; x < x1; ++x)
        for (int t = 0; t < kBlockShifts; ++t) {
            float s = 0.f;
            for (int a = 0; a < kBlockRows; ++a) {
                const float d = r1[t][a * width + x] - r0[a * width + x];
                s += d * d;
            }
            col[x * kBlockShifts + t] = s;
        }
}

template <bool Run>
VELMORA_INLINE void column_sums8(const float* img, unsigned width, unsigned row,
                                 const long* offsets, unsigned x0, unsigned x1, float* col) {
    constexpr int K = kBlockRows, T = kBlockShifts;
    const float* r0 = img + static_cast<size_t>(row) * width;
    const float* r1[T];
    for (int t = 0; t < T; ++t)
        r1[t] = r0 + (Run ? offsets[0] + static_cast<long>(t) * width : offsets[t]);
    unsigned x = x0;
    for (; x + 8 <= x1; x += 8) {
        v8 ref[K];
        for (int a = 0; a < K; ++a)
            ref[a] = load8(r0 + a * width + x);
        v8 sums[T];
        if constexpr (Run)
            run_block_sums(r1[0], width, x, ref, sums);
        else
            any_block_sums(r1, width, x, ref, sums);
        transpose8(sums);
        for (int i = 0; i < 8; ++i)
            store8(col + (x + i) * T, sums[i]);
    }
    tail_column_sums(r0, r1, width, x, x1, col);
}

// The eight distances of every reference, to out[i * outStride + slots[t]]
// (slots == nullptr: + t).
VELMORA_INLINE void box_sums8(const float* col, const unsigned* refCols, unsigned nCols, float* out,
                              size_t outStride, const unsigned* slots) {
    constexpr int K = 8, T = 8;
    for (unsigned i = 0; i < nCols; ++i) {
        const float* c = col + refCols[i] * T;
        v8 s = load8(c);
        for (int b = 1; b < K; ++b)
            s += load8(c + b * T);
        if (!slots) {
            store8(out + i * outStride, s);
            continue;
        }
        for (int t = 0; t < T; ++t)
            out[i * outStride + slots[t]] = s[t];
    }
}

// Eight displacements: a run of di0 .. di0 + 7 (offsets[0] is di0's) or any
// eight (offsets[0 .. 7]).
#define DISTANCE8_ARGS                                                                             \
    bool run, const float *img, unsigned width, unsigned row, const long *offsets, unsigned x0,    \
        unsigned x1, const unsigned *refCols, unsigned nCols, float *col, float *out,              \
        size_t outStride, const unsigned *slots
#define DISTANCE8_BODY                                                                             \
    if (run)                                                                                       \
        column_sums8<true>(img, width, row, offsets, x0, x1, col);                                 \
    else                                                                                           \
        column_sums8<false>(img, width, row, offsets, x0, x1, col);                                \
    box_sums8(col, refCols, nCols, out, outStride, slots);
VELMORA_AVX2 void distances8_avx2(DISTANCE8_ARGS) {
    DISTANCE8_BODY
}
void distances8_base(DISTANCE8_ARGS) {
    DISTANCE8_BODY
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
// it keeps; the caller heap-sorts them ascending. `dist` holds nSlots distances
// padded to a multiple of 8 with +inf. Blocks of 8 slots none of which can
// enter are skipped with one vector compare; against collecting every
// candidate and std::partial_sort this is 3x fewer instructions in selection
// (callgrind, 400 x 300). Where distances tie, the heap's layout decides which
// of them are kept and in what order, so this stays the reference for groups
// with ties (SortedRun below gives the same groups faster where none decide).
struct ScalarMask {
    VELMORA_INLINE unsigned operator()(const float* d, float bound) const {
        unsigned mask = 0;
        for (unsigned l = 0; l < 8; ++l)
            mask |= static_cast<unsigned>(d[l] < bound) << l;
        return mask;
    }
    // Writes the slots s0 + l of the lanes below `bound` to out[0 ..] (room for
    // 8) and returns how many.
    VELMORA_INLINE unsigned compress(const float* d, float bound, unsigned s0,
                                     unsigned* out) const {
        unsigned n = 0;
        for (unsigned l = 0; l < 8; ++l) {
            out[n] = s0 + l;
            n += d[l] < bound;
        }
        return n;
    }
};

// For each 8-lane mask, the indices of its set lanes, one a byte, ascending.
struct LaneTable {
    uint64_t lanes[256];
    constexpr LaneTable() : lanes() {
        for (unsigned m = 0; m < 256; ++m) {
            unsigned j = 0;
            for (unsigned l = 0; l < 8; ++l)
                if (m >> l & 1)
                    lanes[m] |= static_cast<uint64_t>(l) << (8 * j++);
        }
    }
};
constexpr LaneTable kLaneTable;
struct Avx2Mask {
    VELMORA_AVX2 unsigned operator()(const float* d, float bound) const {
        return static_cast<unsigned>(_mm256_movemask_ps(
            _mm256_cmp_ps(_mm256_loadu_ps(d), _mm256_set1_ps(bound), _CMP_LT_OQ)));
    }
    VELMORA_AVX2 unsigned compress(const float* d, float bound, unsigned s0, unsigned* out) const {
        const unsigned mask = (*this)(d, bound);
        const __m256i lanes = _mm256_cvtepu8_epi32(
            _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kLaneTable.lanes[mask])));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                            _mm256_add_epi32(lanes, _mm256_set1_epi32(static_cast<int>(s0))));
        return static_cast<unsigned>(__builtin_popcount(mask));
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
// from the start: selection 2.5x fewer perf samples (12 MP mosaic, sigma 25).
VELMORA_INLINE float first_bound(const float* dist, unsigned nPadded, float threshold, unsigned m) {
    float b = threshold;
    if (m == 16 && nPadded >= 16)
        b = entry_bound<2>(dist, nPadded);
    else if (m == 32 && nPadded >= 32)
        b = entry_bound<4>(dist, nPadded);
    return b < threshold ? std::nextafter(b, threshold) : threshold;
}

VELMORA_INLINE void sift_up(float* heapD, unsigned* heapS, unsigned i, float v, unsigned s) {
    while (i > 0 && heapD[(i - 1) / 2] < v) {
        heapD[i] = heapD[(i - 1) / 2];
        heapS[i] = heapS[(i - 1) / 2];
        i = (i - 1) / 2;
    }
    heapD[i] = v;
    heapS[i] = s;
}

// Replaces the largest of a full heap of m and sifts down.
VELMORA_INLINE void replace_top(float* heapD, unsigned* heapS, unsigned m, float v, unsigned s) {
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
                sift_up(heapD, heapS, size++, v, s);
                if (size == m)
                    bound = heapD[0];
            } else if (v < heapD[0]) {
                replace_top(heapD, heapS, m, v, s);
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

// The 8 M smallest candidates so far, ascending, in registers: an entry goes
// in after every one not above it and the last drops out, with a fixed
// sequence of vector compares and selects (no branch on the data), against
// the heap's sift steps and the heap sort after them. The heap keeps the
// same candidates in the same order whenever no two of the kept ones are
// equal and none left out equals the largest kept: `tieAt` records the last
// entry whenever a candidate equals it or the entry that drops out equals the
// new last, and the caller falls back to the heap when ties decide the group.
template <int M>
struct SortedRun {
    v8 d[M];
    v8i s[M];
    unsigned size = 0;
    float tieAt = std::numeric_limits<float>::infinity();
};

template <int M>
VELMORA_INLINE void insert_sorted(SortedRun<M>& run, float v, unsigned slot) {
    const v8 vv = v8{} + v;
    const v8i sv = v8i{} + static_cast<int>(slot);
    v8 carryD = vv;  // lane 7 of the vector before (the new entry before the first)
    v8i carryS = sv;
    for (int j = 0; j < M; ++j) {
        const v8 d = run.d[j];
        const v8i s = run.s[j];
        const v8 prevD = __builtin_shufflevector(carryD, d, 7, 8, 9, 10, 11, 12, 13, 14);
        const v8i prevS = __builtin_shufflevector(carryS, s, 7, 8, 9, 10, 11, 12, 13, 14);
        const v8i after = d > vv;      // lanes past the insertion point
        const v8i moved = prevD > vv;  // lanes that take the entry before them
        run.d[j] = after ? (moved ? prevD : vv) : d;
        run.s[j] = after ? (moved ? prevS : sv) : s;
        carryD = d;
        carryS = s;
    }
}

// One candidate below the starting bound. A candidate not below the last entry
// leaves the run as it is; it ties when it equals the last, and so does an
// entry that drops out equal to the new last.
template <int M>
VELMORA_INLINE void offer(SortedRun<M>& run, float v, unsigned slot) {
    const float before = run.d[M - 1][7];
    insert_sorted(run, v, slot);
    const float after = run.d[M - 1][7];
    run.tieAt = after == before && v <= before ? before : run.tieAt;
}

// A bound that at least 8 M distances do not exceed, for the SortedRun: the
// minima of 8 A disjoint sets of slots (lane l of every A-th block, A = 3 M),
// and per lane the M-th smallest of its A minima; the largest of those. On the
// 12 MP mosaic 2.8x fewer distances lie below it than below entry_bound's
// largest minimum for a group of 32 (62 against 172 a reference), 1.5x for 16
// (36 against 55). The heap keeps entry_bound: its bound decides its layout.
template <int M>
VELMORA_INLINE float run_bound(const float* dist, unsigned nPadded, float threshold) {
    constexpr int A = 3 * M;
    const v8 inf = v8{} + std::numeric_limits<float>::infinity();
    v8 low[A];
    for (int a = 0; a < A; ++a)
        low[a] = inf;
    for (unsigned s0 = 0, a = 0; s0 < nPadded; s0 += 8, a = a + 1 == A ? 0 : a + 1) {
        const v8 d = load8(dist + s0);
        low[a] = d < low[a] ? d : low[a];
    }
    v8 top[M];  // per lane, the M smallest minima, ascending
    for (int i = 0; i < M; ++i)
        top[i] = inf;
    for (int a = 0; a < A; ++a) {
        v8 v = low[a];
        for (int i = 0; i < M; ++i) {
            const v8 lo = v < top[i] ? v : top[i];
            v = v < top[i] ? top[i] : v;
            top[i] = lo;
        }
    }
    float b = top[M - 1][0];
    for (int l = 1; l < 8; ++l)
        b = std::max(b, top[M - 1][l]);
    return b < threshold ? std::nextafter(b, threshold) : threshold;
}

// The candidates below the starting bound are gathered first (one vector
// compare and store a block) and then offered one after the other with no
// branch on their values: against testing each block and candidate on the
// shrinking bound, 1.14x fewer samples in selection for groups of 32 (1.07x
// for 16), though 1.2x more candidates are offered.
template <int M, class Mask>
VELMORA_INLINE void select_sorted_body(const float* dist, unsigned nPadded, float threshold,
                                       unsigned* candidates, SortedRun<M>& out) {
    const float bound = run_bound<M>(dist, nPadded, threshold);
    const Mask masks;
    unsigned n = 0;
    for (unsigned s0 = 0; s0 < nPadded; s0 += 8)
        n += masks.compress(dist + s0, bound, s0, candidates + n);
    SortedRun<M> run;  // in registers while it runs
    for (int j = 0; j < M; ++j) {
        run.d[j] = v8{} + std::numeric_limits<float>::infinity();
        run.s[j] = v8i{};
    }
    for (unsigned i = 0; i < n; ++i)
        offer(run, dist[candidates[i]], candidates[i]);
    run.size = std::min(n, 8u * M);
    out = run;
}

#define SORTED_ARGS                                                                                \
    const float *dist, unsigned nPadded, float threshold, unsigned *candidates, SortedRun<M>&run
#define SORTED_PASS dist, nPadded, threshold, candidates, run
template <int M>
VELMORA_AVX2 void select_sorted_avx2(SORTED_ARGS) {
    select_sorted_body<M, Avx2Mask>(SORTED_PASS);
}
template <int M>
void select_sorted_base(SORTED_ARGS) {
    select_sorted_body<M, ScalarMask>(SORTED_PASS);
}

}  // namespace

namespace {

// The search window's displacements in candidate order (dj = -n .. n outer;
// di = 0 .. n, then di = -n .. -1) and how the distance kernels cover them.
struct SearchWindow {
    unsigned nSlots = 0, nPadded = 0;  // nPadded: a multiple of 8
    std::vector<long> offset;          // slot -> di * width + dj
    // Eight slots for distances8: a run (consecutive di in one column, at
    // consecutive slots from `first`) or any eight (`slots`).
    struct Block {
        bool run;
        unsigned first;
        long offsets[8];
        unsigned slots[8];
    };
    std::vector<Block> blocks;
    std::vector<unsigned> rest;  // slots left to the one-displacement kernels
};

SearchWindow search_window(unsigned n, unsigned width, unsigned k) {
    SearchWindow w;
    const unsigned window = 2 * n + 1;
    w.nSlots = window * window;
    w.nPadded = (w.nSlots + 7) / 8 * 8;
    w.offset.resize(w.nSlots);
    std::vector<unsigned> loose;
    unsigned s = 0;
    for (unsigned a = 0; a < window; ++a) {
        const long dj = static_cast<long>(a) - static_cast<long>(n);
        for (int part = 0; part < 2; ++part) {  // di = 0 .. n, then di = -n .. -1
            const long di0 = part == 0 ? 0 : -static_cast<long>(n);
            const unsigned len = part == 0 ? n + 1 : n;
            for (unsigned b = 0; b < len; ++b)
                w.offset[s + b] = (di0 + b) * static_cast<long>(width) + dj;
            unsigned b = 0;
            for (; k == 8 && b + 8 <= len; b += 8)
                w.blocks.push_back({true, s + b, {w.offset[s + b]}, {}});
            for (; b < len; ++b)
                loose.push_back(s + b);
            s += len;
        }
    }
    size_t i = 0;
    for (; k == 8 && i + 8 <= loose.size(); i += 8) {
        SearchWindow::Block blk{false, 0, {}, {}};
        for (unsigned t = 0; t < 8; ++t) {
            blk.slots[t] = loose[i + t];
            blk.offsets[t] = w.offset[loose[i + t]];
        }
        w.blocks.push_back(blk);
    }
    w.rest.assign(loose.begin() + static_cast<long>(i), loose.end());
    return w;
}

// What one matching run works in, sized once.
struct MatchScratch {
    std::vector<float> dist;  // one reference row, reference-major, padded with +inf
    std::vector<float> col, box, col8;
    std::vector<float> heapD;
    std::vector<unsigned> heapS;
    std::vector<Candidate> kept;
    std::vector<unsigned> candidates;  // the slots offered to a SortedRun
    MatchScratch(const SearchWindow& w, unsigned nCols, unsigned width, unsigned NHW)
        : dist(static_cast<size_t>(w.nPadded) * nCols, std::numeric_limits<float>::infinity()),
          col(width + 16, 0.f), box(width + 16, 0.f), col8(8 * (width + 16), 0.f), heapD(NHW),
          heapS(NHW), kept(NHW), candidates(w.nPadded + 8) {}
};

// Every distance of the references of image row r; false when cancelled.
bool row_distances(const SearchWindow& w, const std::vector<float>& img, unsigned width, unsigned k,
                   unsigned n, unsigned r, const std::vector<unsigned>& cols, MatchScratch& sc,
                   DenoiseParameter* param) {
    using namespace bm3d_detail;
    const bool avx2 = has_avx2();
    const unsigned nCols = static_cast<unsigned>(cols.size());
    const unsigned x0 = n, x1 = width - n;  // column sums needed by the reference boxes
    float* dist = sc.dist.data();
    for (const SearchWindow::Block& b : w.blocks) {
        if (!wait_while_paused(param))
            return false;
        (avx2 ? distances8_avx2 : distances8_base)(
            b.run, img.data(), width, r, b.offsets, x0, x1, cols.data(), nCols, sc.col8.data(),
            b.run ? dist + b.first : dist, w.nPadded, b.run ? nullptr : b.slots);
    }
    for (unsigned s : w.rest) {
        if (!wait_while_paused(param))
            return false;
        const long off = w.offset[s];
        if (k == 8)
            distances_fixed<8>(img.data(), width, r, off, x0, x1, cols.data(), nCols, sc.col.data(),
                               sc.box.data(), dist + s, w.nPadded);
        else if (k == 12)
            distances_fixed<12>(img.data(), width, r, off, x0, x1, cols.data(), nCols,
                                sc.col.data(), sc.box.data(), dist + s, w.nPadded);
        else
            distances_any(img.data(), width, k, r, off, x0, x1, cols.data(), nCols, sc.col.data(),
                          dist + s, w.nPadded);
    }
    return true;
}

// The heap's group of reference q from its distances `d` (see select_group).
unsigned heap_group(const SearchWindow& w, const float* d, float threshold, unsigned NHW,
                    unsigned q, unsigned* g, MatchScratch& sc) {
    using namespace bm3d_detail;
    auto select = has_avx2() ? select_avx2 : select_base;
    // A heap that never fills holds every candidate below the threshold, so no
    // separate count is needed (that pass was 0.6 % of the first pass's samples).
    const unsigned found = select(d, w.nPadded, threshold, NHW, sc.heapD.data(), sc.heapS.data());
    if (found == 0) {
        g[0] = g[1] = q;
        return 2;
    }
    unsigned m = found >= NHW ? NHW : closest_power_of_2(found);
    if (m < found)  // rare: keep the m smallest
        select(d, w.nPadded, threshold, m, sc.heapD.data(), sc.heapS.data());
    for (unsigned j = 0; j < m; ++j)
        sc.kept[j] = {sc.heapD[j], sc.heapS[j]};
    std::sort_heap(sc.kept.begin(), sc.kept.begin() + m, ComparaisonFirst{});
    for (unsigned j = 0; j < m; ++j)
        g[j] = static_cast<unsigned>(static_cast<long>(q) + w.offset[sc.kept[j].second]);
    if (m == 1)
        g[m++] = g[0];  // a lone patch is paired with itself
    return m;
}

// The same group through a SortedRun of 8 M; 0 when equal distances decide
// it (which ones are kept, or their order), so that the heap does.
template <int M>
unsigned sorted_group(const SearchWindow& w, const float* d, float threshold, unsigned q,
                      unsigned* g, unsigned* candidates) {
    using namespace bm3d_detail;
    constexpr unsigned full = 8 * M;
    SortedRun<M> run;
    (has_avx2() ? select_sorted_avx2<M> : select_sorted_base<M>)(d, w.nPadded, threshold,
                                                                 candidates, run);
    const unsigned found = run.size;
    if (found == 0)
        return 0;
    float dist[full];
    unsigned slot[full];
    for (int j = 0; j < M; ++j) {
        store8(dist + 8 * j, run.d[j]);
        __builtin_memcpy(slot + 8 * j, &run.s[j], sizeof run.s[j]);
    }
    unsigned m = found == full ? full : closest_power_of_2(found);
    if (found == full && run.tieAt == dist[full - 1])
        return 0;
    const unsigned last = found == full ? full - 1 : std::min(m, found - 1);
    for (unsigned j = 1; j <= last; ++j)
        if (dist[j] == dist[j - 1])
            return 0;
    for (unsigned j = 0; j < m; ++j)
        g[j] = static_cast<unsigned>(static_cast<long>(q) + w.offset[slot[j]]);
    if (m == 1)
        g[m++] = g[0];  // a lone patch is paired with itself
    return m;
}

// The group of reference q from its distances `d`: the closest candidates
// below the threshold, ascending, cut to a power of two; a reference with none
// is paired with itself (a patch with a not-a-number sample, say). Returns the
// group's size.
unsigned select_group(const SearchWindow& w, const float* d, float threshold, unsigned NHW,
                      unsigned q, unsigned* g, MatchScratch& sc) {
    unsigned m = 0;
    if (NHW == 16)
        m = sorted_group<2>(w, d, threshold, q, g, sc.candidates.data());
    else if (NHW == 32)
        m = sorted_group<4>(w, d, threshold, q, g, sc.candidates.data());
    return m ? m : heap_group(w, d, threshold, NHW, q, g, sc);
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

    const SearchWindow window = search_window(n, width, k);
    MatchScratch scratch(window, nCols, width, NHW);

    // Block matching covers 0 .. 30 % of the round; report at the same four
    // points as a displacement-major sweep would (di = 0, 5, 10, 15 of n).
    unsigned nextReport = 0;
    for (unsigned ri = 0; ri < nRows; ++ri) {
        while (nextReport <= n && static_cast<unsigned long>(ri) * (n + 1) >=
                                      static_cast<unsigned long>(nextReport) * nRows) {
            report_progress(param, cb, progressBase, progressSpan, nextReport * 0.3 / n);
            nextReport += 5;
        }
        const unsigned r = table.rows[ri];
        if (!row_distances(window, img, width, k, n, r, table.cols, scratch, param))
            return false;
        for (unsigned ci = 0; ci < nCols; ++ci) {
            if (cancelled(param))
                return false;
            const size_t i = static_cast<size_t>(ri) * nCols + ci;
            table.count[i] = select_group(
                window, scratch.dist.data() + static_cast<size_t>(ci) * window.nPadded, threshold,
                NHW, r * width + table.cols[ci], table.pos.data() + i * table.stride, scratch);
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
