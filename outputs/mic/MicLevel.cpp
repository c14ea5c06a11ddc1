/*
 * Measures a block's loudness, settles one gain and one gate from it, then ramps to both across
 * the samples. The noise floor decides what counts as speech and caps the gain. Floor, gain and
 * gate carry over, so blocks must come in order.
 */
#include "outputs/mic/MicLevel.h"

#include <algorithm>
#include <cmath>

namespace outputs {

std::atomic<float>& autoLevelStrength()
{
    static std::atomic<float> strength{1.0f};
    return strength;
}

void MicLevel::process(float* samples, int count)
{
    const float strength = autoLevelStrength().load(std::memory_order_relaxed);
    // The negated test also turns away a NaN strength.
    if (count < 1 || !(strength > 0.01f))
        return;

    float sum = 0.0f;
    for (int i = 0; i < count; ++i)
        sum += samples[i] * samples[i];
    const float rms = std::sqrt(sum / float(count));

    // Noise floor: falls fast towards quieter input, creeps up slowly.
    if (floor < 0.0f)
        floor = rms;
    else if (floor > rms)
        floor += (rms - floor) * 0.3f;
    else
        floor *= 1.0005f;

    float threshold = 3.2f * floor;
    if (threshold <= 0.0004f)
        threshold = 0.0004f;
    const bool speech = rms > threshold;

    // Never lift the noise floor above 0.008 (unless that needs a gain below 1), never above maxGain.
    const float noiseCap = 0.008f / std::max(floor, 0.000001f);
    const float limit = std::min(maxGain, std::max(noiseCap, 1.0f));

    const float oldGain = gain;
    const float oldGate = gate;
    float newGain = gain;
    float gateTarget;
    if (speech) {
        float wanted = target / rms;
        // Loud speech is not turned down here: an RMS of 0.34 asks for 0.5 but gets 1.
        wanted = wanted >= 1.0f ? std::min(wanted, limit) : std::min(1.0f, limit);
        newGain = gain + (wanted - gain) * (gain > wanted ? 0.35f : 0.03f);
        gateTarget = 1.0f;
    } else {
        // Between phrases the gain only falls to the limit, otherwise it waits for the next
        // phrase.
        if (gain > limit)
            newGain = gain + (limit - gain) * 0.35f;
        gateTarget = 0.35f;
    }
    const float newGate = gate + (gateTarget - gate) * (gateTarget > gate ? 0.6f : 0.04f);

    const bool shaped = strength < 0.99f;
    const float gainStep = newGain - oldGain;
    const float gateStep = newGate - oldGate;
    const float n = float(count);
    for (int i = 0; i < count; ++i) {
        // Reaches 1 on the last sample, so the next block starts without a jump.
        const float t = float(i + 1) / n;
        float factor = (oldGate + gateStep * t) * (oldGain + gainStep * t);
        // At strength 0.5 a factor of 4 becomes 2.
        if (shaped)
            factor = std::pow(factor, strength);
        float y = samples[i] * factor;
        const float magnitude = std::fabs(y);
        // The curve starts at 0.6 with slope 1 and never passes 0.89.
        if (magnitude > 0.6f)
            y = std::copysign(0.6f + 0.29f * std::tanh((magnitude - 0.6f) / 0.29f), y);
        samples[i] = y;
    }

    gain = newGain;
    gate = newGate;
}

}  // namespace outputs
