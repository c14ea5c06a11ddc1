/*
 * Applies the voice effects in place, one sample at a time. EffectUnit::process() blends each
 * input sample with what the unit's wet() returns, and wet() advances the oscillator phases or
 * delay lines that carry over between blocks. Switching a unit on after a bypass clears that state
 * first, so no old tail is heard.
 */
#include "voice/VoiceDsp.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace voice {

namespace {
// Keeps feedback paths out of denormal numbers, which are very slow on x86.
inline float flushed(float v)
{
    return std::fabs(v) < 1e-20f ? 0.0f : v;
}
}  // namespace

void EffectUnit::setMix(double percent)
{
    // Tested for finiteness first, because std::clamp would let NaN through.
    mix_ = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 0.0;
}

void EffectUnit::setBypass(bool on)
{
    // Clears only on the change from bypassed to active, so repeating the same setting does not
    // cut a sounding tail.
    if (bypass_ && !on)
        clear();
    bypass_ = on;
}

void EffectUnit::process(float* samples, int count)
{
    if (bypass_)
        return;
    const float m = float(mix_ / 100.0);
    for (int i = 0; i < count; ++i) {
        const float x = samples[i];
        samples[i] = x * (1.0f - m) + wet(x) * m;
    }
}

float Growl::shape(float v)
{
    const float c = std::clamp(v, -1.0f, 1.0f);
    // A soft cubic curve that flattens out at -1 and 1: 0.5 becomes 0.75 - 0.0625 = 0.6875.
    return 1.5f * c - 0.5f * c * c * c;
}

float Warble::wet(float x)
{
    constexpr double twoPi = 2 * std::numbers::pi;
    const float out = preGain * x * float(std::sin(phase_));
    const double freq = carrier + wobbleDepth * std::sin(wobble_);
    phase_ += twoPi * freq / kVoiceRate;
    // Taking off a full turn leaves the sine unchanged and keeps the phase from growing without
    // limit.
    if (phase_ >= twoPi)
        phase_ -= twoPi;
    wobble_ += twoPi * wobbleRate / kVoiceRate;
    if (wobble_ >= twoPi)
        wobble_ -= twoPi;
    return out;
}

void Warble::clear()
{
    phase_ = 0;
    wobble_ = 0;
}

Echo::Echo()
    : line_(delaySamples, 0.0f)
{
}

float Echo::wet(float x)
{
    // The line holds input plus fed-back echo; what leaves it after the delay is the wet sound.
    const float out = line_[std::size_t(at_)];
    // The slot is read before it is overwritten, which makes the delay exactly delaySamples.
    line_[std::size_t(at_)] = flushed(x + feedback * out);
    if (++at_ == delaySamples)
        at_ = 0;
    return out;
}

void Echo::clear()
{
    std::fill(line_.begin(), line_.end(), 0.0f);
    at_ = 0;
}

namespace {
// Freeverb's tunings at 44.1 kHz, scaled to 48 kHz; a large room with light damping.
constexpr std::array<int, 8> combTuning{1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr std::array<int, 4> allPassTuning{556, 441, 341, 225};
// Comes to 0.9352; staying below 1 is what makes the comb tails die away.
constexpr float roomFeedback = 0.84f * 0.28f + 0.7f;
constexpr float damp = 0.3f * 0.4f;
constexpr float inputGain = 0.015f;
constexpr float wetGain = 3.0f;
constexpr float allPassFeedback = 0.5f;

int scaled(int samples)
{
    // For example, 1116 samples become 1215 and 225 become 245.
    return int(std::lround(samples * double(kVoiceRate) / 44100.0));
}
}  // namespace

Room::Room()
{
    for (std::size_t i = 0; i < combs_.size(); ++i)
        combs_[i].buf.assign(std::size_t(scaled(combTuning[i])), 0.0f);
    for (std::size_t i = 0; i < allPasses_.size(); ++i)
        allPasses_[i].buf.assign(std::size_t(scaled(allPassTuning[i])), 0.0f);
}

float Room::wet(float x)
{
    const float in = x * inputGain;
    float out = 0;
    for (auto& c : combs_) {
        const float y = c.buf[std::size_t(c.at)];
        // A one-pole low-pass in the loop: 88% of the delayed sample plus 12% of the previous
        // result, so high frequencies fade sooner.
        c.store = flushed(y * (1 - damp) + c.store * damp);
        c.buf[std::size_t(c.at)] = flushed(in + c.store * roomFeedback);
        if (++c.at == int(c.buf.size()))
            c.at = 0;
        out += y;
    }
    for (auto& a : allPasses_) {
        const float b = a.buf[std::size_t(a.at)];
        // Must come before out is replaced below, since the line stores this stage's input. The
        // four stages run in series, unlike the parallel combs.
        a.buf[std::size_t(a.at)] = flushed(out + b * allPassFeedback);
        if (++a.at == int(a.buf.size()))
            a.at = 0;
        out = b - out;
    }
    return out * wetGain;
}

void Room::clear()
{
    for (auto& c : combs_) {
        std::fill(c.buf.begin(), c.buf.end(), 0.0f);
        c.at = 0;
        // The filter memory is cleared too, or it would feed old sound back into the emptied line.
        c.store = 0;
    }
    for (auto& a : allPasses_) {
        std::fill(a.buf.begin(), a.buf.end(), 0.0f);
        a.at = 0;
    }
}

}  // namespace voice
