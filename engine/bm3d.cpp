// run_bm3d: the picture as tiles of one fixed grid (tile_grid.h), FFTW
// planning, both passes over a queue of tiles, colour conversion per tile.

#include "bm3d.h"

#include "bm3d_internal.h"
#include "engine_control.h"
#include "lib_transforms.h"
#include "tile_grid.h"
#include "utilities.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <new>

namespace {

constexpr unsigned kSearch = 16;  // search half-width, both passes
constexpr unsigned kStep = 3;     // reference grid step, both passes
constexpr unsigned kGroupHard = 16;
constexpr unsigned kGroupWiener = 32;

// run_bm3d calls that may hold FFTW plans; guarded by engine_planner_mutex().
// fftwf_cleanup would invalidate the plans of every other call, so only the
// last active call releases FFTW's global state.
int g_activeRuns = 0;

unsigned patch_size(unsigned transform, float sigma) {
    return (transform == bm3d::BIOR || sigma < 40.f) ? 8 : 12;
}

// Plans of one call for all sub-images; everything is released on every way
// out (cancellation included).
class RunPlans {
public:
    explicit RunPlans(unsigned parts) : a_(parts, nullptr), b_(parts, nullptr), c_(parts, nullptr) {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        ++g_activeRuns;
    }
    ~RunPlans() {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        destroy_locked();
        if (--g_activeRuns == 0)
            fftwf_cleanup();
    }
    RunPlans(const RunPlans&) = delete;
    RunPlans& operator=(const RunPlans&) = delete;

    // Caller holds the planner lock.
    void destroy_locked() {
        for (auto* v : {&a_, &b_, &c_})
            for (auto& p : *v)
                if (p) {
                    fftwf_destroy_plan(p);
                    p = nullptr;
                }
    }

    // Plans for bordered tiles of the given widths, k-size patches and groups
    // of up to N; false if cancelled while waiting out a pause.
    bool create(const std::vector<unsigned>& widths, unsigned chnls, unsigned k, unsigned N,
                const DenoiseParameter* param, bool honourPause) {
        std::unique_lock<std::mutex> lock(engine_planner_mutex());
        destroy_locked();
        for (size_t i = 0; i < widths.size(); ++i) {
            if (honourPause && param && (param->paused() || param->cancelled())) {
                // A paused run must not hold the planner lock: the run it makes
                // way for (a preview while a full-image run pauses) plans too.
                lock.unlock();
                const bool go = bm3d_detail::wait_while_paused(param);
                lock.lock();
                if (!go)
                    return false;
            }
            const unsigned w = widths[i];
            const unsigned cols = ind_size(w - k + 1, kSearch, kStep);
            allocate_plan_2d(&a_[i], k, FFTW_REDFT10, w * chnls * (2 * kSearch + 1));
            allocate_plan_2d(&b_[i], k, FFTW_REDFT10, w * chnls * kStep);
            allocate_plan_2d(&c_[i], k, FFTW_REDFT01, cols * chnls * N);
        }
        return true;
    }

    fftwf_plan* a(size_t i) { return &a_[i]; }
    fftwf_plan* b(size_t i) { return &b_[i]; }
    fftwf_plan* c(size_t i) { return &c_[i]; }

private:
    std::vector<fftwf_plan> a_, b_, c_;
};

using bm3d_detail::log_line;

}  // namespace

WorkDivision compute_work_division(uint64_t pixels, unsigned processors, uint64_t memoryBytes) {
    WorkDivision wd{};
    wd.threads = power_of_2(processors) ? processors : closest_power_of_2(processors);
    if (memoryBytes < 3000000000ull && pixels > 4000000ull)
        wd.threads = 1;
    wd.budget = wd.threads * (wd.threads <= 4 ? 60000u : 120000u);
    const uint64_t quotient = pixels / wd.budget;
    wd.rounds = 1;
    while (wd.rounds < quotient)
        wd.rounds *= 2;
    wd.parts = wd.threads * wd.rounds;
    return wd;
}

uint64_t engine_work_bytes(unsigned width, unsigned height, unsigned chnls) {
    const uint64_t pixels = static_cast<uint64_t>(width) * height;
    const unsigned procs = bm3d_tiles::planner_processors();
    const WorkDivision wd = compute_work_division(pixels, procs, bm3d_tiles::planner_memory());
    const uint64_t team = wd.threads > 1 ? procs : 1;
    // A bordered tile (the last of a row or column takes the remainder, up to
    // 1.5 tiles) and the tables of its pass: about six tile-sized planes per
    // channel (measured: 14 MB a worker for 448 x 448 x 3).
    auto side = [](unsigned n) {
        return static_cast<uint64_t>(std::min(n, bm3d_tiles::kTileSize * 3 / 2) +
                                     2 * bm3d_tiles::kTileMargin);
    };
    const uint64_t perWorker = side(width) * side(height) * chnls * sizeof(float) * 6;
    return team * perWorker;
}

int run_bm3d(float sigma, std::vector<float>& img_noisy, std::vector<float>& img_basic,
             std::vector<float>& img_denoised, unsigned width, unsigned height, unsigned chnls,
             bool useSD_h, bool useSD_w, unsigned tau_2D_hard, unsigned tau_2D_wien,
             unsigned color_space, DenoiseParameter* param, ProgressCallback cb) {
    try {
        const bool wiener = param && param->runWienerPass != 0;
        img_basic.resize(img_noisy.size());
        if (wiener)
            img_denoised.resize(img_noisy.size());
        const bm3d_tiles::TileGrid g = bm3d_tiles::tile_grid(width, height);
        std::vector<unsigned> all(g.count());
        for (unsigned t = 0; t < all.size(); ++t)
            all[t] = t;
        return run_bm3d_tiles(sigma, img_noisy, img_basic, img_denoised, width, height, chnls,
                              useSD_h, useSD_w, tau_2D_hard, tau_2D_wien, color_space, all, param,
                              cb);
    } catch (const std::bad_alloc&) {
        return kBm3dOutOfMemory;
    }
}

namespace {

int run_tiles(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
              std::vector<float>& img_denoised, unsigned width, unsigned height, unsigned chnls,
              bool useSD_h, bool useSD_w, unsigned tau_2D_hard, unsigned tau_2D_wien,
              unsigned color_space, const std::vector<unsigned>& tiles, DenoiseParameter* param,
              ProgressCallback cb);

}  // namespace

int run_bm3d_tiles(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                   std::vector<float>& img_denoised, unsigned width, unsigned height,
                   unsigned chnls, bool useSD_h, bool useSD_w, unsigned tau_2D_hard,
                   unsigned tau_2D_wien, unsigned color_space, const std::vector<unsigned>& tiles,
                   DenoiseParameter* param, ProgressCallback cb) {
    // Allocation failures outside the parallel regions arrive here; those inside
    // are caught there (no exception may leave an OpenMP region).
    try {
        return run_tiles(sigma, img_noisy, img_basic, img_denoised, width, height, chnls, useSD_h,
                         useSD_w, tau_2D_hard, tau_2D_wien, color_space, tiles, param, cb);
    } catch (const std::bad_alloc&) {
        return kBm3dOutOfMemory;
    }
}

namespace {

int run_tiles(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
              std::vector<float>& img_denoised, unsigned width, unsigned height, unsigned chnls,
              bool useSD_h, bool useSD_w, unsigned tau_2D_hard, unsigned tau_2D_wien,
              unsigned color_space, const std::vector<unsigned>& tiles, DenoiseParameter* param,
              ProgressCallback cb) {
    using bm3d_detail::cancelled;
    using namespace bm3d_tiles;
    const double start = omp_get_wtime();
    const bool wiener = param && param->runWienerPass != 0;
    const unsigned kHard = patch_size(tau_2D_hard, sigma);
    const unsigned kWien = patch_size(tau_2D_wien, sigma);
    const size_t samples = static_cast<size_t>(width) * height * chnls;
    if (color_space > bm3d::NONE && chnls >= 3) {
        log_line(param, "Wrong type of transform. Must be OPP, YUV, or YCbCr!!");
        return 1;
    }
    if (img_noisy.size() < samples || img_basic.size() < samples ||
        (wiener && img_denoised.size() < samples))
        return 1;
    const float(*toColour)[3] = color_matrix(color_space, true);
    const float(*toRgb)[3] = color_matrix(color_space, false);

    const TileGrid g = tile_grid(width, height);
    std::vector<unsigned> second;  // tiles of the Wiener pass
    std::vector<unsigned> first;   // tiles of the first pass
    for (unsigned t : tiles)
        if (t < g.count())
            second.push_back(t);
    // The Wiener pass matches on the basic estimate around its tile too.
    first = wiener ? with_neighbours(g, second) : second;
    if (first.empty())
        return 0;

    log_line(param, "Open MP used");
    const unsigned procs = planner_processors();
    // No more threads than tiles: a small picture is one tile, and the idle
    // members of a larger team only spin (20 runs on a 128 x 128 picture, with
    // the faster passes: 13.1 s of CPU time down to 2.5 s, wall 17.0 s to 7.8 s).
    const unsigned team = std::min(planner_team(static_cast<uint64_t>(width) * height),
                                   static_cast<unsigned>(first.size()));
    log_line(param, "Number of threads which will be used: ", team,
             " (real available cores: ", procs, ")");
    if (cancelled(param))
        return 0;

    auto borderedWidth = [&](unsigned t) { return g.tileWidth(t % g.nw) + 2 * kTileMargin; };
    auto borderedHeight = [&](unsigned t) { return g.tileHeight(t / g.nw) + 2 * kTileMargin; };
    // Plans per distinct bordered tile width (at most two for a picture).
    std::vector<unsigned> widths, widthOf(g.count(), 0);
    for (unsigned t : first) {
        const unsigned w = borderedWidth(t);
        auto it = std::find(widths.begin(), widths.end(), w);
        widthOf[t] = static_cast<unsigned>(it - widths.begin());
        if (it == widths.end())
            widths.push_back(w);
    }
    RunPlans plans(widths.size());
    log_line(param, "time of initialize = ", omp_get_wtime() - start);

    // Tiles go to the team from one queue; a tile's round (index / team) only
    // fixes its share of the progress bar.
    const unsigned D1 = static_cast<unsigned>(first.size());
    const unsigned R = (D1 + team - 1) / team;
    auto share = [&](unsigned r, double& base, double& span) {
        const bool fine = !param || param->passIndex == 0;
        base = fine ? r * 0.75 / R : 0.75 + r * 0.25 / R;
        span = fine ? 0.75 / R : 0.25 / R;
    };
    if (param) {
        // What the last round leaves behind; the second pass reports with it.
        double base, span;
        share(R - 1, base, span);
        param->progressBase = static_cast<float>(base);
        param->progressSpan = static_cast<float>(span);
    }

    // Pass 1; img_basic holds the colour-space estimate until the end.
    const double step1 = omp_get_wtime();
    log_line(param, "step 1...");
    if (tau_2D_hard == bm3d::DCT && !plans.create(widths, chnls, kHard, kGroupHard, param, true))
        return 0;
    if (cancelled(param))
        return 0;
    std::atomic<bool> outOfMemory{false};
#pragma omp parallel num_threads(team)
    {
        std::vector<float> noisyTile, basicTile;
#pragma omp for schedule(dynamic, 1)
        for (unsigned u = 0; u < D1; ++u) {
            if (cancelled(param) || outOfMemory)
                continue;
            try {
                const unsigned t = first[u];
                const unsigned wu = borderedWidth(t), hu = borderedHeight(t);
                double base, span;
                share(u / team, base, span);
                extract_tile(img_noisy, chnls, g, t, kTileMargin, toColour, noisyTile);
                bm3d_detail::bm3d_1st_step_at(
                    noisyTile, basicTile, wu, hu, chnls, kSearch, kHard, kGroupHard, kStep, useSD_h,
                    tau_2D_hard, plans.a(widthOf[t]), plans.b(widthOf[t]), plans.c(widthOf[t]),
                    param, cb, static_cast<float>(base), static_cast<float>(span));
                if (!cancelled(param))
                    paste_tile(basicTile, chnls, g, t, kTileMargin, nullptr, img_basic);
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
            }
        }
    }
    if (outOfMemory)
        return kBm3dOutOfMemory;
    log_line(param, "done.");
    if (cancelled(param))
        return 0;
    log_line(param, "time of first step = ", omp_get_wtime() - step1);

    // Pass 2.
    const double step2 = omp_get_wtime();
    if (wiener) {
        {
            // Plans of pass 1 go in any case; pass 2 makes its own when it uses the DCT.
            std::lock_guard<std::mutex> lock(engine_planner_mutex());
            plans.destroy_locked();
        }
        if (tau_2D_wien == bm3d::DCT)
            plans.create(widths, chnls, kWien, kGroupWiener, param, false);
        log_line(param, "step 2...");
        const float base = param ? param->progressBase : 0.f;
        const float span = param ? param->progressSpan : 0.f;
        const unsigned D2 = static_cast<unsigned>(second.size());
        std::atomic<unsigned> finished{0};
#pragma omp parallel num_threads(team)
        {
            std::vector<float> noisyTile, basicTile, finalTile;
#pragma omp for schedule(dynamic, 1)
            for (unsigned u = 0; u < D2; ++u) {
                if (cancelled(param) || outOfMemory)
                    continue;
                try {
                    const unsigned t = second[u];
                    const unsigned wu = borderedWidth(t), hu = borderedHeight(t);
                    extract_tile(img_noisy, chnls, g, t, kTileMargin, toColour, noisyTile);
                    extract_tile(img_basic, chnls, g, t, kTileMargin, nullptr, basicTile);
                    bm3d_detail::bm3d_2nd_step_at(
                        sigma, noisyTile, basicTile, finalTile, wu, hu, chnls, kSearch, kWien,
                        kGroupWiener, kStep, useSD_w, color_space, tau_2D_wien, plans.a(widthOf[t]),
                        plans.b(widthOf[t]), plans.c(widthOf[t]), param, cb, base, span);
                    if (!cancelled(param))
                        paste_tile(finalTile, chnls, g, t, kTileMargin, toRgb, img_denoised);
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                    continue;
                }
                const unsigned done = ++finished;
                if (done % team == 0) {
                    // Whole rounds of the team so far, of all rounds.
                    const unsigned rounds = done / team, allRounds = (D2 + team - 1) / team;
#pragma omp critical(bm3d_log)
                    log_line(param, "process ",
                             static_cast<float>(rounds) / static_cast<float>(allRounds));
                }
            }
        }
        if (outOfMemory)
            return kBm3dOutOfMemory;
        log_line(param, "done.");
        if (cancelled(param))
            return 0;
    }
    log_line(param, "time of second step = ", omp_get_wtime() - step2);

    const double step3 = omp_get_wtime();
    if (toRgb) {
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (unsigned u = 0; u < D1; ++u)
            convert_tile(img_basic, chnls, g, first[u], toRgb);
    }
    {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        plans.destroy_locked();
    }
    log_line(param, "time of cleanup = ", omp_get_wtime() - step3);
    return 0;
}

}  // namespace
