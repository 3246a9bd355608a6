#pragma once
// Runtime choice between an AVX2 build of a hot kernel and the baseline one.
//
// A kernel's body is an always-inline template; VELMORA_AVX2 wrappers compile
// it for AVX2 and plain wrappers for the baseline, and callers branch on
// has_avx2(). (Compiler-generated target clones resolve through ifuncs before
// sanitizer runtimes start, which crashes instrumented builds.)

#include <atomic>

#define VELMORA_AVX2 __attribute__((target("avx2,fma")))
#define VELMORA_INLINE __attribute__((always_inline)) inline

// The vector helpers are always inlined; no vector type crosses a real call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace bm3d_detail {

typedef float v8 __attribute__((vector_size(32)));
typedef int v8i __attribute__((vector_size(32)));
VELMORA_INLINE v8 load8(const float* p) {
    v8 v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
VELMORA_INLINE void store8(float* p, v8 v) {
    __builtin_memcpy(p, &v, sizeof v);
}
template <class V>
VELMORA_INLINE auto lane_sum(V v) {
    auto s = v[0];
    for (int l = 1; l < 8; ++l)
        s += v[l];
    return s;
}

// Rows <-> columns of an 8 x 8 block held in 8 vectors (the unpack / shuffle /
// lane-swap sequence, 24 shuffles on AVX2).
VELMORA_INLINE void transpose8(v8* r) {
    v8 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = __builtin_shufflevector(t[i], t[i + 2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 1] = __builtin_shufflevector(t[i], t[i + 2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[i + 2] = __builtin_shufflevector(t[i + 1], t[i + 3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[i + 3] = __builtin_shufflevector(t[i + 1], t[i + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int i = 0; i < 4; ++i) {
        r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Set by tests to run the baseline code (FFTW plans for 8 x 8 patches too)
// that machines without AVX2 take.
inline std::atomic<bool>& baseline_only() {
    static std::atomic<bool> only{false};
    return only;
}

inline bool has_avx2() {
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes && !baseline_only().load(std::memory_order_relaxed);
}

}  // namespace bm3d_detail
