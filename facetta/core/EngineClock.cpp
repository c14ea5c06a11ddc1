/*
 * Keeps source_ callable: the constructor and an empty replacement both install the host clock,
 * because calling an empty std::function throws.
 */
#include "facetta/core/EngineClock.h"

#include "platform/HostClock.h"

namespace facetta {

namespace {
double monotonicSeconds()
{
    return platform::HostClock::now();
}
}  // namespace

EngineClock::EngineClock()
    : source_(monotonicSeconds)
{
}

void EngineClock::setMediaSource(Source source)
{
    source_ = source ? std::move(source) : Source(monotonicSeconds);
}

}  // namespace facetta
