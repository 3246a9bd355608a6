#pragma once
// New zeroed buffers, with the pages of a large one mapped by the whole team.
//
// Rules: the buffer holds exactly `count` zeroed elements and no pool holds
// it. A large one (8 MB and more) is asked for in 2 MB pages and its pages are
// mapped by every thread of the OpenMP team before it is zeroed: the first
// touch of a fresh 48 MB buffer on one thread is about 50 ms of page faults,
// against 8-15 ms this way. Both are advice: a kernel without them leaves the
// pages to be faulted in by the first writes. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fresh_buffer {

std::vector<uint8_t> bytes(size_t count);
std::vector<float> floats(size_t count);

}  // namespace fresh_buffer
