// The sound clip of the Pipeline: loaded paused, played, back at its start after its end, refused
// without sound; and the developer clip test of the start-up (QV_CLIP_TEST, QV_CLIP_NOSEND).
#include "../PipelineTestSupport.h"
#include "pipeline/LiveSession.h"
#include "pipeline/SoundMix.h"

#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
#include "platform/HostClock.h"
#include "voice/SoundMix.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>

using namespace pipeline;
using namespace pipeline::testing;

namespace {

// A tone of `seconds` as a sound file; empty when ffmpeg is missing.
fs::path tone(const fs::path& dir, const std::string& name, double seconds)
{
    const fs::path file = dir / name;
    const std::string cmd = "ffmpeg -loglevel error -y -f lavfi -i sine=frequency=440:duration=" +
                            std::to_string(seconds) + " -ac 1 '" + file.string() + "'";
    return std::system(cmd.c_str()) == 0 ? file : fs::path();
}

class Clip : public ::testing::Test {
protected:
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};

    void SetUp() override
    {
        if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "ffmpeg not installed";
    }
    std::unique_ptr<Pipeline> make() { return std::make_unique<Pipeline>(quietOptions(store, dir.path)); }
};

TEST_F(Clip, LoadsPausedPlaysAndIsBackAtItsStartAfterItsEnd)
{
    const fs::path a = tone(dir.path, "a.wav", 1.0), b = tone(dir.path, "b.wav", 3.0);
    ASSERT_FALSE(a.empty());
    auto p = make();
    ASSERT_TRUE(p->sound().playClip(a));
    EXPECT_EQ(p->sound().clip(), a.string());
    EXPECT_TRUE(p->sound().clipPaused());
    auto at = p->sound().clipPlayback();
    ASSERT_TRUE(at);
    EXPECT_NEAR(at->first, 1.0, 0.05);
    EXPECT_EQ(at->second, 0);

    p->sound().toggleClipPause();
    EXPECT_FALSE(p->sound().clipPaused());
    EXPECT_TRUE(pumpUntil([&] { return p->sound().clipPlayback()->second > 0.2; }, std::chrono::milliseconds(5000)));
    // At its end: paused, at its start, still loaded.
    EXPECT_TRUE(pumpUntil([&] { return p->sound().clipPaused(); }, std::chrono::milliseconds(5000)));
    EXPECT_EQ(p->sound().clipPlayback()->second, 0);
    EXPECT_EQ(p->sound().clip(), a.string());

    // A second clip replaces the first; one without sound leaves none.
    ASSERT_TRUE(p->sound().playClip(b));
    EXPECT_EQ(p->sound().clip(), b.string());
    EXPECT_NEAR(p->sound().clipPlayback()->first, 3.0, 0.05);
    std::ofstream(dir.path / "notes.txt") << "not a sound";
    EXPECT_FALSE(p->sound().playClip(dir.path / "notes.txt"));
    EXPECT_EQ(p->status(), "No sound in notes.txt");
    EXPECT_FALSE(p->sound().clip());
    EXPECT_FALSE(p->sound().clipPlayback());
    EXPECT_TRUE(p->sound().clipPaused());
    p->sound().toggleClipPause();  // nothing to play
    EXPECT_TRUE(p->sound().clipPaused());
}

// The clip's sound goes into the shared sound mix: mixed into a microphone block while it plays
// and sent, left out while its Send switch is off, gone when it is closed.
TEST_F(Clip, PlayingClipIsMixedIntoTheMicrophone)
{
    const fs::path a = tone(dir.path, "mix.wav", 4.0);
    ASSERT_FALSE(a.empty());
    auto p = make();
    ASSERT_TRUE(p->sound().playClip(a));
    auto& mix = voice::SoundMix::shared();
    EXPECT_EQ(mix.sourcePeak(1).value_or(-1), 0.0f);  // loaded, paused
    p->sound().setMuteMicForClip(false);
    p->sound().toggleClipPause();
    auto track = mix.track(1);
    ASSERT_TRUE(track);
    ASSERT_TRUE(track->waitForChunk(0, 20));
    voice::SoundMix::State state;
    auto mixedPeak = [&] {
        std::vector<float> block(480, 0.0f);
        mix.mix(block.data(), 480, platform::HostClock::now(), state);
        float peak = 0;
        for (float v : block)
            peak = std::max(peak, std::fabs(v));
        return peak;
    };
    EXPECT_TRUE(pumpUntil([&] { return mixedPeak() > 0.1f; }, std::chrono::milliseconds(3000)));
    p->sound().setClipSend(false);
    EXPECT_EQ(mixedPeak(), 0.0f);
    p->sound().stopClip();
    EXPECT_FALSE(mix.sourcePeak(1).has_value());
}

// Sets environment switches for the life of the object.
struct Switches {
    std::vector<std::string> names;
    Switches(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        for (const auto& [name, value] : values) {
            ::setenv(name, value.c_str(), 1);
            names.emplace_back(name);
        }
    }
    ~Switches()
    {
        for (const auto& name : names)
            ::unsetenv(name.c_str());
    }
};

// The live-stream test with a clip: loaded at 3 s, kept out of the stream from 3.5 s until the test
// ends (1 s of stream: 6 s), played at 7 s.
TEST_F(Clip, TheStartUpClipTestLoadsMutesAndPlaysItOnTime)
{
    const fs::path clip = tone(dir.path, "clip.wav", 20.0);
    ASSERT_FALSE(clip.empty());
    Switches on{{"QV_LIVE_TEST", "rtmp://127.0.0.1:9/live/test"},
                {"QV_LIVE_TEST_SECS", "1"},
                {"QV_CLIP_TEST", clip.string()},
                {"QV_CLIP_NOSEND", ""}};
    auto p = make();
    // The stream is a real one that is never started.
    LiveSession::Services live;
    live.startStream = [](outputs::LiveStream&) {};
    live.makeMic = [] { return nullptr; };
    p->live().setServices(std::move(live));

    const double start = platform::HostClock::now();
    auto since = [&] { return platform::HostClock::now() - start; };
    ASSERT_TRUE(pumpUntil([&] { return p->sound().clip().has_value(); }, std::chrono::milliseconds(10000)));
    const double loaded = since();
    EXPECT_TRUE(p->sound().clipPaused());
    EXPECT_TRUE(p->sound().clipSend());
    ASSERT_TRUE(pumpUntil([&] { return !p->sound().clipSend(); }, std::chrono::milliseconds(10000)));
    const double muted = since();
    EXPECT_EQ(store.boolValue("clipSend"), false);
    ASSERT_TRUE(pumpUntil([&] { return p->sound().clipSend(); }, std::chrono::milliseconds(10000)));
    const double back = since();
    EXPECT_EQ(store.boolValue("clipSend"), true);
    ASSERT_TRUE(pumpUntil([&] { return !p->sound().clipPaused(); }, std::chrono::milliseconds(10000)));
    const double played = since();
    std::printf("[ figures  ] clip loaded %.2f s, muted %.2f s, sent again %.2f s, played %.2f s\n", loaded, muted,
                back, played);
    // The timers count from the start-up, which ended just before `start`.
    EXPECT_NEAR(loaded, 3.0, 1.0);
    EXPECT_LT(loaded, muted);
    EXPECT_NEAR(muted - loaded, 0.5, 0.4);
    EXPECT_NEAR(back - loaded, 3.0, 0.6);
    EXPECT_NEAR(played - loaded, 4.0, 0.6);
    p->sound().stopClip();
}

TEST_F(Clip, TheClipTestNeedsTheLiveTest)
{
    const fs::path clip = tone(dir.path, "clip.wav", 1.0);
    ASSERT_FALSE(clip.empty());
    Switches on{{"QV_CLIP_TEST", clip.string()}};
    auto p = make();
    // Nothing was scheduled: the clip is never loaded, however long one waits.
    EXPECT_FALSE(pumpUntil([&] { return p->sound().clip().has_value(); }, std::chrono::milliseconds(4000)));
}

}  // namespace
