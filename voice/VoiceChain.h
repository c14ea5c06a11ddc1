#pragma once
// The voice changer's chain: pitch (Rubber Band), growl, warble, echo, room, driven by one
// VoiceSettings. The chain pulls its input as it renders, so its output stays aligned with its input:
// output sample n of a render series is input sample n, whatever the pitch stage's own latency
// (padded in and dropped inside).
//
// Threads: one thread renders; apply() on that thread, or on another under the caller's own lock
// (the voice try).

#include "voice/VoiceDsp.h"
#include "voice/VoiceSettings.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

namespace voice {

// Where a chain takes its input.
class VoiceInput {
public:
    virtual ~VoiceInput() = default;
    // Fills `count` samples (with zeros where there is nothing).
    virtual void pull(float* samples, int count) = 0;
};

class PitchStage {
public:
    static constexpr int maxBlock = 8192;
    PitchStage();
    ~PitchStage();
    // Zero bypasses; otherwise held to −24 … 24.
    void setSemitones(double semitones);
    double semitones() const { return semitones_; }
    bool bypassed() const { return semitones_ == 0; }
    void render(float* out, int count, VoiceInput& in);
    // Takes up to `count` input samples ahead, while the stretcher has nothing to give yet, so that
    // its fill is spread over the blocks before the first render instead of done all in that one.
    void prefill(int count, VoiceInput& in);
    // Input samples taken but not yet given back (the stage's own latency while active).
    std::int64_t inFlight() const { return fed_ - produced_; }
    // Back to a new stage's state, bypassed, keeping the stretcher it made; allocates nothing.
    void clear();

private:
    static constexpr int warmUpSamples = 2048;
    static constexpr double warmUpSemitones = 1.5;
    void warmUp();
    void take(float* dst, int count, VoiceInput& in);
    void restart();

    static constexpr int historySize = 32768;  // power of two
    std::unique_ptr<RubberBand::RubberBandStretcher> rb_;
    double semitones_ = 0;
    bool running_ = false;        // the stretcher is primed for the current stretch of pitched sound
    std::vector<float> history_;  // every input sample taken, by total index
    std::int64_t fed_ = 0;        // input samples taken from the source
    std::int64_t next_ = 0;       // next input sample to hand on
    std::int64_t produced_ = 0;   // output samples given
    int toDrop_ = 0;              // stretcher output still to drop after a restart
    std::vector<float> scratch_;
};

class VoiceChain {
public:
    VoiceChain();
    ~VoiceChain();
    VoiceChain(const VoiceChain&) = delete;
    VoiceChain& operator=(const VoiceChain&) = delete;

    // Maps the settings onto the units: pitch in semitones (bypassed at exactly 0), growl mix
    // growl × 0.6, warble × 0.8, echo × 0.5, reverb × 0.6 (bypassed at 0 or below). Values that are
    // not finite count as 0.
    void apply(const VoiceSettings& settings);
    // Renders `count` (≤ 8192) samples, pulling input as needed.
    void render(float* out, int count, VoiceInput& in);
    // Before the first render: up to `count` samples of the pitch stage's fill (see PitchStage).
    void prefill(int count, VoiceInput& in) { pitch_.prefill(count, in); }
    // Back to a new chain's state; allocates nothing.
    void clear();

    const PitchStage& pitch() const { return pitch_; }
    const Growl& growl() const { return growl_; }
    const Warble& warble() const { return warble_; }
    const Echo& echo() const { return echo_; }
    const Room& room() const { return room_; }

private:
    PitchStage pitch_;
    Growl growl_;
    Warble warble_;
    Echo echo_;
    Room room_;
};

}  // namespace voice
