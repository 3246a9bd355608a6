// The shared, non-template parts of the passes: aggregation, the division,
// the record's noise levels and the layout changes of the public filters.

#include "bm3d_passes_rows.h"

#include "cpu_dispatch.h"

namespace bm3d_detail {

namespace {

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

}  // namespace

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

// The noise levels a record sets for one and three channels replace the given ones.
void apply_record_sigmas(const DenoiseParameter* param, unsigned chnls, std::vector<float>& sigma) {
    if (param && chnls == 1)
        sigma[0] = param->lumaSigma;
    else if (param && chnls == 3)
        sigma = {param->lumaSigma, param->chromaSigmaU, param->chromaSigmaV};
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

}  // namespace bm3d_detail
