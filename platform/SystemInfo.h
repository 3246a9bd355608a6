#pragma once
#include <cstdint>

// Under an address-space limit (ulimit -v) every worker thread's malloc arena
// reserves 64 MB up front and a thread pool that cannot start a worker aborts
// the process: shares a few arenas and keeps the image library's pool serial,
// so that a run which cannot fit fails with a message instead. Call first thing
// in main; does nothing without such a limit.
void adaptToAddressSpaceLimit();
