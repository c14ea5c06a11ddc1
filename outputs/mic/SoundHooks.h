#pragma once

#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>

namespace outputs {

// The five voice effect amounts; all 0 means the voice changer is off.
struct VoiceSettings {
    double pitch = 0, growl = 0, warble = 0, reverb = 0, echo = 0;
    bool anyOn() const { return pitch != 0 || growl != 0 || warble != 0 || reverb != 0 || echo != 0; }
};

// A voice changer working on 48 kHz mono float blocks in place.
class VoiceProcessorHook {
public:
    virtual ~VoiceProcessorHook() = default;
    // False while it still fills its delay (the block is then silenced and must be dropped).
    virtual bool process(float* samples, int count, const VoiceSettings& settings) = 0;
    // Samples by which its output lags its input.
    virtual int held() const = 0;
};

// Per-feed state of the shared sound mix.
struct SoundMixState {
    float mic = 1.0f;
    std::array<std::int64_t, 3> ends{INT64_MIN, INT64_MIN, INT64_MIN};
};

// The sound processing shared with the virtual microphone, supplied by the voice subsystem. Until it
// supplies them (empty functions), the recorder writes the levelled microphone sound unchanged.
struct SoundHooks {
    std::function<VoiceSettings()> liveVoiceSettings;                         // copy taken under its lock
    std::function<std::unique_ptr<VoiceProcessorHook>()> makeVoiceProcessor;  // none when it can't be made
    std::function<void(float* samples, int count, double hostTime, SoundMixState& state)> mix;
};

}  // namespace outputs
