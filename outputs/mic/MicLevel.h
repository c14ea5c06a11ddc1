#pragma once

#include <atomic>

namespace outputs {

// Automatic level of a microphone feed: lifts a quiet voice towards a target, never lifts the room
// noise above a fixed ceiling, lowers the level between phrases (soft gate) and rounds off peaks.
// Works in place on 48 kHz mono float blocks. A value per feed, used by that feed's audio thread only;
// a new capture starts from a fresh MicLevel.
struct MicLevel {
    float gate = 1.0f;  // 1 fully open, 0.35 closed between phrases
    float gain = 4.0f;
    float target = 0.17f;  // RMS to reach while speaking
    float maxGain = 100.0f;
    float floor = -1.0f;  // noise floor estimate (RMS); negative until measured

    // Allocates nothing; one pass to measure, one to apply.
    void process(float* samples, int count);
};

// The strength shared by every feed: 0 (off) to 1 (full), 1 until set. Whoever owns the settings
// publishes the stored "autoLevel" here at start and on every change; audio threads only read it,
// without a lock.
std::atomic<float>& autoLevelStrength();

}  // namespace outputs
