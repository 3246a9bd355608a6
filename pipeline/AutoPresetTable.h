#pragma once
// Made by bench/calibrate_auto.sh; do not edit by hand. For each level of
// white Gaussian noise (sigma on R, G, B) on 256 x 256 crops of the sample,
// chelsea.png and coffee.png: the mean estimated noise and the strengths
// with the best mean PSNR.
//
//  sigma  est. luma  est. colour  luminance  chrominance  threshold  PSNR dB
//      5       3.50         3.54       3.15         3.54        0.0    38.69
//     10       6.82         6.85       6.13         8.23        5.0    35.00
//     15      10.32        10.29       9.28        12.34        8.0    32.74
//     20      13.54        13.53      12.19        16.24        8.0    31.11
//     25      16.80        16.91      15.12        20.29       12.0    29.83
//     30      20.34        20.24      18.30        24.29        8.0    28.73
//     40      25.94        26.01      23.34        31.22       12.0    26.83
//     50      31.26        31.48      31.26        37.78       20.0    25.33

struct AutoCalibrationRow {
    float noise;      // estimated noise of the plane(s)
    float strength;   // best luminance (or chrominance) value
    float threshold;  // best threshold (luminance rows only)
};

constexpr AutoCalibrationRow kAutoLuminanceRows[] = {
    {3.50f, 3.15f, 0.0f},
    {6.82f, 6.13f, 5.0f},
    {10.32f, 9.28f, 8.0f},
    {13.54f, 12.19f, 8.0f},
    {16.80f, 15.12f, 12.0f},
    {20.34f, 18.30f, 8.0f},
    {25.94f, 23.34f, 12.0f},
    {31.26f, 31.26f, 20.0f},
};

constexpr AutoCalibrationRow kAutoColourRows[] = {
    {3.54f, 3.54f, 0.f},
    {6.85f, 8.23f, 0.f},
    {10.29f, 12.34f, 0.f},
    {13.53f, 16.24f, 0.f},
    {16.91f, 20.29f, 0.f},
    {20.24f, 24.29f, 0.f},
    {26.01f, 31.22f, 0.f},
    {31.48f, 37.78f, 0.f},
};
