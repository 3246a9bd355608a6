// Recycled full-picture buffers and fresh large buffers.
#include "PictureBuffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

// Fresh buffers are zeroed at every size, also the large ones whose pages are
// mapped ahead by the team (and also when they follow a recycled dirty one).
TEST(PictureBuffers, FreshBuffersAreZeroedAtEverySize) {
    for (size_t count : {size_t(0), size_t(1), size_t(4099), size_t(9) << 20, size_t(33) << 20}) {
        SCOPED_TRACE(count);
        std::vector<uint8_t> bytes = picture_buffers::freshBytes(count);
        ASSERT_EQ(bytes.size(), count);
        EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
        std::fill(bytes.begin(), bytes.end(), uint8_t(0xab));
        bytes = {};
        const std::vector<float> floats = picture_buffers::freshFloats(count / 4);
        ASSERT_EQ(floats.size(), count / 4);
        EXPECT_TRUE(std::all_of(floats.begin(), floats.end(), [](float f) { return f == 0.f; }));
    }
}

TEST(PictureBuffers, TakeReusesAGivenBufferAndDropsOtherSizes) {
    picture_buffers::releaseIdle();
    std::vector<uint8_t> a = picture_buffers::take(size_t(12) << 20);
    const uint8_t* at = a.data();
    picture_buffers::give(std::move(a));
    picture_buffers::give(std::vector<uint8_t>());  // ignored
    EXPECT_EQ(picture_buffers::idleCount(), 1u);
    std::vector<uint8_t> b = picture_buffers::take(size_t(12) << 20);
    EXPECT_EQ(b.data(), at);
    EXPECT_EQ(picture_buffers::idleCount(), 0u);
    picture_buffers::give(std::move(b));
    // Another picture's size frees the idle buffers of the previous one.
    std::vector<uint8_t> c = picture_buffers::take(1000);
    EXPECT_EQ(c.size(), 1000u);
    EXPECT_EQ(picture_buffers::idleCount(), 0u);
}

TEST(PictureBuffers, ParallelCopyEqualsMemcpy) {
    for (size_t bytes : {size_t(5), (size_t(3) << 20) + 17}) {
        std::vector<uint8_t> src(bytes), dst(bytes, 0);
        for (size_t i = 0; i < bytes; ++i)
            src[i] = uint8_t(i * 31 + (i >> 11));
        picture_buffers::copy(dst.data(), src.data(), bytes);
        EXPECT_EQ(dst, src) << bytes;
    }
}
