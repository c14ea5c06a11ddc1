#pragma once
// The one shared sound mixer: the sound of the video source (slot 0), the clip (slot 1) and the
// background video (slot 2) added into every outgoing microphone block at the place each player is
// playing when the block was captured, after the microphone's own volume (and its mute while a clip
// plays); a soft limiter keeps the sum below 0.89.
//
// Threads: mix() on each microphone path's own audio thread, each with its own State; the slots and
// volumes are changed on the main thread. The mixer lock and a track's lock are never held together.

#include "outputs/mic/SoundHooks.h"
#include "voice/SoundTrack.h"

#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace voice {

// A player's clock: its media time (seconds into the file) at a host-clock time; none while paused
// or when it cannot be read.
class PlayerClock {
public:
    virtual ~PlayerClock() = default;
    virtual std::optional<double> mediaTimeAt(double hostTime) const = 0;
};

class SoundMix {
public:
    static constexpr int rate = 48000;
    static constexpr std::int64_t driftTolerance = 4800;
    static constexpr std::int64_t nudgeThreshold = 49;
    static constexpr float limiterKnee = 0.6f;
    static constexpr float limiterRange = 0.29f;
    static constexpr float peakDecay = 0.8f;
    static constexpr std::int64_t levelWindow = 3200;
    static constexpr double peakFreshness = 0.3;
    static constexpr std::int64_t none = INT64_MIN;

    struct Source {
        std::shared_ptr<SoundTrack> track;
        std::shared_ptr<const PlayerClock> clock;
        float gain = 0;
    };
    using State = outputs::SoundMixState;

    SoundMix() = default;
    static SoundMix& shared();

    // Audio thread: mixes into `count` samples in place; `captureTime` is the block's host time.
    void mix(float* samples, int count, double captureTime, State& state);

    // Main thread.
    void setSource(int slot, std::optional<Source> source);
    void setVideoGain(float gain) { setGain(0, gain); }
    void setClipGain(float gain) { setGain(1, gain); }
    void setBackgroundGain(float gain) { setGain(2, gain); }
    void setMicrophone(float micLevel, bool muteForClip);

    // The track in a slot, or none.
    std::shared_ptr<SoundTrack> track(int slot) const;

    bool isMutingMic() const;
    // None for an empty slot; 0 when its player is paused.
    std::optional<float> sourcePeak(int slot) const;
    // None when nothing was mixed in the last 0.3 s.
    std::optional<float> outputPeak() const;

    // The limiter on one sample.
    static float limit(float x);

private:
    void setGain(int slot, float gain);

    mutable std::mutex lock_;
    // guarded by lock_
    std::array<std::shared_ptr<Source>, 3> sources_;
    float micLevel_ = 1.0f;
    bool muteForClip_ = true;
    float outPeak_ = 0;
    double outAt_ = -1e9;
};

}  // namespace voice
