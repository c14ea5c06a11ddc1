#pragma once
// Test signals and the measurements made on processed voice.
#include <cmath>
#include <numbers>
#include <vector>

namespace voicetest {

inline std::vector<float> sine(double hz, int count, float amplitude = 0.5f, int rate = 48000)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[std::size_t(i)] = amplitude * float(std::sin(2 * std::numbers::pi * hz * i / rate));
    return v;
}

// Power at one frequency (Goertzel).
inline double powerAt(const float* x, int n, double hz, int rate = 48000)
{
    const double w = 2 * std::numbers::pi * hz / rate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < n; ++i) {
        const double s = x[i] + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency between `from` and `to` Hz, to `step` Hz.
inline double dominantFrequency(const float* x, int n, double from, double to, double step = 1.0, int rate = 48000)
{
    double best = from, bestPower = -1;
    for (double f = from; f <= to; f += step) {
        const double p = powerAt(x, n, f, rate);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

}  // namespace voicetest
