#include "SystemInfo.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>

void adaptToAddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    mallopt(M_ARENA_MAX, 2);
    cv::setNumThreads(1);
    // Worker threads take the stack size of `ulimit -s` (often 8 MB) out of the
    // limit each, and libgomp ends the process when it cannot make one; the
    // engine's threads need far less.
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_setstacksize(&attr, 2u << 20);
        pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
}
