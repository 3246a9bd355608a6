/*
 * Supplies the patch transforms of a block-based image filter: a 2D DCT through FFTW, a 2D Bior1.5
 * wavelet and a 1D Walsh-Hadamard transform, with their windows, scale tables and plans. The
 * forward routines fill a sliding band of coefficients for every patch position in 2 * nHW + 1
 * image rows, shifting rows that are still valid and transforming only the new ones. The inverse
 * routines work in place on packed k x k patches. Tables and plans must exist before the DCT
 * calls. FFTW buffers and wavelet index tables can be kept per thread, so repeated calls reuse
 * them without locking.
 */
#include "lib_transforms.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Planner lock and scratch

std::mutex& engine_planner_mutex() {
    // A function-local static is created once, even under concurrent first calls, so all threads
    // share one lock. FFTW's planner must not run on two threads at once, while executing a
    // finished plan may. allocate_plan_2d does not take this lock itself, so concurrent callers
    // have to hold it.
    static std::mutex m;
    return m;
}

transform_workspace::~transform_workspace() {
    release();
}

void transform_workspace::release() {
    if (in_)
        fftwf_free(in_);
    if (out_)
        fftwf_free(out_);
    // Clearing the pointers and the size makes a second release harmless and forces the next
    // reserve to allocate again.
    in_ = out_ = nullptr;
    size_ = 0;
}

void transform_workspace::reserve(std::size_t n) {
    // The buffers only grow. A request that already fits keeps both the pointers and whatever
    // values the last transform left there, so callers must overwrite or zero the slots they
    // depend on.
    if (n <= size_)
        return;
    // The old pair is freed before the new one is requested, which keeps the peak memory down. Old
    // contents are lost, and pointers taken from input() or output() before a growing call are
    // dangling afterwards.
    release();
    in_ = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    out_ = static_cast<float*>(fftwf_malloc(n * sizeof(float)));
    if (!in_ || !out_) {
        // One of the two allocations may have succeeded. Releasing here frees it and leaves an
        // empty workspace, so the object can still be used after the exception.
        release();
        throw std::bad_alloc();
    }
    // Slots that a batched plan transforms but nobody fills (the unused column
    // slots of a band, the tail of a short row table) then hold zeros, never
    // uninitialised bit patterns such as denormals.
    std::memset(in_, 0, n * sizeof(float));
    std::memset(out_, 0, n * sizeof(float));
    size_ = n;
}

namespace {

transform_workspace& thread_workspace() {
    // One workspace per thread backs the overloads that take no workspace argument. It keeps its
    // largest size until the thread ends.
    static thread_local transform_workspace ws;
    return ws;
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

namespace {

// Top-left quadrants of the k-point Kaiser window (beta 2), outer product, 4 decimals.
constexpr float kaiser_q8[4][4] = {
    {0.1924f, 0.2989f, 0.3846f, 0.4325f},
    {0.2989f, 0.4642f, 0.5974f, 0.6717f},
    {0.3846f, 0.5974f, 0.7688f, 0.8644f},
    {0.4325f, 0.6717f, 0.8644f, 0.9718f},
};
constexpr float kaiser_q12[6][6] = {
    {0.1924f, 0.2615f, 0.3251f, 0.3782f, 0.4163f, 0.4362f},
    {0.2615f, 0.3554f, 0.4419f, 0.5139f, 0.5657f, 0.5927f},
    {0.3251f, 0.4419f, 0.5494f, 0.639f, 0.7033f, 0.7369f},
    {0.3782f, 0.5139f, 0.639f, 0.7433f, 0.8181f, 0.8572f},
    {0.4163f, 0.5657f, 0.7033f, 0.8181f, 0.9005f, 0.9435f},
    {0.4362f, 0.5927f, 0.7369f, 0.8572f, 0.9435f, 0.9885f},
};

}  // namespace

void preProcess(std::vector<float>& kaiserWindow, std::vector<float>& coef_norm,
                std::vector<float>& coef_norm_inv, unsigned kHW) {
    const std::size_t kk = std::size_t(kHW) * kHW;
    // Tables are enlarged but not shrunk, so a vector that served a larger patch keeps stale
    // entries past kHW * kHW. Only the first kHW * kHW entries belong to the current size.
    kaiserWindow.resize(std::max(kaiserWindow.size(), kk));
    coef_norm.resize(std::max(coef_norm.size(), kk));
    coef_norm_inv.resize(std::max(coef_norm_inv.size(), kk));

    for (unsigned u = 0; u < kHW; ++u)
        for (unsigned v = 0; v < kHW; ++v) {
            // The window is symmetric, so only a quadrant is stored and the far half folds back
            // onto it. With kHW = 8, u = 6 gives min(6, 1) = 1. Sizes other than 8 and 12 keep the
            // flat weight 1.
            const unsigned qu = std::min(u, kHW - 1 - u);
            const unsigned qv = std::min(v, kHW - 1 - v);
            float w = 1.0f;
            if (kHW == 8)
                w = kaiser_q8[qu][qv];
            else if (kHW == 12)
                w = kaiser_q12[qu][qv];
            kaiserWindow[u * kHW + v] = w;
        }

    // FFTW's DCT-II is unnormalised (a factor 2 per axis and no 1/sqrt(2) on the
    // DC terms); these tables make forward and inverse orthonormal.
    const float base = 0.5f / float(kHW);
    // For kHW = 8 base is 0.0625. A constant patch of 100 leaves FFTW with a DC value of 4 * 64 *
    // 100 = 25600, and base * 0.5 scales it to 800. On the way back 800 * 2 = 1600 goes into the
    // inverse plan, and the factor 1 / (2 * kHW) applied in dct_2d_inverse returns 100. That last
    // factor is not part of coef_norm_inv, so the two must be changed together.
    for (unsigned u = 0; u < kHW; ++u)
        for (unsigned v = 0; v < kHW; ++v) {
            const unsigned l = u * kHW + v;
            if (u == 0 && v == 0) {
                coef_norm[l] = base * 0.5f;
                coef_norm_inv[l] = 2.0f;
            } else if (u == 0 || v == 0) {
                coef_norm[l] = float(double(base) * 0.7071067811865475);
                coef_norm_inv[l] = 1.4142135f;
            } else {
                coef_norm[l] = base;
                coef_norm_inv[l] = 1.0f;
            }
        }
}

// Fills the four 10-tap filters: lp1 and hp1 for the analysis, lp2 and hp2 for the synthesis. The
// taps of lp1 add up to 256 * c = sqrt(2) and those of hp1 to 0, so a constant line of 1 gives
// lows of 1.414 and highs of 0. The long and short filters swap roles between the two pairs, so
// passing the wrong pair to a transform breaks the reconstruction.
void bior15_coef(std::vector<float>& lp1, std::vector<float>& hp1, std::vector<float>& lp2,
                 std::vector<float>& hp2) {
    const float c = 0.00552427163f;  // sqrt(2) / 256
    const float h = 0.70710677f;
    lp1 = {3 * c, -3 * c, -22 * c, 22 * c, 128 * c, 128 * c, 22 * c, -22 * c, -3 * c, 3 * c};
    hp1 = {0, 0, 0, 0, -h, h, 0, 0, 0, 0};
    lp2 = {0, 0, 0, 0, h, h, 0, 0, 0, 0};
    hp2 = {3 * c, 3 * c, -22 * c, -22 * c, 128 * c, -128 * c, 22 * c, 22 * c, -3 * c, -3 * c};
}

// ---------------------------------------------------------------------------
// Plans

void allocate_plan_2d(fftwf_plan* plan, unsigned N, fftwf_r2r_kind kind, unsigned nb) {
    *plan = nullptr;
    // The plan stays null for an empty request, and also when a buffer below cannot be allocated
    // or FFTW finds no plan. Callers can test for that before executing.
    if (N == 0 || nb == 0)
        return;
    const int n = int(N);
    // Patches lie back to back, N * N floats apart with unit stride inside each, which is the
    // layout the band and group routines build.
    const int dist = int(N * N);
    int sizes[2] = {n, n};
    int embed[2] = {n, n};
    fftwf_r2r_kind kinds[2] = {kind, kind};
    const std::size_t count = std::size_t(N) * N * nb;
    // These buffers serve planning only. FFTW_ESTIMATE does not run a transform on them, and the
    // plan is later executed on other arrays. That is allowed only for arrays of the same
    // alignment that are likewise distinct for input and output, which is why the workspace also
    // uses fftwf_malloc and keeps two buffers.
    float* in = static_cast<float*>(fftwf_malloc(count * sizeof(float)));
    float* out = static_cast<float*>(fftwf_malloc(count * sizeof(float)));
    if (in && out)
        *plan = fftwf_plan_many_r2r(2, sizes, int(nb), in, embed, 1, dist, out, embed, 1, dist,
                                    kinds, FFTW_ESTIMATE);
    if (in)
        fftwf_free(in);
    if (out)
        fftwf_free(out);
}

// ---------------------------------------------------------------------------
// Periodic extension and Bior1.5

void per_ext_ind(std::vector<unsigned>& ind_per, unsigned N, unsigned L) {
    // The result has L indices before the line, the N indices of the line itself and L after it.
    // It is sized even for N = 0, when it holds only zeros.
    ind_per.assign(std::size_t(N) + 2 * std::size_t(L), 0u);
    if (N == 0)
        return;  // nothing to index
    for (unsigned i = 0; i < N; ++i)
        ind_per[L + i] = i;
    // The left extension starts L samples before the line, wrapped into 0..N-1. L may exceed N:
    // with N = 2 and L = 4, a goes from -2 to 0, and the table reads 0 1 0 1, then 0 1, then 0 1 0
    // 1.
    long a = long(N) - long(L);
    while (a < 0)
        a += N;
    unsigned left = unsigned(a) % N;
    unsigned right = 0;
    for (unsigned i = 0; i < L; ++i) {
        ind_per[i] = left;
        ind_per[L + N + i] = right;
        left = (left + 1 == N) ? 0 : left + 1;
        right = (right + 1 == N) ? 0 : right + 1;
    }
}

namespace {

constexpr unsigned bior_taps = 10;

// Extension indices of every level of an N x N Bior1.5 transform, kept per thread
// so that a band update or a row table builds them once.
struct bior_indices {
    unsigned N = 0;
    unsigned levels = 0;
    std::vector<unsigned> fwd, inv;        // concatenated levels
    std::vector<unsigned> fwd_at, inv_at;  // start of each level
    std::vector<float> tmp;

    void build(unsigned n) {
        N = n;
        levels = 0;
        // Counts the halvings down to a single low value, so N = 8 gives 3 levels, on blocks of 8,
        // 4 and 2.
        while ((1u << levels) < N)
            ++levels;
        fwd.clear();
        inv.clear();
        fwd_at.assign(levels, 0);
        inv_at.assign(levels, 0);
        std::vector<unsigned> e;
        unsigned N1 = N;
        for (unsigned lv = 0; lv < levels; ++lv, N1 /= 2) {
            // The analysis filters reach 4 samples past each end of a line. For N = 8 the levels
            // take 16, 12 and 10 indices, so fwd_at becomes 0, 16, 28.
            per_ext_ind(e, N1, 4);
            fwd_at[lv] = unsigned(fwd.size());
            fwd.insert(fwd.end(), e.begin(), e.end());
        }
        unsigned N2 = 1;
        for (unsigned lv = 0; lv < levels; ++lv, N2 *= 2) {
            // The synthesis runs from the coarsest level up and extends each half line by 2. For N
            // = 8 the half lengths 1, 2 and 4 take 5, 6 and 8 indices, so inv_at becomes 0, 5, 11.
            per_ext_ind(e, N2, 2);
            inv_at[lv] = unsigned(inv.size());
            inv.insert(inv.end(), e.begin(), e.end());
        }
        tmp.assign(3 * std::size_t(N) + 8, 0.0f);  // forward: N + 8; inverse: two N + 4 and N
    }
};

bior_indices& bior_tables(unsigned N) {
    // The thread holds tables for one size at a time. Asking for another N rebuilds the same
    // object, so a reference obtained earlier then describes the new size, and alternating between
    // sizes pays for a rebuild on each switch.
    static thread_local bior_indices bi;
    if (bi.N != N || bi.tmp.empty())
        bi.build(N);
    return bi;
}

// One analysis step on an extended line tmp: N2 lows then N2 highs, written
// stride apart from dst.
inline void bior_analyse_line(const float* tmp, unsigned N2, const float* lp, const float* hp,
                              float* dst, unsigned stride) {
    // tmp begins 4 samples before the line, so taps 4 and 5 fall on samples 2j and 2j + 1. The
    // last read is 2 * (N2 - 1) + 9 = N1 + 7, the end of the N1 + 8 extended values. tmp has to be
    // a copy, because dst overwrites the line it came from.
    for (unsigned j = 0; j < N2; ++j) {
        float lo = 0.0f, hi = 0.0f;
        for (unsigned m = 0; m < bior_taps; ++m) {
            lo += tmp[2 * j + m] * lp[m];
            hi += tmp[2 * j + m] * hp[m];
        }
        dst[j * stride] = lo;
        dst[(N2 + j) * stride] = hi;
    }
}

// Compile-time patch sizes: the periodic indices fold into constants and the loops
// unroll (a band walk with 8 x 8 patches ran about 2.5x faster than table-driven).
template <unsigned N, unsigned N1>
inline void bior_fwd_levels(float* a, const float* lp, const float* hp) {
    // Each level treats the rows and then the columns of the top-left N1 x N1 block, then recurses
    // on its low quadrant. N = 8 visits blocks of 8, 4 and 2, and the recursion ends at N1 = 1.
    if constexpr (N1 >= 2) {
        constexpr unsigned N2 = N1 / 2, NE = N1 + 8;
        float tmp[NE];
        for (unsigned u = 0; u < N1; ++u) {
            float* row = a + u * N;
            // Gives the same indices as per_ext_ind with L = 4. Adding 4 * N1 before subtracting 4
            // keeps the unsigned value from wrapping: for N1 = 8, t = 0 gives 28 % 8 = 4.
            for (unsigned t = 0; t < NE; ++t)
                tmp[t] = row[(t + 4 * N1 - 4) % N1];
            bior_analyse_line(tmp, N2, lp, hp, row, 1);
        }
        for (unsigned v = 0; v < N1; ++v) {
            for (unsigned t = 0; t < NE; ++t)
                tmp[t] = a[v + ((t + 4 * N1 - 4) % N1) * N];
            bior_analyse_line(tmp, N2, lp, hp, a + v, N);
        }
        bior_fwd_levels<N, N2>(a, lp, hp);
    }
}

template <unsigned N>
inline void bior_forward_fixed(const float* in, unsigned r_i, float* out, const float* lpd,
                               const float* hpd) {
    // The filters and the patch are worked on as local copies, which the compiler can tell apart
    // from the caller's arrays. The whole patch is read before anything is written to out.
    float lp[bior_taps], hp[bior_taps], a[N * N];
    for (unsigned m = 0; m < bior_taps; ++m) {
        lp[m] = lpd[m];
        hp[m] = hpd[m];
    }
    for (unsigned u = 0; u < N; ++u)
        for (unsigned v = 0; v < N; ++v)
            a[u * N + v] = in[u * r_i + v];
    bior_fwd_levels<N, N>(a, lp, hp);
    for (unsigned l = 0; l < N * N; ++l)
        out[l] = a[l];
}

// Declared ahead because the fixed-size templates below call it before its definition.
inline void bior_synth_line(const float* lext, const float* hext, unsigned N2, const float* lp,
                            const float* hp, float* x);

template <unsigned N, unsigned N1>
inline void bior_inv_levels(float* a, const float* lp, const float* hp) {
    // Undoes the levels from the 2 x 2 corner outwards, doubling N1 until it passes N. Within a
    // level the columns come first, since the forward pass treated them last.
    if constexpr (N1 <= N) {
        constexpr unsigned N2 = N1 / 2, NE = N2 + 4;
        float le[NE], he[NE], x[N1];
        for (unsigned v = 0; v < N1; ++v) {
            for (unsigned t = 0; t < NE; ++t) {
                // Wraps a half line with an extension of 2, as per_ext_ind does for the run-time
                // path. Lows start at index 0 and highs at N2, and both use the same wrapped
                // offset.
                const unsigned i = (t + 2 * N2 - 2) % N2;
                le[t] = a[v + i * N];
                he[t] = a[v + (N2 + i) * N];
            }
            bior_synth_line(le, he, N2, lp, hp, x);
            for (unsigned u = 0; u < N1; ++u)
                a[v + u * N] = x[u];
        }
        for (unsigned u = 0; u < N1; ++u) {
            float* row = a + u * N;
            for (unsigned t = 0; t < NE; ++t) {
                const unsigned i = (t + 2 * N2 - 2) % N2;
                le[t] = row[i];
                he[t] = row[N2 + i];
            }
            bior_synth_line(le, he, N2, lp, hp, x);
            for (unsigned v = 0; v < N1; ++v)
                row[v] = x[v];
        }
        bior_inv_levels<N, 2 * N1>(a, lp, hp);
    }
}

template <unsigned N>
inline void bior_inverse_fixed(float* d, const float* lpr, const float* hpr) {
    float lp[bior_taps], hp[bior_taps], a[N * N];
    for (unsigned m = 0; m < bior_taps; ++m) {
        lp[m] = lpr[m];
        hp[m] = hpr[m];
    }
    for (unsigned l = 0; l < N * N; ++l)
        a[l] = d[l];
    bior_inv_levels<N, 2>(a, lp, hp);
    for (unsigned l = 0; l < N * N; ++l)
        d[l] = a[l];
}

void bior_forward_patch(const float* in, unsigned r_i, float* out, bior_indices& bi,
                        const float* lp, const float* hp) {
    // These sizes take the compile-time versions, which need only the size from bi and not its
    // index tables. The code after the switch performs the same steps through the tables, so a
    // change to one path has to be made in the other.
    switch (bi.N) {
    case 4:
        bior_forward_fixed<4>(in, r_i, out, lp, hp);
        return;
    case 8:
        bior_forward_fixed<8>(in, r_i, out, lp, hp);
        return;
    case 16:
        bior_forward_fixed<16>(in, r_i, out, lp, hp);
        return;
    default:
        break;
    }
    const unsigned N = bi.N;
    float* tmp = bi.tmp.data();
    // The patch is first packed from its row stride r_i to stride N, and all levels then run in
    // place in out.
    for (unsigned u = 0; u < N; ++u)
        for (unsigned v = 0; v < N; ++v)
            out[u * N + v] = in[u * r_i + v];

    unsigned N1 = N, N2 = N / 2;
    for (unsigned lv = 0; lv < bi.levels; ++lv) {
        const unsigned* e = bi.fwd.data() + bi.fwd_at[lv];
        const unsigned ne = N1 + 8;
        for (unsigned u = 0; u < N1; ++u) {
            float* row = out + u * N;
            for (unsigned t = 0; t < ne; ++t)
                tmp[t] = row[e[t]];
            bior_analyse_line(tmp, N2, lp, hp, row, 1);
        }
        // The columns must read the values the row pass has just stored, and N1 shrinks only after
        // both passes. Each further level therefore sees only the low-low quadrant.
        for (unsigned v = 0; v < N1; ++v) {
            float* col = out + v;
            for (unsigned t = 0; t < ne; ++t)
                tmp[t] = col[e[t] * N];
            bior_analyse_line(tmp, N2, lp, hp, col, N);
        }
        N1 = N2;
        N2 /= 2;
    }
}

// Exact inverse of bior_forward_patch, level by level from the coarsest. A line of
// N1 = 2 * N2 values holds lows L_0.. then highs H_0..; with the analysis written as
// correlations, the synthesis is their adjoint:
//   x[2i]     = sum over odd m  of lpr[m] * L[i + (m - 5) / 2] + hpr[m] * H[i + (m - 5) / 2]
//   x[2i + 1] = sum over even m of lpr[m] * L[i + (m - 4) / 2] + hpr[m] * H[i + (m - 4) / 2]
// (indices periodic in N2), i.e. neighbours i - 2 .. i + 2 through the long hpr.
inline void bior_synth_line(const float* lext, const float* hext, unsigned N2, const float* lp,
                            const float* hp, float* x) {
    // Both extended lines start 2 values early, so q = 2 is the neighbour at i itself. Take the
    // pair (3, 5): the analysis gives L = 0.7071 * 8 = 5.657 and H = 0.7071 * (5 - 3) = 1.414.
    // Here even = 0.7071 * (L - H) = 3 and odd = 0.7071 * (L + H) = 5.
    for (unsigned i = 0; i < N2; ++i) {
        float even = 0.0f, odd = 0.0f;
        for (unsigned q = 0; q < 5; ++q) {
            odd += lp[2 * q] * lext[i + q] + hp[2 * q] * hext[i + q];
            even += lp[2 * q + 1] * lext[i + q] + hp[2 * q + 1] * hext[i + q];
        }
        x[2 * i] = even;
        x[2 * i + 1] = odd;
    }
}

void bior_inverse_patch(float* d, bior_indices& bi, const float* lp, const float* hp) {
    switch (bi.N) {
    case 4:
        bior_inverse_fixed<4>(d, lp, hp);
        return;
    case 8:
        bior_inverse_fixed<8>(d, lp, hp);
        return;
    case 16:
        bior_inverse_fixed<16>(d, lp, hp);
        return;
    default:
        break;
    }
    const unsigned N = bi.N;
    // One scratch vector is split into two extended half lines of up to N + 4 values and a result
    // line of N, which is where the 3 * N + 8 floats allocated in build go.
    float* lext = bi.tmp.data();
    float* hext = lext + N + 4;
    float* x = hext + N + 4;
    unsigned N1 = 2, N2 = 1;
    // The bound on N1 keeps the doubling block inside the N x N patch.
    for (unsigned lv = 0; lv < bi.levels && N1 <= N; ++lv, N1 *= 2, N2 *= 2) {
        const unsigned* e = bi.inv.data() + bi.inv_at[lv];
        const unsigned ne = N2 + 4;
        // Lines are rebuilt into x and copied back afterwards, because lows and highs of the same
        // line are still being read while x is filled.
        for (unsigned v = 0; v < N1; ++v) {
            for (unsigned t = 0; t < ne; ++t) {
                lext[t] = d[v + e[t] * N];
                hext[t] = d[v + (N2 + e[t]) * N];
            }
            bior_synth_line(lext, hext, N2, lp, hp, x);
            for (unsigned u = 0; u < N1; ++u)
                d[v + u * N] = x[u];
        }
        for (unsigned u = 0; u < N1; ++u) {
            float* row = d + u * N;
            for (unsigned t = 0; t < ne; ++t) {
                lext[t] = row[e[t]];
                hext[t] = row[N2 + e[t]];
            }
            bior_synth_line(lext, hext, N2, lp, hp, x);
            for (unsigned v = 0; v < N1; ++v)
                row[v] = x[v];
        }
    }
}

}  // namespace

void bior_2d_forward(const std::vector<float>& input, std::vector<float>& output, unsigned N,
                     unsigned d_i, unsigned r_i, unsigned d_o, const std::vector<float>& lpd,
                     const std::vector<float>& hpd) {
    if (N == 0)
        return;
    assert(lpd.size() >= bior_taps && hpd.size() >= bior_taps);
    // The last sample read is at d_i + (N - 1) * r_i + N - 1. These checks exist only in builds
    // with assertions on, so callers must guarantee the ranges themselves.
    assert(std::size_t(d_i) + std::size_t(N - 1) * r_i + N <= input.size());
    assert(std::size_t(d_o) + std::size_t(N) * N <= output.size());
    bior_forward_patch(input.data() + d_i, r_i, output.data() + d_o, bior_tables(N), lpd.data(),
                       hpd.data());
}

void bior_2d_inverse(std::vector<float>& signal, unsigned N, unsigned d_s,
                     const std::vector<float>& lpr, const std::vector<float>& hpr) {
    if (N == 0)
        return;
    assert(lpr.size() >= bior_taps && hpr.size() >= bior_taps);
    assert(std::size_t(d_s) + std::size_t(N) * N <= signal.size());
    bior_inverse_patch(signal.data() + d_s, bior_tables(N), lpr.data(), hpr.data());
}

void bior_2d_inverse(std::vector<float>& group_3D_table, unsigned kHW,
                     const std::vector<float>& lpr, const std::vector<float>& hpr) {
    if (kHW == 0)
        return;
    assert(lpr.size() >= bior_taps && hpr.size() >= bior_taps);
    const std::size_t kk = std::size_t(kHW) * kHW;
    // Only whole patches are counted. Values after the last full kHW x kHW patch are left
    // unchanged.
    const std::size_t s = group_3D_table.size() / kk;
    bior_indices& bi = bior_tables(kHW);
    float* t = group_3D_table.data();
    for (std::size_t p = 0; p < s; ++p)
        bior_inverse_patch(t + p * kk, bi, lpr.data(), hpr.data());
}

// ---------------------------------------------------------------------------
// Band of forward transforms

namespace {

// Brings the band's kept rows to i_r (shifting on an incremental step) and returns
// the first band row that still has to be transformed; 2n + 1 means none.
unsigned band_advance(std::vector<float>& band, unsigned nHW, unsigned width, unsigned chnls,
                      unsigned kHW, unsigned i_r, unsigned step, unsigned i_min, unsigned i_max) {
    // Band row j stands for image row i_r - nHW + j. With nHW = 16 there are 33 rows. After a step
    // of 3, rows 3..32 move to 0..29 and 30 is returned, so three rows remain to be transformed.
    // At i_min and i_max the whole band is rebuilt, whatever step says. The shift is only right if
    // the band still holds the coefficients for row i_r - step.
    const unsigned rows = 2 * nHW + 1;
    // A step of the band's height or more leaves nothing to keep.
    if (i_r == i_min || i_r == i_max || step >= rows)
        return 0;
    // The reference row has not moved, so the band is already complete.
    if (step == 0)
        return rows;
    const std::size_t row_len = std::size_t(width) * kHW * kHW;
    assert(band.size() >= std::size_t(chnls) * rows * row_len);
    for (unsigned c = 0; c < chnls; ++c) {
        float* base = band.data() + std::size_t(c) * rows * row_len;
        // The source and destination ranges can overlap, which memmove allows and memcpy does not.
        // Channels are separate blocks and are shifted one by one.
        std::memmove(base, base + step * row_len, (rows - step) * row_len * sizeof(float));
    }
    return rows - step;
}

bool band_fits(const std::vector<float>& band, const std::vector<float>& img, unsigned nHW,
               unsigned width, unsigned height, unsigned chnls, unsigned kHW, unsigned i_r) {
    // Without this test width - kHW + 1 would wrap around as an unsigned value. The remaining
    // conditions are caller obligations, checked by assertions only. In particular i_r must be at
    // least nHW, or the first image row would wrap too.
    if (kHW == 0 || width < kHW || chnls == 0)
        return false;
    assert(i_r >= nHW && i_r + nHW + kHW <= height);
    assert(img.size() >= std::size_t(width) * height * chnls);
    assert(band.size() >= std::size_t(chnls) * (2 * nHW + 1) * width * kHW * kHW);
    (void)band;
    (void)img;
    (void)height;
    (void)i_r;
    (void)nHW;
    return true;
}

}  // namespace

namespace {

// Patch copies with the patch size fixed at compile time where it is known
// (K = 0: runtime size), so the k-sample runs become a few vector moves.
template <unsigned K>
void gather_patch_row(const float* src, unsigned width, unsigned cols, unsigned k_rt, float* dst) {
    // With K fixed the choice is made at compile time and the loop bounds become constants. K = 0
    // falls back to the size passed at run time.
    const unsigned k = K ? K : k_rt;
    const std::size_t kk = std::size_t(k) * k;
    // Neighbouring patches overlap in all but one column, so each sample is copied into up to k
    // patches of the row. Patch x starts at dst + x * k * k.
    for (unsigned x = 0; x < cols; ++x) {
        float* p = dst + x * kk;
        for (unsigned u = 0; u < k; ++u) {
            const float* s = src + std::size_t(u) * width + x;
            for (unsigned v = 0; v < k; ++v)
                p[u * k + v] = s[v];
        }
    }
}

template <unsigned K>
void scale_patch_row(const float* src, unsigned cols, unsigned k_rt, const float* norm,
                     float* dst) {
    const unsigned k = K ? K : k_rt;
    const std::size_t kk = std::size_t(k) * k;
    for (unsigned x = 0; x < cols; ++x) {
        const float* s = src + x * kk;
        float* d = dst + x * kk;
        for (std::size_t l = 0; l < kk; ++l)
            d[l] = s[l] * norm[l];
    }
}

void gather_row(const float* src, unsigned width, unsigned cols, unsigned k, float* dst) {
    switch (k) {
    case 8:
        gather_patch_row<8>(src, width, cols, k, dst);
        break;
    case 12:
        gather_patch_row<12>(src, width, cols, k, dst);
        break;
    default:
        gather_patch_row<0>(src, width, cols, k, dst);
        break;
    }
}

void scale_row(const float* src, unsigned cols, unsigned k, const float* norm, float* dst) {
    switch (k) {
    case 8:
        scale_patch_row<8>(src, cols, k, norm, dst);
        break;
    case 12:
        scale_patch_row<12>(src, cols, k, norm, dst);
        break;
    default:
        scale_patch_row<0>(src, cols, k, norm, dst);
        break;
    }
}

}  // namespace

void dct_2d_process(std::vector<float>& DCT_table_2D, const std::vector<float>& img,
                    fftwf_plan* plan_1, fftwf_plan* plan_2, unsigned nHW, unsigned width,
                    unsigned height, unsigned chnls, unsigned kHW, unsigned i_r, unsigned step,
                    const std::vector<float>& coef_norm, unsigned i_min, unsigned i_max,
                    transform_workspace& ws) {
    if (!band_fits(DCT_table_2D, img, nHW, width, height, chnls, kHW, i_r))
        return;
    const unsigned rows = 2 * nHW + 1;
    const unsigned j0 = band_advance(DCT_table_2D, nHW, width, chnls, kHW, i_r, step, i_min, i_max);
    if (j0 >= rows)
        return;
    // A full rebuild transforms all rows with plan_1, an incremental one just step rows with
    // plan_2. The plans' batch sizes have to match the layout used here, chnls * nr * width patch
    // slots, or the transform would miss patches or run past the buffers.
    const unsigned nr = rows - j0;
    const bool full = j0 == 0;

    const unsigned k = kHW;
    const std::size_t kk = std::size_t(k) * k;
    const std::size_t row_len = std::size_t(width) * kk;
    const std::size_t plane = std::size_t(width) * height;
    const unsigned cols = width - k + 1;
    ws.reserve(std::size_t(chnls) * nr * row_len);
    float* in = ws.input();
    float* out = ws.output();

    // Gather in band order: channel, row, column, then the k x k samples.
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned jj = 0; jj < nr; ++jj) {
            // Continuing the example of nHW = 16 and step 3, a move to i_r = 20 starts at j0 = 30,
            // so y runs over 34, 35 and 36. The previous position, 17, had covered rows up to 33.
            const unsigned y = i_r - nHW + j0 + jj;
            const float* src = img.data() + c * plane + std::size_t(y) * width;
            float* dst = in + (std::size_t(c) * nr + jj) * row_len;
            // A row has width slots but only width - k + 1 patches, so the last k - 1 slots are
            // cleared after the gather. The plan transforms them as well, and the reused workspace
            // may still hold old values there.
            gather_row(src, width, cols, k, dst);
            std::memset(dst + cols * kk, 0, (k - 1) * kk * sizeof(float));
        }

    // The new-array execute call may be used by several threads on one plan, provided each brings
    // its own buffers.
    fftwf_execute_r2r(full ? *plan_1 : *plan_2, in, out);

    const float* norm = coef_norm.data();
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned jj = 0; jj < nr; ++jj) {
            const float* src = out + (std::size_t(c) * nr + jj) * row_len;
            float* dst = DCT_table_2D.data() + (std::size_t(c) * rows + j0 + jj) * row_len;
            // Scaling also moves the result from the compact workspace, which has nr rows per
            // channel, to its place in the band, which has rows per channel. The unused slots at
            // the end of each band row are not written.
            scale_row(src, cols, k, norm, dst);
        }
}

void dct_2d_process(std::vector<float>& DCT_table_2D, const std::vector<float>& img,
                    fftwf_plan* plan_1, fftwf_plan* plan_2, unsigned nHW, unsigned width,
                    unsigned height, unsigned chnls, unsigned kHW, unsigned i_r, unsigned step,
                    const std::vector<float>& coef_norm, unsigned i_min, unsigned i_max) {
    dct_2d_process(DCT_table_2D, img, plan_1, plan_2, nHW, width, height, chnls, kHW, i_r, step,
                   coef_norm, i_min, i_max, thread_workspace());
}

void bior_2d_process(std::vector<float>& bior_table_2D, const std::vector<float>& img, unsigned nHW,
                     unsigned width, unsigned height, unsigned chnls, unsigned kHW, unsigned i_r,
                     unsigned step, unsigned i_min, unsigned i_max, const std::vector<float>& lpd,
                     const std::vector<float>& hpd) {
    if (!band_fits(bior_table_2D, img, nHW, width, height, chnls, kHW, i_r))
        return;
    assert(lpd.size() >= bior_taps && hpd.size() >= bior_taps);
    const unsigned rows = 2 * nHW + 1;
    const unsigned j0 =
        band_advance(bior_table_2D, nHW, width, chnls, kHW, i_r, step, i_min, i_max);
    if (j0 >= rows)
        return;

    const std::size_t kk = std::size_t(kHW) * kHW;
    const std::size_t row_len = std::size_t(width) * kk;
    const std::size_t plane = std::size_t(width) * height;
    const unsigned cols = width - kHW + 1;
    // Looked up once for the whole band, so the patches below do not repeat the size check. The
    // wavelet path needs no plan or workspace and writes each patch straight into the band.
    bior_indices& bi = bior_tables(kHW);
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned j = j0; j < rows; ++j) {
            const unsigned y = i_r - nHW + j;
            const float* src = img.data() + c * plane + std::size_t(y) * width;
            float* dst = bior_table_2D.data() + (std::size_t(c) * rows + j) * row_len;
            for (unsigned x = 0; x < cols; ++x)
                bior_forward_patch(src + x, width, dst + x * kk, bi, lpd.data(), hpd.data());
        }
}

void dct_2d_inverse(std::vector<float>& group_3D_table, unsigned kHW, unsigned N,
                    const std::vector<float>& coef_norm_inv, fftwf_plan* plan,
                    transform_workspace& ws) {
    if (kHW == 0 || N == 0)
        return;
    const std::size_t kk = std::size_t(kHW) * kHW;
    // The group size follows from the vector's length, while N is the number of patches the plan
    // transforms per execution. The two need not agree.
    const std::size_t s = group_3D_table.size() / kk;
    if (s == 0)
        return;
    ws.reserve(std::size_t(N) * kk);
    float* in = ws.input();
    float* out = ws.output();
    const float* inv = coef_norm_inv.data();
    const float f = 1.0f / float(2 * kHW);

    // More patches than the plan holds: one execution per plan-sized chunk.
    for (std::size_t first = 0; first < s; first += N) {
        // With 20 patches and N = 8 the chunks hold 8, 8 and 4. The plan still transforms 8 slots
        // the last time. The spare ones hold leftovers whose output is ignored, since only cnt
        // patches are copied back.
        const std::size_t cnt = std::min<std::size_t>(N, s - first);
        float* t = group_3D_table.data() + first * kk;
        for (std::size_t p = 0; p < cnt; ++p) {
            const float* a = t + p * kk;
            float* b = in + p * kk;
            for (std::size_t l = 0; l < kk; ++l)
                b[l] = a[l] * inv[l];
        }
        fftwf_execute_r2r(*plan, in, out);
        const std::size_t n = cnt * kk;
        for (std::size_t i = 0; i < n; ++i)
            t[i] = out[i] * f;
    }
}

void dct_2d_inverse(std::vector<float>& group_3D_table, unsigned kHW, unsigned N,
                    const std::vector<float>& coef_norm_inv, fftwf_plan* plan) {
    dct_2d_inverse(group_3D_table, kHW, N, coef_norm_inv, plan, thread_workspace());
}

// ---------------------------------------------------------------------------
// Walsh-Hadamard

namespace {

// One level of the transform on every block of `len` values: sums of neighbour
// pairs to the block's first half, differences to its second half.
#if defined(__SSE2__)
// Four values per register; every output is the same x + y or x - y of the same
// pair as in the scalar form, so results are identical bit for bit.
template <unsigned N>
inline void hadamard_fixed(float* v) {
    static_assert(N >= 4 && N % 4 == 0);
    constexpr unsigned NV = N / 4;
    __m128 a[NV], b[NV];
    // Unaligned loads and stores are used, so v may start at any float, such as an offset inside a
    // larger vector.
    for (unsigned i = 0; i < NV; ++i)
        a[i] = _mm_loadu_ps(v + 4 * i);
    __m128* src = a;
    __m128* dst = b;
    for (unsigned len = N; len >= 8; len /= 2) {
        const unsigned lv = len / 4, hv = len / 8;
        for (unsigned blk = 0; blk < NV; blk += lv)
            for (unsigned i = 0; i < hv; ++i) {
                const __m128 x = src[blk + 2 * i], y = src[blk + 2 * i + 1];
                // Separates even and odd positions: from (x0..x3) and (x4..x7), e becomes (x0, x2,
                // x4, x6) and o becomes (x1, x3, x5, x7). One add and one subtract then handle
                // four neighbour pairs.
                const __m128 e = _mm_shuffle_ps(x, y, _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 o = _mm_shuffle_ps(x, y, _MM_SHUFFLE(3, 1, 3, 1));
                dst[blk + i] = _mm_add_ps(e, o);
                dst[blk + hv + i] = _mm_sub_ps(e, o);
            }
        std::swap(src, dst);
    }
    // Blocks of 4: (x0 + x1, x2 + x3, x0 - x1, x2 - x3); then pairs: (x0 + x1, x0 - x1, ...).
    const __m128 flip = _mm_set_ps(-0.0f, 0.0f, -0.0f, 0.0f);
    // src points at the result of the last level, or at the loaded input when N is 4 and the loop
    // above did not run. The last two levels work inside a single register.
    for (unsigned i = 0; i < NV; ++i) {
        __m128 x = src[i];
        __m128 e = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 0, 2, 0));
        __m128 o = _mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 1, 3, 1));
        x = _mm_shuffle_ps(_mm_add_ps(e, o), _mm_sub_ps(e, o), _MM_SHUFFLE(1, 0, 1, 0));
        e = _mm_shuffle_ps(x, x, _MM_SHUFFLE(2, 2, 0, 0));
        // flip holds a negative zero in lanes 1 and 3, so the exclusive or changes the sign of
        // just those lanes. The addition below then yields a sum and a difference for each pair.
        o = _mm_xor_ps(_mm_shuffle_ps(x, x, _MM_SHUFFLE(3, 3, 1, 1)), flip);
        _mm_storeu_ps(v + 4 * i, _mm_add_ps(e, o));
    }
}
#else
// One level of the transform on every block of `len` values: sums of neighbour
// pairs to the block's first half, differences to its second half.
template <unsigned N>
inline void hadamard_fixed(float* v) {
    float a[N], b[N];
    for (unsigned i = 0; i < N; ++i)
        a[i] = v[i];
    float* src = a;
    float* dst = b;
    for (unsigned len = N; len >= 2; len /= 2) {
        // Each level reads one array and writes the other, so no value is overwritten before it is
        // used. For (1, 2, 3, 4) the first level gives (3, 7, -1, -1) and the second (10, -4, -2,
        // 0).
        const unsigned h = len / 2;
        for (unsigned blk = 0; blk < N; blk += len)
            for (unsigned i = 0; i < h; ++i) {
                const float x = src[blk + 2 * i];
                const float y = src[blk + 2 * i + 1];
                dst[blk + i] = x + y;
                dst[blk + h + i] = x - y;
            }
        std::swap(src, dst);
    }
    for (unsigned i = 0; i < N; ++i)
        v[i] = src[i];
}
#endif

}  // namespace

void hadamard_transform(float* vec, float* tmp, unsigned N) {
    // N has to be a power of two. No scaling is applied, and running the transform twice returns
    // the input times N: (10, -4, -2, 0) becomes (4, 8, 12, 16). tmp is not touched for the sizes
    // listed here and may be empty. Larger sizes need N / 2 floats in it.
    switch (N) {
    case 0:
    case 1:
        return;
    case 2: {
        const float a = vec[0], b = vec[1];
        vec[0] = a + b;
        vec[1] = a - b;
        return;
    }
    case 4:
        hadamard_fixed<4>(vec);
        return;
    case 8:
        hadamard_fixed<8>(vec);
        return;
    case 16:
        hadamard_fixed<16>(vec);
        return;
    case 32:
        hadamard_fixed<32>(vec);
        return;
    default:
        break;
    }
    // Same levels in place, one block at a time, with N / 2 of scratch.
    for (unsigned len = N; len >= 2; len /= 2) {
        const unsigned h = len / 2;
        for (unsigned blk = 0; blk + len <= N; blk += len) {
            float* v = vec + blk;
            for (unsigned i = 0; i < h; ++i) {
                const float x = v[2 * i];
                const float y = v[2 * i + 1];
                // Sums can go straight into v because index i has already been read by then. The
                // differences belong in the second half, which still holds unread pairs, so they
                // wait in tmp until the block is done.
                v[i] = x + y;
                tmp[i] = x - y;
            }
            std::memcpy(v + h, tmp, h * sizeof(float));
        }
    }
}

void hadamard_transform(std::vector<float>& vec, std::vector<float>& tmp, unsigned N, unsigned D) {
    if (N <= 1)
        return;
    assert(std::size_t(D) + N <= vec.size());
    if (N > 32 && tmp.size() < N / 2)
        tmp.resize(N / 2);
    // tmp has been enlarged by now if N is above 32, the only case in which the call uses it. The
    // N values starting at offset D are transformed in place.
    hadamard_transform(vec.data() + D, tmp.data(), N);
}
