// Noise level from the eigenvalues of the patch covariance: Chen, Zhu and Heng,
// "An Efficient Statistical Method for Image Noise Level Estimation" (ICCV 2015).
//
// Natural images put their patches near a low-dimensional subspace, so most of
// the 49 eigenvalues of the covariance of 7 x 7 patches belong to the noise
// alone. Sorted in descending order, the tail from index i on is taken as noise
// once its mean no longer exceeds its median (the largest tail that looks like
// a sample of one value); its mean is sigma squared. No texture detector and no
// threshold to tune. Measured error on generated noise: see the tests' table
// and the note beside the calibration table in bench/.
//
// 8-bit clipping: where the picture is near black or white the noise is cut off
// and the patches there show too little of it. A second round keeps only
// patches whose mean lies at least 1.5 sigma (of the first round) from either
// end, when enough of them remain.
#include "NoiseEstimate.h"

#include "DenoiseParameter.h"
#include "NumberText.h"
#include "utilities.h"

#include <opencv2/core.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <vector>

namespace {

constexpr int kSide = kNoisePatchSide;
constexpr int kDim = kSide * kSide;
// Below this many patches the covariance of 49 values is not worth reading.
constexpr size_t kMinPatches = 2 * kDim;
// Variances below this are rounding left over from a flat picture.
constexpr double kNoVariance = 1e-4;

using Matrix3 = std::array<std::array<float, 3>, 3>;

// The engine's RGB -> YUV matrix, read off by converting the three unit colours,
// so that the estimate measures exactly the planes the engine filters.
Matrix3 yuvMatrix() {
    std::vector<float> unit = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // 3 pixels: R, G, B planes
    color_space_transform(unit, bm3d::YUV, 3, 1, 3, true);
    Matrix3 m{};
    for (int plane = 0; plane < 3; ++plane)
        for (int rgb = 0; rgb < 3; ++rgb)
            m[plane][rgb] = unit[size_t(plane) * 3 + rgb];
    return m;
}

// Sums of x and x x^T over patches, per plane.
struct Moments {
    std::vector<double> sum = std::vector<double>(kDim, 0.0);
    std::vector<double> outer = std::vector<double>(kDim * kDim, 0.0);  // upper triangle used
    size_t count = 0;

    void add(const float* x) {
        for (int a = 0; a < kDim; ++a) {
            const double xa = x[a];
            sum[a] += xa;
            double* row = &outer[size_t(a) * kDim];
            for (int b = a; b < kDim; ++b)
                row[b] += xa * x[b];
        }
        ++count;
    }
    void merge(const Moments& o) {
        for (size_t i = 0; i < sum.size(); ++i)
            sum[i] += o.sum[i];
        for (size_t i = 0; i < outer.size(); ++i)
            outer[i] += o.outer[i];
        count += o.count;
    }
};

// Chen et al.'s rule on the eigenvalues of one plane's covariance; sigma^2.
double noiseVariance(const Moments& m) {
    if (m.count < kMinPatches)
        return 0.0;
    const double n = double(m.count);
    cv::Mat cov(kDim, kDim, CV_64F);
    for (int a = 0; a < kDim; ++a)
        for (int b = a; b < kDim; ++b) {
            const double c = (m.outer[size_t(a) * kDim + b] - m.sum[a] * m.sum[b] / n) / (n - 1.0);
            cov.at<double>(a, b) = cov.at<double>(b, a) = c;
        }
    cv::Mat values;
    if (!cv::eigen(cov, values))
        return 0.0;
    std::vector<double> lambda(kDim);
    for (int i = 0; i < kDim; ++i)
        lambda[size_t(i)] = std::max(0.0, values.at<double>(i));
    std::sort(lambda.begin(), lambda.end(), std::greater<>());
    for (int i = 0; i < kDim; ++i) {
        const int len = kDim - i;
        const double tau = std::accumulate(lambda.begin() + i, lambda.end(), 0.0) / len;
        int above = 0, below = 0;
        for (int j = i; j < kDim; ++j) {
            above += lambda[size_t(j)] > tau;
            below += lambda[size_t(j)] < tau;
        }
        if (above >= below)
            return tau < kNoVariance ? 0.0 : tau;
    }
    return 0.0;
}

// Gradient energy of a patch: the sum of squared differences of horizontal and
// vertical neighbours. Flat patches under pure noise keep it below a known
// multiple of sigma^2; texture and edges push it above.
float gradientEnergy(const float* x) {
    float g = 0.f;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c) {
            const float v = x[r * kSide + c];
            if (c + 1 < kSide)
                g += (x[r * kSide + c + 1] - v) * (x[r * kSide + c + 1] - v);
            if (r + 1 < kSide)
                g += (x[(r + 1) * kSide + c] - v) * (x[(r + 1) * kSide + c] - v);
        }
    return g;
}

// The 99th percentile of the gradient energy of a patch of unit white noise,
// drawn once from a fixed seed (exact for this statistic, where a closed form
// would need the correlation of neighbouring differences).
float noiseGradientQuantile() {
    static const float q = [] {
        std::mt19937 gen(20261220u);
        std::normal_distribution<float> unit(0.f, 1.f);
        std::vector<float> energies(20000);
        float x[kDim];
        for (float& e : energies) {
            for (float& v : x)
                v = unit(gen);
            e = gradientEnergy(x);
        }
        std::nth_element(energies.begin(), energies.begin() + 19800, energies.end());
        return energies[19800];
    }();
    return q;
}

struct Sampler {
    const uint8_t* rgba;
    int width, height, step;
    Matrix3 yuv;

    // Reads the patch at (x, y) into three planes; mean of each RGB channel.
    void read(int x, int y, float planes[3][kDim], float rgbMean[3]) const {
        double acc[3] = {0, 0, 0};
        for (int r = 0; r < kSide; ++r) {
            const uint8_t* p = rgba + (size_t(y + r) * size_t(width) + size_t(x)) * 4;
            for (int c = 0; c < kSide; ++c, p += 4) {
                const float rgb[3] = {float(p[0]), float(p[1]), float(p[2])};
                for (int k = 0; k < 3; ++k) {
                    acc[k] += rgb[k];
                    planes[k][r * kSide + c] =
                        yuv[k][0] * rgb[0] + yuv[k][1] * rgb[1] + yuv[k][2] * rgb[2];
                }
            }
        }
        for (int k = 0; k < 3; ++k)
            rgbMean[k] = float(acc[k] / kDim);
    }

    // One round over the grid: patches whose channel means leave [lo, hi] are
    // skipped, and in plane k those whose gradient energy exceeds maxEnergy[k].
    std::array<Moments, 3> collect(float lo, float hi, const float maxEnergy[3]) const {
        // The grid's rows in a fixed number of bands, summed in band order: the
        // same sums (to the last bit) on any number of threads. Four threads
        // take a 12 MP estimate from 1.3 s to 0.4 s.
        constexpr int kBands = 16;
        const int rows = height >= kSide ? (height - kSide) / step + 1 : 0;
        std::vector<std::array<Moments, 3>> bands(kBands);
#pragma omp parallel for schedule(dynamic, 1)
        for (int b = 0; b < kBands; ++b) {
            std::array<Moments, 3>& m = bands[size_t(b)];
            float planes[3][kDim];
            float mean[3];
            // Every other row of the grid is shifted by one pixel, so that an
            // even step still meets the 8 x 8 blocks of a JPEG at odd offsets too.
            for (int row = rows * b / kBands; row < rows * (b + 1) / kBands; ++row) {
                const int y = row * step;
                for (int x = (step > 1 ? row % 2 : 0); x + kSide <= width; x += step) {
                    read(x, y, planes, mean);
                    if (std::min({mean[0], mean[1], mean[2]}) < lo ||
                        std::max({mean[0], mean[1], mean[2]}) > hi)
                        continue;
                    for (int k = 0; k < 3; ++k)
                        if (gradientEnergy(planes[k]) <= maxEnergy[k])
                            m[size_t(k)].add(planes[k]);
                }
            }
        }
        std::array<Moments, 3> total;
        for (const auto& band : bands)
            for (int k = 0; k < 3; ++k)
                total[size_t(k)].merge(band[size_t(k)]);
        return total;
    }
};

}  // namespace

float NoiseLevels::colour() const {
    return std::sqrt(0.5f * (chromaU * chromaU + chromaV * chromaV));
}

std::string noiseLevelsText(const NoiseLevels& noise) {
    return "luminance " + fixedText(double(noise.luminance), 1) + ", colour " +
           fixedText(double(noise.colour()), 1);
}

NoiseLevels noiseLevelsOfRgbSigma(float sigma) {
    std::vector<float> table;
    estimate_sigma(sigma, table, 3, bm3d::YUV);
    NoiseLevels out;
    out.luminance = table[0];
    out.chromaU = table[1];
    out.chromaV = table[2];
    return out;
}

namespace {

// The estimate of white noise at full resolution.
NoiseLevels estimateWhiteNoise(const uint8_t* rgba, int width, int height) {
    if (!rgba || width < kSide || height < kSide)
        return {};
    const size_t positions = size_t(width - kSide + 1) * size_t(height - kSide + 1);
    int step = int(std::ceil(std::sqrt(double(positions) / double(kNoiseMaxPatches))));
    step = std::max(step, 1);
    const Sampler sampler{rgba, width, height, step, yuvMatrix()};

    // Round 0 reads every patch; each further round keeps, per plane, the patches
    // flat enough to be noise alone at the level found so far (the weak-texture
    // selection of Liu, Tanaka and Okutomi, "Single-Image Noise Level Estimation
    // for Blind Denoising", 2013), which takes the texture of a photo with little
    // noise out of the estimate.
    constexpr int kRounds = 8;
    const float inf = std::numeric_limits<float>::infinity();
    float maxEnergy[3] = {inf, inf, inf};
    float lo = 0.f, hi = 255.f;
    double sigma[3] = {0, 0, 0};
    size_t patches = 0;
    const float lumaPerRgb = noiseLevelsOfRgbSigma(1.f).luminance;
    for (int round = 0; round < kRounds; ++round) {
        const std::array<Moments, 3> m = sampler.collect(lo, hi, maxEnergy);
        if (round == 0 && m[0].count < kMinPatches)
            return NoiseLevels{0, 0, 0, m[0].count};
        bool moved = false;
        for (int k = 0; k < 3; ++k) {
            // Too few patches left: the level of the last round stands.
            if (m[size_t(k)].count < kMinPatches)
                continue;
            const double s = std::sqrt(noiseVariance(m[size_t(k)]));
            moved |= std::abs(s - sigma[k]) > 0.005 * std::max(sigma[k], 0.1);
            sigma[k] = s;
            if (k == 0)
                patches = m[0].count;
        }
        if (round > 0 && !moved)
            break;
        for (int k = 0; k < 3; ++k)
            maxEnergy[k] = float(noiseGradientQuantile() * sigma[k] * sigma[k]);
        const float margin = 1.5f * float(sigma[0]) / lumaPerRgb;
        lo = margin < 1.f ? 0.f : margin;
        hi = 255.f - lo;
    }
    return NoiseLevels{float(sigma[0]), float(sigma[1]), float(sigma[2]), patches};
}

// The picture averaged over 2 x 2 blocks (odd last row or column dropped).
std::vector<uint8_t> binned(const uint8_t* rgba, int width, int height, int& w, int& h) {
    w = width / 2;
    h = height / 2;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = rgba + size_t(2 * y) * row + size_t(2 * x) * 4;
            uint8_t* o = &out[(size_t(y) * size_t(w) + size_t(x)) * 4];
            for (int c = 0; c < 4; ++c)
                o[c] = uint8_t((p[c] + p[c + 4] + p[row + c] + p[row + c + 4] + 2) / 4);
        }
    return out;
}

}  // namespace

NoiseLevels estimateNoise(const uint8_t* rgba, int width, int height) {
    NoiseLevels n = estimateWhiteNoise(rgba, width, height);
    if (n.patches == 0)
        return n;
    // Colour noise is often not white: JPEG keeps colour at half resolution, and
    // demosaicing smears it, so it hides from the fine patches (0.5 measured on
    // the bundled JPEG sample, whose PNG twin measures 10). At half resolution
    // white noise halves; twice the level there is the level a denoiser has to
    // treat when it is larger.
    int w = 0, h = 0;
    const std::vector<uint8_t> half = binned(rgba, width, height, w, h);
    const NoiseLevels coarse = estimateWhiteNoise(half.data(), w, h);
    if (coarse.patches == 0)
        return n;
    n.chromaU = std::max(n.chromaU, 2.f * coarse.chromaU);
    n.chromaV = std::max(n.chromaV, 2.f * coarse.chromaV);
    return n;
}
