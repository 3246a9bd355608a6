#pragma once
// The Wiener group filter's body (internal).

#include "bm3d_passes_kernels.h"
#include "cpu_dispatch.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace bm3d_detail {

// What a Wiener-filtered channel block leaves for its weight: the sum of its
// factors, or, for the standard-deviation weight, the sum and the sum of
// squares of its values.
struct BlockSums {
    float factors = 0.f, sum = 0.f, sq = 0.f;
};

// The Wiener factor e / (sigma^2 + e), e = b^2 / s, of one vector of basic
// coefficients, with e and the denominator both taken s times (b^2 and
// s2s = s sigma^2): s is a power of two, so the quotient is the same float and
// a multiply per coefficient is saved. With sigma > 0 the denominator is never
// 0, so the guard against 0 / 0 is one test per block instead of a compare and
// a blend per coefficient (those two were 5.6 % of the kernel's samples).
VELMORA_INLINE v8 wiener_factor(v8 b, float s2s) {
    // Noise-free: nothing to shrink (e / e, or 0 / 0 where nothing is estimated).
    if (!(s2s > 0.f))
        return v8{} + 1.f;
    const v8 e = b * b;
    return e / (s2s + e);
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

// Across the runs of one column block (ty noisy, tb basic), shrink each
// coefficient vector (shrink.template apply<M>(y, b, r) on the M of row r),
// and back across the runs, into ty.
template <int M, class Shrink>
VELMORA_INLINE void across_runs(v8* ty, const v8* tb, v8 m1, Shrink& shrink) {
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
        shrink.template apply<M>(y, b, r);
        split_butterflies<M>(y, m1);
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m)
            ty[8 * m + r] = y[m];
    }
}

// y * factor / s, the factors summed on the way.
template <bool SD>
struct FactorShrink {
    float s2s, a;
    LaneSums<SD>& acc;
    template <int M>
    VELMORA_INLINE void apply(v8* y, const v8* b, [[maybe_unused]] int r) {
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m) {
            const v8 w = wiener_factor(b[m], s2s);
            y[m] = y[m] * w * a;
            acc.factor(w);
        }
    }
};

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
        FactorShrink<SD> shrink{s2s, a, acc};
        across_runs<M>(ty, tb, m1, shrink);
        stage_barrier(ty);
        wide_out<M, SD>(ty, out, kk, l0, m1, acc);
        stage_barrier(ty);
    }
    return acc.total();
}

// The sums behind a fused group's weight, taken on the shrunk spectra: the
// transform across the patches is orthogonal up to s, so the filtered values
// z = H v / s have sum(z) = sum(v_0) (v_0 the spectrum of patch 0) and
// sum(z^2) = sum(v^2) / s. Known before the inverse transforms, the weight
// can go with them into the ring.
template <bool SD>
struct SpectralSums {
    v8 factors = {}, first = {}, sq = {};
    // q is 1 - the factor: the factors' sum is n - the sum of q.
    VELMORA_INLINE void add(v8 q, v8 v) {
        if constexpr (SD)
            sq += v * v;
        else
            factors += q;
    }
    VELMORA_INLINE BlockSums total(float n, float a) const {
        return {n - lane_sum(factors), lane_sum(first), lane_sum(sq) * a};
    }
};

// 1 - the Wiener factor, s sigma^2 / (s sigma^2 + b^2) (see wiener_factor):
// with it the shrunk coefficient y - y q is one fused multiply-add, and the
// denominator another.
VELMORA_INLINE v8 wiener_complement(v8 b, float s2s) {
    if (!(s2s > 0.f))
        return v8{};
    return s2s / (b * b + s2s);
}

// y * factor, by 1 - the factor: y - y q, the sums for the weight taken on
// the way (SpectralSums).
template <bool SD>
struct ComplementShrink {
    float s2s;
    SpectralSums<SD>& acc;
    template <int M>
    VELMORA_INLINE void apply(v8* y, const v8* b, int r) {
#pragma GCC unroll 4
        for (int m = 0; m < M; ++m) {
            const v8 q = wiener_complement(b[m], s2s);
            y[m] = y[m] - y[m] * q;
            acc.add(q, y[m]);
        }
        if (SD && r == 0)
            acc.first += y[0];
    }
};

// Back within each run of the shrunk column blocks ty[column], times w, onto
// `from` into `dst` (patch j's 64 coefficients each). Its differences are
// plain subtractions: the stages before it leave the multiply pipes the
// busier ones.
template <int M>
VELMORA_INLINE void fused_out(const v8 (*ty)[8 * M], float* const* dst, const float* const* from,
                              float w) {
    const v8 vw = v8{} + w;
#pragma GCC unroll 1
    for (int m = 0; m < M; ++m)
#pragma GCC unroll 1
        for (unsigned col = 0; col < 8; ++col) {
            v8 z[8];
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                z[r] = ty[col][8 * m + r];
            butterflies<8>(z);
#pragma GCC unroll 8
            for (int r = 0; r < 8; ++r)
                store8(dst[8 * m + r] + 8 * col, z[r] * vw + load8(from[8 * m + r] + 8 * col));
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

// The Wiener filter of one plane group of S = 8 M patches of 8 x 8 whose
// result is added, weighted, straight into patch sums: dst[j] = z_j * weight
// + from[j] (from[j] is dst[j], or zeros where the sum is empty). No group is
// stored and read back, and the 1 / S of the inverse transform goes with the
// weight. Returns the weight.
template <int M, bool SD>
VELMORA_INLINE float wiener_fused(const float* const* ysrc, const float* const* bsrc,
                                  float* const* dst, const float* const* from, float sigma,
                                  bool doWeight) {
    constexpr int S = 8 * M;
    const float a = 1.f / static_cast<float>(S);
    const float s2s = sigma * sigma * static_cast<float>(S);
    const v8 m1 = v8{} + g_minusOne;
    SpectralSums<SD> acc;
    ComplementShrink<SD> shrink{s2s, acc};
    v8 ty[8][S], tb[S];
    for (unsigned col = 0; col < 8; ++col) {
        wide_within_runs<M>(ysrc, bsrc, 8 * col, m1, ty[col], tb);
        stage_barrier(ty[col]);
        stage_barrier(tb);
        across_runs<M>(ty[col], tb, m1, shrink);
        stage_barrier(ty[col]);
    }
    const float n = static_cast<float>(S * 64);
    const float w = wiener_weight(acc.total(n, a), n, sigma, doWeight, SD);
    fused_out<M>(ty, dst, from, w * a);
    return w;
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

#define WIENER_ARGS                                                                                \
    const float *const *ysrc, const float *const *bsrc, float *noisy, float *est, unsigned s,      \
        unsigned kk, unsigned chnls, const float *sigma, float *weights, bool doWeight,            \
        bool sdWeight
#define WIENER_PASS ysrc, bsrc, noisy, est, s, kk, chnls, sigma, weights, doWeight, sdWeight

// The body compiled for AVX2 + FMA and for the baseline, each in a translation
// unit of its own (each is one large function, the longest compile steps).
void wiener_avx2(WIENER_ARGS);
void wiener_base(WIENER_ARGS);
// The AVX2 build for one plane of 8 x 8 patches (kk = 64, chnls = 1) read
// where they are, the Wiener pass's own call, with the sizes constant.
void wiener_avx2_plane(const float* const* ysrc, const float* const* bsrc, float* noisy, float* est,
                       unsigned s, const float* sigma, float* weights, bool doWeight,
                       bool sdWeight);
// wiener_fused for s = 16 and 32 (AVX2 + FMA build).
float wiener_avx2_into(const float* const* ysrc, const float* const* bsrc, float* const* dst,
                       const float* const* from, unsigned s, float sigma, bool doWeight,
                       bool sdWeight);

}  // namespace bm3d_detail
