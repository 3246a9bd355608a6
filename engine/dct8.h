#pragma once
// Orthonormal 8 x 8 DCT kernels for AVX2 machines (internal). Callers check
// dct8_available() and otherwise use the FFTW plans; both give the same
// transform up to float rounding.
//
// Coefficient (i, j) (vertical frequency i, horizontal frequency j) is stored
// at 8 j + i: the transposed order of the plans' output. Everything the passes
// do between the transforms treats the 64 coefficients alike, so the order is
// the kernels' own business; it saves one 8 x 8 transpose in each direction.

#include <cstddef>

namespace bm3d_detail {

bool dct8_available();
// 8 x 8 samples at src (row stride `stride`) -> 64 coefficients.
void dct8_forward(const float* src, std::size_t stride, float* out);
// The `count` patches whose top-left samples are src[0 .. count - 1] (one image
// row, row stride `stride`) -> 64 coefficients each, at out + 64 x.
void dct8_forward_row(const float* src, std::size_t stride, std::size_t count, float* out);
// 64 coefficients -> 8 x 8 samples, row-major; in may equal out.
void dct8_inverse(const float* in, float* out);
// `count` consecutive patches of 64 coefficients -> samples; in may equal out.
void dct8_inverse_many(const float* in, float* out, std::size_t count);

}  // namespace bm3d_detail
