#include "FreshBuffer.h"

#include <omp.h>
#include <sys/mman.h>

namespace fresh_buffer {
namespace {

// Below this a buffer is left to the allocator's own pages.
constexpr size_t kLargeBuffer = size_t(8) << 20;
constexpr uintptr_t kHugePage = uintptr_t(2) << 20;

// Asks for huge pages over the 2 MB-aligned part of [at, at + bytes) and maps
// all its pages in parallel pieces.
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
    // The team asked for each time: a run limited to one thread stays serial.
    const bool par = omp_get_max_threads() >= 2;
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

}  // namespace

std::vector<uint8_t> bytes(size_t count) {
    return fresh<uint8_t>(count);
}

std::vector<float> floats(size_t count) {
    return fresh<float>(count);
}

}  // namespace fresh_buffer
