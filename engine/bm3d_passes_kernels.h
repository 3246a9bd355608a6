#pragma once
// Vector helpers shared by the group filters of both passes (internal): the
// Walsh-Hadamard butterflies over patch-major blocks, gathering, and the sums
// behind the standard-deviation weight. Everything here is always inlined into
// the kernels' AVX2 and baseline wrappers.

#include "cpu_dispatch.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace bm3d_detail {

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

// Copies the s patches `src` points to into a patch-major block.
inline void gather(const float* const* src, float* blk, unsigned s, unsigned kk) {
    for (unsigned j = 0; j < s; ++j)
        std::memcpy(blk + static_cast<size_t>(j) * kk, src[j], kk * sizeof(float));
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

}  // namespace bm3d_detail
