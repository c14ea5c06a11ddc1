#pragma once
// The stages' timing lists (FrameContext::paintMs, modelMs, meshMs, glamMs) keep the same number of
// recent entries, so the timing reports compare like with like.

#include <cstddef>
#include <vector>

namespace facetta {

inline constexpr std::size_t timingsKept = 120;

// Appends one time in milliseconds and forgets the oldest beyond `timingsKept`.
inline void appendTiming(std::vector<double>& list, double ms)
{
    list.push_back(ms);
    if (list.size() > timingsKept)
        list.erase(list.begin(), list.end() - std::ptrdiff_t(timingsKept));
}

}  // namespace facetta
