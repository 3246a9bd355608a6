#include "PictureBuffers.h"

#include "RegionPixels.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>

namespace picture_buffers {
namespace {

// Below this a buffer is left to the allocator's own pages.
constexpr size_t kLargeBuffer = size_t(8) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Asks for huge pages over the 2 MB-aligned part of [at, at + bytes) and maps
// all its pages in parallel pieces. Both are advice: a kernel without them
// leaves the pages to be faulted in by the first writes.
void mapPages(void* at, size_t bytes) {
    const uintptr_t begin = (uintptr_t(at) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (uintptr_t(at) + bytes) & ~(kHugePage - 1);
    if (end <= begin)
        return;
#ifdef MADV_HUGEPAGE
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
#ifdef MADV_POPULATE_WRITE
    const long pieces = long((end - begin) / kHugePage);
    const bool par = pipeline_detail::useParallelLoops();
#pragma omp parallel for schedule(static) if (par)
    for (long i = 0; i < pieces; ++i)
        (void)madvise(reinterpret_cast<void*>(begin + uintptr_t(i) * kHugePage), kHugePage,
                      MADV_POPULATE_WRITE);
#endif
}

template <typename T>
std::vector<T> fresh(size_t count) {
    std::vector<T> out;
    if (count * sizeof(T) >= kLargeBuffer) {
        out.reserve(count);
        mapPages(out.data(), count * sizeof(T));
    }
    out.resize(count);
    return out;
}

// Idle buffers of one element type; the oldest beyond `maxIdle` are freed.
// With `dropOtherSizes`, taking a size no idle buffer has frees the others.
template <typename T, size_t maxIdle, bool dropOtherSizes>
class Pool {
public:
    std::vector<T> take(size_t count) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (auto it = m_idle.begin(); it != m_idle.end(); ++it)
                if (it->size() == count) {
                    std::vector<T> out = std::move(*it);
                    m_idle.erase(it);
                    return out;
                }
            if (dropOtherSizes)
                std::erase_if(m_idle, [&](const std::vector<T>& b) { return b.size() != count; });
        }
        return fresh<T>(count);
    }
    void give(std::vector<T>&& buffer) {
        if (buffer.empty())
            return;
        std::vector<T> dropped;  // freed after the lock is let go
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idle.push_back(std::move(buffer));
        if (m_idle.size() > maxIdle) {
            dropped = std::move(m_idle.front());
            m_idle.pop_front();
        }
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_idle.size();
    }
    void release() {
        std::deque<std::vector<T>> dropped;
        std::lock_guard<std::mutex> lock(m_mutex);
        dropped.swap(m_idle);
    }

private:
    std::mutex m_mutex;
    std::deque<std::vector<T>> m_idle;
};

Pool<uint8_t, kMaxIdle, true>& bytePool() {
    static Pool<uint8_t, kMaxIdle, true> pool;
    return pool;
}

// A preview's fine and coarse estimates are of two sizes, in use at once.
Pool<float, kMaxIdleFloats, false>& floatPool() {
    static Pool<float, kMaxIdleFloats, false> pool;
    return pool;
}

}  // namespace

std::vector<uint8_t> take(size_t bytes) {
    return bytePool().take(bytes);
}

void give(std::vector<uint8_t>&& buffer) {
    bytePool().give(std::move(buffer));
}

std::vector<float> takeFloats(size_t count) {
    return floatPool().take(count);
}

void giveFloats(std::vector<float>&& buffer) {
    floatPool().give(std::move(buffer));
}

size_t idleCount() {
    return bytePool().count();
}

void releaseIdle() {
    bytePool().release();
    floatPool().release();
}

std::vector<uint8_t> freshBytes(size_t count) {
    return fresh<uint8_t>(count);
}

std::vector<float> freshFloats(size_t count) {
    return fresh<float>(count);
}

void copy(uint8_t* dst, const uint8_t* src, size_t bytes) {
    // 48 MB: 45-50 ms serial into fresh memory, 3-5 ms in pieces into recycled.
    constexpr size_t kPiece = size_t(1) << 20;
    if (bytes < 2 * kPiece || !pipeline_detail::useParallelLoops()) {
        std::memcpy(dst, src, bytes);
        return;
    }
    const long pieces = long((bytes + kPiece - 1) / kPiece);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < pieces; ++i) {
        const size_t at = size_t(i) * kPiece;
        std::memcpy(dst + at, src + at, std::min(kPiece, bytes - at));
    }
}

}  // namespace picture_buffers
