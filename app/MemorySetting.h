#pragma once
// The "MaxMemoryMB" setting: the most memory one picture's full-image run may
// take before the application refuses the picture (opening it, saving it), by
// the estimate and the rule velmora-cli applies to --max-memory.
//
// Rules: absent or 0 means half the physical memory. Read anew at each call, on
// any thread (QSettings by name).

#include "ImageCodec.h"

#include <cstdint>
#include <string>

// The bound in bytes.
uint64_t maxRunMemoryBytes();

// How the user raises it, the end of every refusal: "the MaxMemoryMB setting".
std::string maxRunMemoryName();

// Decoder options that refuse, before decoding, a picture whose least run
// exceeds the bound.
DecodeOptions admittingDecodeOptions();
