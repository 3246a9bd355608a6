// Orthonormal 8 x 8 DCT-II and its inverse as two small matrix products on
// AVX2 registers, for the passes' hot loops on machines that have AVX2.
//
// FFTW's real-to-real transforms run scalar codelets: about 1600 instructions
// per 8 x 8 patch through the batched plans against about 200 here, and the
// transforms were 43 % of a run (callgrind, 400 x 300).

#include "dct8.h"

#include "cpu_dispatch.h"

#include <immintrin.h>

#include <cmath>

namespace bm3d_detail {
namespace {

// M[i][j] = c_i cos((2j + 1) i pi / 16), c_0 = sqrt(1/8), c_i = 1/2.
struct Tables {
    alignas(32) float rowsOfM[8][8];    // row i of M
    alignas(32) float colsOfM[8][8];    // column j of M
    alignas(32) float bcastM[8][8][8];  // M[i][u] repeated over 8 lanes
    Tables() {
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 8; ++j) {
                const double c = i == 0 ? std::sqrt(0.125) : 0.5;
                const float m = static_cast<float>(c * std::cos((2 * j + 1) * i * M_PI / 16.0));
                rowsOfM[i][j] = m;
                colsOfM[j][i] = m;
                for (int l = 0; l < 8; ++l)
                    bcastM[i][j][l] = m;
            }
    }
};
const Tables& tables() {
    static const Tables t;
    return t;
}

}  // namespace

bool dct8_available() {
    return has_avx2();
}

VELMORA_AVX2 void dct8_forward(const float* src, size_t stride, float* out) {
    const Tables& t = tables();
    // Rows: r_u[j] = sum_v x[u][v] M[j][v].
    __m256 mc[8];
    for (int v = 0; v < 8; ++v)
        mc[v] = _mm256_load_ps(t.colsOfM[v]);
    __m256 r[8];
    for (int u = 0; u < 8; ++u) {
        const float* x = src + u * stride;
        __m256 acc = _mm256_mul_ps(_mm256_broadcast_ss(x), mc[0]);
        for (int v = 1; v < 8; ++v)
            acc = _mm256_fmadd_ps(_mm256_broadcast_ss(x + v), mc[v], acc);
        r[u] = acc;
    }
    // Columns: y_i = sum_u M[i][u] r_u.
    for (int i = 0; i < 8; ++i) {
        __m256 acc = _mm256_mul_ps(_mm256_load_ps(t.bcastM[i][0]), r[0]);
        for (int u = 1; u < 8; ++u)
            acc = _mm256_fmadd_ps(_mm256_load_ps(t.bcastM[i][u]), r[u], acc);
        _mm256_storeu_ps(out + 8 * i, acc);
    }
}

VELMORA_AVX2 void dct8_inverse(const float* in, float* out) {
    const Tables& t = tables();
    // Rows: s_i[v] = sum_j y[i][j] M[j][v].
    __m256 mr[8];
    for (int j = 0; j < 8; ++j)
        mr[j] = _mm256_load_ps(t.rowsOfM[j]);
    __m256 s[8];
    for (int i = 0; i < 8; ++i) {
        const float* y = in + 8 * i;
        __m256 acc = _mm256_mul_ps(_mm256_broadcast_ss(y), mr[0]);
        for (int j = 1; j < 8; ++j)
            acc = _mm256_fmadd_ps(_mm256_broadcast_ss(y + j), mr[j], acc);
        s[i] = acc;
    }
    // Columns: x_u = sum_i M[i][u] s_i.
    for (int u = 0; u < 8; ++u) {
        __m256 acc = _mm256_mul_ps(_mm256_load_ps(t.bcastM[0][u]), s[0]);
        for (int i = 1; i < 8; ++i)
            acc = _mm256_fmadd_ps(_mm256_load_ps(t.bcastM[i][u]), s[i], acc);
        _mm256_storeu_ps(out + 8 * u, acc);
    }
}

}  // namespace bm3d_detail
