#pragma once
// Float images and their small utilities.
//
// A float image is one vector of C planes of W x H samples, plane after plane,
// rows top to bottom, on the 0..255 scale of 8-bit input; W, H and C travel
// beside it. None of these functions keeps state; all are reentrant.

#include <cstddef>
#include <vector>

// Converts in place between RGB and the colour space `color_space` (bm3d::YUV,
// YCBCR, OPP; NONE = no change). Returns 0, or 1 (with a message) for an unknown code.
int color_space_transform(std::vector<float>& img, unsigned color_space, unsigned width,
                          unsigned height, unsigned chnls, bool rgb2yuv);

// The 3 x 3 matrix of a colour-space code (row r gives channel r), or null for
// NONE and unknown codes.
const float (*color_matrix(unsigned color_space, bool rgb2yuv))[3];

// Fills the per-channel noise table from one noise level. 0, or 1 for an unknown code.
int estimate_sigma(float sigma, std::vector<float>& sigma_table, unsigned chnls,
                   unsigned color_space);

// Writes img extended by N mirrored samples on every side into img_sym.
void symetrize(const std::vector<float>& img, std::vector<float>& img_sym, unsigned width,
               unsigned height, unsigned chnls, unsigned N);

// How sub_divide cuts a W x H image into `parts` (a power of two): nw x nh parts
// of wb x hb interior samples, the last column and row taking what remains.
// Halves the longer side floor(log2 parts) times (height on ties).
struct PartGrid {
    unsigned width, height, wb, hb, nw, nh;
    unsigned interiorWidth(unsigned m) const { return m + 1 < nw ? wb : width - (nw - 1) * wb; }
    unsigned interiorHeight(unsigned n) const { return n + 1 < nh ? hb : height - (nh - 1) * hb; }
};
PartGrid part_grid(unsigned width, unsigned height, size_t parts);

// divide = true: cuts img into sub_img.size() (a power of two) bordered parts and
// fills the two size tables; divide = false: pastes the parts' interiors back.
void sub_divide(std::vector<float>& img, std::vector<std::vector<float>>& sub_img,
                std::vector<unsigned>& w_table, std::vector<unsigned>& h_table, unsigned width,
                unsigned height, unsigned chnls, unsigned N, bool divide);

// Reference grid along one axis: N, N + step, ... below size - N, then size - N - 1.
void ind_initialize(std::vector<unsigned>& ind_set, unsigned max_size, unsigned N, unsigned step);
unsigned ind_size(unsigned max_size, unsigned N, unsigned step);

// Largest power of two not above n (1 for n <= 1).
unsigned closest_power_of_2(unsigned n);
bool power_of_2(unsigned n);
