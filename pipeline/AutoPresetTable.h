#pragma once
// Made by bench/calibrate_auto.sh; do not edit by hand. For each level of
// white Gaussian noise (sigma on R, G, B) on 256 x 256 crops of the sample,
// chelsea.png and coffee.png: the mean estimated noise and the strengths
// with the best mean PSNR.
//
//  sigma  est. luma  est. colour  luminance  chrominance  threshold  PSNR dB
//      5       3.50         3.58       3.15         3.58        0.0    38.69
//     10       6.82         6.92       6.13         8.31        8.0    34.99
//     15      10.32        10.35       9.28        12.42       12.0    32.74
//     20      13.54        13.67      12.19        16.40       12.0    31.12
//     25      16.80        16.91      15.12        20.30       12.0    29.84
//     30      20.34        20.24      18.30        24.29        8.0    28.72
//     40      25.94        26.08      23.34        31.30       12.0    26.83
//     50      31.26        32.09      31.26        38.51       20.0    25.33

struct AutoCalibrationRow {
    float noise;      // estimated noise of the plane(s)
    float strength;   // best luminance (or chrominance) value
    float threshold;  // best threshold (luminance rows only)
};

constexpr AutoCalibrationRow kAutoLuminanceRows[] = {
    {3.50f, 3.15f, 0.0f},    {6.82f, 6.13f, 8.0f},    {10.32f, 9.28f, 12.0f},
    {13.54f, 12.19f, 12.0f}, {16.80f, 15.12f, 12.0f}, {20.34f, 18.30f, 8.0f},
    {25.94f, 23.34f, 12.0f}, {31.26f, 31.26f, 20.0f},
};

constexpr AutoCalibrationRow kAutoColourRows[] = {
    {3.58f, 3.58f, 0.f},   {6.92f, 8.31f, 0.f},   {10.35f, 12.42f, 0.f}, {13.67f, 16.40f, 0.f},
    {16.91f, 20.30f, 0.f}, {20.24f, 24.29f, 0.f}, {26.08f, 31.30f, 0.f}, {32.09f, 38.51f, 0.f},
};
