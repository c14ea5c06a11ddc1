#pragma once
// Clips the loop tests read: written by the recorder, as a real loop recording is, each picture
// carrying its own number in grey levels (top half: number mod 30, bottom half: number / 30) so that a
// test can tell which picture the player shows.

#include "outputs/recorder/Recorder.h"
#include "platform/PixelBuffer.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <stdexcept>

namespace away_test {

constexpr int levelStep = 7;

inline void paintNumber(platform::PixelBuffer& b, int number)
{
    const auto top = std::uint8_t(16 + levelStep * (number % 30));
    const auto bottom = std::uint8_t(16 + levelStep * (number / 30));
    for (int y = 0; y < b.height(); ++y)
        std::memset(b.row(y), y < b.height() / 2 ? top : bottom, std::size_t(b.width()) * 4);
}

// The number painted into a picture by paintNumber (read back through the lossy encoding).
inline int numberOf(const platform::PixelBuffer& b)
{
    const int top = b.row(b.height() / 4)[4 * (b.width() / 2) + 1];
    const int bottom = b.row(3 * b.height() / 4)[4 * (b.width() / 2) + 1];
    return int(std::lround((bottom - 16) / double(levelStep))) * 30 +
           int(std::lround((top - 16) / double(levelStep)));
}

// Writes `count` pictures at 30 a second; `paint` (default: its number) fills picture i.
inline void writeClip(const std::filesystem::path& file, int count, int width = 64, int height = 36,
                      std::function<void(platform::PixelBuffer&, int)> paint = paintNumber)
{
    outputs::Recorder::Options options;
    options.maxPendingFrames = 1 << 20;  // faster than real time: keep every picture
    auto recorder = outputs::Recorder::create(file, width, height, false, 2'000'000, options);
    for (int i = 0; i < count; ++i) {
        auto picture = platform::PixelBuffer::create(width, height);
        paint(*picture, i);
        recorder->appendFrame(picture, 100.0 + i / 30.0);
    }
    std::promise<bool> done;
    recorder->finish([&](std::optional<std::filesystem::path> written) { done.set_value(written.has_value()); });
    if (!done.get_future().get())
        throw std::runtime_error("the test clip was not written");
}

}  // namespace away_test
