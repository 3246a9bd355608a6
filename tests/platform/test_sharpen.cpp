/*
 * Runs two in-place sharpening filters over small generated RGBA pictures and compares the
 * resulting bytes. Most tests filter copies of one seeded noise picture and keep the original to
 * compare with; the flat, step-edge and two-tone pictures are built pixel by pixel. A run over the
 * whole picture serves as the reference: a filtered region must hold the bytes of that run, and
 * pixels outside it must stay as they were. A shared filter list lets one loop check a property
 * for the luminance filter and for two unsharp settings, so a new entry there has to satisfy each
 * test that loops over the list.
 */
#include "Sharpen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace {

struct Picture {
    int width, height;
    std::vector<uint8_t> rgba;
    // Rows are packed with no padding, so the index is (y * width + x) * 4. There is no bounds
    // check, and the pointer dies with any reallocation of rgba.
    uint8_t* px(int x, int y) { return &rgba[(size_t(y) * width + x) * 4]; }
};

// The same seed gives the same picture within one build, but the standard leaves the
// distribution's algorithm open, so another standard library may yield other pixels. Tests
// therefore compare runs with each other, not with stored values. Values keep to 30..225, leaving
// some room before either end clips.
Picture noisePicture(int w, int h, unsigned seed, bool grey = false) {
    Picture p{w, h, std::vector<uint8_t>(size_t(w) * h * 4)};
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(30, 225);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        const int v = d(rng);
        p.rgba[i] = uint8_t(v);
        // In grey mode d(rng) is not called here, so a grey picture takes one draw per pixel
        // instead of three and does not share its red values with a coloured one of the same seed.
        p.rgba[i + 1] = uint8_t(grey ? v : d(rng));
        p.rgba[i + 2] = uint8_t(grey ? v : d(rng));
        p.rgba[i + 3] = 255;
    }
    return p;
}

using Filter = std::function<void(Picture&, PixelRect)>;

struct NamedFilter {
    const char* name;
    Filter apply;
};

// Each entry fixes its strengths, so tests only supply a picture and a region.
// AStepEdgeGetsSteeper needs every entry to leave a pixel 37 columns from an edge untouched, which
// limits how wide a radius can be added.
const std::vector<NamedFilter>& filters() {
    static const std::vector<NamedFilter> list = {
        {"luminance",
         [](Picture& p, PixelRect r) {
             sharpenLuminance(p.rgba.data(), p.width, p.height, r, 1.5f);
         }},
        {"unsharp r2",
         [](Picture& p, PixelRect r) {
             unsharpMask(p.rgba.data(), p.width, p.height, r, 2.0f, 0.8f);
         }},
        {"unsharp r7.5",
         [](Picture& p, PixelRect r) {
             unsharpMask(p.rgba.data(), p.width, p.height, r, 7.5f, 3.0f);
         }},
    };
    return list;
}

// Each case disables the filter by one cause alone: radius 0 still has intensity 3, and intensity
// 0 still has radius 50. The region cases keep a working strength, so only the region can make
// them do nothing.
TEST(Sharpen, ZeroStrengthIsTheIdentity) {
    const Picture original = noisePicture(33, 21, 1);
    const PixelRect all{0, 0, 33, 21};
    const std::vector<std::pair<const char*, Filter>> cases = {
        {"sharpness 0",
         [&](Picture& p, PixelRect r) {
             sharpenLuminance(p.rgba.data(), p.width, p.height, r, 0.0f);
         }},
        {"radius 0",
         [&](Picture& p, PixelRect r) {
             unsharpMask(p.rgba.data(), p.width, p.height, r, 0.0f, 3.0f);
         }},
        {"intensity 0",
         [&](Picture& p, PixelRect r) {
             unsharpMask(p.rgba.data(), p.width, p.height, r, 50.0f, 0.0f);
         }},
        {"empty region",
         [&](Picture& p, PixelRect) {
             unsharpMask(p.rgba.data(), p.width, p.height, {5, 5, 0, 9}, 2.0f, 1.0f);
         }},
        {"region off the picture",
         [&](Picture& p, PixelRect) {
             // The picture is 33 wide, so a region starting at column 40 has nothing in common
             // with it.
             sharpenLuminance(p.rgba.data(), p.width, p.height, {40, 0, 10, 10}, 1.0f);
         }},
        {"negative strength",
         [&](Picture& p, PixelRect r) {
             unsharpMask(p.rgba.data(), p.width, p.height, r, 2.0f, -1.0f);
         }},
        {"overflowing region",
         [&](Picture& p, PixelRect) {
             // 2147483000 + 2000 is 2147485000, above the int maximum of 2147483647, so a right
             // edge computed in plain int would overflow before it could be clamped.
             unsharpMask(p.rgba.data(), p.width, p.height, {2147483000, 0, 2000, 10}, 2.0f, 1.0f);
         }},
    };
    for (const auto& [name, apply] : cases) {
        Picture p = original;
        apply(p, all);
        EXPECT_EQ(p.rgba, original.rgba) << name;
    }
}

// Covers the border too: a filter that took pixels beyond the picture as black would see a step
// there and alter the outer rows and columns.
TEST(Sharpen, FlatPicturesStayFlat) {
    for (const NamedFilter& f : filters()) {
        Picture p{20, 14, std::vector<uint8_t>(20 * 14 * 4)};
        for (size_t i = 0; i < p.rgba.size(); i += 4)
            p.rgba[i] = 90, p.rgba[i + 1] = 140, p.rgba[i + 2] = 200, p.rgba[i + 3] = 255;
        const std::vector<uint8_t> before = p.rgba;
        f.apply(p, {0, 0, 20, 14});
        EXPECT_EQ(p.rgba, before) << f.name;
    }
}

TEST(Sharpen, OnlyTheRegionChangesAndItMatchesAWholePictureRun) {
    const Picture original = noisePicture(64, 48, 2);
    const PixelRect region{10, 12, 20, 15};
    for (const NamedFilter& f : filters()) {
        SCOPED_TRACE(f.name);
        Picture part = original;
        f.apply(part, region);
        Picture whole = original;
        f.apply(whole, {0, 0, 64, 48});

        int changed = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                // Half-open bounds: columns 10 to 29 and rows 12 to 26 are inside.
                const bool inside = x >= region.x && x < region.x + region.width && y >= region.y &&
                                    y < region.y + region.height;
                for (int c = 0; c < 4; ++c) {
                    const uint8_t got = part.px(x, y)[c];
                    if (!inside) {
                        ASSERT_EQ(got, original.rgba[(size_t(y) * 64 + x) * 4 + c])
                            << x << "," << y;
                    } else {
                        // Equality with the whole run at the region's rim holds only if the filter
                        // reads the real pixels around the region instead of treating its rim as a
                        // picture edge.
                        ASSERT_EQ(got, whole.px(x, y)[c]) << x << "," << y;
                        changed += got != original.rgba[(size_t(y) * 64 + x) * 4 + c];
                    }
                }
            }
        // The region has 300 pixels, so more than 300 of its 1200 samples must differ. Without
        // this, a filter that does nothing would pass the comparisons above.
        EXPECT_GT(changed, region.width * region.height);
    }
}

// Taller than one stripe of work: a stripe must read its neighbours as they were
// before sharpening, and a rectangle carried with sharpenReach pixels of the
// picture around it sharpens on its own as in the whole picture.
TEST(Sharpen, StripesAndCutOutRectanglesMatchAWholePictureRun) {
    const int w = 48, h = 420;
    const Picture original = noisePicture(w, h, 5);
    struct Case {
        const char* name;
        bool luminance;
        float sharpness;
        bool unsharp;
        float radius, intensity;
    };
    const Case cases[] = {
        {"luminance", true, 2.f, false, 0.f, 0.f},
        {"unsharp, Gaussian", false, 0.f, true, 2.f, 1.f},
        {"unsharp, boxes", false, 0.f, true, 9.f, 3.f},
        {"both", true, 1.f, true, 5.f, 2.f},
    };
    // Luminance runs first and the unsharp mask works on its result. The order matters for the
    // "both" case, whose reach has to cover the two passes together.
    auto sharpen = [](Picture& p, PixelRect r, const Case& c) {
        if (c.luminance)
            sharpenLuminance(p.rgba.data(), p.width, p.height, r, c.sharpness);
        if (c.unsharp)
            unsharpMask(p.rgba.data(), p.width, p.height, r, c.radius, c.intensity);
    };
    const PixelRect rect{5, 77, 30, 290};  // stripes start at other rows than the whole's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture whole = original;
        sharpen(whole, {0, 0, w, h}, c);
        Picture part = original;
        sharpen(part, rect, c);

        const int reach = sharpenReach(c.luminance, c.sharpness, c.unsharp, c.radius, c.intensity);
        ASSERT_GT(reach, 0);
        // Columns are clamped to the picture but rows are not, so reach must stay at or below 53:
        // the rectangle ends at row 367 of 420. With a reach of 10, the columns run from 0 to 45
        // and the rows from 67 to 377. Where the left side is clamped, the cut-out's edge is the
        // picture's own edge, so both runs meet the same border there.
        const PixelRect around{std::max(0, rect.x - reach), rect.y - reach,
                               std::min(w, rect.x + rect.width + reach) -
                                   std::max(0, rect.x - reach),
                               rect.height + 2 * reach};
        Picture cut{around.width, around.height, {}};
        for (int y = 0; y < around.height; ++y)
            for (int x = 0; x < around.width; ++x)
                for (int k = 0; k < 4; ++k)
                    cut.rgba.push_back(
                        original.rgba[(size_t(around.y + y) * w + around.x + x) * 4 + k]);
        sharpen(cut, {0, 0, around.width, around.height}, c);

        for (int y = rect.y; y < rect.y + rect.height; ++y)
            for (int x = rect.x; x < rect.x + rect.width; ++x)
                for (int k = 0; k < 4; ++k) {
                    // Chained on a rectangle, the second filter reads unsharpened neighbours.
                    if (!(c.luminance && c.unsharp)) {
                        ASSERT_EQ(part.px(x, y)[k], whole.px(x, y)[k])
                            << "rectangle " << x << "," << y;
                    }
                    // Subtracting the origin of the surrounding rectangle turns picture
                    // coordinates into cut-out coordinates. Only the inner rectangle is compared,
                    // since the margin lacks some of its own neighbours.
                    ASSERT_EQ(cut.px(x - around.x, y - around.y)[k], whole.px(x, y)[k])
                        << "cut out " << x << "," << y;
                }
    }
    // Nothing to carry when no filter acts: first both are switched off despite non-zero
    // strengths, then both are switched on with strengths of 0.
    EXPECT_EQ(sharpenReach(false, 2.f, false, 5.f, 1.f), 0);
    EXPECT_EQ(sharpenReach(true, 0.f, true, 5.f, 0.f), 0);
}

TEST(Sharpen, RegionAtThePictureEdgeClampsToThePicture) {
    const Picture original = noisePicture(30, 20, 3);
    for (const NamedFilter& f : filters()) {
        Picture part = original;
        f.apply(part, {-5, 12, 12, 30});  // sticks out left and bottom
        Picture whole = original;
        f.apply(whole, {0, 0, 30, 20});
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 30; ++x)
                for (int c = 0; c < 4; ++c) {
                    // Columns -5 to 6 clamp to 0 to 6, and rows 12 to 41 clamp to 12 to 19.
                    // Clamping only the origin and keeping the width of 12 would wrongly reach
                    // column 11.
                    const bool inside = x < 7 && y >= 12;
                    const uint8_t want =
                        inside ? whole.px(x, y)[c] : original.rgba[(size_t(y) * 30 + x) * 4 + c];
                    ASSERT_EQ(part.px(x, y)[c], want) << f.name << " " << x << "," << y;
                }
    }
}

TEST(Sharpen, AStepEdgeGetsSteeper) {
    for (const NamedFilter& f : filters()) {
        Picture p{80, 8, std::vector<uint8_t>(80 * 8 * 4)};
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 80; ++x) {
                uint8_t* q = p.px(x, y);
                q[0] = q[1] = q[2] = x < 40 ? 80 : 170;
                q[3] = 255;
            }
        f.apply(p, {0, 0, 80, 8});
        const uint8_t* dark = p.px(39, 4);
        const uint8_t* light = p.px(40, 4);
        EXPECT_LT(dark[0], 80) << f.name;        // undershoot before the edge
        EXPECT_GT(light[0], 170) << f.name;      // overshoot after it
        EXPECT_EQ(p.px(2, 4)[0], 80) << f.name;  // far from the edge: unchanged
        EXPECT_EQ(dark[0], dark[1]);
        EXPECT_EQ(dark[1], dark[2]);
    }
}

TEST(Sharpen, LuminanceSharpeningKeepsChroma) {
    Picture grey = noisePicture(40, 30, 4, /*grey=*/true);
    // Equal channels clip alike, so grey has to stay grey even at a strength that drives noise
    // into 0 or 255.
    sharpenLuminance(grey.rgba.data(), 40, 30, {0, 0, 40, 30}, 4.0f);
    for (size_t i = 0; i < grey.rgba.size(); i += 4) {
        ASSERT_EQ(grey.rgba[i], grey.rgba[i + 1]) << i / 4;
        ASSERT_EQ(grey.rgba[i + 1], grey.rgba[i + 2]) << i / 4;
    }

    // Colour differences survive wherever nothing clips.
    Picture colour{32, 24, std::vector<uint8_t>(32 * 24 * 4)};
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
            uint8_t* q = colour.px(x, y);
            // Blocks of 4 x 4 pixels alternate between (130, 110, 80) and (160, 140, 110). The
            // extremes 80 and 160 leave room for the overshoot at strength 0.6, and the
            // differences to preserve are 20 and 30 in both tones.
            const int base = ((x / 4 + y / 4) % 2) ? 110 : 140;
            q[0] = uint8_t(base + 20), q[1] = uint8_t(base), q[2] = uint8_t(base - 30), q[3] = 255;
        }
    const Picture before = colour;
    sharpenLuminance(colour.rgba.data(), 32, 24, {0, 0, 32, 24}, 0.6f);
    bool anyChange = false;
    for (size_t i = 0; i < colour.rgba.size(); i += 4) {
        ASSERT_EQ(int(colour.rgba[i]) - colour.rgba[i + 1],
                  int(before.rgba[i]) - before.rgba[i + 1]);
        ASSERT_EQ(int(colour.rgba[i + 1]) - colour.rgba[i + 2],
                  int(before.rgba[i + 1]) - before.rgba[i + 2]);
        anyChange |= colour.rgba[i] != before.rgba[i];
    }
    EXPECT_TRUE(anyChange);
}

TEST(Sharpen, PremultipliedPixelsStayValid) {
    Picture p = noisePicture(24, 24, 5);
    for (size_t i = 0; i < p.rgba.size(); i += 4) {
        // Alpha cycles through 0, 100 and 255 by pixel index. As the width of 24 is a multiple of
        // 3, each column has a single alpha, so every pixel has side neighbours of another
        // opacity.
        const uint8_t a = uint8_t((i / 4) % 3 == 0 ? 0 : (i / 4) % 3 == 1 ? 100 : 255);
        for (int c = 0; c < 3; ++c)
            p.rgba[i + c] = uint8_t(p.rgba[i + c] * a / 255);
        p.rgba[i + 3] = a;
    }
    for (const NamedFilter& f : filters()) {
        Picture q = p;
        f.apply(q, {0, 0, 24, 24});
        for (size_t i = 0; i < q.rgba.size(); i += 4) {
            ASSERT_EQ(q.rgba[i + 3], p.rgba[i + 3]) << f.name;
            // Premultiplied colour may not exceed its alpha. Overshoot must therefore be capped at
            // the pixel's alpha instead of 255, and a pixel of alpha 0 has to stay black whatever
            // its neighbours hold.
            for (int c = 0; c < 3; ++c)
                ASSERT_LE(q.rgba[i + c], q.rgba[i + 3]) << f.name;
        }
    }
}

}  // namespace
