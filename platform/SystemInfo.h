#pragma once
#include <cstdint>

// Installed physical memory in bytes, 0 if it cannot be read.
uint64_t physicalMemoryBytes();
