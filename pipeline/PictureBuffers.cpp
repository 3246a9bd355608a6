#include "PictureBuffers.h"

#include "RegionPixels.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

namespace picture_buffers {
namespace {

std::mutex g_mutex;
std::deque<std::vector<uint8_t>>& idle() {
    static std::deque<std::vector<uint8_t>> buffers;
    return buffers;
}

}  // namespace

std::vector<uint8_t> take(size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto& pool = idle();
        for (auto it = pool.begin(); it != pool.end(); ++it)
            if (it->size() == bytes) {
                std::vector<uint8_t> out = std::move(*it);
                pool.erase(it);
                return out;
            }
        std::erase_if(pool, [&](const std::vector<uint8_t>& b) { return b.size() != bytes; });
    }
    return std::vector<uint8_t>(bytes);
}

void give(std::vector<uint8_t>&& buffer) {
    if (buffer.empty())
        return;
    std::vector<uint8_t> dropped;
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& pool = idle();
    pool.push_back(std::move(buffer));
    if (pool.size() > kMaxIdle) {
        dropped = std::move(pool.front());
        pool.pop_front();
    }
}

size_t idleCount() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return idle().size();
}

void releaseIdle() {
    std::deque<std::vector<uint8_t>> dropped;
    std::lock_guard<std::mutex> lock(g_mutex);
    dropped.swap(idle());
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
