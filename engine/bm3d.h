#pragma once
// The BM3D denoising engine.
//
// Rules for everything here: images are planar float images (utilities.h);
// functions return 0 on success (and on cancellation: the caller checks
// cancelRequested itself) and never throw. The engine keeps no state between
// calls, so run_bm3d may run on several threads at once; only FFTW planning is
// serialised. Progress reaches `cb` from worker threads.

#include "DenoiseParameter.h"

#include <fftw3.h>

#include <cstdint>
#include <vector>

// The status of a call that ran out of memory: what it allocated is freed and
// its outputs must not be used.
constexpr int kBm3dOutOfMemory = 2;

// Denoises img_noisy (RGB planes, left as given) tile by tile. img_basic gets the
// hard-thresholding estimate; img_denoised the Wiener estimate when
// param->runWienerPass is set. 1 for an unknown colour space, kBm3dOutOfMemory.
int run_bm3d(float sigma, std::vector<float>& img_noisy, std::vector<float>& img_basic,
             std::vector<float>& img_denoised, unsigned width, unsigned height, unsigned chnls,
             bool useSD_h, bool useSD_w, unsigned tau_2D_hard, unsigned tau_2D_wien,
             unsigned color_space, DenoiseParameter* param, ProgressCallback cb);

// Denoises the tiles `tiles` (indices of tile_grid(width, height), tile_grid.h)
// of the picture img_noisy. img_basic (and img_denoised when the Wiener pass
// runs) must already hold width * height * chnls samples; only the tiles'
// samples are written (img_basic also gets the tiles' neighbours when the
// Wiener pass runs, which matches on them). Each tile's samples equal those of
// a run over the whole picture. 1 for an unknown colour space or short buffers.
int run_bm3d_tiles(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                   std::vector<float>& img_denoised, unsigned width, unsigned height,
                   unsigned chnls, bool useSD_h, bool useSD_w, unsigned tau_2D_hard,
                   unsigned tau_2D_wien, unsigned color_space, const std::vector<unsigned>& tiles,
                   DenoiseParameter* param, ProgressCallback cb);

// About the most memory one run_bm3d call over a width x height picture holds
// beyond the caller's three picture-sized planes: the tiles its workers hold at once.
uint64_t engine_work_bytes(unsigned width, unsigned height, unsigned chnls);

// The planner's figures for a picture: T worker slots, pixel budget B per
// round, R rounds, D = T * R. Only T is used: it decides how many tiles run at
// once (one when memory is short), never where the picture is cut.
struct WorkDivision {
    unsigned threads, budget, rounds, parts;
};
WorkDivision compute_work_division(uint64_t pixels, unsigned processors, uint64_t memoryBytes);

// First pass on one bordered sub-image.
void bm3d_1st_step(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                   unsigned width, unsigned height, unsigned chnls, unsigned nHard, unsigned kHard,
                   unsigned NHard, unsigned pHard, bool useSD, unsigned color_space,
                   unsigned tau_2D, fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                   fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb);

// Second (Wiener) pass on one bordered sub-image.
void bm3d_2nd_step(float sigma, const std::vector<float>& img_noisy,
                   const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                   unsigned width, unsigned height, unsigned chnls, unsigned nWien, unsigned kWien,
                   unsigned NWien, unsigned pWien, bool useSD, unsigned color_space,
                   unsigned tau_2D, fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2,
                   fftwf_plan* plan_2d_inv, DenoiseParameter* param, ProgressCallback cb);

// Group filters. Group layout: value (c, l, j) at c*k*k*s + l*s + j.
void ht_filtering_hadamard(std::vector<float>& group_3D, std::vector<float>& tmp, unsigned nSx_r,
                           unsigned kHard, unsigned chnls, const std::vector<float>& sigma_table,
                           float lambdaThr3D, std::vector<float>& weight_table, bool doWeight);
void wiener_filtering_hadamard(std::vector<float>& group_3D_img, std::vector<float>& group_3D_est,
                               std::vector<float>& tmp, unsigned nSx_r, unsigned kWien,
                               unsigned chnls, const std::vector<float>& sigma_table,
                               std::vector<float>& weight_table, bool doWeight);
void sd_weighting(const std::vector<float>& group_3D, unsigned nSx_r, unsigned kHW, unsigned chnls,
                  std::vector<float>& weight_table);

// Installed physical memory in bytes, 0 if it cannot be read (the only memory
// figure GetMachineMemoryInfo.cpp gives, and the one query the whole program uses).
uint64_t getMachineMemorySize();
