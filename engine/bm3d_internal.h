/*
 * Declares the two denoising passes, run in order because the second matches patches on the
 * first's img_basic and takes its Wiener factors from it.
 */
#pragma once
// The passes with their progress share given explicitly (internal). The public
// bm3d_1st_step / bm3d_2nd_step read progressBase / progressSpan from the record.

#include "DenoiseParameter.h"

#include <fftw3.h>

#include <vector>

namespace bm3d_detail {

// Noise levels come from param alone, for one or three channels; otherwise they stay 0 and
// thresholding drops nothing. Cancelling can leave img_basic resized but without a result.
void bm3d_1st_step_at(const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                      unsigned width, unsigned height, unsigned chnls, unsigned nHard,
                      unsigned kHard, unsigned NHard, unsigned pHard, bool useSD, unsigned tau_2D,
                      fftwf_plan* plan_2d_for_1, fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv,
                      DenoiseParameter* param, ProgressCallback cb, float base, float span);

// Leaves img_denoised untouched if estimate_sigma fails. The first channel's noise level picks the
// matching threshold: 20 gives 400, 35 gives 3500.
void bm3d_2nd_step_at(float sigma, const std::vector<float>& img_noisy,
                      const std::vector<float>& img_basic, std::vector<float>& img_denoised,
                      unsigned width, unsigned height, unsigned chnls, unsigned nWien,
                      unsigned kWien, unsigned NWien, unsigned pWien, bool useSD,
                      unsigned color_space, unsigned tau_2D, fftwf_plan* plan_2d_for_1,
                      fftwf_plan* plan_2d_for_2, fftwf_plan* plan_2d_inv, DenoiseParameter* param,
                      ProgressCallback cb, float base, float span);

}  // namespace bm3d_detail
