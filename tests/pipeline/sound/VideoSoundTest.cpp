// The video source's sound played on the chosen output, at the chosen volume, heard by recording
// that output's monitor in a private PipeWire session.
#include "pipeline/sources/MediaPlayer.h"
#include "platform/HostClock.h"
#include "tests/support/PrivateAudioSession.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace pipeline;
using quillora::test::PrivateAudioSession;

namespace {

// Takes the player's pictures as the frame queue would, so decoding (and the sound) goes on.
struct Puller {
    std::atomic<bool> run{true};
    std::thread thread;
    explicit Puller(MediaPlayer& player)
        : thread([this, &player] {
            while (run) {
                player.pictureForHostTime(platform::HostClock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(16));
            }
        })
    {
    }
    ~Puller()
    {
        run = false;
        thread.join();
    }
};

const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

class VideoSound : public ::testing::Test {
protected:
    static inline PrivateAudioSession* session = nullptr;
    static inline std::string skipReason;

    static void SetUpTestSuite()
    {
        if (!fs::exists(sample)) {
            skipReason = "sample clip not made";
            return;
        }
        if (auto missing = PrivateAudioSession::missingProgram(); !missing.empty()) {
            skipReason = missing + " not installed";
            return;
        }
        session = new PrivateAudioSession;
        std::string error;
        if (!session->start(error)) {
            skipReason = "PipeWire did not start: " + error;
            delete session;
            session = nullptr;
            return;
        }
        loadOutputs();
    }
    // Two outputs to play on; the sound server forgets them when it restarts.
    static void loadOutputs()
    {
        for (auto name : {"quillora_test_a", "quillora_test_b"})
            PrivateAudioSession::capture(std::string("pactl load-module module-null-sink sink_name=") + name +
                                         " 2>&1");
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        if (!session)
            GTEST_SKIP() << skipReason;
    }

    // RMS of what `sink` played while `seconds` of recording ran (counted in recorded sound, not on
    // the wall clock, which a loaded machine stretches).
    // The monitor's loudness over `seconds` of recording, leaving out its first `skip` seconds.
    double recordMonitor(const std::string& sink, double seconds, double skip = 0)
    {
        const std::string wav = session->dir() + "/" + sink + ".wav";
        fs::remove(wav);  // an earlier recording must not count for this one
        pid_t pid = session->spawn({"pw-cat", "--record", "-P", "stream.capture.sink=true", "--target", sink,
                                    "--rate", "48000", "--channels", "1", "--format", "f32", "--latency", "100ms",
                                    wav},
                                   "record-" + sink);
        EXPECT_TRUE(quillora::test::waitUntil([&] { return PrivateAudioSession::recordedSeconds(wav) >= seconds; }))
            << PrivateAudioSession::recordedSeconds(wav) << " s recorded\n"
            << session->log("record-" + sink);
        session->stopChild(pid, SIGINT);
        std::vector<float> samples = PrivateAudioSession::readWav(wav);
        samples.erase(samples.begin(), samples.begin() + std::min(samples.size(), std::size_t(skip * 48000)));
        double sum = 0;
        for (float s : samples)
            sum += double(s) * s;
        return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
    }
};

TEST_F(VideoSound, HeardOnTheChosenOutputOnly)
{
    std::string error;
    MediaPlayer::Options o;
    o.outputDevice = "quillora_test_a";
    auto player = MediaPlayer::open(sample, o, error);
    ASSERT_TRUE(player) << error;
    ASSERT_TRUE(player->soundPlaying());
    player->play();
    Puller puller(*player);
    double a = recordMonitor("quillora_test_a", 1.5);
    double b = recordMonitor("quillora_test_b", 1.0);
    std::printf("[ figures  ] rms on chosen output %.4f, on the other %.6f\n", a, b);
    EXPECT_GT(a, 0.001);
    EXPECT_LT(b, a / 10);

    // Moved to the other output.
    player->setOutputDevice("quillora_test_b");
    EXPECT_GT(recordMonitor("quillora_test_b", 1.5), 0.001);
}

TEST_F(VideoSound, VolumeZeroAndPauseAreSilent)
{
    std::string error;
    MediaPlayer::Options o;
    o.outputDevice = "quillora_test_a";
    o.volume = 0;
    auto player = MediaPlayer::open(sample, o, error);
    ASSERT_TRUE(player) << error;
    player->play();
    Puller puller(*player);
    EXPECT_LT(recordMonitor("quillora_test_a", 1.0), 1e-5);
    player->setVolume(1);
    player->pause();
    EXPECT_LT(recordMonitor("quillora_test_a", 1.0), 1e-5);
}

// A sound clip: only its sound is played, and its clock stops at its end.
TEST_F(VideoSound, ClipSoundIsHeardAndEndsWithTheFile)
{
    const std::string wav = session->dir() + "/tone.wav";
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=2 -ac 1 '" + wav + "'")
                              .c_str()),
              0);
    std::string error;
    MediaPlayer::Options o;
    o.outputDevice = "quillora_test_a";
    o.loop = false;
    o.pictures = false;
    auto player = MediaPlayer::open(sample, o, error);
    ASSERT_TRUE(player) << error;  // a movie's sound alone
    EXPECT_EQ(player->width(), 0);
    player = MediaPlayer::open(wav, o, error);
    ASSERT_TRUE(player) << error;
    EXPECT_NEAR(player->duration(), 2.0, 0.05);
    player->play();
    EXPECT_GT(recordMonitor("quillora_test_a", 1.0), 0.001);
    const double start = platform::HostClock::now();
    while (player->position() < player->duration() && platform::HostClock::now() - start < 10)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_DOUBLE_EQ(player->position(), player->duration());
    // What the output still held when the clock reached the end may play out first.
    EXPECT_LT(recordMonitor("quillora_test_a", 1.3, 0.5), 1e-4) << "sound after the end";
}

// The sound server restarts under a playing video (or clip, or background: one player): its sound
// comes back on its own, on the output chosen.
TEST_F(VideoSound, SoundComesBackAfterTheSoundServerRestarts)
{
    std::string error;
    MediaPlayer::Options o;
    o.outputDevice = "quillora_test_a";
    auto player = MediaPlayer::open(sample, o, error);
    ASSERT_TRUE(player) << error;
    player->play();
    Puller puller(*player);
    EXPECT_GT(recordMonitor("quillora_test_a", 1.0), 0.001);

    ASSERT_TRUE(session->restartAudio(error)) << error;
    loadOutputs();
    // Heard again: the first recordings after the restart may still catch the gap.
    double rms = 0;
    EXPECT_TRUE(quillora::test::waitUntil([&] { return (rms = recordMonitor("quillora_test_a", 0.5)) > 0.001; },
                                          std::chrono::seconds(30)))
        << "rms " << rms;
    EXPECT_TRUE(player->soundPlaying());
}

}  // namespace
