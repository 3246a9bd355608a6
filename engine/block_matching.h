#pragma once
// Block matching of one bordered sub-image on plane 0.

#include "DenoiseParameter.h"

#include <vector>

// Fills, for every reference position (row grid x column grid), the positions of
// its group of similar k x k patches, ascending in distance, cut to a power of two
// (at most NHW, at least two entries). Reports the first 30 % of a round's progress
// and honours cancelRequested / pauseRequested at every displacement plane and
// reference patch; on cancel the table is incomplete.
void precompute_BM(std::vector<std::vector<unsigned>>& patch_table, const std::vector<float>& img,
                   unsigned width, unsigned height, unsigned kHW, unsigned NHW, unsigned nHW,
                   unsigned pHW, float tauMatch, DenoiseParameter* param, ProgressCallback cb);

// The same groups in a flat table: reference i (row index ri, column index ci,
// i = ri * cols.size() + ci) owns count[i] positions starting at pos[i * stride].
// This is what the passes use; precompute_BM is a view of it.
struct BlockMatchTable {
    unsigned width = 0;
    unsigned stride = 0;
    std::vector<unsigned> rows, cols;  // reference grids
    std::vector<unsigned> count;
    std::vector<unsigned> pos;

    const unsigned* group(size_t i) const { return pos.data() + i * stride; }
};

// Fills `table`; progress is reported as progressBase + share * progressSpan for
// shares 0 .. 0.3. Returns false when cancelled (table incomplete).
bool precompute_BM_table(BlockMatchTable& table, const std::vector<float>& img, unsigned width,
                         unsigned height, unsigned kHW, unsigned NHW, unsigned nHW, unsigned pHW,
                         float tauMatch, DenoiseParameter* param, ProgressCallback cb,
                         float progressBase, float progressSpan);
