#pragma once
// Full-picture RGBA buffers recycled between runs and results.
//
// A 12 MP picture is 48 MB: every fresh buffer of that size is a new mapping
// whose first touch page-faults (about 45 ms per buffer on the loaded 15-core
// machine, against 3-5 ms for a parallel copy into a recycled one). Working
// buffers of a run and the pixel copies of delivered results are taken from
// here and handed back when their owner lets them go. Thread-safe.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace picture_buffers {

// Most idle buffers kept; beyond it the oldest is freed.
constexpr size_t kMaxIdle = 4;

// A buffer of exactly `bytes` bytes whose contents are unspecified. Taking a
// size that no idle buffer has frees the idle buffers of other sizes (they
// belonged to a previous picture).
std::vector<uint8_t> take(size_t bytes);
// Hands a buffer back for reuse (empty buffers are ignored).
void give(std::vector<uint8_t>&& buffer);
// Idle buffers now held (tests).
size_t idleCount();
// Frees every idle buffer.
void releaseIdle();

// The same for float planes: the engine's estimate of a whole picture, 144 MB at
// 12 MP, of which a preview writes only its tiles (so stale contents do no
// harm). At most kMaxIdleFloats are kept, whatever their sizes (a preview's
// fine and coarse pass use two at once).
constexpr size_t kMaxIdleFloats = 2;
std::vector<float> takeFloats(size_t count);
void giveFloats(std::vector<float>&& buffer);

// memcpy in parallel pieces (serial for small sizes or one processor).
void copy(uint8_t* dst, const uint8_t* src, size_t bytes);

// A new zeroed buffer of `count` elements that no pool holds, its pages mapped
// by the whole team (FreshBuffer.h). What take and takeFloats allocate comes
// from here.
std::vector<uint8_t> freshBytes(size_t count);
std::vector<float> freshFloats(size_t count);

}  // namespace picture_buffers
