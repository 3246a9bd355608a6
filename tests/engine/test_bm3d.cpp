// The BM3D driver and passes: work division, the tile grid, group filters, end-to-end runs,
// determinism across thread counts, cancellation, pause, concurrent calls.

#include "bm3d.h"
#include "bm3d_internal.h"
#include "cpu_dispatch.h"
#include "engine_control.h"
#include "tile_grid.h"
#include "utilities.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------- fixtures

struct Image {
    unsigned w = 0, h = 0, c = 3;
    // Samples are planar: channel k starts at k * w * h and each plane runs row by row. The tests
    // index it this way, so w, h, c and the length of data must agree.
    std::vector<float> data;
};

// Piecewise smooth RGB picture: gradients, a bright disc, a dark bar, stripes.
Image synthetic(unsigned w, unsigned h, unsigned phase = 0) {
    // Values need no clamping. The background stays below 60 + 120 = 180, or 230 with a stripe,
    // and the disc at 210 ends above the striped rows, so all three channels lie within 0..255.
    Image im{w, h, 3, std::vector<float>(static_cast<size_t>(w) * h * 3)};
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const float fx = static_cast<float>(x) / w, fy = static_cast<float>(y) / h;
            float v = 60.f + 120.f * fx * fy;
            const float dx = fx - 0.35f, dy = fy - 0.4f;
            if (dx * dx + dy * dy < 0.04f)
                v = 210.f;
            if (fx > 0.6f && fx < 0.75f && fy > 0.1f)
                v = 30.f;
            // Stripes are 4 pixels wide with a period of 8, and they start below 80 % of the
            // height. A phase of 2 shifts them by half a stripe, which gives a second picture that
            // differs in content as well as size.
            if (fy > 0.8f && ((x + phase) / 4) % 2)
                v += 50.f;
            const size_t i = static_cast<size_t>(y) * w + x;
            im.data[i] = v;
            im.data[w * h + i] = 0.8f * v + 20.f * fx;
            im.data[2 * w * h + i] = 255.f - 0.7f * v;
        }
    return im;
}

Image add_noise(const Image& clean, float sigma, unsigned seed) {
    // The result is neither rounded nor clamped, so samples may fall outside 0..255 and the noise
    // keeps its Gaussian shape. A fixed seed makes repeated calls in one build return the same
    // picture.
    Image noisy = clean;
    std::mt19937 rng(seed);
    std::normal_distribution<float> nd(0.f, sigma);
    for (float& v : noisy.data)
        v += nd(rng);
    return noisy;
}

// Compares against a peak of 255 and expects b to be at least as long as a. Noise of sigma 25 has
// a mean square error near 625, so 10 * log10(65025 / 625) gives about 20.2 dB. Equal inputs
// divide by zero and give infinity.
double psnr(const std::vector<float>& a, const std::vector<float>& b) {
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i)
        se += (static_cast<double>(a[i]) - b[i]) * (static_cast<double>(a[i]) - b[i]);
    const double mse = se / a.size();
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Settings {
    float sigma = 25.f;  // noise level of the RGB picture; record sigmas derived for YUV
    bool sd = true;
    unsigned transform = bm3d::DCT;
    int wiener = 0;
    // Multiplies the three derived record sigmas. Setting it to 0 tells the passes there is no
    // noise, even though the picture still has some.
    float recordSigmaScale = 1.f;
};

// Overwrites only the sigmas, the size and the Wiener switch. The controller, pass index and
// cancel or pause flags that a test set beforehand survive, and the control tests depend on that.
void fill_record(DenoiseParameter& p, const Image& im, const Settings& s) {
    std::vector<float> table(3);
    estimate_sigma(s.sigma, table, 3, bm3d::YUV);
    p.lumaSigma = table[0] * s.recordSigmaScale;
    p.chromaSigmaU = table[1] * s.recordSigmaScale;
    p.chromaSigmaV = table[2] * s.recordSigmaScale;
    p.imageWidth = static_cast<int32_t>(im.w);
    p.imageHeight = static_cast<int32_t>(im.h);
    p.runWienerPass = s.wiener;
}

struct Outcome {
    // Starts at -1, which neither a finished run (0) nor a refused colour space (1) returns, so an
    // outcome that was never assigned cannot pass for success.
    int status = -1;
    std::vector<float> basic, final;
};

// Takes the picture by value, so the caller's copy can be reused as the reference or as input for
// another run. Passing a record lets a test set flags before the run and read them afterwards.
Outcome denoise(Image noisy, const Settings& s = {}, DenoiseParameter* param = nullptr,
                ProgressCallback cb = nullptr) {
    DenoiseParameter local;
    DenoiseParameter& p = param ? *param : local;
    fill_record(p, noisy, s);
    Outcome r;
    // The first argument is 0 here, so the noise levels come from the record filled above. The
    // test for 12 x 12 patches needs 40 in this place and therefore calls run_bm3d itself.
    r.status = run_bm3d(0.f, noisy.data, r.basic, r.final, noisy.w, noisy.h, noisy.c, s.sd, s.sd,
                        s.transform, s.transform, bm3d::YUV, &p, cb);
    return r;
}

// Compares bytes, which is stricter than == on floats: 0 and -0 count as different. Two empty
// vectors match, which covers runs whose Wiener pass is off and leaves final empty.
bool bit_identical(const std::vector<float>& a, const std::vector<float>& b) {
    // memcmp may not be given the null data() of an empty vector.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// ---------------------------------------------------------------- work division

TEST(WorkDivision, FollowsProcessorsAndMemory) {
    // The rows share a pattern: threads is a power of two (6 processors give 4, 15 give 8), parts
    // is rounds times threads, and rounds is a power of two near pixels / budget. For 12 MP,
    // 12000000 / 960000 = 12.5 gives 16 rounds, and with 8 threads 128 parts; for 4 MP, 4.17 gives
    // 4 rounds and 32 parts.
    struct Case {
        uint64_t pixels;
        unsigned procs;
        uint64_t memory;
        WorkDivision expected;
    };
    // Decimal gigabytes, the same unit the planner's "G" suffix stands for.
    const uint64_t GB = 1000000000ull;
    const Case cases[] = {
        {100 * 100, 4, 16 * GB, {4, 240000, 1, 4}},
        {4000 * 3000, 8, 16 * GB, {8, 960000, 16, 128}},
        {4000 * 3000, 8, 2 * GB, {1, 60000, 256, 256}},
        {4000 * 3000, 6, 16 * GB, {4, 240000, 64, 256}},
        {4000 * 3000, 15, 16 * GB, {8, 960000, 16, 128}},
        {2000 * 2000, 8, 2 * GB, {8, 960000, 4, 32}},  // not above 4 MP: memory rule off
        {4000 * 3000, 8, 0, {1, 60000, 256, 256}},     // unreadable memory counts as low
        {1, 1, 16 * GB, {1, 60000, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.pixels << " px, " << c.procs << " procs, " << c.memory);
        const WorkDivision wd = compute_work_division(c.pixels, c.procs, c.memory);
        EXPECT_EQ(wd.threads, c.expected.threads);
        EXPECT_EQ(wd.budget, c.expected.budget);
        EXPECT_EQ(wd.rounds, c.expected.rounds);
        EXPECT_EQ(wd.parts, c.expected.parts);
    }
}

// ---------------------------------------------------------------- tile grid

TEST(TileGrid, DependsOnlyOnThePictureSize) {
    using bm3d_tiles::tile_grid;
    // The tile count is the size over 256 rounded to the nearest, but at least 1. A width of 383
    // stays one tile of 383, while 384 is exactly 1.5 tiles and splits into 256 + 128. For 4000,
    // 15.6 rounds to 16 and the last column keeps 4000 - 15 * 256 = 160.
    struct Case {
        unsigned w, h, nw, nh, lastW, lastH;
    };
    // The last column / row takes the remainder, so it spans half a tile to 1.5 tiles.
    const Case cases[] = {
        {1, 1, 1, 1, 1, 1},         {255, 40, 1, 1, 255, 40},       {383, 384, 1, 2, 383, 128},
        {512, 256, 2, 1, 256, 256}, {4000, 3000, 16, 12, 160, 184}, {3000, 2, 12, 1, 184, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h);
        const bm3d_tiles::TileGrid g = tile_grid(c.w, c.h);
        EXPECT_EQ(g.nw, c.nw);
        EXPECT_EQ(g.nh, c.nh);
        EXPECT_EQ(g.tileWidth(g.nw - 1), c.lastW);
        EXPECT_EQ(g.tileHeight(g.nh - 1), c.lastH);
    }
}

TEST(TileGrid, TilesTouchingARectangleAndTheirNeighbours) {
    const bm3d_tiles::TileGrid g = bm3d_tiles::tile_grid(1000, 700);  // 4 x 3 tiles
    using V = std::vector<unsigned>;
    // Tiles are numbered row by row, so with 4 columns tile t sits in column t % 4 and row t / 4.
    EXPECT_EQ(bm3d_tiles::tiles_touching(g, 0, 0, 1, 1), V({0}));
    // The 2 x 2 rectangle covers pixels 255 and 256 in both directions, so it straddles the first
    // tile border on each axis and touches four tiles.
    EXPECT_EQ(bm3d_tiles::tiles_touching(g, 255, 255, 2, 2), V({0, 1, 4, 5}));
    EXPECT_EQ(bm3d_tiles::tiles_touching(g, 999, 699, 1, 1), V({11}));
    EXPECT_EQ(bm3d_tiles::tiles_touching(g, 900, 600, 500, 500), V({11}));  // clipped
    EXPECT_EQ(bm3d_tiles::tiles_touching(g, 0, 0, 1000, 700).size(), 12u);
    // Column 1000 is the first one past the picture, so clipping leaves nothing and the list is
    // empty.
    EXPECT_TRUE(bm3d_tiles::tiles_touching(g, 1000, 0, 5, 5).empty());
    EXPECT_EQ(bm3d_tiles::with_neighbours(g, {0}), V({0, 1, 4, 5}));
    // Tile 11 is the bottom-right corner and adds 6, 7 and 10; tile 0 adds 1, 4 and 5. The result
    // is sorted and free of duplicates whatever order the request had.
    EXPECT_EQ(bm3d_tiles::with_neighbours(g, {11, 0}), V({0, 1, 4, 5, 6, 7, 10, 11}));
}

TEST(TileGrid, ExtractedTileMirrorsAboutThePictureEdgesOnly) {
    // A one-tile picture with its margin is the mirrored picture; a tile inside
    // a larger picture reads its true neighbours.
    const Image im = synthetic(200, 150);
    std::vector<float> sym, tile;
    symetrize(im.data, sym, im.w, im.h, 3, 32);
    // 200 and 150 are both below 384, so the grid has a single tile and its 32-pixel margin lies
    // wholly outside the picture.
    const bm3d_tiles::TileGrid one = bm3d_tiles::tile_grid(im.w, im.h);
    bm3d_tiles::extract_tile(im.data, 3, one, 0, 32, nullptr, tile);
    EXPECT_TRUE(bit_identical(sym, tile));

    const Image big = synthetic(700, 600);
    const bm3d_tiles::TileGrid g = bm3d_tiles::tile_grid(big.w, big.h);
    bm3d_tiles::extract_tile(big.data, 3, g, 1, 32, nullptr, tile);  // x 256..511 plus margin
    // The extracted tile is 256 + 2 * 32 = 320 samples wide and just as high, because tile 1 is a
    // full tile in the top row.
    const unsigned wu = 256 + 64;
    // Rows 32 to 287 map to picture rows 0 to 255, so the mirrored margin above the picture is
    // left out. Columns 0 to 319 map to picture columns 224 to 543 and reach into both
    // neighbouring tiles.
    for (unsigned c = 0; c < 3; ++c)
        for (unsigned y : {32u, 100u, 287u})
            for (unsigned x : {0u, 31u, 160u, 319u})
                EXPECT_EQ(tile[(c * (256 + 64) + y) * wu + x],
                          big.data[c * big.w * big.h + (y - 32) * big.w + 256 - 32 + x]);

    // Converting on the way in equals converting the picture first.
    std::vector<float> converted = big.data, plain;
    // The grid has 3 x 2 tiles, so tile 4 is the middle of the bottom row. Its margin mixes true
    // neighbours with samples mirrored at the bottom edge, and both kinds must come out converted
    // to the same bits.
    color_space_transform(converted, bm3d::YUV, big.w, big.h, 3, true);
    bm3d_tiles::extract_tile(big.data, 3, g, 4, 32, color_matrix(bm3d::YUV, true), tile);
    bm3d_tiles::extract_tile(converted, 3, g, 4, 32, nullptr, plain);
    EXPECT_TRUE(bit_identical(tile, plain));
}

// The planner's processors and memory come from the environment while this lives.
class PlannerOverride {
public:
    // The environment belongs to the whole process, so the object must outlive each call that is
    // meant to see its figures.
    PlannerOverride(const char* cores, const char* memory) {
        setenv("VELMORA_PLANNER_CORES", cores, 1);
        setenv("VELMORA_PLANNER_MEMORY", memory, 1);
    }
    // Removes the variables instead of restoring earlier values. Overrides must therefore not be
    // nested, nor combined with OneWorker, which clears the same core variable.
    ~PlannerOverride() {
        unsetenv("VELMORA_PLANNER_CORES");
        unsetenv("VELMORA_PLANNER_MEMORY");
    }
};

TEST(TileGrid, PlannerOverridesTakeOnlyFiguresTheyCanHold) {
    // Anything that is not a finite, positive size leaves the machine's figure.
    const uint64_t machine = getMachineMemorySize();
    // A processors value of 0 marks a core figure that must be ignored. The machine's own count is
    // not known here, so such rows only check that at least one processor is reported.
    struct Case {
        const char* cores;
        const char* memory;
        unsigned processors;
        uint64_t bytes;
    };
    // The suffixes are decimal, so "2G" is 2 * 10^9 bytes, and a figure without a suffix is plain
    // bytes. Too many cores are capped, 9999 becoming 1024, whereas a memory figure beyond 64 bits
    // such as 1e30G is dropped altogether.
    const Case cases[] = {
        {"3", "2G", 3, 2'000'000'000}, {"1", "512M", 1, 512'000'000}, {"9999", "4096", 1024, 4096},
        {"abc", "abc", 0, machine},    {"-2", "-1G", 0, machine},     {"0", "0", 0, machine},
        {"2", "inf", 2, machine},      {"2", "nan", 2, machine},      {"2", "1e30G", 2, machine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cores << ", " << c.memory);
        const PlannerOverride o(c.cores, c.memory);
        EXPECT_EQ(bm3d_tiles::planner_memory(), c.bytes);
        if (c.processors)
            EXPECT_EQ(bm3d_tiles::planner_processors(), c.processors);
        else
            EXPECT_GE(bm3d_tiles::planner_processors(), 1u);
    }
}

TEST(TileGrid, OutputIsTheSameForEveryPlannerFigure) {
    // Several tiles and both passes in colour for 1, 2 and 7 processors; then a
    // grey picture just above 4 MP, where 2 GB of memory makes the planner run
    // one tile at a time and 16 GB lets it run seven.
    using Figures = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        unsigned w, h, c;
        int wiener;
        Figures figures;
    };
    // 600 x 520 gives 2 x 2 tiles. 2001 x 2000 is 4002000 pixels, just past the limit at which
    // WorkDivision starts to look at memory.
    const Case cases[] = {
        {600, 520, 3, 1, {{"1", "16G"}, {"2", "16G"}, {"7", "16G"}}},
        {2001, 2000, 1, 0, {{"7", "16G"}, {"7", "2G"}}},
    };
    for (const Case& pic : cases) {
        SCOPED_TRACE(testing::Message() << pic.w << " x " << pic.h);
        Image noisy = add_noise(synthetic(pic.w, pic.h), 20.f, 5);
        noisy.c = pic.c;
        // The data is planar, so shrinking it to w * h * c samples keeps the first channel whole
        // and turns the picture into a grey one.
        noisy.data.resize(static_cast<size_t>(pic.w) * pic.h * pic.c);
        Settings s;
        s.wiener = pic.wiener;
        std::vector<Outcome> runs;
        for (auto [cores, memory] : pic.figures) {
            // Lives for one loop turn, so each run sees its own figures and the variables are gone
            // before the next pair is set.
            PlannerOverride planner(cores, memory);
            runs.push_back(denoise(noisy, s));
            ASSERT_EQ(runs.back().status, 0);
        }
        // The first run is the reference for all the others. In the grey case final is empty in
        // both runs, and only basic carries the check.
        for (size_t i = 1; i < runs.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(bit_identical(runs[0].basic, runs[i].basic));
            EXPECT_TRUE(bit_identical(runs[0].final, runs[i].final));
        }
    }
}

TEST(TileGrid, SomeTilesEqualTheWholeRunThere) {
    // What a preview relies on: a corner, an edge and an inner tile computed
    // alone give the whole picture's samples in those tiles, both passes.
    const Image noisy = add_noise(synthetic(800, 700), 25.f, 8);
    Settings s;
    s.wiener = 1;
    const Outcome whole = denoise(noisy, s);
    const bm3d_tiles::TileGrid g = bm3d_tiles::tile_grid(noisy.w, noisy.h);
    // 800 x 700 gives 3 x 3 tiles, so 3 * nw - 1 = 8 is the bottom-right corner. Tile 5 lies in
    // the middle row at the right edge.
    const std::vector<unsigned> some = {0, 5, 3 * g.nw - 1};
    DenoiseParameter p;
    fill_record(p, noisy, s);
    const size_t n = noisy.data.size();
    // Both buffers are passed in at full picture size and filled with -1, so the last checks can
    // tell samples the run wrote from those it left alone.
    std::vector<float> basic(n, -1.f), final(n, -1.f);
    ASSERT_EQ(run_bm3d_tiles(0.f, noisy.data, basic, final, noisy.w, noisy.h, 3, s.sd, s.sd,
                             s.transform, s.transform, bm3d::YUV, some, &p, nullptr),
              0);
    size_t checked = 0;
    for (unsigned t : some) {
        const unsigned m = t % g.nw, k = t / g.nw;
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned y = g.y0(k); y < g.y0(k) + g.tileHeight(k); ++y)
                for (unsigned x = g.x0(m); x < g.x0(m) + g.tileWidth(m); ++x) {
                    // Tiles are compared in picture coordinates across all three planes. The cast
                    // comes first so that the index is computed in size_t.
                    const size_t i = (static_cast<size_t>(c) * noisy.h + y) * noisy.w + x;
                    ASSERT_EQ(final[i], whole.final[i]) << t << " " << x << "," << y;
                    ASSERT_EQ(basic[i], whole.basic[i]) << t << " " << x << "," << y;
                    ++checked;
                }
    }
    // Guards against a grid that reports empty tiles, in which case the loops above would pass
    // without comparing a sample.
    EXPECT_GT(checked, 0u);
    // Tiles outside the request (and its neighbours) are left as they were.
    EXPECT_EQ(final[static_cast<size_t>(600) * noisy.w + 500], -1.f);
    // Pixel (10, 650) is in tile 6, the one tile that is neither requested nor next to a requested
    // one, so even basic stays unset there. The check on final uses tile 7, which borders tile 8:
    // a neighbour gets no final samples.
    EXPECT_EQ(basic[static_cast<size_t>(650) * noisy.w + 10], -1.f);
}

TEST(WorkDivision, MachineMemoryIsReported) {
    const uint64_t bytes = getMachineMemorySize();
    EXPECT_GT(getMachineMemorySize(), 100000000ull);
    EXPECT_GT(bytes, uint64_t(64) << 20);
    EXPECT_EQ(bytes % 4096, 0u);
}

// ---------------------------------------------------------------- group filters

// Coefficient-major group of s patches of k x k for C channels.
std::vector<float> random_group(unsigned s, unsigned k, unsigned C, unsigned seed, float scale) {
    // The values stay within -scale..scale, a bound the threshold test needs to be sure that
    // nothing survives.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-scale, scale);
    // Each channel is a block of s * k * k values. Inside it the s patch values of one coefficient
    // lie side by side, so the transform across patches runs over adjacent samples.
    std::vector<float> g(static_cast<size_t>(s) * k * k * C);
    for (float& v : g)
        v = d(rng);
    return g;
}

TEST(GroupFilters, HardThresholdWithZeroNoiseKeepsTheGroup) {
    const unsigned s = 8, k = 8, C = 3;
    std::vector<float> g = random_group(s, k, C, 1, 100.f), orig = g, tmp(s), w;
    // Zero sigmas make every threshold 0, so the group only goes through the Hadamard transform
    // and back. All 8 * 64 = 512 coefficients of a channel count as kept, which gives the weight 1
    // / 512 checked below.
    ht_filtering_hadamard(g, tmp, s, k, C, {0.f, 0.f, 0.f}, 2.7f, w, true);
    for (size_t i = 0; i < g.size(); ++i)
        EXPECT_NEAR(g[i], orig[i], 1e-3f);
    // Weight from the count with no noise stays finite (equal for all groups).
    for (float v : w) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_FLOAT_EQ(v, 1.f / (s * k * k));
    }
}

TEST(GroupFilters, HardThresholdDropsSmallCoefficients) {
    const unsigned s = 4, k = 8, C = 1;
    std::vector<float> g = random_group(s, k, C, 2, 1.f), tmp(s), w;
    // Threshold 2.7 * 100 * 2 = 540 is above anything the group holds.
    ht_filtering_hadamard(g, tmp, s, k, C, {100.f}, 2.7f, w, true);
    // Each transformed coefficient is a sum or difference of four values within -1..1, so its size
    // is at most 4, far below 540.
    for (float v : g)
        EXPECT_EQ(v, 0.f);
    EXPECT_EQ(w[0], 1.f);  // nothing survived: weight 1

    // A constant group keeps only its DC-across-patches coefficients.
    std::vector<float> flat(s * k * k, 10.f);
    // Four equal patches give 4 * 10 = 40 in the first Hadamard coefficient, above the threshold
    // 2.7 * 1 * 2 = 5.4, and 0 in the other three. One of four is kept at each of the 64
    // positions. With false as last argument, w holds this raw count instead of a weight made from
    // it.
    ht_filtering_hadamard(flat, tmp, s, k, C, {1.f}, 2.7f, w, false);
    for (float v : flat)
        EXPECT_FLOAT_EQ(v, 10.f);
    EXPECT_EQ(w[0], static_cast<float>(k * k));  // count of kept coefficients
}

TEST(GroupFilters, SdWeighting) {
    std::vector<float> w;
    sd_weighting(std::vector<float>(2 * 64, 5.f), 2, 8, 1, w);
    EXPECT_EQ(w[0], 0.f);  // all equal: variance 0
    std::vector<float> g(2 * 64, 0.f);
    for (size_t i = 0; i < g.size(); ++i)
        g[i] = (i % 2) ? 1.f : -1.f;
    sd_weighting(g, 2, 8, 1, w);
    // 128 values of +1 and -1 have mean 0 and sample variance 128 / 127, so the weight is one over
    // the standard deviation with n - 1 in the divisor. The flat group above must give 0 and not a
    // division by zero.
    EXPECT_NEAR(w[0], 1.f / std::sqrt(128.f / 127.f), 1e-6f);
}

TEST(GroupFilters, WienerShrinkage) {
    const unsigned s = 4, k = 8, C = 2;
    const std::vector<float> noisy = random_group(s, k, C, 3, 50.f);
    std::vector<float> tmp(s), w;

    // Basic estimate 0 everywhere: with noise the result is 0 and the factors
    // sum to 0 (weight 1); without noise nothing is shrunk.
    {
        // The filtered group comes back in b, which held the basic estimate on entry. Working on
        // copies keeps noisy as the reference for the comparison.
        std::vector<float> y = noisy, b(noisy.size(), 0.f);
        wiener_filtering_hadamard(y, b, tmp, s, k, C, {10.f, 0.f}, w, true);
        // Channel 0 has sigma 10 and channel 1 has sigma 0 in the same call, so the two halves of
        // b show that each channel is shrunk by its own noise level.
        const size_t block = s * k * k;
        for (size_t i = 0; i < block; ++i)
            EXPECT_EQ(b[i], 0.f);
        for (size_t i = block; i < 2 * block; ++i)
            EXPECT_NEAR(b[i], noisy[i], 1e-3f);
        EXPECT_EQ(w[0], 1.f);
        EXPECT_TRUE(std::isfinite(w[1]));
        EXPECT_GT(w[1], 0.f);
    }
    // Basic equal to noisy and no noise: identity, factors all 1.
    {
        std::vector<float> y = noisy, b = noisy;
        wiener_filtering_hadamard(y, b, tmp, s, k, C, {0.f, 0.f}, w, false);
        for (size_t i = 0; i < b.size(); ++i)
            EXPECT_NEAR(b[i], noisy[i], 1e-3f);
        // With no noise all 4 * 64 = 256 shrink factors are 1, and false as last argument returns
        // their plain sum.
        EXPECT_FLOAT_EQ(w[0], static_cast<float>(s * k * k));
    }
}

// ---------------------------------------------------------------- end-to-end

TEST(Bm3d, DenoisingRaisesPsnr) {
    const Image clean = synthetic(96, 80);
    const Image noisy = add_noise(clean, 25.f, 5);
    const double before = psnr(noisy.data, clean.data);
    for (unsigned transform : {bm3d::DCT, bm3d::BIOR}) {
        SCOPED_TRACE(transform);
        Settings s;
        s.transform = transform;
        s.wiener = 1;
        const Outcome r = denoise(noisy, s);
        ASSERT_EQ(r.status, 0);
        const double basic = psnr(r.basic, clean.data), fin = psnr(r.final, clean.data);
        std::cout << "PSNR noisy " << before << " basic " << basic << " final " << fin << "\n";
        // A gain of 6 dB means the mean square error fell to about a quarter, since 10^0.6 is
        // close to 4.
        EXPECT_GT(basic, before + 6.0);
        EXPECT_GT(fin, before + 6.0);
    }
}

TEST(Bm3d, LargeNoiseUsesTwelvePixelPatches) {
    // sigma >= 40 selects 12 x 12 patches for the DCT (transformed through the
    // FFTW plans) and keeps 8 x 8 for Bior1.5.
    const Image clean = synthetic(96, 80);
    Image noisy = add_noise(clean, 40.f, 8);
    const double before = psnr(noisy.data, clean.data);
    for (unsigned transform : {bm3d::DCT, bm3d::BIOR}) {
        SCOPED_TRACE(transform);
        Settings s;
        s.sigma = 40.f;
        s.transform = transform;
        s.wiener = 1;
        DenoiseParameter p;
        fill_record(p, noisy, s);
        // A fresh copy for each transform, because this test hands the picture's own buffer to the
        // driver instead of going through denoise.
        Image work = noisy;
        Outcome r;
        r.status = run_bm3d(40.f, work.data, r.basic, r.final, work.w, work.h, 3, true, true,
                            transform, transform, bm3d::YUV, &p, nullptr);
        ASSERT_EQ(r.status, 0);
        EXPECT_GT(psnr(r.basic, clean.data), before + 6.0);
        EXPECT_GT(psnr(r.final, clean.data), before + 6.0);
    }
}

TEST(Bm3d, BaselineCodeMatchesTheVectorKernels) {
    // What machines without AVX2 run: FFTW plans for the 8 x 8 DCT, plain loops.
    const Image clean = synthetic(96, 80);
    const Image noisy = add_noise(clean, 25.f, 12);
    Settings s;
    s.wiener = 1;
    const Outcome fast = denoise(noisy, s);
    // The switch is reached through a reference and applies to the whole process, so it may only
    // change between runs. It has to be put back before the test ends, or later tests would run
    // the plain loops too.
    bm3d_detail::baseline_only() = true;
    const Outcome base = denoise(noisy, s);
    bm3d_detail::baseline_only() = false;
    EXPECT_NEAR(psnr(base.basic, clean.data), psnr(fast.basic, clean.data), 0.05);
    EXPECT_NEAR(psnr(base.final, clean.data), psnr(fast.final, clean.data), 0.05);
    // Similar PSNR alone could hide two different pictures, so the mean absolute difference per
    // sample is bounded as well.
    double diff = 0;
    for (size_t i = 0; i < fast.basic.size(); ++i)
        diff += std::fabs(fast.basic[i] - base.basic[i]);
    EXPECT_LT(diff / fast.basic.size(),
              0.25);  // rounding moves a few coefficients across the threshold
}

TEST(Bm3d, SameOutputForAnyThreadCount) {
    const Image noisy = add_noise(synthetic(150, 110), 25.f, 9);
    Settings s;
    s.wiener = 1;
    const int maxThreads = omp_get_max_threads();
    omp_set_num_threads(1);
    const Outcome one = denoise(noisy, s);
    omp_set_num_threads(2);
    const Outcome two = denoise(noisy, s);
    // The OpenMP setting outlives the test. Putting the old maximum back restores it for later
    // tests and also provides the third case.
    omp_set_num_threads(maxThreads);
    const Outcome all = denoise(noisy, s);
    EXPECT_TRUE(bit_identical(one.basic, two.basic));
    EXPECT_TRUE(bit_identical(one.basic, all.basic));
    EXPECT_TRUE(bit_identical(one.final, two.final));
    EXPECT_TRUE(bit_identical(one.final, all.final));
}

TEST(Bm3d, TinyAndThinImagesRun) {
    // The first three sizes have a side shorter than an 8 x 8 patch, so they run almost wholly on
    // mirrored samples. 3000 x 2 adds a picture only two rows high that still spans 12 tiles.
    const std::pair<unsigned, unsigned> sizes[] = {{1, 1}, {7, 5}, {64, 1}, {3000, 2}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        Settings s;
        s.wiener = 1;
        const Outcome r = denoise(add_noise(synthetic(w, h), 10.f, 1), s);
        EXPECT_EQ(r.status, 0);
        // These have to be fatal checks, because the loop below indexes both vectors up to the
        // size of basic.
        ASSERT_EQ(r.basic.size(), static_cast<size_t>(w) * h * 3);
        ASSERT_EQ(r.final.size(), static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < r.basic.size(); ++i) {
            ASSERT_TRUE(std::isfinite(r.basic[i])) << i;
            ASSERT_TRUE(std::isfinite(r.final[i])) << i;
        }
    }
}

TEST(Bm3d, FlatImageStaysFlat) {
    const unsigned w = 64, h = 48, n = w * h;
    const float level[3] = {120.f, 80.f, 200.f};
    // n is the size of one plane, so i / n in the loop is the channel of sample i.
    Image flat{w, h, 3, std::vector<float>(n * 3)};
    for (size_t i = 0; i < flat.data.size(); ++i)
        flat.data[i] = level[i / n];
    for (bool sd : {true, false}) {
        SCOPED_TRACE(sd);
        Settings s;
        s.sd = sd;
        s.wiener = 1;
        const Outcome r = denoise(flat, s);
        // Hard thresholding keeps a flat group; Wiener shrinks its large
        // coefficients by a hair, uniformly.
        for (const auto* out : {&r.basic, &r.final})
            for (unsigned c = 0; c < 3; ++c) {
                const auto [lo, hi] =
                    std::minmax_element(out->begin() + c * n, out->begin() + (c + 1) * n);
                EXPECT_LT(*hi - *lo, 0.005f);
                EXPECT_NEAR(*lo, level[c], out == &r.basic ? 0.01f : 0.05f);
            }
    }
}

TEST(Bm3d, ZeroNoiseLevelsReturnTheInput) {
    const Image noisy = add_noise(synthetic(80, 64), 25.f, 3);
    for (bool sd : {true, false}) {
        SCOPED_TRACE(sd);
        Settings s;
        s.sd = sd;
        s.wiener = 1;
        // All three record sigmas become 0, so neither pass may remove anything. The tolerance of
        // 0.02 leaves room for rounding in the colour conversion and the transforms.
        s.recordSigmaScale = 0.f;
        const Outcome r = denoise(noisy, s);
        for (size_t i = 0; i < noisy.data.size(); ++i) {
            ASSERT_NEAR(r.basic[i], noisy.data[i], 0.02f) << i;
            ASSERT_NEAR(r.final[i], noisy.data[i], 0.02f) << i;
        }
    }
}

TEST(Bm3d, UnknownColourSpaceAndSkippedWienerPass) {
    Image im = synthetic(40, 30);
    DenoiseParameter p;
    // The two values in final are a marker. They must still be there after both calls, which shows
    // that neither the refused call nor a run without the Wiener pass touches or resizes it.
    std::vector<float> basic, final{1.f, 2.f};
    EXPECT_EQ(run_bm3d(0.f, im.data, basic, final, im.w, im.h, 3, true, true, bm3d::DCT, bm3d::DCT,
                       7, &p, nullptr),
              1);
    // Even a refused colour space leaves basic sized like the picture.
    EXPECT_EQ(basic.size(), im.data.size());

    p.runWienerPass = 0;
    const Image before = im;
    EXPECT_EQ(run_bm3d(0.f, im.data, basic, final, im.w, im.h, 3, true, true, bm3d::DCT, bm3d::DCT,
                       bm3d::YUV, &p, nullptr),
              0);
    EXPECT_EQ(final, (std::vector<float>{1.f, 2.f}));
    // The noisy image comes back as it was given.
    EXPECT_TRUE(bit_identical(im.data, before.data));
}

// ---------------------------------------------------------------- control flags

struct Probe {
    // Worker threads may report at the same time, so whatever the callback changes is atomic. The
    // two trigger settings are plain integers because they are set before the run and only read
    // during it.
    std::atomic<int> calls{0};
    // Both start outside 0..100, so the first report replaces them.
    std::atomic<int> minPercent{1000}, maxPercent{-1};
    int cancelAt = -1;  // sets cancelRequested once this percentage is reached
    int pauseAt = -1;   // sets pauseRequested at this call
    std::atomic<int> callsAfterCancel{0};
};

void probe_cb(int32_t percent, int32_t, int32_t, const uint8_t*, DenoiseParameter* p) {
    auto* probe = static_cast<Probe*>(p->controller);
    // Tested before this call can raise the flag itself, so the report that triggers the
    // cancellation is not counted as one that came after it.
    if (p->cancelled())
        ++probe->callsAfterCancel;
    // The atomic increment gives each call its own number, so exactly one call matches pauseAt and
    // a pause that was cleared is not raised again.
    if (++probe->calls == probe->pauseAt)
        p->pauseRequested = 1;
    // Lock-free minimum. A failed exchange reloads v, and the loop ends once another thread has
    // stored something as low. If 10 wins the race against 20, the second thread sees v = 10 and
    // stops.
    int v = probe->minPercent;
    while (percent < v && !probe->minPercent.compare_exchange_weak(v, percent)) {
    }
    v = probe->maxPercent;
    while (percent > v && !probe->maxPercent.compare_exchange_weak(v, percent)) {
    }
    // Uses >= because progress may step over the exact figure. The test for 0 or more keeps the
    // default of -1 from cancelling at the first report.
    if (probe->cancelAt >= 0 && percent >= probe->cancelAt)
        p->cancelRequested = 1;
}

TEST(Bm3d, ProgressStaysWithinThePassShare) {
    const Image noisy = add_noise(synthetic(200, 150), 25.f, 2);
    for (int pass : {0, 1}) {
        Probe probe;
        DenoiseParameter p;
        p.controller = &probe;
        p.passIndex = pass;
        ASSERT_EQ(denoise(noisy, {}, &p, probe_cb).status, 0);
        EXPECT_GT(probe.calls.load(), 0);
        // A first pass reports within 0..75 and a second within 75..100, so the two together form
        // one rising scale for the caller.
        EXPECT_GE(probe.minPercent.load(), pass == 0 ? 0 : 75);
        EXPECT_LE(probe.maxPercent.load(), pass == 0 ? 75 : 100);
    }
}

TEST(Bm3d, CancelDuringTheRunReturnsZero) {
    const Image noisy = add_noise(synthetic(200, 150), 25.f, 4);
    for (int at : {0, 20, 50}) {
        SCOPED_TRACE(at);
        Probe probe;
        probe.cancelAt = at;
        // A new record for each case, because the cancel flag stays set after a run and would stop
        // the next one before it began.
        DenoiseParameter p;
        p.controller = &probe;
        Settings s;
        s.wiener = 1;
        const Outcome r = denoise(noisy, s, &p, probe_cb);
        // A cancelled run returns 0 just like a finished one, so callers have to look at
        // cancelled() to tell them apart.
        EXPECT_EQ(r.status, 0);
        EXPECT_TRUE(p.cancelled());
        // Workers already inside a step may report once more before their next check.
        EXPECT_LE(probe.callsAfterCancel.load(), 2 * omp_get_num_procs());
    }
}

TEST(Bm3d, CancelAlreadySetMakesNoCallback) {
    Probe probe;
    DenoiseParameter p;
    p.controller = &probe;
    p.cancelRequested = 1;
    const Outcome r = denoise(add_noise(synthetic(100, 100), 25.f, 4), {}, &p, probe_cb);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(probe.calls.load(), 0);
}

// Waits (yielding) until `done` holds; false if the run ended first.
template <typename Done>
bool wait_for(Done done, const std::atomic<bool>& runEnded) {
    while (!done()) {
        // The condition is tested once more after the run has ended, since it may have come true
        // between the two checks. Without this exit the controller thread would spin forever if
        // the run never paused.
        if (runEnded)
            return done();
        std::this_thread::yield();
    }
    return true;
}

// One worker for the run, so "every worker waits" is one waiting worker.
struct OneWorker {
    OneWorker() { setenv("VELMORA_PLANNER_CORES", "1", 1); }
    ~OneWorker() { unsetenv("VELMORA_PLANNER_CORES"); }
};

TEST(Bm3d, PauseStopsProgressUntilCleared) {
    const Image noisy = add_noise(synthetic(200, 150), 25.f, 6);
    // Made with the machine's own processor count, before the planner is cut to one. The
    // comparison at the end therefore relies on output not depending on the number of workers.
    const Outcome reference = denoise(noisy);

    OneWorker single;
    Probe probe;
    DenoiseParameter p;
    p.controller = &probe;
    probe.pauseAt = 2;  // set by the worker's own second report
    std::atomic<bool> ended{false}, stopped{false};
    std::atomic<int> atStop{-1};
    std::thread controller([&] {
        if (!wait_for([&] { return p.paused(); }, ended))
            return;
        // The worker reaches its next check point and waits there.
        stopped = wait_for([] { return bm3d_detail::paused_workers().load() == 1; }, ended);
        // Read while the worker is still held. After the flag is cleared the count rises again and
        // would say nothing about the pause.
        atStop = probe.calls.load();
        p.pauseRequested = 0;
    });
    const Outcome r = denoise(noisy, {}, &p, probe_cb);
    // Releases the controller if the run finished without pausing; otherwise join would wait
    // forever.
    ended = true;
    controller.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(stopped.load()) << "the run went on to its end while paused";
    // At most the report of the step it was in came after the pause.
    EXPECT_LE(atStop.load(), probe.pauseAt + 1);
    EXPECT_TRUE(bit_identical(r.basic, reference.basic));
}

TEST(Bm3d, CancelWhilePausedReturns) {
    Probe probe;
    DenoiseParameter p;
    p.controller = &probe;
    // Pauses at the very first report. Any number of workers may run here, so the controller only
    // waits for at least one to be held.
    probe.pauseAt = 1;
    std::atomic<bool> ended{false};
    std::thread controller([&] {
        wait_for([] { return bm3d_detail::paused_workers().load() > 0; }, ended);
        p.cancelRequested = 1;
    });
    // The pause flag is never cleared, so this call can only return if held workers also watch the
    // cancel flag.
    const Outcome r = denoise(add_noise(synthetic(200, 150), 25.f, 6), {}, &p, probe_cb);
    ended = true;
    controller.join();
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(p.cancelled());
}

TEST(Bm3d, PausedRunDoesNotBlockAnotherRun) {
    // A run paused from the start waits in its planning stage; another run
    // must still plan and finish meanwhile.
    const Image a = add_noise(synthetic(120, 90), 25.f, 31);
    const Image b = add_noise(synthetic(90, 120), 25.f, 32);
    DenoiseParameter pa;
    // Raised before the run starts, and fill_record leaves it alone, so the run is held before it
    // does any filtering.
    pa.pauseRequested = 1;
    Outcome ra, rb;
    std::atomic<bool> aEnded{false};
    std::thread ta([&] {
        ra = denoise(a, {}, &pa);
        aEnded = true;
    });
    const bool aWaits = wait_for([] { return bm3d_detail::paused_workers().load() > 0; }, aEnded);
    rb = denoise(b);  // would hang here if the paused run held the planner
    // Sampled before the pause is lifted: run a must still be waiting after b has finished, or b
    // would not have run alongside a paused one.
    const bool aStillWaiting = bm3d_detail::paused_workers().load() > 0 && !aEnded;
    // Has to come before the join, which would otherwise wait for a run that can never end.
    pa.pauseRequested = 0;
    ta.join();
    EXPECT_TRUE(aWaits);
    EXPECT_TRUE(aStillWaiting);
    EXPECT_EQ(ra.status, 0);
    EXPECT_EQ(rb.status, 0);
    EXPECT_EQ(ra.basic.size(), a.data.size());
}

TEST(Bm3d, ConcurrentCallsMatchSoloRuns) {
    const Image a = add_noise(synthetic(160, 120, 0), 25.f, 21);
    const Image b = add_noise(synthetic(120, 140, 2), 15.f, 22);
    // The runs differ in size, noise level and number of passes, so any working state shared
    // between them would show up as a changed result. Run b has no Wiener pass, which is why only
    // its basic picture is compared.
    Settings sa, sb;
    sa.wiener = 1;
    sb.sigma = 15.f;
    const Outcome soloA = denoise(a, sa), soloB = denoise(b, sb);
    for (int repeat = 0; repeat < 2; ++repeat) {
        Outcome ra, rb;
        std::thread ta([&] { ra = denoise(a, sa); });
        std::thread tb([&] { rb = denoise(b, sb); });
        ta.join();
        tb.join();
        EXPECT_TRUE(bit_identical(ra.basic, soloA.basic));
        EXPECT_TRUE(bit_identical(ra.final, soloA.final));
        EXPECT_TRUE(bit_identical(rb.basic, soloB.basic));
    }
}

}  // namespace

// ---------------------------------------------------------------- 8 x 8 DCT kernels

#include "dct8.h"
#include "lib_transforms.h"

namespace {

TEST(Dct8, MatchesTheNormalisedFftwPlans) {
    if (!bm3d_detail::dct8_available())
        GTEST_SKIP() << "no AVX2 on this machine; the plans are used instead";
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> d(-30.f, 280.f);
    // The patch starts at row 1, column 2, so it covers rows 1 to 8 and columns 2 to 9 of a 12 x 9
    // picture. The forward kernel must therefore step by the stride and cope with a start that is
    // not aligned.
    std::vector<float> img(12 * 9);  // stride 12
    for (float& v : img)
        v = d(rng);

    std::vector<float> kaiser(64), norm(64), normInv(64);
    preProcess(kaiser, norm, normInv, 8);
    fftwf_plan fwd, inv;
    {
        // FFTW allows only one thread at a time to make or destroy plans, so the engine shares one
        // mutex for it. Executing a plan needs no lock, and this one is released as soon as both
        // plans exist.
        std::lock_guard<std::mutex> lock(engine_planner_mutex());
        allocate_plan_2d(&fwd, 8, FFTW_REDFT10, 1);
        allocate_plan_2d(&inv, 8, FFTW_REDFT01, 1);
    }
    // Plans run on new arrays need the alignment they were made for, and fftwf_malloc provides
    // what FFTW's vector code expects.
    float* in = static_cast<float*>(fftwf_malloc(64 * sizeof(float)));
    float* out = static_cast<float*>(fftwf_malloc(64 * sizeof(float)));
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v)
            in[u * 8 + v] = img[(1 + u) * 12 + 2 + v];
    fftwf_execute_r2r(fwd, in, out);

    float coef[64], back[64];
    bm3d_detail::dct8_forward(img.data() + 12 + 2, 12, coef);
    // The kernels keep coefficient (i, j) at 8 j + i, the plans at 8 i + j.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            EXPECT_NEAR(coef[8 * j + i], out[8 * i + j] * norm[8 * i + j], 2e-3f) << i << ", " << j;

    // Inverse, against the plans and as a round trip (in place).
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            in[8 * i + j] = coef[8 * j + i] * normInv[8 * i + j];
    // FFTW's transform pair is not normalised: going forward and back scales by 16 in each
    // direction, 256 in all. norm, normInv and the division by 16 in the check below cancel that
    // together.
    fftwf_execute_r2r(inv, in, out);
    // The inverse runs in place on this copy, so the test also covers input and output sharing a
    // buffer.
    std::copy(coef, coef + 64, back);
    bm3d_detail::dct8_inverse(back, back);
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            EXPECT_NEAR(back[u * 8 + v], out[u * 8 + v] / 16.f, 2e-3f);
            EXPECT_NEAR(back[u * 8 + v], img[(1 + u) * 12 + 2 + v], 2e-3f);
        }
    fftwf_free(in);
    fftwf_free(out);
    // Destroying plans changes FFTW's shared planner state as well, so it takes the same mutex,
    // held here until the test ends.
    std::lock_guard<std::mutex> lock(engine_planner_mutex());
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
}

}  // namespace
