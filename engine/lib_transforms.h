#pragma once
// 2-D patch transforms (orthonormal DCT on FFTW plans, Bior1.5), their tables,
// the Walsh-Hadamard transform across a group, and the band of forward patch
// transforms that follows a reference row down a sub-image.
//
// A band holds C * (2n + 1) * W patches of k * k coefficients; the patch with
// top-left corner (i_r - n + j, x) of channel c starts at ((c*(2n+1) + j)*W + x)*k*k.
// Plans are created and destroyed only under the planner lock (engine_planner_mutex).
//
// Everything else is reentrant: a call touches only its arguments and scratch that
// belongs to the calling thread. Executing one plan from several threads at once is
// safe, each thread on its own buffers.

#include <fftw3.h>

#include <cstddef>
#include <mutex>
#include <vector>

// Aligned scratch (fftwf_malloc) for the new-array execution of the DCT plans: an
// input and an output buffer that grow to the largest plan seen and keep that size
// until released. Not shareable between threads running at the same time. The forms
// of dct_2d_process / dct_2d_inverse without a workspace use one per thread that lives
// as long as the thread; a pass that owns one frees the memory when it ends.
class transform_workspace {
public:
    transform_workspace() = default;
    ~transform_workspace();
    transform_workspace(const transform_workspace&) = delete;
    transform_workspace& operator=(const transform_workspace&) = delete;

    // Both buffers hold at least n floats afterwards; new memory is zero-filled.
    void reserve(std::size_t n);
    void release();
    float* input() { return in_; }
    float* output() { return out_; }
    std::size_t size() const { return size_; }

private:
    float* in_ = nullptr;
    float* out_ = nullptr;
    std::size_t size_ = 0;
};

// Held around every FFTW plan creation and destruction in the process.
std::mutex& engine_planner_mutex();

// Kaiser window (beta 2) and DCT normalisation tables, k*k each (grown to k*k if smaller).
void preProcess(std::vector<float>& kaiserWindow, std::vector<float>& coef_norm,
                std::vector<float>& coef_norm_inv, unsigned kHW);

// Bior1.5 analysis (lp1, hp1) and synthesis (lp2, hp2) filters, 10 taps each.
void bior15_coef(std::vector<float>& lp1, std::vector<float>& hp1, std::vector<float>& lp2,
                 std::vector<float>& hp2);

// Batched plan of nb contiguous N x N transforms of `kind` on both axes (FFTW_ESTIMATE),
// made out of place on scratch that is freed before returning. The CALLER holds
// engine_planner_mutex() around this call (and around fftwf_destroy_plan).
// *plan is null when N or nb is 0.
void allocate_plan_2d(fftwf_plan* plan, unsigned N, fftwf_r2r_kind kind, unsigned nb);

// Brings the band to reference row i_r: full recomputation at the first (i_min)
// and last (i_max) grid rows (plan_1: W*(2n+1)*C patches), otherwise shift by `step`
// rows and transform the new ones (plan_2: W*step*C patches). A step of 2n + 1 or more
// recomputes everything with plan_1. Only columns 0 .. W - k are written.
void dct_2d_process(std::vector<float>& DCT_table_2D, const std::vector<float>& img,
                    fftwf_plan* plan_1, fftwf_plan* plan_2, unsigned nHW, unsigned width,
                    unsigned height, unsigned chnls, unsigned kHW, unsigned i_r, unsigned step,
                    const std::vector<float>& coef_norm, unsigned i_min, unsigned i_max);
void dct_2d_process(std::vector<float>& DCT_table_2D, const std::vector<float>& img,
                    fftwf_plan* plan_1, fftwf_plan* plan_2, unsigned nHW, unsigned width,
                    unsigned height, unsigned chnls, unsigned kHW, unsigned i_r, unsigned step,
                    const std::vector<float>& coef_norm, unsigned i_min, unsigned i_max,
                    transform_workspace& ws);
void bior_2d_process(std::vector<float>& bior_table_2D, const std::vector<float>& img, unsigned nHW,
                     unsigned width, unsigned height, unsigned chnls, unsigned kHW, unsigned i_r,
                     unsigned step, unsigned i_min, unsigned i_max, const std::vector<float>& lpd,
                     const std::vector<float>& hpd);

// In place: every k*k run of group_3D_table back to a patch. N = patch capacity of plan;
// a table holding more than N patches is processed N patches at a time.
void dct_2d_inverse(std::vector<float>& group_3D_table, unsigned kHW, unsigned N,
                    const std::vector<float>& coef_norm_inv, fftwf_plan* plan);
void dct_2d_inverse(std::vector<float>& group_3D_table, unsigned kHW, unsigned N,
                    const std::vector<float>& coef_norm_inv, fftwf_plan* plan,
                    transform_workspace& ws);
void bior_2d_inverse(std::vector<float>& group_3D_table, unsigned kHW,
                     const std::vector<float>& lpr, const std::vector<float>& hpr);

// One N x N patch (N a power of two): from input[d_i] (row stride r_i) to output[d_o],
// and back in place; the inverse is exact up to rounding.
void bior_2d_forward(const std::vector<float>& input, std::vector<float>& output, unsigned N,
                     unsigned d_i, unsigned r_i, unsigned d_o, const std::vector<float>& lpd,
                     const std::vector<float>& hpd);
void bior_2d_inverse(std::vector<float>& signal, unsigned N, unsigned d_s,
                     const std::vector<float>& lpr, const std::vector<float>& hpr);

// Periodic extension indices: N + 2L entries.
void per_ext_ind(std::vector<unsigned>& ind_per, unsigned N, unsigned L);

// Unnormalised in-place Walsh-Hadamard of the N values at vec[D] (N a power of
// two; tmp holds at least N / 2). Applying it twice multiplies by N.
void hadamard_transform(std::vector<float>& vec, std::vector<float>& tmp, unsigned N, unsigned D);
// The same on raw memory; tmp holds at least N / 2 floats (unused for N <= 32,
// which run unrolled on the stack).
void hadamard_transform(float* vec, float* tmp, unsigned N);
