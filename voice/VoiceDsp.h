#pragma once
// The voice changer's own effect units on 48 kHz mono float blocks, in place. Each unit has a
// wet/dry mix in per cent (0 … 100) and is skipped while bypassed; a unit switched back on starts
// from silence. All memory is taken when a unit is made: processing allocates nothing.

#include <array>
#include <cstdint>
#include <vector>

namespace voice {

inline constexpr int kVoiceRate = 48000;

// Shared by the units: the mix and the bypass switch.
class EffectUnit {
public:
    virtual ~EffectUnit() = default;
    // Mix 0 … 100 (other values are held to that range; not a number counts as 0).
    void setMix(double percent);
    double mix() const { return mix_; }
    void setBypass(bool on);
    bool bypassed() const { return bypass_; }
    void process(float* samples, int count);

protected:
    virtual float wet(float x) = 0;  // one input sample to the unit's own output
    virtual void clear() = 0;

private:
    double mix_ = 0;
    bool bypass_ = true;
};

// Growl: −6 dB, driven into a cubic soft clipper twice ("multi-distorted cubed").
class Growl final : public EffectUnit {
public:
    static constexpr float preGain = 0.5f;  // −6 dB
    static constexpr float drive = 8.0f;
    static float shape(float v);  // 1.5c − 0.5c³ of v held to −1 … 1
    static float wetOf(float x) { return shape(shape(drive * preGain * x)); }

protected:
    float wet(float x) override { return wetOf(x); }
    void clear() override {}
};

// Warble: −6 dB, ring-modulated by a carrier whose frequency wobbles slowly.
class Warble final : public EffectUnit {
public:
    static constexpr float preGain = 0.5f;
    static constexpr double carrier = 160.0;     // Hz
    static constexpr double wobbleDepth = 60.0;  // Hz either side
    static constexpr double wobbleRate = 0.6;    // Hz

protected:
    float wet(float x) override;
    void clear() override;

private:
    double phase_ = 0;   // carrier, radians
    double wobble_ = 0;  // wobble, radians
};

// Echo: 0.28 s delay with 35 % fed back.
class Echo final : public EffectUnit {
public:
    static constexpr int delaySamples = 13440;  // 0.28 s
    static constexpr float feedback = 0.35f;
    Echo();

protected:
    float wet(float x) override;
    void clear() override;

private:
    std::vector<float> line_;
    int at_ = 0;
};

// Room: a Freeverb-style hall (eight damped combs into four all-passes), mono.
class Room final : public EffectUnit {
public:
    Room();

protected:
    float wet(float x) override;
    void clear() override;

private:
    struct Comb {
        std::vector<float> buf;
        int at = 0;
        float store = 0;
    };
    struct AllPass {
        std::vector<float> buf;
        int at = 0;
    };
    std::array<Comb, 8> combs_;
    std::array<AllPass, 4> allPasses_;
};

}  // namespace voice
