#pragma once
// Aggregation of filtered groups in the 8 x 8 DCT domain (internal).
//
// Rules:
// - A patch position's filtered spectra are summed, weighted, where they are
//   produced; the position is brought back to samples once, when no later
//   reference row can reach it, instead of once per group it belongs to. The
//   2-D transform is linear, so the sum equals aggregating every patch on its
//   own, up to float rounding.
// - Rows live in a ring of `rows` slots: row y in slot y mod rows. A row must
//   be flushed before a row `rows` further down is added to.
// - Only for the AVX2 8 x 8 kernels (dct8_available()); the result depends on
//   nothing but the order of add() and flush() calls, never on threads.

#include <cstddef>
#include <vector>

namespace bm3d_detail {

class SpectrumRing {
public:
    // Patches of 8 x 8 at columns 0 .. width - 8 of `chnls` planes.
    SpectrumRing(unsigned width, unsigned chnls, unsigned rows);

    // spectrum (64 coefficients) times w into position (row, col) of plane c.
    void add(unsigned c, unsigned row, unsigned col, const float* spectrum, float w);

    // Rows up to (not including) `end` are final: each position that got a
    // weight is inverted, windowed by `kaiser` and added to num / den (planes
    // of width x height), and its slot cleared.
    void flush(unsigned end, float* num, float* den, std::size_t plane, const float* kaiser);

    // The sum held for position (row, col) of plane c (64 coefficients).
    float* spectrum(unsigned c, unsigned row, unsigned col);

private:
    const unsigned width_, chnls_, rows_;
    unsigned next_ = 0;  // first row not flushed yet
    std::vector<float> spectra_, weights_, spatial_;
};

}  // namespace bm3d_detail
