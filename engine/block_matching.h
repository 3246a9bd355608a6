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
