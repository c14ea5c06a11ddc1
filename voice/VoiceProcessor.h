#pragma once
// One outgoing microphone path's voice changer: processes 48 kHz mono blocks in place through a
// VoiceChain fed from a FIFO. The first blocks prime the FIFO to 5120 samples and come back as
// silence; from then on output sample n is input sample n − held().
//
// Threads: one serial audio queue. Everything is allocated when it is made.

#include "outputs/mic/SoundHooks.h"
#include "voice/VoiceChain.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace voice {

class VoiceProcessor final : public outputs::VoiceProcessorHook, private VoiceInput {
public:
    static constexpr int largestBlock = 8192;
    static constexpr int primingDepth = 5120;

    // None when the chain cannot be made.
    static std::unique_ptr<VoiceProcessor> make();
    VoiceProcessor();

    // False (the block is silence or, beyond 8192 samples or below 1, untouched) while priming, for
    // blocks of the wrong size, and when a render fails.
    bool process(float* samples, int count, const VoiceSettings& settings) override;
    int held() const override { return int(held_); }
    // Back to a new processor's state, so the next voice primes from scratch; allocates nothing, so
    // an audio thread may call it where it would otherwise make a new processor.
    void restart();

    std::int64_t starved() const { return starved_; }
    bool primed() const { return primed_; }
    int fifoCount() const { return int(fifoEnd_ - fifoStart_); }
    const VoiceChain& chain() const { return chain_; }

private:
    void pull(float* samples, int count) override;
    void append(const float* samples, int count);

    static constexpr int fifoSize = 1 << 16;  // power of two, far above priming + a block
    VoiceChain chain_;
    VoiceSettings applied_;
    std::vector<float> fifo_;
    std::int64_t fifoStart_ = 0, fifoEnd_ = 0;  // totals
    std::vector<float> out_;
    bool primed_ = false;
    std::int64_t held_ = 0;
    std::int64_t starved_ = 0;
};

}  // namespace voice
