// Across the seam with the recorder: with the monster voice on, a click made together with a flash
// of the picture is heard within one frame of the flash in the finished movie, since the recorder
// moves the changed sound back by the processor's delay.
#include "outputs/recorder/Recorder.h"
#include "platform/PixelBuffer.h"
#include "tests/support/TempDir.h"
#include "voice/VoiceHooks.h"
#include "voice/VoiceSettings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <thread>

namespace {

// A microphone that reports a good start but drops the handler it is given, so no block ever comes
// from it. The sound in this movie is what the test hands to handleAudio itself.
class QuietMic : public outputs::MicCapture {
public:
    const std::string& name() const override { return name_; }
    bool start(Handler) override { return true; }
    void stop() override {}

private:
    std::string name_ = "Test Microphone";
};

// True when the shell ran the command and it exited with 0.
bool run(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// A file that can't be opened gives an empty vector, not an error; the checks on what was decoded
// then fail.
std::vector<unsigned char> readFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(VoiceRecording, clickStaysWithinOneFrameOfItsFlash)
{
    if (!run("ffmpeg -version >/dev/null 2>&1"))
        GTEST_SKIP() << "ffmpeg is not installed";
    quillora::test::TempDir dir;
    const auto movie = dir.path / "click.mp4";
    outputs::autoLevelStrength() = 0.0f;  // the click's timing is measured, not its loudness
    voice::setLiveVoiceSettings(voice::effectiveSettings(voice::VoiceMode::monster, {}));

    outputs::RecorderOptions options;
    options.openMicrophone = [] { return std::make_unique<QuietMic>(); };
    options.sound = voice::soundHooks();
    options.maxPendingFrames = 8;  // the pool of 4 holds the pace: no picture is dropped
    auto recorder = outputs::Recorder::create(movie, 320, 180, true, 1'000'000, options);
    platform::PixelBufferPool pool(320, 180, 4);

    // The clock starts at 50 s, not 0, so movie time is the timestamp less t0. Frame 60 is stamped
    // 52 s and belongs at 2 s in the movie.
    constexpr double fps = 30, t0 = 50.0;
    constexpr int frames = 120, flashFrame = 60;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1, 1);
    std::vector<float> block(480);
    std::int64_t sample = 0;
    // 60 / 30 * 48000 = 96000, which is 200 whole blocks of 480, so the click fills exactly one
    // block.
    const std::int64_t clickAt = std::int64_t(flashFrame / fps * 48000);
    // Sends whole blocks of 10 ms until the next one would start at or after `until`, and may run
    // past it by part of a block. `sample` carries over between calls, so the stamps have no gaps:
    // a picture lasts 1600 samples, and the first gets 4 blocks, the second 3.
    auto pushAudioUntil = [&](double until) {
        while (t0 + double(sample) / 48000 < until) {
            for (int i = 0; i < 480; ++i) {
                const std::int64_t n = sample + i;
                block[std::size_t(i)] = n >= clickAt && n < clickAt + 480 ? 0.8f * noise(rng) : 0.001f * noise(rng);
            }
            recorder->handleAudio(block.data(), 480, t0 + double(sample) / 48000);
            sample += 480;
        }
    };
    for (int f = 0; f < frames; ++f) {
        platform::PixelBufferRef picture;
        while (!(picture = pool.take()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::uint8_t grey = f == flashFrame ? 250 : 20;
        // Filled row by row, since a row in memory may be longer than its pixels. The greys 250
        // and 20 lie well on either side of the 128 that the flash is later told by.
        for (int y = 0; y < picture->height(); ++y)
            std::memset(picture->row(y), grey, std::size_t(picture->width()) * 4);
        recorder->appendFrame(picture, t0 + f / fps);
        picture.reset();
        pushAudioUntil(t0 + (f + 1) / fps);
    }
    // The processor's delay is made good with more sound after the last picture.
    pushAudioUntil(t0 + frames / fps + 0.5);
    // The callback holds `done` by reference, so the wait below must come before the test leaves
    // this scope. An empty path means no movie was made.
    std::promise<std::optional<std::filesystem::path>> done;
    auto result = done.get_future();
    recorder->finish([&](std::optional<std::filesystem::path> url) { done.set_value(std::move(url)); });
    recorder.reset();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    ASSERT_TRUE(result.get());
    voice::setLiveVoiceSettings({});

    const auto sound = dir.path / "sound.raw", pictures = dir.path / "pictures.raw";
    // Mono floats at 48000 a second, so a sample's index divided by 48000 is its time in the
    // movie.
    ASSERT_TRUE(run("ffmpeg -v error -i '" + movie.string() + "' -map 0:a -f f32le -ac 1 -ar 48000 '" +
                    sound.string() + "'"));
    // Passthrough neither repeats nor drops pictures, so the position in the raw file is the frame
    // number. At one byte a pixel, a frame takes 57600 bytes.
    ASSERT_TRUE(run("ffmpeg -v error -i '" + movie.string() +
                    "' -map 0:v -fps_mode passthrough -f rawvideo -pix_fmt gray '" + pictures.string() + "'"));
    const auto soundBytes = readFile(sound);
    std::vector<float> samples(soundBytes.size() / 4);
    std::memcpy(samples.data(), soundBytes.data(), samples.size() * 4);
    const auto grey = readFile(pictures);
    const std::size_t frameBytes = 320 * 180;
    int flashSeen = -1;
    // Looks at one pixel, the left end of row 90 (28800 / 320), as the whole picture has one grey.
    // A cut-off last frame is not read.
    for (std::size_t f = 0; (f + 1) * frameBytes <= grey.size(); ++f)
        if (grey[f * frameBytes + frameBytes / 2] > 128) {
            flashSeen = int(f);
            break;
        }
    ASSERT_EQ(flashSeen, flashFrame);
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < samples.size(); ++i)
        if (std::fabs(samples[i]) > std::fabs(samples[loudest]))
            loudest = i;
    const double clickTime = double(loudest) / 48000, flashTime = flashSeen / fps;
    // One frame is 33 ms, so the loudest sample must lie between about 1.967 and 2.033 s. A delay
    // of 5280 samples left in, what the processor holds with blocks of 480, would be 110 ms and
    // fail.
    EXPECT_NEAR(clickTime, flashTime, 1 / fps) << "click at " << clickTime << " s, flash at " << flashTime << " s";
}

}  // namespace
