#pragma once
// Aggregation of filtered groups in the 8 x 8 DCT domain, one plane (internal).
//
// Rules:
// - A patch position's filtered spectra are summed, weighted, where they are
//   produced; the position is brought back to samples once, when no later
//   reference row can reach it, instead of once per group it belongs to. The
//   2-D transform is linear, so the sum equals aggregating every patch on its
//   own, up to float rounding.
// - Rows live in a ring of `rows` slots: position (row, col) is cell
//   (row mod rows) * width + col. A row must be flushed before a row `rows`
//   further down is added to.
// - Only for the AVX2 8 x 8 kernels (dct8_available()); the result depends on
//   nothing but the order of the calls, never on threads.

#include <cstddef>
#include <vector>

namespace bm3d_detail {

class PatchSumRing {
public:
    // 8 x 8 patches at columns 0 .. width - 8.
    PatchSumRing(unsigned width, unsigned rows);

    unsigned cell_of(unsigned row, unsigned col) const { return row % rows_ * width_ + col; }
    // The sum held for a cell (64 coefficients).
    float* cell(unsigned index) { return spectra_.data() + static_cast<std::size_t>(index) * 64; }

    // The s spectra at `spectra` (64 coefficients each) times w into the
    // cells cells[0 .. s).
    void add(const unsigned* cells, unsigned s, const float* spectra, float w);

    // For a filter that adds into the sums itself: dst[j] is the sum of cell
    // cells[j] and from[j] what it holds, the sum or zeros for an empty cell.
    // Then credit(cells, s, w) records the contribution's weight. The cells
    // must be distinct (add() takes a cell twice in order; here the second
    // would overwrite the first): groups repeat a patch only at size 2.
    void targets(const unsigned* cells, unsigned s, float** dst, const float** from);
    void credit(const unsigned* cells, unsigned s, float w);

    // Rows up to (not including) `end` are final: each position that got a
    // weight is inverted, windowed by `kaiser` and added to num / den (planes
    // `width` wide), and its weight cleared.
    void flush(unsigned end, float* num, float* den, const float* kaiser);

    // Starts over at row 0, for another plane; every row must have been
    // flushed (no cell has a weight then).
    void restart() { next_ = 0; }

private:
    // The n consecutive cells from cell0, all with a weight, into num / den at
    // their first position.
    void flush_run(unsigned cell0, unsigned n, float* num, float* den, const float* kaiser);

    const unsigned width_, rows_;
    unsigned next_ = 0;  // first row not flushed yet
    std::vector<float> spectra_, weights_, zeros_;
};

}  // namespace bm3d_detail
