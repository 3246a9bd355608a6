// Orthonormal 8 x 8 DCT-II and its inverse on AVX2 registers, for the passes'
// hot loops on machines that have AVX2.
//
// A 1-D transform runs across 8 vectors (one per sample) with the even / odd
// split of the basis: 36 vector operations where the matrix product takes 64
// multiply-adds and 64 broadcasts. A 2-D transform is a 1-D transform, an
// 8 x 8 transpose and a 1-D transform. The forward transform of a row of
// patches does the vertical pass once per image column, not once per patch.
// Against the two matrix products per patch: 2.3x fewer perf samples in the
// transforms, 19 % of the first pass's profile down to 9 % (12 MP mosaic,
// 4 threads).

#include "dct8.h"

#include "cpu_dispatch.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace bm3d_detail {
namespace {

// Basis value c_i cos((2j + 1) i pi / 16), c_0 = sqrt(1/8), c_i = 1/2.
float basis(int i, int j) {
    const double c = i == 0 ? std::sqrt(0.125) : 0.5;
    return static_cast<float>(c * std::cos((2 * j + 1) * i * M_PI / 16.0));
}

// The basis values the even / odd split needs.
struct Table {
    float m00, m40, m20, m21, m60, m61;
    float odd[4][4];  // odd[r][k]: frequency 2 r + 1, sample k
    Table()
        : m00(basis(0, 0)), m40(basis(4, 0)), m20(basis(2, 0)), m21(basis(2, 1)), m60(basis(6, 0)),
          m61(basis(6, 1)) {
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 4; ++k)
                odd[r][k] = basis(2 * r + 1, k);
    }
};
const Table& table() {
    static const Table t;
    return t;
}

// The same values broadcast to all lanes, loaded once per call.
struct Basis {
    __m256 m00, m40, m20, m21, m60, m61;
    __m256 odd[4][4];
};
VELMORA_AVX2 VELMORA_INLINE Basis load_basis() {
    const Table& t = table();
    Basis b;
    b.m00 = _mm256_set1_ps(t.m00);
    b.m40 = _mm256_set1_ps(t.m40);
    b.m20 = _mm256_set1_ps(t.m20);
    b.m21 = _mm256_set1_ps(t.m21);
    b.m60 = _mm256_set1_ps(t.m60);
    b.m61 = _mm256_set1_ps(t.m61);
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k)
            b.odd[r][k] = _mm256_set1_ps(t.odd[r][k]);
    return b;
}

// y_i = sum_j basis(i, j) x_j, lane by lane, in place.
VELMORA_AVX2 VELMORA_INLINE void forward_1d(__m256* x, const Basis& b) {
    __m256 s[4], d[4];
    for (int k = 0; k < 4; ++k) {
        s[k] = _mm256_add_ps(x[k], x[7 - k]);
        d[k] = _mm256_sub_ps(x[k], x[7 - k]);
    }
    const __m256 e0 = _mm256_add_ps(s[0], s[3]), e1 = _mm256_add_ps(s[1], s[2]);
    const __m256 f0 = _mm256_sub_ps(s[0], s[3]), f1 = _mm256_sub_ps(s[1], s[2]);
    x[0] = _mm256_mul_ps(b.m00, _mm256_add_ps(e0, e1));
    x[4] = _mm256_mul_ps(b.m40, _mm256_sub_ps(e0, e1));
    x[2] = _mm256_fmadd_ps(b.m20, f0, _mm256_mul_ps(b.m21, f1));
    x[6] = _mm256_fmadd_ps(b.m60, f0, _mm256_mul_ps(b.m61, f1));
    for (int r = 0; r < 4; ++r) {
        __m256 acc = _mm256_mul_ps(b.odd[r][0], d[0]);
        for (int k = 1; k < 4; ++k)
            acc = _mm256_fmadd_ps(b.odd[r][k], d[k], acc);
        x[2 * r + 1] = acc;
    }
}

// x_j = sum_i basis(i, j) y_i, lane by lane, in place.
VELMORA_AVX2 VELMORA_INLINE void inverse_1d(__m256* y, const Basis& b) {
    const __m256 p = _mm256_fmadd_ps(b.m00, y[0], _mm256_mul_ps(b.m40, y[4]));
    const __m256 q = _mm256_fnmadd_ps(b.m40, y[4], _mm256_mul_ps(b.m00, y[0]));
    const __m256 g0 = _mm256_fmadd_ps(b.m20, y[2], _mm256_mul_ps(b.m60, y[6]));
    const __m256 g1 = _mm256_fmadd_ps(b.m21, y[2], _mm256_mul_ps(b.m61, y[6]));
    const __m256 e[4] = {_mm256_add_ps(p, g0), _mm256_add_ps(q, g1), _mm256_sub_ps(q, g1),
                         _mm256_sub_ps(p, g0)};
    __m256 o[4];
    for (int k = 0; k < 4; ++k) {
        __m256 acc = _mm256_mul_ps(b.odd[0][k], y[1]);
        for (int r = 1; r < 4; ++r)
            acc = _mm256_fmadd_ps(b.odd[r][k], y[2 * r + 1], acc);
        o[k] = acc;
    }
    for (int k = 0; k < 4; ++k) {
        y[k] = _mm256_add_ps(e[k], o[k]);
        y[7 - k] = _mm256_sub_ps(e[k], o[k]);
    }
}

VELMORA_AVX2 VELMORA_INLINE void transpose(__m256* r) {
    transpose8(reinterpret_cast<v8*>(r));
}

}  // namespace

bool dct8_available() {
    return has_avx2();
}

void dct8_forward(const float* src, size_t stride, float* out) {
    dct8_forward_row(src, stride, 1, out);
}

VELMORA_AVX2 void dct8_forward_row(const float* src, size_t stride, size_t count, float* out) {
    const Basis b = load_basis();
    constexpr size_t kChunk = 64;
    alignas(32) float vertical[8][kChunk + 8];
    for (size_t x0 = 0; x0 < count; x0 += kChunk) {
        const size_t n = std::min(kChunk, count - x0);
        const size_t cols = n + 7;  // image columns the chunk's patches cover
        // Vertical pass, 8 columns at a time; the last block ends at the last column.
        for (size_t c = 0; c < cols; c += 8) {
            const size_t at = std::min(c, cols - 8);
            __m256 v[8];
            for (int u = 0; u < 8; ++u)
                v[u] = _mm256_loadu_ps(src + u * stride + x0 + at);
            forward_1d(v, b);
            for (int i = 0; i < 8; ++i)
                _mm256_storeu_ps(&vertical[i][at], v[i]);
        }
        // Horizontal pass per patch: vector j holds coefficients (0 .. 7, j).
        for (size_t x = 0; x < n; ++x) {
            __m256 h[8];
            for (int i = 0; i < 8; ++i)
                h[i] = _mm256_loadu_ps(&vertical[i][x]);
            transpose(h);
            forward_1d(h, b);
            float* dst = out + (x0 + x) * 64;
            for (int j = 0; j < 8; ++j)
                _mm256_storeu_ps(dst + 8 * j, h[j]);
        }
    }
}

void dct8_inverse(const float* in, float* out) {
    dct8_inverse_many(in, out, 1);
}

VELMORA_AVX2 void dct8_inverse_many(const float* in, float* out, size_t count) {
    const Basis b = load_basis();
    for (size_t p = 0; p < count; ++p, in += 64, out += 64) {
        __m256 v[8];
        for (int j = 0; j < 8; ++j)
            v[j] = _mm256_loadu_ps(in + 8 * j);
        inverse_1d(v, b);  // horizontal: vector v holds (0 .. 7, v)
        transpose(v);
        inverse_1d(v, b);  // vertical: vector u is sample row u
        for (int u = 0; u < 8; ++u)
            _mm256_storeu_ps(out + 8 * u, v[u]);
    }
}

}  // namespace bm3d_detail
