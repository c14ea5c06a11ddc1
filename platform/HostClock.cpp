/*
 * Reads the monotonic clock and folds seconds and nanoseconds into one double.
 */
#include "platform/HostClock.h"

#include <time.h>

namespace platform {

double HostClock::now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

}  // namespace platform
