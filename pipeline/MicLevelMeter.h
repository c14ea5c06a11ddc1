#pragma once
// The voice level that moves an animated body: each block of 2048 microphone samples gives its level
// in dB above a running noise floor. The floor follows quieter blocks at once and creeps up by only
// 0.02 dB a block. Microphone thread only; allocates nothing.

#include <algorithm>
#include <array>
#include <cmath>

namespace pipeline {

class MicLevelMeter {
public:
    static constexpr int blockSize = 2048;
    explicit MicLevelMeter(float floor = -50)
        : floor_(floor)
    {
    }

    // The voice level of one block.
    float block(const float* x, int n)
    {
        double m = 0;
        for (int i = 0; i < n; ++i)
            m += double(x[i]) * x[i];
        m = n > 0 ? m / n : 0;
        const float d = float(10 * std::log10(std::max(1e-10, m)));
        if (d < floor_)
            floor_ = d;
        else
            floor_ += 0.02f;
        return std::max(0.0f, d - floor_);
    }

    // Gathers samples into whole blocks; `onVoice(voice)` for each finished block. (Not named `emit`:
    // Qt defines that word away, and the callback would silently never run.)
    template <class OnVoice>
    void feed(const float* samples, int count, OnVoice&& onVoice)
    {
        while (count > 0) {
            int n = std::min(count, blockSize - filled_);
            std::copy(samples, samples + n, gathered_.begin() + filled_);
            filled_ += n;
            samples += n;
            count -= n;
            if (filled_ == blockSize) {
                filled_ = 0;
                onVoice(block(gathered_.data(), blockSize));
            }
        }
    }

    float floor() const { return floor_; }

private:
    float floor_;
    std::array<float, blockSize> gathered_{};
    int filled_ = 0;
};

}  // namespace pipeline
