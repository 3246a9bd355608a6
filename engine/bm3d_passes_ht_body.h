#pragma once
// The hard-thresholding group filter's body (internal).

#include "bm3d_passes_kernels.h"
#include "cpu_dispatch.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace bm3d_detail {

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

#define HT_ARGS                                                                                    \
    const float *const *src, float *group, unsigned s, unsigned kk, unsigned chnls,                \
        const float *sigma, float lambdaThr3D, float *weights, bool doWeight, bool sdWeight
#define HT_PASS src, group, s, kk, chnls, sigma, lambdaThr3D, weights, doWeight, sdWeight

// The body compiled for AVX2 + FMA and for the baseline, each in a translation
// unit of its own (each is one large function, the longest compile steps).
void ht_avx2(HT_ARGS);
void ht_base(HT_ARGS);
// The AVX2 build for one plane of 8 x 8 patches (kk = 64, chnls = 1), the
// passes' own call: with the sizes constant the compiler drops the loops over
// them (13 % fewer instructions in the group filter, callgrind, 608 x 456).
void ht_avx2_plane(const float* const* src, float* group, unsigned s, const float* sigma,
                   float lambdaThr3D, float* weights, bool doWeight, bool sdWeight);

}  // namespace bm3d_detail
