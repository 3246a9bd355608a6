/*
 * Keeps two process-wide pools of idle vectors, one of bytes and one of floats, and lends them out
 * by exact size. A buffer taken leaves its pool and belongs to the caller until it is given back;
 * a size the pool lacks is allocated fresh. Each pool has its own mutex, so byte and float callers
 * do not wait on each other. The copy function splits large copies among threads and touches no
 * pool.
 */
#include "PictureBuffers.h"

#include "FreshBuffer.h"
#include "RegionPixels.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <type_traits>

namespace picture_buffers {
namespace {

template <typename T>
std::vector<T> fresh(size_t count) {
    if constexpr (std::is_same_v<T, float>)
        return fresh_buffer::floats(count);
    else
        return fresh_buffer::bytes(count);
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
                    // The vector is moved out before the erase, so its memory changes owner
                    // without a copy and the old contents come along.
                    std::vector<T> out = std::move(*it);
                    m_idle.erase(it);
                    return out;
                }
            if (dropOtherSizes)
                std::erase_if(m_idle, [&](const std::vector<T>& b) { return b.size() != count; });
        }
        // Reached with the lock already released, so a slow allocation does not hold up other
        // threads.
        return fresh<T>(count);
    }
    void give(std::vector<T>&& buffer) {
        if (buffer.empty())
            return;
        std::vector<T> dropped;  // freed after the lock is let go
        std::lock_guard<std::mutex> lock(m_mutex);
        m_idle.push_back(std::move(buffer));
        // With maxIdle 4, a fifth buffer pushes out the front one, which has been idle longest.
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
        // Declared before the lock, so it is destroyed after it and the buffers are freed with the
        // mutex released.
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
    return fresh_buffer::bytes(count);
}

std::vector<float> freshFloats(size_t count) {
    return fresh_buffer::floats(count);
}

void copy(uint8_t* dst, const uint8_t* src, size_t bytes) {
    // 48 MB: 45-50 ms serial into fresh memory, 3-5 ms in pieces into recycled.
    constexpr size_t kPiece = size_t(1) << 20;
    if (bytes < 2 * kPiece || !pipeline_detail::useParallelLoops()) {
        std::memcpy(dst, src, bytes);
        return;
    }
    // Rounds up so that a partial last piece counts: 2.5 MiB makes 3 pieces, the last copying only
    // the 0.5 MiB that remain.
    const long pieces = long((bytes + kPiece - 1) / kPiece);
#pragma omp parallel for schedule(static)
    for (long i = 0; i < pieces; ++i) {
        const size_t at = size_t(i) * kPiece;
        std::memcpy(dst + at, src + at, std::min(kPiece, bytes - at));
    }
}

}  // namespace picture_buffers
