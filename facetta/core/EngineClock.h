#pragma once
// The engine clock: every time-based rule of the face-filter library (smoothing, winks, fades, the
// follow crop, pointing, body poses) reads this one clock at the moment of use.
//   live (asyncTracking on): media time, seconds of the host's monotonic clock;
//   offline: frameIndex / 30, so a clip rendered offline counts 30 frames per second whatever the
//   machine's speed, and tests step time by stepping frames.
// Frame queue only (the media-time source itself may be called from any thread).

#include <cstdint>
#include <functional>

namespace facetta {

class EngineClock {
public:
    using Source = std::function<double()>;

    EngineClock();

    // The engine time now.
    double now(bool live, std::int64_t frameIndex) const
    {
        return live ? media() : static_cast<double>(frameIndex) / 30.0;
    }

    // Media time in seconds (the host clock unless a test replaced it).
    double media() const { return source_(); }

    // Tests and tools drive live time with their own source; an empty source restores the host clock.
    void setMediaSource(Source source);

private:
    Source source_;
};

}  // namespace facetta
