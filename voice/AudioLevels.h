#pragma once
// The levels the audio panel shows, 0 … 1 on a 60 dB scale; none where there is nothing to show.

#include <algorithm>
#include <cmath>
#include <optional>

namespace voice {

// The microphone row: none while the meter is not listening or stalled; 0 while a clip mutes it;
// else the meter's level moved by the volume's gain in decibels.
inline std::optional<double> micPanelLevel(bool listening, bool stalled, bool muting, double level, double micVolume)
{
    if (!listening || stalled)
        return std::nullopt;
    if (muting)
        return 0.0;
    return std::max(0.0, level + 20 * std::log10(std::max(0.001, micVolume)) / 60);
}

// A source row: none for an empty slot; a peak at a volume on the 60 dB scale.
inline std::optional<double> sourcePanelLevel(std::optional<float> peak, double volume)
{
    if (!peak)
        return std::nullopt;
    const double v = (20 * std::log10(std::max(0.00001, double(*peak) * volume)) + 60) / 60;
    return std::max(0.0, std::min(1.0, v));
}

// The outgoing row: none when nothing was mixed lately.
inline std::optional<double> outPanelLevel(std::optional<float> peak)
{
    if (!peak)
        return std::nullopt;
    return std::clamp((20 * std::log10(std::max(0.00001, double(*peak))) + 60) / 60, 0.0, 1.0);
}

}  // namespace voice
