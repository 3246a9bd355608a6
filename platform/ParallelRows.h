#pragma once
// Row loops of the codecs' pixel conversions and the pipeline's pixel loops
// on every thread of the OpenMP team (OMP_NUM_THREADS, the affinity mask):
// each row is computed on its own, so the result is the same for any number
// of threads.
//
// Rules: `body(y)` is called once for each row 0 <= y < rows, from several
// threads at once; what it throws is thrown again by forEachRow once every
// thread has stopped (the first one caught, when several threads throw).

#include <omp.h>

#include <exception>
#include <mutex>

template <typename Body>
void forEachRow(long rows, Body body) {
    std::exception_ptr failure;
    std::mutex failureMutex;
#pragma omp parallel for schedule(static) if (rows > 1 && omp_get_max_threads() > 1)
    for (long y = 0; y < rows; ++y) {
        try {
            body(y);
        } catch (...) {
            std::lock_guard<std::mutex> lock(failureMutex);
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}
