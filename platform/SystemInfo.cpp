#include "SystemInfo.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>

#include <new>

void adaptToAddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    // Until the probe below is done, every thread shares the main heap: a heap
    // of its own reserves 64 MB or more of address space, which at the tightest
    // limits that load the program is not there (the probe's unwinder load then
    // failed, and glibc aborted the process right here).
    mallopt(M_ARENA_MAX, 1);
    try {
        cv::setNumThreads(1);
    } catch (const std::bad_alloc&) {
        // Just above the limit that loads the program, OpenCV's pool does not
        // fit; the run then fails with its own message instead of ending here.
    }
    // Worker threads take the stack size of `ulimit -s` (often 8 MB) out of the
    // limit each, and libgomp ends the process when it cannot make one; the
    // engine's threads need far less.
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_setstacksize(&attr, 2u << 20);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    // glibc loads its unwinder for a thread's exit on first use and aborts the
    // process when that load no longer fits; load it now, while it does.
    pthread_t probe;
    if (pthread_create(
            &probe, nullptr, [](void*) -> void* { pthread_exit(nullptr); }, nullptr) == 0)
        pthread_join(probe, nullptr);
    mallopt(M_ARENA_MAX, 2);
}
