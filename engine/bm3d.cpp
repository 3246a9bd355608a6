// run_bm3d: colour conversion, work division into bordered sub-images, FFTW
// planning, the passes in rounds of parallel sub-images, reassembly.

#include "bm3d.h"

#include "bm3d_internal.h"
#include "engine_control.h"
#include "lib_transforms.h"
#include "utilities.h"

#include <omp.h>

#include <atomic>
#include <cstddef>
#include <iostream>
#include <mutex>

namespace {

constexpr unsigned kSearch = 16;   // search half-width, both passes
constexpr unsigned kStep = 3;      // reference grid step, both passes
constexpr unsigned kGroupHard = 16;
constexpr unsigned kGroupWiener = 32;
constexpr unsigned kBorder = 2 * kSearch;

// run_bm3d calls that may hold FFTW plans; guarded by engine_planner_mutex().
// fftwf_cleanup would invalidate the plans of every other call, so only the
// last active call releases FFTW's global state.
int g_activeRuns = 0;

unsigned patch_size(unsigned transform, float sigma)
{
    return (transform == bm3d::BIOR || sigma < 40.f) ? 8 : 12;
}

// Plans of one call for all sub-images; everything is released on every way
// out (cancellation included).
class RunPlans {
public:
    explicit RunPlans(unsigned parts) : a_(parts, nullptr), b_(parts, nullptr), c_(parts, nullptr)
    {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        ++g_activeRuns;
    }
    ~RunPlans()
    {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        destroy_locked();
        if (--g_activeRuns == 0)
            fftwf_cleanup();
    }
    RunPlans(const RunPlans&) = delete;
    RunPlans& operator=(const RunPlans&) = delete;

    // Caller holds the planner lock.
    void destroy_locked()
    {
        for (auto* v : {&a_, &b_, &c_})
            for (auto& p : *v)
                if (p) {
                    fftwf_destroy_plan(p);
                    p = nullptr;
                }
    }

    // Plans for pass k-size patches with groups of up to N; false if cancelled
    // while waiting out a pause.
    bool create(const std::vector<unsigned>& widths, unsigned chnls, unsigned k, unsigned N,
                const DenoiseParameter* param, bool honourPause)
    {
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

void log_line(const char* text) { std::cout << text << std::endl; }
void log_time(const char* text, double seconds) { std::cout << text << seconds << std::endl; }

} // namespace

namespace bm3d_detail {

// The parts of sub_divide(divide = true), filled in parallel straight from the
// image through the mirror map instead of from a serially mirrored copy. Same
// samples; 12 MP into 128 parts: 0.44-0.50 s serial, 0.03-0.06 s here on the
// loaded 15-core machine (the run's largest serial stage). Images smaller than the
// border keep the serial cut, whose partial mirror depends on its loop order.
void sub_divide_parallel(std::vector<float>& img, std::vector<std::vector<float>>& sub,
                         std::vector<unsigned>& wTable, std::vector<unsigned>& hTable,
                         unsigned width, unsigned height, unsigned chnls, unsigned N)
{
    if (width < N || height < N || sub.empty()) {
        sub_divide(img, sub, wTable, hTable, width, height, chnls, N, true);
        return;
    }
    const PartGrid g = part_grid(width, height, sub.size());
    // Extended coordinate e -> source coordinate (edge sample repeated).
    auto mirror = [N](unsigned e, unsigned size) -> unsigned {
        const long s = static_cast<long>(e) - static_cast<long>(N);
        return static_cast<unsigned>(s < 0 ? -1 - s : (s >= static_cast<long>(size) ? 2 * static_cast<long>(size) - 1 - s : s));
    };
    std::vector<unsigned> mx(width + 2 * N), my(height + 2 * N);
    for (unsigned e = 0; e < mx.size(); ++e)
        mx[e] = mirror(e, width);
    for (unsigned e = 0; e < my.size(); ++e)
        my[e] = mirror(e, height);

    const unsigned parts = g.nw * g.nh;
    wTable.resize(sub.size());
    hTable.resize(sub.size());
    const size_t WH = static_cast<size_t>(width) * height;
#pragma omp parallel for schedule(dynamic, 1)
    for (unsigned u = 0; u < parts; ++u) {
        const unsigned m = u % g.nw, n = u / g.nw;
        const unsigned wu = g.interiorWidth(m) + 2 * N, hu = g.interiorHeight(n) + 2 * N;
        wTable[u] = wu;
        hTable[u] = hu;
        std::vector<float>& part = sub[u];
        part.resize(static_cast<size_t>(wu) * hu * chnls);
        const unsigned x0 = m * g.wb, y0 = n * g.hb;
        const unsigned* cx = mx.data() + x0;
        for (unsigned c = 0; c < chnls; ++c)
            for (unsigned r = 0; r < hu; ++r) {
                const float* src = img.data() + c * WH + static_cast<size_t>(my[y0 + r]) * width;
                float* dst = part.data() + (static_cast<size_t>(c) * hu + r) * wu;
                for (unsigned x = 0; x < wu; ++x)
                    dst[x] = src[cx[x]];
            }
    }
}

} // namespace bm3d_detail

WorkDivision compute_work_division(uint64_t pixels, unsigned processors, uint64_t memoryBytes)
{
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

int run_bm3d(float sigma, std::vector<float>& img_noisy, std::vector<float>& img_basic,
             std::vector<float>& img_denoised, unsigned width, unsigned height, unsigned chnls,
             bool useSD_h, bool useSD_w, unsigned tau_2D_hard, unsigned tau_2D_wien,
             unsigned color_space, DenoiseParameter* param, ProgressCallback cb)
{
    using bm3d_detail::cancelled;
    const double start = omp_get_wtime();
    const bool wiener = param && param->runWienerPass != 0;
    const unsigned kHard = patch_size(tau_2D_hard, sigma);
    const unsigned kWien = patch_size(tau_2D_wien, sigma);

    img_basic.resize(img_noisy.size());
    if (wiener)
        img_denoised.resize(img_noisy.size());

    // The passes read a converted copy; img_noisy itself stays RGB, so it needs
    // no inverse conversion and comes back exactly as given (one colour
    // conversion less: about 0.2 s of a 12 MP run).
    std::vector<float> converted(img_noisy.size());
    {
        const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(img_noisy.size());
#pragma omp parallel for schedule(static)
        for (std::ptrdiff_t i = 0; i < n; ++i)
            converted[i] = img_noisy[i];
    }
    if (color_space_transform(converted, color_space, width, height, chnls, true) != 0)
        return 1;

    log_line("Open MP used");
    const unsigned procs = static_cast<unsigned>(omp_get_num_procs());
    const unsigned slots = power_of_2(procs) ? procs : closest_power_of_2(procs);
    std::cout << "Number of threads which will be used: " << slots
              << " (real available cores: " << procs << ")" << std::endl;

    if (cancelled(param))
        return 0;

    const WorkDivision wd = compute_work_division(static_cast<uint64_t>(width) * height, procs,
                                                  getMachineMemorySize());
    const unsigned T = wd.threads, R = wd.rounds, D = wd.parts;
    std::vector<std::vector<float>> subNoisy(D), subBasic(D), subFinal;
    std::vector<unsigned> wTable(D), hTable(D);
    RunPlans plans(D);
    log_time("time of initialize = ", omp_get_wtime() - start);

    // Pass 1.
    const double step1 = omp_get_wtime();
    log_line("step 1...");
    bm3d_detail::sub_divide_parallel(converted, subNoisy, wTable, hTable, width, height, chnls,
                                     kBorder);
    std::vector<float>().swap(converted);
    if (tau_2D_hard == bm3d::DCT &&
        !plans.create(wTable, chnls, kHard, kGroupHard, param, true))
        return 0;
    if (cancelled(param))
        return 0;

    // Sub-image u belongs to round u / T, which fixes its progress share. The
    // rounds are not separated by barriers: every thread of the team takes the
    // next sub-image as soon as it is free, so a machine whose core count is not
    // a power of two keeps all cores busy (15 instead of 8 on a 15-core
    // machine, no barrier tail per round: 12 MP, median of 3 on a shared and
    // loaded machine, 6.9 s with 8 threads, 5.1 s with 15). Each sub-image is
    // computed the same way whichever thread runs it, so the output does not
    // depend on the thread count. The memory per sub-image is small (one row of
    // distances, not a plane per displacement), so the team size needs no cap
    // unless the memory rule asked for a single worker.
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
    const int team = T > 1 ? omp_get_max_threads() : 1;
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
    for (unsigned u = 0; u < D; ++u) {
        double base, span;
        share(u / T, base, span);
        bm3d_detail::bm3d_1st_step_at(subNoisy[u], subBasic[u], wTable[u], hTable[u], chnls,
                                      kSearch, kHard, kGroupHard, kStep, useSD_h, tau_2D_hard,
                                      plans.a(u), plans.b(u), plans.c(u), param, cb,
                                      static_cast<float>(base), static_cast<float>(span));
    }
    log_line("done.");
    if (cancelled(param))
        return 0;
    sub_divide(img_basic, subBasic, wTable, hTable, width, height, chnls, kBorder, false);
    log_time("time of first step = ", omp_get_wtime() - step1);

    // Pass 2.
    const double step2 = omp_get_wtime();
    if (wiener) {
        bm3d_detail::sub_divide_parallel(img_basic, subBasic, wTable, hTable, width, height,
                                         chnls, kBorder);
        subFinal.resize(D);
        {
            // Plans of pass 1 go in any case; pass 2 makes its own when it uses the DCT.
            std::lock_guard<std::mutex> lock(engine_planner_mutex());
            plans.destroy_locked();
        }
        if (tau_2D_wien == bm3d::DCT)
            plans.create(wTable, chnls, kWien, kGroupWiener, param, false);
        std::cout << "step 2..." << std::flush;
        const float base = param ? param->progressBase : 0.f;
        const float span = param ? param->progressSpan : 0.f;
        // Same scheduling as the first pass; the log still counts rounds.
        std::atomic<unsigned> finished{0};
#pragma omp parallel for schedule(dynamic, 1) num_threads(team)
        for (unsigned u = 0; u < D; ++u) {
            bm3d_detail::bm3d_2nd_step_at(sigma, subNoisy[u], subBasic[u], subFinal[u], wTable[u],
                                          hTable[u], chnls, kSearch, kWien, kGroupWiener, kStep,
                                          useSD_w, color_space, tau_2D_wien, plans.a(u),
                                          plans.b(u), plans.c(u), param, cb, base, span);
            const unsigned done = ++finished;
            if (done % T == 0) {
#pragma omp critical(bm3d_log)
                std::cout << "process " << static_cast<float>(done / T) / static_cast<float>(R)
                          << std::endl;
            }
        }
        log_line("done.");
        if (cancelled(param))
            return 0;
        sub_divide(img_denoised, subFinal, wTable, hTable, width, height, chnls, kBorder, false);
    }
    log_time("time of second step = ", omp_get_wtime() - step2);

    const double step3 = omp_get_wtime();
    color_space_transform(img_basic, color_space, width, height, chnls, false);
    if (wiener)
        color_space_transform(img_denoised, color_space, width, height, chnls, false);
    {
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        plans.destroy_locked();
    }
    log_time("time of cleanup = ", omp_get_wtime() - step3);
    return 0;
}
