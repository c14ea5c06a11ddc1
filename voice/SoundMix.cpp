/*
 * Mixes up to three clocked sound tracks into microphone blocks, in place. Setters swap shared
 * source pointers under the lock; mix() copies them and works unlocked, so a source replaced
 * meanwhile stays alive until the block is done. What must continue from block to block, the track
 * positions and the microphone volume, sits in the caller's State, so one State belongs to one
 * stream of blocks. The peak readers report on sources and output without disturbing the mix.
 */
#include "voice/SoundMix.h"

#include "platform/HostClock.h"

#include <algorithm>
#include <cmath>

namespace voice {

SoundMix& SoundMix::shared()
{
    static SoundMix mixer;
    return mixer;
}

// Leaves values up to the knee unchanged and bends larger ones smoothly towards knee plus range,
// which they never exceed. The negated test also lets NaN through unchanged.
float SoundMix::limit(float x)
{
    const float a = std::fabs(x);
    if (!(a > limiterKnee))
        return x;
    const float y = limiterKnee + limiterRange * std::tanh((a - limiterKnee) / limiterRange);
    return x < 0 ? -y : y;
}

// An empty source clears the slot.
void SoundMix::setSource(int slot, std::optional<Source> source)
{
    if (slot < 0 || slot > 2)
        return;
    auto made = source ? std::make_shared<Source>(std::move(*source)) : nullptr;
    std::lock_guard g(lock_);
    sources_[std::size_t(slot)] = std::move(made);
}

void SoundMix::setGain(int slot, float gain)
{
    // Zero gain makes mix() skip the source, so a bad number silences it instead of spreading into
    // the samples.
    if (!std::isfinite(gain))
        gain = 0;
    std::lock_guard g(lock_);
    if (auto& s = sources_[std::size_t(slot)]) {
        // Sources are shared with mixes in progress: replace rather than write under them.
        auto copy = std::make_shared<Source>(*s);
        copy->gain = gain;
        s = std::move(copy);
    }
}

void SoundMix::setMicrophone(float micLevel, bool muteForClip)
{
    if (!std::isfinite(micLevel))
        micLevel = 0;
    std::lock_guard g(lock_);
    micLevel_ = micLevel;
    muteForClip_ = muteForClip;
}

void SoundMix::mix(float* samples, int count, double captureTime, State& state)
{
    if (count < 1 || !samples)
        return;
    std::array<std::shared_ptr<Source>, 3> sources;
    float micLevel;
    bool muteForClip;
    {
        std::lock_guard g(lock_);
        sources = sources_;
        micLevel = micLevel_;
        muteForClip = muteForClip_;
    }

    // Where each playing slot's block starts in its track.
    std::array<std::int64_t, 3> starts{none, none, none};
    // A slot counts as playing when its clock gives a finite time, even without a track. Otherwise
    // its remembered end is forgotten, and playback later starts at the clock's position.
    for (std::size_t slot = 0; slot < 3; ++slot) {
        const Source* s = sources[slot].get();
        std::optional<double> at = s && s->clock ? s->clock->mediaTimeAt(captureTime) : std::nullopt;
        if (!at || !std::isfinite(*at)) {
            state.ends[slot] = none;
            continue;
        }
        const std::int64_t p = std::int64_t(*at * rate);
        std::int64_t start = p;
        // Small clock jitter must not cause clicks, so the block continues where the last one
        // ended. With an end of 10,000 and a clock position of 10,030, it starts at 10,000, or at
        // 10,001 if 30 reaches the nudge threshold. A difference at or beyond the tolerance is
        // taken as a jump.
        if (state.ends[slot] != none) {
            const std::int64_t d = p - state.ends[slot];
            if (std::llabs(d) < driftTolerance) {
                start = state.ends[slot];
                if (std::llabs(d) >= nudgeThreshold)
                    start += d > 0 ? 1 : -1;
            }
        }
        starts[slot] = start;
        state.ends[slot] = start + count;
    }

    // The microphone's volume, gliding across the block to its new value.
    const float target = muteForClip && starts[1] != none ? 0.0f : micLevel;
    // Skipped when the volume is and stays 1, leaving the samples untouched. Going from 1 to 0
    // over four samples multiplies by 0.75, 0.5, 0.25 and 0, so the next block begins exactly at
    // the target.
    if (!(state.mic == 1.0f && target == 1.0f)) {
        const float from = state.mic;
        for (int i = 0; i < count; ++i)
            samples[i] *= from + (target - from) * float(i + 1) / float(count);
        state.mic = target;
    }

    bool added = false;
    for (std::size_t slot = 0; slot < 3; ++slot) {
        const Source* s = sources[slot].get();
        if (!s || !s->track || starts[slot] == none || !(s->gain > 0))
            continue;
        const std::int64_t start = starts[slot], end = start + count;
        if (end <= 0 || start >= s->track->length())
            continue;
        added |= s->track->addInto(samples, start, count, s->gain);
        // Asks for the current chunk and the one after it on each block. In a track of five
        // chunks, chunk 0 is requested too from chunk 3 on.
        const std::int64_t first = std::max<std::int64_t>(start, 0) / SoundTrack::chunkSize;
        s->track->prefetch(first);
        s->track->prefetch(first + 1);
        if ((first + 2) * SoundTrack::chunkSize >= s->track->length())
            s->track->prefetch(0);  // players loop back to the start
    }
    // A block with no track added bypasses the limiter.
    if (added)
        for (int i = 0; i < count; ++i)
            samples[i] = limit(samples[i]);

    float peak = 0;
    for (int i = 0; i < count; ++i)
        peak = std::max(peak, std::fabs(samples[i]));
    const double now = platform::HostClock::now();
    std::lock_guard g(lock_);
    // A louder block sets the peak at once; quieter ones let it decay by a fixed factor per block.
    outPeak_ = std::max(peak, peakDecay * outPeak_);
    outAt_ = now;
}

std::shared_ptr<SoundTrack> SoundMix::track(int slot) const
{
    if (slot < 0 || slot > 2)
        return nullptr;
    std::lock_guard g(lock_);
    return sources_[std::size_t(slot)] ? sources_[std::size_t(slot)]->track : nullptr;
}

// Asks the clip's clock for the present moment, whereas mix() uses the block's capture time, so
// the two can differ briefly around a start or stop.
bool SoundMix::isMutingMic() const
{
    std::lock_guard g(lock_);
    const Source* clip = sources_[1].get();
    return muteForClip_ && clip && clip->clock && clip->clock->mediaTimeAt(platform::HostClock::now()).has_value();
}

// No value means an empty or invalid slot, while 0 means a source that is not playing. The peak is
// measured after the lock is released, so it does not hold up mix().
std::optional<float> SoundMix::sourcePeak(int slot) const
{
    if (slot < 0 || slot > 2)
        return std::nullopt;
    std::shared_ptr<Source> s;
    {
        std::lock_guard g(lock_);
        s = sources_[std::size_t(slot)];
    }
    if (!s)
        return std::nullopt;
    if (!s->track || !s->clock)
        return 0.0f;
    const auto at = s->clock->mediaTimeAt(platform::HostClock::now());
    if (!at || !std::isfinite(*at))
        return 0.0f;
    return s->track->peak(std::int64_t(*at * rate), levelWindow);
}

// Gives no value once blocks have stopped arriving for the freshness time, so an old peak is not
// shown as current.
std::optional<float> SoundMix::outputPeak() const
{
    std::lock_guard g(lock_);
    if (platform::HostClock::now() - outAt_ < peakFreshness)
        return outPeak_;
    return std::nullopt;
}

}  // namespace voice
