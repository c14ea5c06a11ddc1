#pragma once
// The cores this process may run on: its affinity mask (taskset, a container's limit), not every core
// online. Header-only, for targets that link nothing else of the platform.

#include <sched.h>

#include <algorithm>
#include <thread>

namespace platform {

inline int allowedCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

}  // namespace platform
