// The run memory estimate: what a full-precision run and the second pass add,
// and the check once a picture is decoded.

#include "PlanarImage.h"
#include "RunMemory.h"

#include <gtest/gtest.h>

namespace {

PlanarImage pictureOf(int w, int h, int planes, bool alpha, int bits) {
    PlanarImage p;
    p.width = w;
    p.height = h;
    p.colourPlanes = planes;
    p.hasAlpha = alpha;
    p.sourceBits = bits;
    return p;
}

TEST(RunMemory, EachThingTheRunHoldsRaisesTheEstimate) {
    const uint64_t w = 4000, h = 3000;  // 12 MP
    const uint64_t eightBit = estimateFullRunBytes(w, h);
    EXPECT_EQ(estimateFullRunBytes(w, h, runShapeOf(pictureOf(4000, 3000, 3, false, 8), 1)),
              eightBit);
    const uint64_t deep =
        estimateFullRunBytes(w, h, runShapeOf(pictureOf(4000, 3000, 3, false, 16), 1));
    const uint64_t deepAlpha =
        estimateFullRunBytes(w, h, runShapeOf(pictureOf(4000, 3000, 3, true, 16), 1));
    const uint64_t deepTwo =
        estimateFullRunBytes(w, h, runShapeOf(pictureOf(4000, 3000, 3, false, 16), 2));
    const uint64_t eightTwo =
        estimateFullRunBytes(w, h, runShapeOf(pictureOf(4000, 3000, 3, false, 8), 2));
    const uint64_t grey =
        estimateFullRunBytes(w, h, runShapeOf(pictureOf(4000, 3000, 1, false, 16), 1));
    EXPECT_GT(deep, eightBit);
    EXPECT_GT(deepAlpha, deep);
    EXPECT_GT(deepTwo, deep);
    EXPECT_GT(eightTwo, eightBit);
    EXPECT_LT(grey, deep);
    // Measured peak RSS of 16-bit RGB with 4 workers: 64 bytes a pixel in one
    // pass, 77 with the second; the estimate stays above.
    EXPECT_GT(deep, w * h * 64);
    EXPECT_GT(deepTwo, w * h * 77);
}

TEST(RunMemory, ADecodedPictureIsCheckedWithItsDepthAndPasses) {
    const PlanarImage deep = pictureOf(2000, 1500, 3, false, 16);
    const uint64_t oneFit = estimateFullRunBytes(2000, 1500, runShapeOf(deep, 1));
    std::string reason;
    EXPECT_TRUE(runFitsWithin(deep, 1, oneFit, "--max-memory", reason));
    EXPECT_FALSE(runFitsWithin(deep, 2, oneFit, "--max-memory", reason));
    EXPECT_NE(reason.find("2000 x 1500 pixels at full precision with the second pass needs about "),
              std::string::npos)
        << reason;
    EXPECT_NE(reason.find("MB allowed (--max-memory)"), std::string::npos) << reason;
    // Opening checks the least run of the size: what the 8-bit open admits,
    // the full-precision run may still exceed.
    const uint64_t least = estimateFullRunBytes(2000, 1500);
    EXPECT_TRUE(admitRunsWithin(least, "x")(2000, 1500, reason));
    EXPECT_FALSE(runFitsWithin(deep, 1, least, "x", reason));
}

}  // namespace
