#pragma once
// How much memory denoising one picture takes, so that a run that cannot fit is
// refused before the file is even decoded.
//
// Rules: the estimate errs on the high side (measured on full-image runs: 1 MP
// 376 MB, 12 MP 1.14 GB with 15 workers, against 0.37 and 1.4 GB estimated); it
// counts decoding, the float planes, both passes' estimates and results, the
// engine's workers and the encoded copy. The bound defaults to half the physical
// memory, so the rest of the machine stays usable.

#include <cstdint>
#include <functional>
#include <string>

// Bytes one full-image run of a width x height picture needs, decode to save.
uint64_t estimateFullRunBytes(uint64_t width, uint64_t height);

// Half the physical memory; 4 GiB when it cannot be read.
uint64_t defaultRunMemoryBound();

// "512M", "8G", "1.5G", "2048" (MB) to bytes; false for anything else or zero.
[[nodiscard]] bool parseMemorySize(const std::string& text, uint64_t& bytes);

// Whole megabytes, rounded up, for messages.
uint64_t megabytes(uint64_t bytes);

// A decoder's admission check (DecodeOptions::admit): refuses a picture whose
// full-image run needs more than `bound` bytes, with a reason that ends with
// `howToChange` in brackets (the option or setting that raises the bound).
std::function<bool(uint64_t width, uint64_t height, std::string& reason)>
admitRunsWithin(uint64_t bound, const std::string& howToChange);
