#pragma once
// Shared by the benchmarks: the 12-megapixel test photo, the conditions line, timing helpers and
// the non-local-means peer (OpenCV's fastNlMeansDenoising, 7 / 21, h = 22.5)
// run on the three colour planes of a region.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>

#include "tile_grid.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline double seconds(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

inline double median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t.empty() ? 0.0 : t[t.size() / 2];
}

inline double medianOf3(const std::function<void()>& f) {
    return median({seconds(f), seconds(f), seconds(f)});
}

// The clean photo of the benches: VELMORA_BENCH_PHOTO (the mosaic that
// bench/make_mosaic.sh builds) when set, else `fallback`.
inline std::string photoPath(const std::string& fallback) {
    const char* p = std::getenv("VELMORA_BENCH_PHOTO");
    return p && *p ? std::string(p) : fallback;
}

// The conditions a line was measured under: the threads the engine works with
// for a 12 MP picture and the processors of this process's affinity mask.
inline std::string conditions() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int mask = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
    return "threads " + std::to_string(bm3d_tiles::planner_team(4000ull * 3000ull)) +
           ", affinity " + std::to_string(mask) + " cpus";
}

// The clean sample resized to width x height (cubic), as RGBA with Gaussian
// noise of sigma 25 on the colour channels (fixed seed). Empty when the sample
// cannot be read.
inline cv::Mat noisyPhoto(const std::string& cleanPath, int width, int height) {
    const cv::Mat clean = cv::imread(cleanPath, cv::IMREAD_COLOR);
    if (clean.empty())
        return {};
    cv::Mat big;
    cv::resize(clean, big, cv::Size(width, height), 0, 0, cv::INTER_CUBIC);
    cv::Mat rgba;
    cv::cvtColor(big, rgba, cv::COLOR_BGR2RGBA);
    std::mt19937 rng(20261220);
    std::normal_distribution<float> noise(0.f, 25.f);
    for (size_t i = 0; i < rgba.total() * 4; ++i) {
        if (i % 4 == 3)
            continue;
        const float v = rgba.data[i] + noise(rng);
        rgba.data[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v + 0.5f);
    }
    return rgba;
}

// The peer on `region` of an RGBA picture: one non-local-means run per colour plane.
class PeerNlm {
public:
    PeerNlm(const cv::Mat& rgba, const cv::Rect& region) {
        cv::Mat rgb;
        cv::cvtColor(rgba(region), rgb, cv::COLOR_RGBA2RGB);
        cv::split(rgb, m_planes);
    }
    void run() const {
        for (const cv::Mat& plane : m_planes) {
            cv::Mat out;
            cv::fastNlMeansDenoising(plane, out, 22.5f, 7, 21);
        }
    }

private:
    std::vector<cv::Mat> m_planes;
};

}  // namespace bench
