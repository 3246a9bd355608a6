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
#include <optional>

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

using bm3d_detail::cancelled;

// One run_bm3d_tiles call: the tiles asked for (and, for the Wiener pass, their
// neighbours) through the first pass, then the Wiener pass, each on one team
// that takes tiles from a queue; img_basic holds the colour-space estimate
// until the end. Every step logs as it goes; a cancelled run stops at the next
// step with status 0.
class TileRun {
public:
    TileRun(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
            std::vector<float>& img_denoised, unsigned width, unsigned height, unsigned chnls,
            bool useSD_h, bool useSD_w, unsigned tau_2D_hard, unsigned tau_2D_wien,
            unsigned color_space, DenoiseParameter* param, ProgressCallback cb)
        : sigma_(sigma), noisy_(img_noisy), basic_(img_basic), denoised_(img_denoised),
          width_(width), height_(height), chnls_(chnls), useSD_h_(useSD_h), useSD_w_(useSD_w),
          tau_2D_hard_(tau_2D_hard), tau_2D_wien_(tau_2D_wien), color_space_(color_space),
          param_(param), cb_(cb), wiener_(param && param->runWienerPass != 0),
          kHard_(patch_size(tau_2D_hard, sigma)), kWien_(patch_size(tau_2D_wien, sigma)),
          g_(bm3d_tiles::tile_grid(width, height)) {}

    int run(const std::vector<unsigned>& tiles) {
        const double start = omp_get_wtime();
        if (!inputs_fit())
            return 1;
        toColour_ = color_matrix(color_space_, true);
        toRgb_ = color_matrix(color_space_, false);
        choose_tiles(tiles);
        if (first_.empty())
            return 0;
        log_line(param_, "Open MP used");
        choose_team();
        if (cancelled(param_))
            return 0;
        group_widths();
        RunPlans plans(widths_.size());
        log_line(param_, "time of initialize = ", omp_get_wtime() - start);
        leave_last_share();

        const double step1 = omp_get_wtime();
        log_line(param_, "step 1...");
        if (tau_2D_hard_ == bm3d::DCT &&
            !plans.create(widths_, chnls_, kHard_, kGroupHard, param_, true))
            return 0;
        if (cancelled(param_))
            return 0;
        if (const std::optional<int> stop = after_pass(first_pass(plans)))
            return *stop;
        log_line(param_, "time of first step = ", omp_get_wtime() - step1);

        const double step2 = omp_get_wtime();
        if (wiener_) {
            if (const std::optional<int> stop = after_pass(wiener_pass(plans)))
                return *stop;
        }
        log_line(param_, "time of second step = ", omp_get_wtime() - step2);

        const double step3 = omp_get_wtime();
        basic_to_rgb();
        destroy(plans);
        log_line(param_, "time of cleanup = ", omp_get_wtime() - step3);
        return 0;
    }

private:
    // After a pass with status `rc`: the run's status when it ends here (the
    // pass failed, or the run was cancelled), else nothing.
    std::optional<int> after_pass(int rc) const {
        if (rc != 0)
            return rc;
        log_line(param_, "done.");
        if (cancelled(param_))
            return 0;
        return std::nullopt;
    }

    // A known colour space and planes of the picture's size.
    bool inputs_fit() const {
        if (color_space_ > bm3d::NONE && chnls_ >= 3) {
            log_line(param_, "Wrong type of transform. Must be OPP, YUV, or YCbCr!!");
            return false;
        }
        const size_t samples = static_cast<size_t>(width_) * height_ * chnls_;
        return noisy_.size() >= samples && basic_.size() >= samples &&
               (!wiener_ || denoised_.size() >= samples);
    }

    // The Wiener pass's tiles are those asked for on the grid; it matches on the
    // basic estimate around its tile too, so the first pass adds their neighbours.
    void choose_tiles(const std::vector<unsigned>& tiles) {
        for (unsigned t : tiles)
            if (t < g_.count())
                second_.push_back(t);
        first_ = wiener_ ? bm3d_tiles::with_neighbours(g_, second_) : second_;
    }

    // No more threads than tiles: a small picture is one tile, and the idle
    // members of a larger team only spin (20 runs on a 128 x 128 picture, with
    // the faster passes: 13.1 s of CPU time down to 2.5 s, wall 17.0 s to 7.8 s).
    void choose_team() {
        const unsigned procs = bm3d_tiles::planner_processors();
        team_ = std::min(bm3d_tiles::planner_team(static_cast<uint64_t>(width_) * height_),
                         static_cast<unsigned>(first_.size()));
        log_line(param_, "Number of threads which will be used: ", team_,
                 " (real available cores: ", procs, ")");
    }

    unsigned bordered_width(unsigned t) const {
        return g_.tileWidth(t % g_.nw) + 2 * bm3d_tiles::kTileMargin;
    }
    unsigned bordered_height(unsigned t) const {
        return g_.tileHeight(t / g_.nw) + 2 * bm3d_tiles::kTileMargin;
    }

    // Plans go per distinct bordered tile width (at most two for a picture).
    void group_widths() {
        widthOf_.assign(g_.count(), 0);
        for (unsigned t : first_) {
            const unsigned w = bordered_width(t);
            auto it = std::find(widths_.begin(), widths_.end(), w);
            widthOf_[t] = static_cast<unsigned>(it - widths_.begin());
            if (it == widths_.end())
                widths_.push_back(w);
        }
    }

    // A tile's round (index / team) only fixes its share of the progress bar:
    // the first pass's rounds fill the fine pass's 75 %, a second pass's the rest.
    unsigned rounds() const { return (static_cast<unsigned>(first_.size()) + team_ - 1) / team_; }
    void share(unsigned r, double& base, double& span) const {
        const unsigned R = rounds();
        const bool fine = !param_ || param_->passIndex == 0;
        base = fine ? r * 0.75 / R : 0.75 + r * 0.25 / R;
        span = fine ? 0.75 / R : 0.25 / R;
    }
    // What the last round leaves behind; the Wiener pass reports with it.
    void leave_last_share() {
        if (!param_)
            return;
        double base, span;
        share(rounds() - 1, base, span);
        param_->progressBase = static_cast<float>(base);
        param_->progressSpan = static_cast<float>(span);
    }

    // A team member's tile buffers, reused from tile to tile.
    struct TileScratch {
        std::vector<float> noisy, basic, final;
    };

    // body(u, tiles[u], scratch) for every u, on the team, which takes the tiles
    // from one queue; no tile starts once the run is cancelled or an allocation
    // failed. kBm3dOutOfMemory after a failed allocation, else 0.
    template <typename Body>
    int on_team(const std::vector<unsigned>& tiles, const Body& body) const {
        const unsigned n = static_cast<unsigned>(tiles.size());
        std::atomic<bool> outOfMemory{false};
#pragma omp parallel num_threads(team_)
        {
            TileScratch scratch;
#pragma omp for schedule(dynamic, 1)
            for (unsigned u = 0; u < n; ++u) {
                if (cancelled(param_) || outOfMemory)
                    continue;
                try {
                    body(u, tiles[u], scratch);
                } catch (const std::bad_alloc&) {
                    outOfMemory = true;
                }
            }
        }
        return outOfMemory ? kBm3dOutOfMemory : 0;
    }

    int first_pass(RunPlans& plans) {
        using namespace bm3d_tiles;
        return on_team(first_, [&](unsigned u, unsigned t, TileScratch& s) {
            const unsigned wu = bordered_width(t), hu = bordered_height(t);
            double base, span;
            share(u / team_, base, span);
            extract_tile(noisy_, chnls_, g_, t, kTileMargin, toColour_, s.noisy);
            bm3d_detail::bm3d_1st_step_at(
                s.noisy, s.basic, wu, hu, chnls_, kSearch, kHard_, kGroupHard, kStep, useSD_h_,
                tau_2D_hard_, plans.a(widthOf_[t]), plans.b(widthOf_[t]), plans.c(widthOf_[t]),
                param_, cb_, static_cast<float>(base), static_cast<float>(span));
            if (!cancelled(param_))
                paste_tile(s.basic, chnls_, g_, t, kTileMargin, nullptr, basic_);
        });
    }

    int wiener_pass(RunPlans& plans) {
        using namespace bm3d_tiles;
        // Plans of pass 1 go in any case; pass 2 makes its own when it uses the DCT.
        destroy(plans);
        if (tau_2D_wien_ == bm3d::DCT)
            plans.create(widths_, chnls_, kWien_, kGroupWiener, param_, false);
        log_line(param_, "step 2...");
        const float base = param_ ? param_->progressBase : 0.f;
        const float span = param_ ? param_->progressSpan : 0.f;
        const unsigned D2 = static_cast<unsigned>(second_.size());
        std::atomic<unsigned> finished{0};
        return on_team(second_, [&](unsigned, unsigned t, TileScratch& s) {
            const unsigned wu = bordered_width(t), hu = bordered_height(t);
            extract_tile(noisy_, chnls_, g_, t, kTileMargin, toColour_, s.noisy);
            extract_tile(basic_, chnls_, g_, t, kTileMargin, nullptr, s.basic);
            bm3d_detail::bm3d_2nd_step_at(
                sigma_, s.noisy, s.basic, s.final, wu, hu, chnls_, kSearch, kWien_, kGroupWiener,
                kStep, useSD_w_, color_space_, tau_2D_wien_, plans.a(widthOf_[t]),
                plans.b(widthOf_[t]), plans.c(widthOf_[t]), param_, cb_, base, span);
            if (!cancelled(param_))
                paste_tile(s.final, chnls_, g_, t, kTileMargin, toRgb_, denoised_);
            log_rounds_done(++finished, D2);
        });
    }

    // After each whole round of the team, the share of all rounds done so far.
    void log_rounds_done(unsigned done, unsigned tiles) const {
        if (done % team_ != 0)
            return;
        const unsigned rounds = done / team_, allRounds = (tiles + team_ - 1) / team_;
#pragma omp critical(bm3d_log)
        log_line(param_, "process ", static_cast<float>(rounds) / static_cast<float>(allRounds));
    }

    // The first pass's estimate from the colour space back to RGB, tile by tile.
    void basic_to_rgb() {
        if (!toRgb_)
            return;
        const unsigned D1 = static_cast<unsigned>(first_.size());
#pragma omp parallel for schedule(dynamic, 1) num_threads(team_)
        for (unsigned u = 0; u < D1; ++u)
            bm3d_tiles::convert_tile(basic_, chnls_, g_, first_[u], toRgb_);
    }

    static void destroy(RunPlans& plans) {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        plans.destroy_locked();
    }

    const float sigma_;
    const std::vector<float>& noisy_;
    std::vector<float>& basic_;
    std::vector<float>& denoised_;
    const unsigned width_, height_, chnls_;
    const bool useSD_h_, useSD_w_;
    const unsigned tau_2D_hard_, tau_2D_wien_, color_space_;
    DenoiseParameter* const param_;
    const ProgressCallback cb_;
    const bool wiener_;
    const unsigned kHard_, kWien_;
    const bm3d_tiles::TileGrid g_;
    const float (*toColour_)[3] = nullptr;
    const float (*toRgb_)[3] = nullptr;
    std::vector<unsigned> first_;   // tiles of the first pass
    std::vector<unsigned> second_;  // tiles of the Wiener pass
    unsigned team_ = 1;
    std::vector<unsigned> widths_, widthOf_;
};

}  // namespace

int run_bm3d_tiles(float sigma, const std::vector<float>& img_noisy, std::vector<float>& img_basic,
                   std::vector<float>& img_denoised, unsigned width, unsigned height,
                   unsigned chnls, bool useSD_h, bool useSD_w, unsigned tau_2D_hard,
                   unsigned tau_2D_wien, unsigned color_space, const std::vector<unsigned>& tiles,
                   DenoiseParameter* param, ProgressCallback cb) {
    // Allocation failures outside the parallel regions arrive here; those inside
    // are caught there (no exception may leave an OpenMP region).
    try {
        TileRun run(sigma, img_noisy, img_basic, img_denoised, width, height, chnls, useSD_h,
                    useSD_w, tau_2D_hard, tau_2D_wien, color_space, param, cb);
        return run.run(tiles);
    } catch (const std::bad_alloc&) {
        return kBm3dOutOfMemory;
    }
}
