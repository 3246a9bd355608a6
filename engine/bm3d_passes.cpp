// The two filtering passes of one bordered sub-image and their group filters.
//
// Both passes share one loop (run_pass): bring the patch-transform band(s) to
// the reference row, build each group straight into the row table, filter it,
// invert the 2-D transforms of the whole row at once, aggregate with the Kaiser
// window, and divide. They differ only in the group filter.
//
// Inside the loop a group is stored patch-major, value (c, j, l) at
// (c * s + j) * k^2 + l, which is already the row table's order, so the
// Walsh-Hadamard butterflies run over whole patches of contiguous
// coefficients. The public filters keep the coefficient-major layout of
// bm3d.h and transpose around the same kernels.

#include "bm3d.h"

#include "block_matching.h"
#include "bm3d_internal.h"
#include "cpu_dispatch.h"
#include "dct8.h"
#include "engine_control.h"
#include "lib_transforms.h"
#include "patch_sum_ring.h"
#include "utilities.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

namespace {

using namespace bm3d_detail;

// Natural-order Walsh-Hadamard across the s patches of one channel block. Its
// own inverse up to a factor s.
VELMORA_INLINE void hadamard_patches(float* blk, unsigned s, unsigned kk) {
    for (unsigned h = 1; h < s; h <<= 1)
        for (unsigned i = 0; i < s; i += 2 * h)
            for (unsigned j = i; j < i + h; ++j) {
                float* a = blk + static_cast<size_t>(j) * kk;
                float* b = a + static_cast<size_t>(h) * kk;
                for (unsigned l = 0; l < kk; ++l) {
                    const float x = a[l], y = b[l];
                    a[l] = x + y;
                    b[l] = x - y;
                }
            }
}

// A noise-free channel would make every weight 1 / (x * 0); dropping sigma^2
// there is a common factor of the channel that cancels in the division.
inline float noise_power(float sigma) {
    return sigma == 0.f ? 1.f : sigma * sigma;
}

// Natural-order Walsh-Hadamard across S patch vectors held in registers. Fully
// unrolled so the group never leaves them: 3.1x fewer instructions in the
// group filter than the rolled loops (callgrind, 400 x 300). Every difference
// is x + y * minusOne: given a -1 the compiler cannot see through, that is a
// fused multiply-add, exactly x - y, which runs on the multiply pipes while
// the sums take the add pipes (Wiener pass 1.1x faster, 1600 x 1200 mosaic,
// one thread, best of 4); given a plain -1 it folds back to a subtraction.
template <int S>
VELMORA_INLINE void split_butterflies(v8* a, v8 minusOne) {
#pragma GCC unroll 8
    for (int h = 1; h < S; h <<= 1)
#pragma GCC unroll 32
        for (int i = 0; i < S; i += 2 * h)
#pragma GCC unroll 32
            for (int j = i; j < i + h; ++j) {
                const v8 x = a[j], y = a[j + h];
                a[j] = x + y;
                a[j + h] = x + y * minusOne;
            }
}

template <int S>
VELMORA_INLINE void butterflies(v8* a) {
    split_butterflies<S>(a, v8{} - 1.f);
}

// -1 the compiler cannot see through, for split_butterflies.
inline volatile float g_minusOne = -1.f;

// One channel block of S patches: transform, threshold, transform back and
// scale, 8 coefficients at a time in registers, with the count of kept
// coefficients and the sums for the standard-deviation weight on the way.
// Against the same steps as separate passes over memory plus a serial
// standard-deviation pass: 1.6x fewer instructions in group filtering
// (callgrind, 400 x 300), and no chain of dependent scalar adds. With SD the
// sums are kept and the count is not, without it the other way round (S
// vector operations fewer per 8 coefficients).
template <int S, bool SD>
VELMORA_INLINE void ht_block(const float* const* src, float* blk, unsigned kk, float thr, float inv,
                             unsigned& kept, float& sum, float& sq) {
    v8i cnt = {};
    v8 vs = {}, vq = {};
    const v8 t = v8{} + thr;
    const v8i magnitude = v8i{} + 0x7fffffff;
    for (unsigned l0 = 0; l0 < kk; l0 += 8) {
        v8 a[S];
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j)
            a[j] = load8((src ? src[j] : blk + j * kk) + l0);
        butterflies<S>(a);
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j) {
            const v8i keep = reinterpret_cast<v8>(reinterpret_cast<v8i>(a[j]) & magnitude) > t;
            if constexpr (!SD)
                cnt -= keep;
            a[j] = reinterpret_cast<v8>(reinterpret_cast<v8i>(a[j]) & keep);
        }
        butterflies<S>(a);
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j) {
            a[j] *= inv;
            store8(blk + j * kk + l0, a[j]);
            if constexpr (SD) {
                vs += a[j];
                vq += a[j] * a[j];
            }
        }
    }
    kept = static_cast<unsigned>(lane_sum(cnt));
    sum = lane_sum(vs);
    sq = lane_sum(vq);
}

VELMORA_INLINE void ht_generic(float* blk, unsigned s, unsigned kk, float thr, float inv,
                               unsigned& kept, float& sum, float& sq) {
    const size_t block = static_cast<size_t>(s) * kk;
    hadamard_patches(blk, s, kk);
    kept = 0;
    for (size_t i = 0; i < block; ++i) {
        const bool keep = std::fabs(blk[i]) > thr;
        kept += keep;
        blk[i] = keep ? blk[i] : 0.f;
    }
    hadamard_patches(blk, s, kk);
    sum = sq = 0.f;
    for (size_t i = 0; i < block; ++i) {
        blk[i] *= inv;
        sum += blk[i];
        sq += blk[i] * blk[i];
    }
}

// ht_block for the group sizes it is built for (s = 2, 4, 8, 16, 32).
template <bool SD>
VELMORA_INLINE void ht_sized(const float* const* p, float* blk, unsigned s, unsigned kk, float thr,
                             float inv, unsigned& kept, float& sum, float& sq) {
    if (s == 16)
        ht_block<16, SD>(p, blk, kk, thr, inv, kept, sum, sq);
    else if (s == 32)
        ht_block<32, SD>(p, blk, kk, thr, inv, kept, sum, sq);
    else if (s == 8)
        ht_block<8, SD>(p, blk, kk, thr, inv, kept, sum, sq);
    else if (s == 4)
        ht_block<4, SD>(p, blk, kk, thr, inv, kept, sum, sq);
    else
        ht_block<2, SD>(p, blk, kk, thr, inv, kept, sum, sq);
}

// Copies the s patches `src` points to into a patch-major block.
inline void gather(const float* const* src, float* blk, unsigned s, unsigned kk) {
    for (unsigned j = 0; j < s; ++j)
        std::memcpy(blk + static_cast<size_t>(j) * kk, src[j], kk * sizeof(float));
}

// What a Wiener-filtered channel block leaves for its weight: the sum of its
// factors, or, for the standard-deviation weight, the sum and the sum of
// squares of its values.
struct BlockSums {
    float factors = 0.f, sum = 0.f, sq = 0.f;
};

// The Wiener factor e / (sigma^2 + e), e = b^2 / s, of one vector of basic
// coefficients, with e and the denominator both taken s times (b^2 and
// s2s = s sigma^2): s is a power of two, so the quotient is the same float and
// a multiply per coefficient is saved.
VELMORA_INLINE v8 wiener_factor(v8 b, float s2s) {
    const v8 one = v8{} + 1.f;
    const v8 e = b * b;
    const v8 den = s2s + e;
    // Noise-free and nothing estimated (0 / 0): nothing to shrink.
    const v8i pos = den > 0.f;
    const v8 q = e / den;
    return reinterpret_cast<v8>((reinterpret_cast<v8i>(q) & pos) |
                                (reinterpret_cast<v8i>(one) & ~pos));
}

// Running sums of a block, 8 lanes each: the factors without the
// standard-deviation weight, the values and their squares with it (the block
// keeps only what its weight needs: S vector operations fewer per 8
// coefficients either way).
template <bool SD>
struct LaneSums {
    v8 factors = {}, sum = {}, sq = {};
    VELMORA_INLINE void factor(v8 w) {
        if constexpr (!SD)
            factors += w;
    }
    VELMORA_INLINE void value(v8 z) {
        if constexpr (SD) {
            sum += z;
            sq += z * z;
        }
    }
    VELMORA_INLINE BlockSums total() const {
        return {lane_sum(factors), lane_sum(sum), lane_sum(sq)};
    }
};

// Wiener shrinkage of one channel block of S patches, 8 coefficients at a time
// in registers, as ht_block: the noisy and the basic patches are read where
// they are and the filtered group goes to `out`. The sums for the weight are
// taken on the way (a serial pass over the group afterwards was 8.7 % of a
// two-pass run's samples, perf, 12 MP).
template <int S, bool SD>
VELMORA_INLINE BlockSums wiener_block(const float* const* ysrc, const float* const* bsrc,
                                      float* out, unsigned kk, float s2s, float a) {
    LaneSums<SD> acc;
    for (unsigned l0 = 0; l0 < kk; l0 += 8) {
        v8 y[S], b[S];
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j)
            y[j] = load8(ysrc[j] + l0);
        butterflies<S>(y);
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j)
            b[j] = load8(bsrc[j] + l0);
        butterflies<S>(b);
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j) {
            const v8 w = wiener_factor(b[j], s2s);
            b[j] = y[j] * w * a;
            acc.factor(w);
        }
        butterflies<S>(b);
#pragma GCC unroll 32
        for (int j = 0; j < S; ++j) {
            store8(out + j * kk + l0, b[j]);
            acc.value(b[j]);
        }
    }
    return acc.total();
}

// Keeps the compiler from merging the stages of wiener_block_wide back into
// one register-starved block: `p` is written to memory here.
VELMORA_INLINE void stage_barrier(void* p) {
    asm volatile("" : : "r"(p) : "memory");
}

// The 8-point transforms within each run of 8 patches, of the noisy and the
// basic group, into ty / tb.
template <int M>
VELMORA_INLINE void wide_within_runs(const float* const* ysrc, const float* const* bsrc,
                                     unsigned l0, v8 m1, v8* ty, v8* tb) {
#pragma GCC unroll 4
    for (int m = 0; m < M; ++m) {
        v8 y[8], b[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            y[r] = load8(ysrc[8 * m + r] + l0);
        split_butterflies<8>(y, m1);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            b[r] = load8(bsrc[8 * m + r] + l0);
        split_butterflies<8>(b, m1);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            ty[8 * m + r] = y[r];
            tb[8 * m + r] = b[r];
        }
    }
}

// Across the runs; shrink; back across the runs (into ty).
template <int M, bool SD>
VELMORA_INLINE void wide_shrink(v8* ty, const v8* tb, v8 m1, float s2s, float a,
                                LaneSums<SD>& acc) {
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
        v8 y[M], b[M];
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m) {
            y[m] = ty[8 * m + r];
            b[m] = tb[8 * m + r];
        }
        split_butterflies<M>(y, m1);
        split_butterflies<M>(b, m1);
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m) {
            const v8 w = wiener_factor(b[m], s2s);
            y[m] = y[m] * w * a;
            acc.factor(w);
        }
        split_butterflies<M>(y, m1);
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m)
            ty[8 * m + r] = y[m];
    }
}

// Back within each run, out.
template <int M, bool SD>
VELMORA_INLINE void wide_out(const v8* ty, float* out, unsigned kk, unsigned l0, v8 m1,
                             LaneSums<SD>& acc) {
#pragma GCC unroll 4
    for (int m = 0; m < M; ++m) {
        v8 z[8];
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r)
            z[r] = ty[8 * m + r];
        split_butterflies<8>(z, m1);
#pragma GCC unroll 8
        for (int r = 0; r < 8; ++r) {
            store8(out + (8 * m + r) * kk + l0, z[r]);
            acc.value(z[r]);
        }
    }
}

// wiener_block for groups of S = 8 M patches (16 and 32), in stages that each
// fit the 16 vector registers: the Walsh-Hadamard transform of S points is
// the 8-point one within each run of 8 patches, then the M-point one across
// the runs, with the shrinkage done between the M-point ones. The whole
// S-point block in registers spilled a quarter of its instructions (perf
// annotate); staged, 1.05-1.1x faster pass (1600 x 1200, one thread, best of 4).
template <int M, bool SD>
VELMORA_INLINE BlockSums wiener_block_wide(const float* const* ysrc, const float* const* bsrc,
                                           float* out, unsigned kk, float s2s, float a) {
    constexpr int S = 8 * M;
    LaneSums<SD> acc;
    v8 ty[S], tb[S];
    const v8 m1 = v8{} + g_minusOne;
    for (unsigned l0 = 0; l0 < kk; l0 += 8) {
        wide_within_runs<M>(ysrc, bsrc, l0, m1, ty, tb);
        stage_barrier(ty);
        stage_barrier(tb);
        wide_shrink<M, SD>(ty, tb, m1, s2s, a, acc);
        stage_barrier(ty);
        wide_out<M, SD>(ty, out, kk, l0, m1, acc);
        stage_barrier(ty);
    }
    return acc.total();
}

// The blocked kernel for the group sizes it is built for (s = 2 ... 32).
template <bool SD>
VELMORA_INLINE BlockSums wiener_sized(const float* const* yp, const float* const* bp, float* out,
                                      unsigned s, unsigned kk, float s2s, float a) {
    switch (s) {
    case 32:
        return wiener_block_wide<4, SD>(yp, bp, out, kk, s2s, a);
    case 16:
        return wiener_block_wide<2, SD>(yp, bp, out, kk, s2s, a);
    case 8:
        return wiener_block<8, SD>(yp, bp, out, kk, s2s, a);
    case 4:
        return wiener_block<4, SD>(yp, bp, out, kk, s2s, a);
    default:
        return wiener_block<2, SD>(yp, bp, out, kk, s2s, a);
    }
}

// Sum and sum of squares of n values, in order.
inline void block_sums(const float* v, size_t n, float& sum, float& sq) {
    sum = sq = 0.f;
    for (size_t i = 0; i < n; ++i) {
        sum += v[i];
        sq += v[i] * v[i];
    }
}

// Weight from the spread of a filtered channel block of n values.
inline float sd_weight(float sum, float sq, float n) {
    const float var = (sq - sum * sum / n) / (n - 1.f);
    return var > 0.f ? 1.f / std::sqrt(var) : 0.f;
}

// Hard thresholding of a patch-major group; the weights come from the kept
// counts (doWeight), are the counts themselves, or, with sdWeight, the
// standard-deviation weights of the filtered group.
// `src`, when given, points at the group's patches (channel by channel) and the
// group is written to `group`; without it the group is filtered in place.
VELMORA_INLINE void ht_body(const float* const* src, float* group, unsigned s, unsigned kk,
                            unsigned chnls, const float* sigma, float lambdaThr3D, float* weights,
                            bool doWeight, bool sdWeight) {
    const float inv = 1.f / static_cast<float>(s);
    const size_t block = static_cast<size_t>(s) * kk;
    for (unsigned c = 0; c < chnls; ++c) {
        float* blk = group + c * block;
        const float* const* p = src ? src + static_cast<size_t>(c) * s : nullptr;
        const bool blocked = kk % 8 == 0 && (s == 16 || s == 32 || s == 8 || s == 4 || s == 2);
        if (p && !blocked) {
            gather(p, blk, s, kk);
            p = nullptr;
        }
        const float thr = (sigma[c] * lambdaThr3D) * std::sqrt(static_cast<float>(s));
        unsigned kept;
        float sum, sq;
        if (!blocked)
            ht_generic(blk, s, kk, thr, inv, kept, sum, sq);
        else if (sdWeight)
            ht_sized<true>(p, blk, s, kk, thr, inv, kept, sum, sq);
        else
            ht_sized<false>(p, blk, s, kk, thr, inv, kept, sum, sq);
        if (sdWeight)
            weights[c] = sd_weight(sum, sq, static_cast<float>(block));
        else if (doWeight)
            weights[c] = kept ? 1.f / (static_cast<float>(kept) * noise_power(sigma[c])) : 1.f;
        else
            weights[c] = static_cast<float>(kept);
    }
}

// The weight of a Wiener-filtered channel block: from the sum of its factors
// (doWeight), the sum itself, or, with sdWeight, the standard-deviation weight.
inline float wiener_weight(const BlockSums& t, float n, float sigma, bool doWeight, bool sdWeight) {
    if (sdWeight)
        return sd_weight(t.sum, t.sq, n);
    if (doWeight)
        return t.factors > 0.f ? 1.f / (t.factors * noise_power(sigma)) : 1.f;
    return t.factors;
}

// Wiener shrinkage of one channel block of s patches that the blocked kernels
// are not built for: gathered into y and b, filtered in place in b.
VELMORA_INLINE BlockSums wiener_generic(const float* const* yp, const float* const* bp, float* y,
                                        float* b, unsigned s, unsigned kk, float s2) {
    const float a = 1.f / static_cast<float>(s);
    const size_t block = static_cast<size_t>(s) * kk;
    if (yp[0] != y)
        gather(yp, y, s, kk);
    if (bp[0] != b)
        gather(bp, b, s, kk);
    hadamard_patches(y, s, kk);
    hadamard_patches(b, s, kk);
    BlockSums t;
    for (size_t i = 0; i < block; ++i) {
        const float e = b[i] * b[i] * a;
        const float den = s2 + e;
        // Noise-free and nothing estimated (0 / 0): nothing to shrink.
        const float w = den > 0.f ? e / den : 1.f;
        b[i] = y[i] * w * a;
        t.factors += w;
    }
    hadamard_patches(b, s, kk);
    block_sums(b, block, t.sum, t.sq);
    return t;
}

// Pointers to the consecutive patches of a patch-major group, channel by channel.
inline std::vector<const float*> patch_pointers(const float* group, size_t count, unsigned kk) {
    std::vector<const float*> p(count);
    for (size_t j = 0; j < count; ++j)
        p[j] = group + j * kk;
    return p;
}

// `ysrc` and `bsrc`, when given, point at the noisy and the basic group's
// patches (channel by channel); the filtered group goes to `est` (`noisy` is
// scratch). Without them both groups are read from `noisy` and `est`.
VELMORA_INLINE void wiener_body(const float* const* ysrc, const float* const* bsrc, float* noisy,
                                float* est, unsigned s, unsigned kk, unsigned chnls,
                                const float* sigma, float* weights, bool doWeight, bool sdWeight) {
    const float a = 1.f / static_cast<float>(s);
    const size_t block = static_cast<size_t>(s) * kk;
    std::vector<const float*> ownY, ownB;
    if (!ysrc || !bsrc) {
        ownY = patch_pointers(noisy, static_cast<size_t>(chnls) * s, kk);
        ownB = patch_pointers(est, ownY.size(), kk);
        ysrc = ownY.data();
        bsrc = ownB.data();
    }
    const bool blocked = kk % 8 == 0 && (s == 32 || s == 16 || s == 8 || s == 4 || s == 2);
    for (unsigned c = 0; c < chnls; ++c) {
        const float* const* yp = ysrc + static_cast<size_t>(c) * s;
        const float* const* bp = bsrc + static_cast<size_t>(c) * s;
        float* b = est + c * block;
        const float s2 = sigma[c] * sigma[c];
        BlockSums t;
        if (!blocked)
            t = wiener_generic(yp, bp, noisy + c * block, b, s, kk, s2);
        else if (sdWeight)
            t = wiener_sized<true>(yp, bp, b, s, kk, s2 * static_cast<float>(s), a);
        else
            t = wiener_sized<false>(yp, bp, b, s, kk, s2 * static_cast<float>(s), a);
        weights[c] = wiener_weight(t, static_cast<float>(block), sigma[c], doWeight, sdWeight);
    }
}

#define HT_ARGS                                                                                    \
    const float *const *src, float *group, unsigned s, unsigned kk, unsigned chnls,                \
        const float *sigma, float lambdaThr3D, float *weights, bool doWeight, bool sdWeight
#define HT_PASS src, group, s, kk, chnls, sigma, lambdaThr3D, weights, doWeight, sdWeight
VELMORA_AVX2 void ht_avx2(HT_ARGS) {
    ht_body(HT_PASS);
}
void ht_base(HT_ARGS) {
    ht_body(HT_PASS);
}
void ht_kernel(HT_ARGS) {
    bm3d_detail::has_avx2() ? ht_avx2(HT_PASS) : ht_base(HT_PASS);
}

#define WIENER_ARGS                                                                                \
    const float *const *ysrc, const float *const *bsrc, float *noisy, float *est, unsigned s,      \
        unsigned kk, unsigned chnls, const float *sigma, float *weights, bool doWeight,            \
        bool sdWeight
#define WIENER_PASS ysrc, bsrc, noisy, est, s, kk, chnls, sigma, weights, doWeight, sdWeight
VELMORA_AVX2 void wiener_avx2(WIENER_ARGS) {
    wiener_body(WIENER_PASS);
}
void wiener_base(WIENER_ARGS) {
    wiener_body(WIENER_PASS);
}
void wiener_kernel(WIENER_ARGS) {
    bm3d_detail::has_avx2() ? wiener_avx2(WIENER_PASS) : wiener_base(WIENER_PASS);
}

void sd_kernel(const float* group, unsigned s, unsigned kk, unsigned chnls, float* weights) {
    const size_t block = static_cast<size_t>(s) * kk;
    const float nb = static_cast<float>(block);
    for (unsigned c = 0; c < chnls; ++c) {
        float sum, sq;
        block_sums(group + c * block, block, sum, sq);
        weights[c] = sd_weight(sum, sq, nb);
    }
}

// Coefficient-major (c, l, j) <-> patch-major (c, j, l).
void to_patch_major(const std::vector<float>& in, std::vector<float>& out, unsigned s, unsigned kk,
                    unsigned chnls) {
    out.resize(in.size());
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned l = 0; l < kk; ++l)
            for (unsigned j = 0; j < s; ++j)
                out[(static_cast<size_t>(c) * s + j) * kk + l] =
                    in[(static_cast<size_t>(c) * kk + l) * s + j];
}
void to_coef_major(const std::vector<float>& in, std::vector<float>& out, unsigned s, unsigned kk,
                   unsigned chnls) {
    for (unsigned c = 0; c < chnls; ++c)
        for (unsigned l = 0; l < kk; ++l)
            for (unsigned j = 0; j < s; ++j)
                out[(static_cast<size_t>(c) * kk + l) * s + j] =
                    in[(static_cast<size_t>(c) * s + j) * kk + l];
}

// What one pass needs besides its images.
struct PassSetup {
    unsigned width, height, chnls, n, k, N, p, transform;
    fftwf_plan *planA, *planB, *planC;
};

// 8 x 8 DCTs go through the AVX2 kernels where the machine has them (about
// 8x fewer instructions per patch than the batched plans); the plans serve
// 12 x 12 patches and machines without AVX2.
bool uses_dct8(const PassSetup& ps) {
    return ps.k == 8 && dct8_available();
}

// A float buffer from FFTW's allocator, zero-filled (plans run on such buffers).
struct FftwBuffer {
    float* data = nullptr;
    explicit FftwBuffer(size_t n) {
        data = static_cast<float*>(fftwf_malloc(std::max<size_t>(n, 1) * sizeof(float)));
        if (!data)
            throw std::bad_alloc();
        std::memset(data, 0, n * sizeof(float));
    }
    ~FftwBuffer() { fftwf_free(data); }
    FftwBuffer(const FftwBuffer&) = delete;
    FftwBuffer& operator=(const FftwBuffer&) = delete;
};

// Forward 2-D DCT of the patches whose top row is within n rows of the
// reference row, kept as a ring of 2n + 1 patch rows: each image row is
// transformed once, when it enters the window, and then stays in its slot.
// Image row y lives in slot y mod (2n + 1), laid out channel, column, k^2
// coefficients. Against shifting a band of 2n + 1 rows up by p rows at every
// reference row, and with the row table inverted between two FFTW buffers
// instead of copied in and out: 1.5x fewer instructions for a whole run
// (callgrind, 400 x 300; the band's memmove was 18 % of the run).
class DctRing {
public:
    // Channel c of the ring is plane firstPlane + c of `img`.
    DctRing(const std::vector<float>& img, const PassSetup& ps, const std::vector<float>& norm,
            unsigned firstPlane = 0)
        : img_(img), ps_(ps), norm_(norm), firstPlane_(firstPlane), rows_(2 * ps.n + 1),
          kk_(ps.k * ps.k), slot_(static_cast<size_t>(ps.chnls) * ps.width * kk_),
          kernel8_(uses_dct8(ps)), ring_(slot_ * rows_), in_(kernel8_ ? 0 : slot_ * rows_),
          out_(kernel8_ ? 0 : slot_ * rows_) {}

    // Starts over on other planes of the image (the ring is refilled).
    void restart(unsigned firstPlane) {
        firstPlane_ = firstPlane;
        valid_ = false;
    }

    void advance(unsigned i_r) {
        const unsigned n = ps_.n;
        unsigned first = i_r - n;  // first image row not in the ring yet
        if (valid_ && i_r > last_ && i_r - last_ <= ps_.p)
            first = last_ + n + 1;
        const unsigned count = i_r + n + 1 - first;
        valid_ = true;
        last_ = i_r;
        if (kernel8_) {
            const unsigned W = ps_.width, cols = W - 7;
            const size_t plane = static_cast<size_t>(W) * ps_.height;
            for (unsigned y = first; y < first + count; ++y)
                for (unsigned c = 0; c < ps_.chnls; ++c) {
                    const float* src =
                        img_.data() + (firstPlane_ + c) * plane + static_cast<size_t>(y) * W;
                    dct8_forward_row(src, W, cols, const_cast<float*>(patch(c, y, 0)));
                }
            return;
        }
        const bool full = count > ps_.p;
        gather(first, count);
        fftwf_execute_r2r(full ? *ps_.planA : *ps_.planB, in_.data, out_.data);
        for (unsigned jj = 0; jj < count; ++jj) {
            const float* src = out_.data + jj * slot_;
            float* dst = ring_.data + static_cast<size_t>((first + jj) % rows_) * slot_;
            for (size_t i = 0; i < slot_; i += kk_)
                for (unsigned l = 0; l < kk_; ++l)
                    dst[i + l] = src[i + l] * norm_[l];
        }
    }

    const float* patch(unsigned c, unsigned row, unsigned col) const {
        return ring_.data + static_cast<size_t>(row % rows_) * slot_ +
               (static_cast<size_t>(c) * ps_.width + col) * kk_;
    }
    // With one channel: the patch of cell (row mod (2n + 1)) * width + col.
    const float* cell(unsigned index) const {
        return ring_.data + static_cast<size_t>(index) * kk_;
    }

private:
    // Patches of rows first .. first + count - 1 in row, channel, column order.
    void gather(unsigned first, unsigned count) {
        const unsigned W = ps_.width, k = ps_.k, cols = W - k + 1;
        const size_t plane = static_cast<size_t>(W) * ps_.height;
        for (unsigned jj = 0; jj < count; ++jj)
            for (unsigned c = 0; c < ps_.chnls; ++c) {
                const float* src =
                    img_.data() + (firstPlane_ + c) * plane + static_cast<size_t>(first + jj) * W;
                float* dst = in_.data + jj * slot_ + static_cast<size_t>(c) * W * kk_;
                for (unsigned x = 0; x < cols; ++x, dst += kk_)
                    for (unsigned u = 0; u < k; ++u)
                        std::memcpy(dst + u * k, src + static_cast<size_t>(u) * W + x,
                                    k * sizeof(float));
            }
    }

    const std::vector<float>& img_;
    const PassSetup& ps_;
    const std::vector<float>& norm_;
    unsigned firstPlane_;
    const unsigned rows_, kk_;
    const size_t slot_;
    const bool kernel8_;
    FftwBuffer ring_, in_, out_;
    bool valid_ = false;
    unsigned last_ = 0;
};

// The Bior1.5 band of lib_transforms, behind the same two calls.
class BiorBand {
public:
    BiorBand(const std::vector<float>& img, const PassSetup& ps, const std::vector<float>& lpd,
             const std::vector<float>& hpd, unsigned firstRow, unsigned lastRow)
        : img_(img), ps_(ps), lpd_(lpd), hpd_(hpd), first_(firstRow), last_(lastRow),
          band_(static_cast<size_t>(ps.chnls) * (2 * ps.n + 1) * ps.width * ps.k * ps.k, 0.f) {}
    void advance(unsigned i_r) {
        i_r_ = i_r;
        bior_2d_process(band_, img_, ps_.n, ps_.width, ps_.height, ps_.chnls, ps_.k, i_r, ps_.p,
                        first_, last_, lpd_, hpd_);
    }
    const float* patch(unsigned c, unsigned row, unsigned col) const {
        return band_.data() +
               ((static_cast<size_t>(c) * (2 * ps_.n + 1) + (row + ps_.n - i_r_)) * ps_.width +
                col) *
                   ps_.k * ps_.k;
    }

private:
    const std::vector<float>& img_;
    const PassSetup& ps_;
    const std::vector<float>&lpd_, &hpd_;
    unsigned first_, last_, i_r_ = 0;
    std::vector<float> band_;
};

// num / den += Kaiser * w * x over the s patches of one channel of a group.
template <int K>
VELMORA_INLINE void aggregate_body(float* num, float* den, unsigned W, const float* src,
                                   const float* kaiser, float w, float f, const unsigned* g,
                                   unsigned s) {
    for (unsigned j = 0; j < s; ++j, src += K * K) {
        float* nu = num + g[j];
        float* du = den + g[j];
        for (int u = 0; u < K; ++u, nu += W, du += W)
            for (int v = 0; v < K; ++v) {
                const float kw = kaiser[u * K + v] * w;
                nu[v] += kw * (src[u * K + v] * f);
                du[v] += kw;
            }
    }
}
#define AGG_ARGS                                                                                   \
    float *num, float *den, unsigned W, const float *src, const float *kaiser, float w, float f,   \
        const unsigned *g, unsigned s
#define AGG_PASS num, den, W, src, kaiser, w, f, g, s
template <int K>
VELMORA_AVX2 void aggregate_avx2(AGG_ARGS) {
    aggregate_body<K>(AGG_PASS);
}
template <int K>
void aggregate_base(AGG_ARGS) {
    aggregate_body<K>(AGG_PASS);
}
void aggregate_any(AGG_ARGS, unsigned k) {
    for (unsigned j = 0; j < s; ++j, src += k * k)
        for (unsigned u = 0; u < k; ++u)
            for (unsigned v = 0; v < k; ++v) {
                const float kw = kaiser[u * k + v] * w;
                num[g[j] + u * W + v] += kw * (src[u * k + v] * f);
                den[g[j] + u * W + v] += kw;
            }
}
void aggregate(AGG_ARGS, unsigned k) {
    const bool avx2 = has_avx2();
    if (k == 8)
        avx2 ? aggregate_avx2<8>(AGG_PASS) : aggregate_base<8>(AGG_PASS);
    else if (k == 12)
        avx2 ? aggregate_avx2<12>(AGG_PASS) : aggregate_base<12>(AGG_PASS);
    else
        aggregate_any(AGG_PASS, k);
}

// out = numerator / denominator; samples that no weighted patch reached keep
// their noisy value.
void divide(const std::vector<float>& numerator, const std::vector<float>& denominator,
            const std::vector<float>& noisy, std::vector<float>& out) {
    out.resize(noisy.size());
    for (size_t i = 0; i < numerator.size(); ++i) {
        const double nu = numerator[i], de = denominator[i];
        out[i] =
            (de < 1e-10 && nu > -1e-10 && nu < 1e-10) ? noisy[i] : numerator[i] / denominator[i];
    }
}

// The coefficient tables of the generic loop.
struct PassTables {
    const std::vector<float>&kaiser, &normInv, &lpr, &hpr;
};

// The generic loop's state for one sub-image: the bands, the row table (the
// filtered groups of one reference row, channel by channel and patch after
// patch, with their weights) and the numerator and denominator planes. DCT:
// the row table is plan C's input and its output goes to `inverse_`;
// Bior1.5: the row table is inverted in place.
template <class Band>
class RowPass {
public:
    RowPass(const PassSetup& ps, const BlockMatchTable& bm,
            std::vector<std::unique_ptr<Band>> bands, const PassTables& t)
        : ps_(ps), bm_(bm), t_(t), bands_(std::move(bands)), kk_(ps.k * ps.k),
          plane_(static_cast<size_t>(ps.width) * ps.height),
          nCols_(static_cast<unsigned>(bm.cols.size())), groupMax_(std::max(bm.stride, ps.N)),
          dct_(ps.transform == bm3d::DCT), numerator_(plane_ * ps.chnls, 0.f),
          denominator_(plane_ * ps.chnls, 0.f), rowBuffer_(dct_ ? rowCapacity() : 0),
          inverse_(dct_ ? rowCapacity() : 0), rowWeights_(static_cast<size_t>(nCols_) * ps.chnls),
          rowOffset_(nCols_), scratch_(static_cast<size_t>(groupMax_) * ps.chnls * kk_),
          patches_(bands_.size(),
                   std::vector<const float*>(static_cast<size_t>(groupMax_) * ps.chnls)) {
        if (!dct_)
            biorTable_.reserve(rowCapacity());
    }

    void advance(unsigned i_r) {
        for (auto& band : bands_)
            band->advance(i_r);
    }

    // Group building and filtering of reference row ri, straight into the row
    // table; false when cancelled.
    template <class Filter>
    bool filter_row(unsigned ri, Filter& filter, DenoiseParameter* param) {
        const unsigned C = ps_.chnls;
        used_ = 0;
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (!wait_while_paused(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            const unsigned s = bm_.count[ref];
            rowOffset_[ci] = used_;
            if (!dct_)
                biorTable_.resize(used_ + static_cast<size_t>(C) * s * kk_);
            float* dst = (dct_ ? rowBuffer_.data : biorTable_.data()) + used_;
            point_at_group(bm_.group(ref), s);
            filter(patches_.front().data(), patches_.back().data(), scratch_.data(), dst, s,
                   rowWeights_.data() + static_cast<size_t>(ci) * C);
            used_ += static_cast<size_t>(C) * s * kk_;
        }
        return true;
    }

    // Inverse transforms of reference row ri's table and its aggregation; false
    // when cancelled.
    bool aggregate_row(unsigned ri, DenoiseParameter* param) {
        float factor;
        const float* spatial = invert_row(factor);
        const unsigned C = ps_.chnls;
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (cancelled(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            const unsigned s = bm_.count[ref];
            const float* src = spatial + rowOffset_[ci];
            for (unsigned c = 0; c < C; ++c, src += static_cast<size_t>(s) * kk_)
                aggregate(numerator_.data() + c * plane_, denominator_.data() + c * plane_,
                          ps_.width, src, t_.kaiser.data(),
                          rowWeights_[static_cast<size_t>(ci) * C + c], factor, bm_.group(ref), s,
                          ps_.k);
        }
        return true;
    }

    void divide_into(const std::vector<float>& noisy, std::vector<float>& out) const {
        divide(numerator_, denominator_, noisy, out);
    }

private:
    size_t rowCapacity() const { return static_cast<size_t>(groupMax_) * ps_.chnls * nCols_ * kk_; }

    // The filters read the patches where the bands hold them and write the
    // group into the row table: no copy of each patch into a group first (that
    // memmove was a tenth of the first pass).
    void point_at_group(const unsigned* g, unsigned s) {
        const unsigned W = ps_.width;
        for (size_t b = 0; b < bands_.size(); ++b)
            for (unsigned c = 0; c < ps_.chnls; ++c)
                for (unsigned j = 0; j < s; ++j)
                    patches_[b][static_cast<size_t>(c) * s + j] =
                        bands_[b]->patch(c, g[j] / W, g[j] % W);
    }

    // Inverse 2-D transforms of the whole row table at once; `factor` scales
    // what they give.
    const float* invert_row(float& factor) {
        factor = 1.f;
        if (dct_ && uses_dct8(ps_)) {
            dct8_inverse_many(rowBuffer_.data, inverse_.data, used_ / 64);
            return inverse_.data;
        }
        if (dct_) {
            for (size_t i = 0; i < used_; i += kk_)
                for (unsigned l = 0; l < kk_; ++l)
                    rowBuffer_.data[i + l] *= t_.normInv[l];
            fftwf_execute_r2r(*ps_.planC, rowBuffer_.data, inverse_.data);
            factor = 1.f / static_cast<float>(2 * ps_.k);
            return inverse_.data;
        }
        bior_2d_inverse(biorTable_, ps_.k, t_.lpr, t_.hpr);
        return biorTable_.data();
    }

    const PassSetup& ps_;
    const BlockMatchTable& bm_;
    const PassTables t_;
    std::vector<std::unique_ptr<Band>> bands_;
    const unsigned kk_;
    const size_t plane_;
    const unsigned nCols_, groupMax_;
    const bool dct_;
    std::vector<float> numerator_, denominator_;
    FftwBuffer rowBuffer_, inverse_;
    std::vector<float> biorTable_;
    std::vector<float> rowWeights_;
    std::vector<size_t> rowOffset_;
    std::vector<float> scratch_;
    std::vector<std::vector<const float*>> patches_;
    size_t used_ = 0;
};

// Runs the grouping / filtering / aggregation loop and the division. `sources`
// are the images banded for the groups (the last one fills the row table, an
// earlier one, if any, the scratch group handed to the filter). Returns false
// when cancelled (output not written).
template <class Band, class MakeBand, class Filter>
bool run_pass_with(const PassSetup& ps, const BlockMatchTable& bm,
                   const std::vector<const std::vector<float>*>& sources,
                   const std::vector<float>& noisy, std::vector<float>& out,
                   DenoiseParameter* param, ProgressCallback cb, bool reportProgress, float base,
                   float span, const PassTables& tables, MakeBand&& makeBand, Filter&& filter) {
    std::vector<std::unique_ptr<Band>> bands;
    for (const auto* src : sources)
        bands.push_back(makeBand(*src));
    RowPass<Band> pass(ps, bm, std::move(bands), tables);
    const unsigned nRows = static_cast<unsigned>(bm.rows.size());
    for (unsigned ri = 0; ri < nRows; ++ri) {
        if (reportProgress && ri % 5 == 0)
            report_progress(param, cb, base, span, 0.3 + ri * 0.55 / nRows);
        pass.advance(bm.rows[ri]);
        if (!pass.filter_row(ri, filter, param) || !pass.aggregate_row(ri, param))
            return false;
    }
    pass.divide_into(noisy, out);
    return true;
}

template <class Filter>
bool run_pass(const PassSetup& ps, const BlockMatchTable& bm,
              const std::vector<const std::vector<float>*>& sources,
              const std::vector<float>& noisy, std::vector<float>& out, DenoiseParameter* param,
              ProgressCallback cb, bool reportProgress, float base, float span, Filter&& filter) {
    const unsigned kk = ps.k * ps.k;
    std::vector<float> kaiser(kk), norm(kk), normInv(kk);
    preProcess(kaiser, norm, normInv, ps.k);
    std::vector<float> lpd, hpd, lpr, hpr;
    bior15_coef(lpd, hpd, lpr, hpr);
    if (ps.transform == bm3d::DCT)
        return run_pass_with<DctRing>(
            ps, bm, sources, noisy, out, param, cb, reportProgress, base, span,
            {kaiser, normInv, lpr, hpr},
            [&](const std::vector<float>& img) { return std::make_unique<DctRing>(img, ps, norm); },
            filter);
    return run_pass_with<BiorBand>(
        ps, bm, sources, noisy, out, param, cb, reportProgress, base, span,
        {kaiser, normInv, lpr, hpr},
        [&](const std::vector<float>& img) {
            return std::make_unique<BiorBand>(img, ps, lpd, hpd, bm.rows.front(), bm.rows.back());
        },
        filter);
}

// The hard-thresholding pass with the AVX2 8 x 8 kernels, one channel at a
// time. The patches a reference row's groups read span the whole search
// window; for one channel that window stays in the core's cache, for three it
// did not, and the group filter's patch loads were most of its samples.
// Against all channels per group: 2.3x fewer perf samples in the group
// filter, 1.5x in the whole first pass (12 MP mosaic, 4 threads).
struct HardThreshold {
    const float* sigma;  // per channel
    float lambda;
    bool sdWeight;
};

class HardPassDct8 {
public:
    HardPassDct8(const PassSetup& ps, const BlockMatchTable& bm, const std::vector<float>& noisy)
        : ps_(ps), one_(single_channel(ps)), bm_(bm), noisy_(noisy), kaiser_(64), norm_(64),
          nCols_(static_cast<unsigned>(bm.cols.size())),
          table_(static_cast<size_t>(std::max(bm.stride, ps.N)) * nCols_ * 64), weights_(nCols_),
          offset_(nCols_), patches_(std::max(bm.stride, ps.N)), ring_(noisy, one_, norm_) {
        std::vector<float> normInv(64);
        preProcess(kaiser_, norm_, normInv, 8);
    }

    // Filters and aggregates every channel into num / den (planes of the
    // tile); false when cancelled.
    bool run(const HardThreshold& ht, float* num, float* den, DenoiseParameter* param,
             ProgressCallback cb, bool reportProgress, float base, float span) {
        const size_t plane = static_cast<size_t>(ps_.width) * ps_.height;
        const unsigned nRows = static_cast<unsigned>(bm_.rows.size());
        for (unsigned c = 0; c < ps_.chnls; ++c) {
            ring_.restart(c);
            for (unsigned ri = 0; ri < nRows; ++ri) {
                if (reportProgress && ri % 5 == 0)
                    report_progress(param, cb, base, span,
                                    0.3 + (c * nRows + ri) * 0.55 / (ps_.chnls * nRows));
                ring_.advance(bm_.rows[ri]);
                if (!filter_row(ri, ht, c, param) ||
                    !aggregate_row(ri, num + c * plane, den + c * plane, param))
                    return false;
            }
        }
        return true;
    }

private:
    static PassSetup single_channel(PassSetup ps) {
        ps.chnls = 1;
        return ps;
    }

    // The groups of reference row ri, filtered one after another into the row
    // table, with their weights.
    bool filter_row(unsigned ri, const HardThreshold& ht, unsigned c, DenoiseParameter* param) {
        const unsigned W = ps_.width;
        size_t used = 0;
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (!wait_while_paused(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            const unsigned s = bm_.count[ref];
            const unsigned* g = bm_.group(ref);
            for (unsigned j = 0; j < s; ++j)
                patches_[j] = ring_.patch(0, g[j] / W, g[j] % W);
            offset_[ci] = used;
            ht_kernel(patches_.data(), table_.data() + used, s, 64, 1, ht.sigma + c, ht.lambda,
                      &weights_[ci], !ht.sdWeight, ht.sdWeight);
            used += static_cast<size_t>(s) * 64;
        }
        used_ = used;
        return true;
    }

    // Inverse transforms of the whole row table in place, then aggregation.
    bool aggregate_row(unsigned ri, float* num, float* den, DenoiseParameter* param) {
        dct8_inverse_many(table_.data(), table_.data(), used_ / 64);
        for (unsigned ci = 0; ci < nCols_; ++ci) {
            if (cancelled(param))
                return false;
            const size_t ref = static_cast<size_t>(ri) * nCols_ + ci;
            aggregate(num, den, ps_.width, table_.data() + offset_[ci], kaiser_.data(),
                      weights_[ci], 1.f, bm_.group(ref), bm_.count[ref], 8);
        }
        return true;
    }

    const PassSetup& ps_;
    const PassSetup one_;
    const BlockMatchTable& bm_;
    [[maybe_unused]] const std::vector<float>& noisy_;
    std::vector<float> kaiser_, norm_;
    const unsigned nCols_;
    std::vector<float> table_, weights_;
    std::vector<size_t> offset_;
    std::vector<const float*> patches_;
    DctRing ring_;
    size_t used_ = 0;
};

// Matches on the noisy tile and runs HardPassDct8; fills `result` only if it
// was not cancelled.
void run_hard_dct8(const PassSetup& ps, const std::vector<float>& noisy, std::vector<float>& result,
                   const HardThreshold& ht, float tau, DenoiseParameter* param, ProgressCallback cb,
                   float base, float span) {
    if (cancelled(param))
        return;
    BlockMatchTable bm;
    if (!precompute_BM_table(bm, noisy, ps.width, ps.height, ps.k, ps.N, ps.n, ps.p, tau, param, cb,
                             base, span))
        return;
    std::vector<float> numerator(noisy.size(), 0.f), denominator(noisy.size(), 0.f);
    HardPassDct8 pass(ps, bm, noisy);
    if (pass.run(ht, numerator.data(), denominator.data(), param, cb, true, base, span))
        divide(numerator, denominator, noisy, result);
}

// The noise levels a record sets for one and three channels replace the given ones.
void apply_record_sigmas(const DenoiseParameter* param, unsigned chnls, std::vector<float>& sigma) {
    if (param && chnls == 1)
        sigma[0] = param->lumaSigma;
    else if (param && chnls == 3)
        sigma = {param->lumaSigma, param->chromaSigmaU, param->chromaSigmaV};
}

// Matches on `guide`, runs the pass (`run(bm, out)`, false when cancelled), and
// fills `result` only if it was not cancelled.
template <class Run>
void match_then(const PassSetup& ps, const std::vector<float>& guide, float tau,
                std::vector<float>& result, DenoiseParameter* param, ProgressCallback cb,
                float base, float span, Run&& run) {
    if (cancelled(param))
        return;
    BlockMatchTable bm;
    if (!precompute_BM_table(bm, guide, ps.width, ps.height, ps.k, ps.N, ps.n, ps.p, tau, param, cb,
                             base, span))
        return;
    std::vector<float> out;
    if (run(bm, out))
        result.swap(out);
}

template <class Filter>
void match_and_run(const PassSetup& ps, const std::vector<float>& guide, float tau,
                   const std::vector<const std::vector<float>*>& sources,
                   const std::vector<float>& noisy, std::vector<float>& result,
                   DenoiseParameter* param, ProgressCallback cb, bool reportProgress, float base,
                   float span, Filter&& filter) {
    match_then(ps, guide, tau, result, param, cb, base, span,
               [&](const BlockMatchTable& bm, std::vector<float>& out) {
                   return run_pass(ps, bm, sources, noisy, out, param, cb, reportProgress, base,
                                   span, filter);
               });
}

// Asks for the patches of the next group while this one is filtered: they lie
// scattered over rings of MBs, and the loads of each group's first
// coefficients were where the Wiener kernel's samples sat (perf annotate).
void prefetch_group(const DctRing& noisy, const DctRing& basic, PatchSumRing& sums,
                    const unsigned* cells, unsigned s) {
    for (unsigned j = 0; j < s; ++j) {
        const float* y = noisy.cell(cells[j]);
        const float* b = basic.cell(cells[j]);
        const float* acc = sums.cell(cells[j]);
        for (unsigned l = 0; l < 64; l += 16) {
            __builtin_prefetch(y + l, 0, 3);
            __builtin_prefetch(b + l, 0, 3);
            __builtin_prefetch(acc + l, 1, 3);
        }
    }
}

// The ring cell of every group position: (row mod rows) * W + col, worked out
// once for all channels (the divisions were a tenth of the pass).
std::vector<unsigned> ring_cells(const BlockMatchTable& bm, unsigned W, unsigned rows) {
    std::vector<unsigned> cells(bm.pos.size());
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i] = (bm.pos[i] / W) % rows * W + bm.pos[i] % W;
    return cells;
}

// The Wiener pass with the 8 x 8 kernels, one channel after the other (the
// groups are shared, the weights are per channel). Each group is filtered on
// its own and its spectra are summed per patch position (patch_sum_ring.h), so
// a position is inverted and windowed once instead of once per group it is in
// (about 3.5 x fewer inverse DCTs and aggregations at step 3, groups of 32).
// A channel at a time keeps the three rings at a third of their size: with
// the folded weight, second pass 12.9 -> 7.3 s (1600 x 1200 mosaic, one
// thread). `filter(c, ...)` filters channel c of a group. Returns false
// when cancelled (output not written).
template <class Filter>
bool run_spectral_pass(const PassSetup& ps, const BlockMatchTable& bm,
                       const std::vector<float>& noisy, const std::vector<float>& basic,
                       std::vector<float>& out, DenoiseParameter* param, Filter&& filter) {
    constexpr unsigned kk = 64;
    const unsigned W = ps.width, H = ps.height;
    const size_t WH = static_cast<size_t>(W) * H;
    std::vector<float> kaiser(kk), norm(kk), normInv(kk);
    preProcess(kaiser, norm, normInv, 8);
    std::vector<float> numerator(WH * ps.chnls, 0.f), denominator(WH * ps.chnls, 0.f);
    const size_t capacity = std::max(bm.stride, ps.N);
    std::vector<float> group(capacity * kk), scratch(capacity * kk);
    std::vector<const float*> noisyPatches(capacity), basicPatches(capacity);
    const unsigned nRows = static_cast<unsigned>(bm.rows.size());
    const unsigned nCols = static_cast<unsigned>(bm.cols.size());
    const unsigned ringRows = 2 * ps.n + 1;
    const std::vector<unsigned> cells = ring_cells(bm, W, ringRows);
    PassSetup plane = ps;
    plane.chnls = 1;
    DctRing noisyBand(noisy, plane, norm), basicBand(basic, plane, norm);

    for (unsigned c = 0; c < ps.chnls; ++c) {
        noisyBand.restart(c);
        basicBand.restart(c);
        PatchSumRing sums(W, ringRows);
        for (unsigned ri = 0; ri < nRows; ++ri) {
            noisyBand.advance(bm.rows[ri]);
            basicBand.advance(bm.rows[ri]);
            for (unsigned ci = 0; ci < nCols; ++ci) {
                if (!wait_while_paused(param))
                    return false;
                const size_t ref = static_cast<size_t>(ri) * nCols + ci;
                const unsigned s = bm.count[ref];
                const unsigned* g = cells.data() + ref * bm.stride;
                for (unsigned j = 0; j < s; ++j) {
                    noisyPatches[j] = noisyBand.cell(g[j]);
                    basicPatches[j] = basicBand.cell(g[j]);
                }
                if (ci + 1 < nCols)
                    prefetch_group(noisyBand, basicBand, sums, g + bm.stride, bm.count[ref + 1]);
                float weight;
                filter(c, noisyPatches.data(), basicPatches.data(), scratch.data(), group.data(), s,
                       &weight);
                sums.add(g, s, group.data(), weight);
            }
            // No later reference row reaches the rows above its search window.
            const unsigned done = ri + 1 < nRows ? bm.rows[ri + 1] - ps.n : H;
            sums.flush(done, numerator.data() + c * WH, denominator.data() + c * WH, kaiser.data());
        }
    }
    divide(numerator, denominator, noisy, out);
    return true;
}

}  // namespace

void ht_filtering_hadamard(std::vector<float>& group_3D, [[maybe_unused]] std::vector<float>& tmp,
                           unsigned nSx_r, unsigned kHard, unsigned chnls,
                           const std::vector<float>& sigma_table, float lambdaThr3D,
                           std::vector<float>& weight_table, bool doWeight) {
    const unsigned kk = kHard * kHard;
    std::vector<float> pm;
    to_patch_major(group_3D, pm, nSx_r, kk, chnls);
    weight_table.resize(chnls);
    ht_kernel(nullptr, pm.data(), nSx_r, kk, chnls, sigma_table.data(), lambdaThr3D,
              weight_table.data(), doWeight, false);
    to_coef_major(pm, group_3D, nSx_r, kk, chnls);
}

void wiener_filtering_hadamard(std::vector<float>& group_3D_img, std::vector<float>& group_3D_est,
                               [[maybe_unused]] std::vector<float>& tmp, unsigned nSx_r,
                               unsigned kWien, unsigned chnls,
                               const std::vector<float>& sigma_table,
                               std::vector<float>& weight_table, bool doWeight) {
    const unsigned kk = kWien * kWien;
    std::vector<float> y, b;
    to_patch_major(group_3D_img, y, nSx_r, kk, chnls);
    to_patch_major(group_3D_est, b, nSx_r, kk, chnls);
    weight_table.resize(chnls);
    wiener_kernel(nullptr, nullptr, y.data(), b.data(), nSx_r, kk, chnls, sigma_table.data(),
                  weight_table.data(), doWeight, false);
    to_coef_major(b, group_3D_est, nSx_r, kk, chnls);
}

void sd_weighting(const std::vector<float>& group_3D, unsigned nSx_r, unsigned kHW, unsigned chnls,
                  std::vector<float>& weight_table) {
    // The variance is order-independent, so the coefficient-major block of a
    // channel is read as it is.
    weight_table.resize(chnls);
    sd_kernel(group_3D.data(), nSx_r, kHW * kHW, chnls, weight_table.data());
}

namespace bm3d_detail {

void bm3d_1st_step_at(const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                      unsigned width, unsigned height, unsigned chnls, unsigned nHard,
                      unsigned kHard, unsigned NHard, unsigned pHard, bool useSD, unsigned tau_2D,
                      fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv,
                      DenoiseParameter* param, ProgressCallback cb, float base, float span) {
    if (cancelled(param))
        return;
    img_basic.resize(img_noisy.size());

    std::vector<float> sigma(chnls, 0.f);
    apply_record_sigmas(param, chnls, sigma);
    const float lambda = 2.7f;
    const float tau =
        (chnls == 1 ? 3.f : 1.f) * (sigma.empty() || !(sigma[0] < 35.f) ? 5000.f : 2500.f);

    const PassSetup ps{width, height, chnls,         nHard,         kHard,      NHard,
                       pHard, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv};
    if (tau_2D == bm3d::DCT && uses_dct8(ps)) {
        run_hard_dct8(ps, img_noisy, img_basic, {sigma.data(), lambda, useSD}, tau, param, cb, base,
                      span);
        return;
    }
    match_and_run(
        ps, img_noisy, tau, {&img_noisy}, img_noisy, img_basic, param, cb, true, base, span,
        [&](const float* const*, const float* const* src, float*, float* group, unsigned s,
            float* weights) {
            const unsigned kk = kHard * kHard;
            ht_kernel(src, group, s, kk, chnls, sigma.data(), lambda, weights, !useSD, useSD);
        });
}

void bm3d_2nd_step_at(float sigma, const std::vector<float>& img_noisy,
                      const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                      unsigned width, unsigned height, unsigned chnls, unsigned nWien,
                      unsigned kWien, unsigned NWien, unsigned pWien, bool useSD,
                      unsigned color_space, unsigned tau_2D, fftwf_plan* plan_2d_for_1,
                      fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv, DenoiseParameter* param,
                      ProgressCallback cb, float base, float span) {
    std::vector<float> sigmaTable(chnls, 0.f);
    if (estimate_sigma(sigma, sigmaTable, chnls, color_space) != 0)
        return;
    apply_record_sigmas(param, chnls, sigmaTable);

    if (cancelled(param))
        return;
    img_denoised.resize(img_noisy.size());
    const float tau = (sigmaTable.empty() || !(sigmaTable[0] < 35.f)) ? 3500.f : 400.f;

    const PassSetup ps{width, height, chnls,         nWien,         kWien,      NWien,
                       pWien, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv};
    auto filter = [&](const float* const* noisySrc, const float* const* basicSrc, float* scratch,
                      float* group, unsigned s, float* weights) {
        const unsigned kk = kWien * kWien;
        wiener_kernel(noisySrc, basicSrc, scratch, group, s, kk, chnls, sigmaTable.data(), weights,
                      !useSD, useSD);
    };
    auto filterChannel = [&](unsigned c, const float* const* noisySrc, const float* const* basicSrc,
                             float* scratch, float* group, unsigned s, float* weight) {
        wiener_kernel(noisySrc, basicSrc, scratch, group, s, kWien * kWien, 1,
                      sigmaTable.data() + c, weight, !useSD, useSD);
    };
    const bool spectral = tau_2D == bm3d::DCT && uses_dct8(ps);
    match_then(ps, img_basic, tau, img_denoised, param, cb, base, span,
               [&](const BlockMatchTable& bm, std::vector<float>& out) {
                   if (spectral)
                       return run_spectral_pass(ps, bm, img_noisy, img_basic, out, param,
                                                filterChannel);
                   return run_pass(ps, bm, {&img_noisy, &img_basic}, img_noisy, out, param, cb,
                                   false, base, span, filter);
               });
}

}  // namespace bm3d_detail

void bm3d_1st_step([[maybe_unused]] float sigma, const std::vector<float>& img_noisy,
                   std::vector<float>& img_basic, unsigned width, unsigned height, unsigned chnls,
                   unsigned nHard, unsigned kHard, unsigned NHard, unsigned pHard, bool useSD,
                   [[maybe_unused]] unsigned color_space, unsigned tau_2D,
                   fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv,
                   DenoiseParameter* param, ProgressCallback cb) {
    bm3d_detail::bm3d_1st_step_at(img_noisy, img_basic, width, height, chnls, nHard, kHard, NHard,
                                  pHard, useSD, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv,
                                  param, cb, param ? param->progressBase : 0.f,
                                  param ? param->progressSpan : 0.f);
}

void bm3d_2nd_step(float sigma, const std::vector<float>& img_noisy,
                   const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                   unsigned width, unsigned height, unsigned chnls, unsigned nWien, unsigned kWien,
                   unsigned NWien, unsigned pWien, bool useSD, unsigned color_space,
                   unsigned tau_2D, fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                   fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb) {
    bm3d_detail::bm3d_2nd_step_at(
        sigma, img_noisy, img_basic, img_denoised, width, height, chnls, nWien, kWien, NWien, pWien,
        useSD, color_space, tau_2D, plan_2d_for_1, plan_2d_for_2, plan_2d_inv, param, cb,
        param ? param->progressBase : 0.f, param ? param->progressSpan : 0.f);
}
