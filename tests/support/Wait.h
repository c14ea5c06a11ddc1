#pragma once
// Waiting on a condition rather than for a fixed time: test machines are busy and may have two cores,
// so a deadline is generous and a condition that already holds returns at once.

#include <algorithm>
#include <chrono>
#include <thread>

namespace quillora::test {

// How long a wait gives a loaded machine before it reports failure.
inline constexpr std::chrono::milliseconds kPatience{20'000};

// Polls `condition` (first every millisecond, backing off to every 50 ms, so a costly check such as
// running a program stays cheap) until it holds; false once `timeout` has passed without it.
template <class Condition>
bool waitUntil(Condition condition, std::chrono::milliseconds timeout = kPatience)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::chrono::milliseconds pause{1};
    while (!condition()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

// Delivers this thread's pending Qt events (deferred deletes too), for up to `most`.
void pumpQtEvents(std::chrono::milliseconds most);

// waitUntil for conditions met by queued Qt events: keeps this thread's event loop turning meanwhile.
template <class Condition>
bool pumpUntil(Condition condition, std::chrono::milliseconds timeout = kPatience)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline)
            return false;
        pumpQtEvents(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Turns the event loop for `span` whatever happens: the grace a test gives something that must NOT
// happen (a late report, a second message) to show itself.
void pumpFor(std::chrono::milliseconds span);

}  // namespace quillora::test
