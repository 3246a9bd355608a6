#pragma once
// Runtime choice between an AVX2 build of a hot kernel and the baseline one.
//
// A kernel's body is an always-inline template; VELMORA_AVX2 wrappers compile
// it for AVX2 and plain wrappers for the baseline, and callers branch on
// has_avx2(). (Compiler-generated target clones resolve through ifuncs before
// sanitizer runtimes start, which crashes instrumented builds.)

#define VELMORA_AVX2 __attribute__((target("avx2,fma")))
#define VELMORA_INLINE __attribute__((always_inline)) inline

namespace bm3d_detail {

inline bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return yes;
}

} // namespace bm3d_detail
