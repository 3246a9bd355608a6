#include "SystemInfo.h"

#include <malloc.h>
#include <sys/resource.h>

#include <opencv2/core.hpp>

void adaptToAddressSpaceLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    mallopt(M_ARENA_MAX, 2);
    cv::setNumThreads(1);
}
