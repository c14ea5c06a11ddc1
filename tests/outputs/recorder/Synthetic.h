#pragma once

#include "outputs/recorder/Recorder.h"
#include "platform/PixelBuffer.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

// Synthetic pictures and a tone fed to a recorder with made-up host times, faster than real time.
namespace synthetic {

inline void paint(platform::PixelBuffer& b, int frame)
{
    // A grey level that changes per frame and a bright square that moves.
    const std::uint8_t base = std::uint8_t(40 + (frame * 3) % 160);
    for (int y = 0; y < b.height(); ++y)
        std::memset(b.row(y), base, std::size_t(b.width()) * 4);
    const int side = std::max(8, b.height() / 8);
    const int x0 = (frame * 7) % std::max(1, b.width() - side);
    const int y0 = (frame * 3) % std::max(1, b.height() - side);
    for (int y = y0; y < y0 + side; ++y)
        for (int x = x0; x < x0 + side; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            p[0] = 30;
            p[1] = 200;
            p[2] = 240;
            p[3] = 255;
        }
}

// Feeds `frames` pictures at `fps` starting at host time `t0`, with a 440 Hz tone in 480-sample blocks
// covering the same span (plus `audioLead` seconds before the first picture) when `tone` is set.
// `onFrame` is called after each picture.
template <typename OnFrame>
void feed(outputs::Recorder& recorder, platform::PixelBufferPool& pool, int frames, double fps, double t0, bool tone,
          double audioLead, OnFrame onFrame)
{
    constexpr int block = 480;
    std::vector<float> samples(block);
    std::int64_t sampleIndex = std::llround(-audioLead * 48000);
    auto pushAudioUntil = [&](double until) {
        while (tone && t0 + double(sampleIndex) / 48000 < until) {
            for (int i = 0; i < block; ++i)
                samples[std::size_t(i)] = 0.1f * float(std::sin(2 * M_PI * 440 * double(sampleIndex + i) / 48000));
            recorder.handleAudio(samples.data(), block, t0 + double(sampleIndex) / 48000);
            sampleIndex += block;
        }
    };
    pushAudioUntil(t0);  // before the first picture: must be dropped
    for (int f = 0; f < frames; ++f) {
        platform::PixelBufferRef picture;
        while (!(picture = pool.take()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the encoder still holds them all
        paint(*picture, f);
        const double at = t0 + f / fps;
        recorder.appendFrame(picture, at);
        picture.reset();
        pushAudioUntil(at + 1 / fps);
        onFrame(f);
    }
}

// A microphone that is opened but delivers nothing by itself: tests push sound through handleAudio.
class QuietMic : public outputs::MicCapture {
public:
    const std::string& name() const override { return name_; }
    bool start(Handler) override { return true; }
    void stop() override {}

private:
    std::string name_ = "Test Microphone";
};

inline outputs::RecorderOptions withQuietMic()
{
    outputs::RecorderOptions o;
    o.openMicrophone = [] { return std::make_unique<QuietMic>(); };
    return o;
}

}  // namespace synthetic
