// Installed physical memory.

#include "bm3d.h"

#include <unistd.h>

// Returns bytes, or 0 if either query fails; both factors are widened before multiplying, against
// overflow.
uint64_t getMachineMemorySize() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}
