#include "voice/VoiceHooks.h"

#include "voice/SoundMix.h"
#include "voice/VoiceProcessor.h"
#include "voice/VoiceStore.h"

#include <algorithm>

namespace voice {

namespace {

// A processor that takes blocks of any length: longer ones go through in pieces of at most 8192.
// True when any piece came back processed (a block that ends priming starts with its silence).
class PiecewiseVoice final : public outputs::VoiceProcessorHook {
public:
    explicit PiecewiseVoice(std::unique_ptr<VoiceProcessor> p)
        : p_(std::move(p))
    {
    }
    bool process(float* samples, int count, const VoiceSettings& settings) override
    {
        if (count < 1 || !samples)
            return false;
        bool any = false;
        for (int at = 0; at < count; at += VoiceProcessor::largestBlock) {
            const int n = std::min(VoiceProcessor::largestBlock, count - at);
            any |= p_->process(samples + at, n, settings);
        }
        return any;
    }
    int held() const override { return p_->held(); }

private:
    std::unique_ptr<VoiceProcessor> p_;
};

}  // namespace

outputs::SoundHooks soundHooks()
{
    outputs::SoundHooks hooks;
    hooks.liveVoiceSettings = [] { return liveVoiceSettings(); };
    hooks.makeVoiceProcessor = []() -> std::unique_ptr<outputs::VoiceProcessorHook> {
        auto p = VoiceProcessor::make();
        if (!p)
            return nullptr;
        return std::make_unique<PiecewiseVoice>(std::move(p));
    };
    hooks.mix = [](float* samples, int count, double hostTime, outputs::SoundMixState& state) {
        SoundMix::shared().mix(samples, count, hostTime, state);
    };
    return hooks;
}

}  // namespace voice
