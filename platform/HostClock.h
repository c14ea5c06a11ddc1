#pragma once

namespace platform {

// Media time: seconds on the monotonic clock, unaffected by wall-clock changes.
// Any thread.
struct HostClock {
    static double now();
};

}  // namespace platform
