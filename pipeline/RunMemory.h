#pragma once
// How much memory denoising one picture takes, so that a run that cannot fit is
// refused before the work starts.
//
// Rules: the estimate errs on the high side; it counts decoding, the planes the
// run holds (8-bit runs their bytes and float copies, full-precision runs their
// float planes at every step), both passes' estimates and results, the engine's
// workers and the encoded copy. Figures measured with peak RSS are in
// RunMemory.cpp. The bound defaults to half the physical memory, so the rest of
// the machine stays usable.

#include <cstdint>
#include <functional>
#include <string>

struct PlanarImage;

// What a full-image run works on beyond its size.
struct RunShape {
    int colourPlanes = 3;  // 1 grey, 3 colour
    bool alpha = false;
    bool fullPrecision = false;  // the float run of PlanarImage (16-bit, alpha, grey, raw, EXR)
    int passes = 1;              // 2 adds the Wiener pass
};

// The run denoiseForOutput makes of `picture` with `passes`.
RunShape runShapeOf(const PlanarImage& picture, int passes);

// Bytes one full-image run of a width x height picture needs, decode to save.
// The default shape (8-bit RGB, one pass) is the least a picture of that size
// can need.
uint64_t estimateFullRunBytes(uint64_t width, uint64_t height, const RunShape& shape = {});

// Half the physical memory; 4 GiB when it cannot be read.
uint64_t defaultRunMemoryBound();

// "512M", "8G", "1.5G", "2048" (MB) to bytes; false for anything else or zero.
[[nodiscard]] bool parseMemorySize(const std::string& text, uint64_t& bytes);

// Whole megabytes, rounded up, for messages.
uint64_t megabytes(uint64_t bytes);

// A decoder's admission check (DecodeOptions::admit): refuses a picture whose
// least full-image run needs more than `bound` bytes, with a reason that ends
// with `howToChange` in brackets (the option or setting that raises the bound).
std::function<bool(uint64_t width, uint64_t height, std::string& reason)>
admitRunsWithin(uint64_t bound, const std::string& howToChange);

// The same check once the picture is decoded and the passes are known; true
// when its run fits `bound`, else false with the reason.
bool runFitsWithin(const PlanarImage& picture, int passes, uint64_t bound,
                   const std::string& howToChange, std::string& reason);
