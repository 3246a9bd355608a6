#pragma once
// Orthonormal 8 x 8 DCT kernels for AVX2 machines (internal). Callers check
// dct8_available() and otherwise use the FFTW plans; both give the same
// transform up to float rounding.

#include <cstddef>

namespace bm3d_detail {

bool dct8_available();
// 8 x 8 samples at src (row stride `stride`) -> 64 coefficients, row-major.
void dct8_forward(const float* src, std::size_t stride, float* out);
// 64 coefficients -> 8 x 8 samples, row-major; in may equal out.
void dct8_inverse(const float* in, float* out);

}  // namespace bm3d_detail
