// The call voice feed against a real, private PipeWire session: a tone from a fake microphone goes
// through the voice changer into turvelmic, and a call app recording "Quillora Microphone" hears it
// changed; nothing is captured while nobody records; the real-time reader never allocates.
#include "outputs/mic/MicCapture.h"
#include "platform/Defaults.h"
#include "tests/support/PrivateAudioSession.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tests/voice/Signals.h"
#include "voice/CallVoice.h"
#include "voice/VoiceSettings.h"
#include "voice/VoiceStore.h"
#include "voice/VoiceTry.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <new>
#include <thread>

// Allocations counted on one watched thread: the feed's real-time reader.
namespace {
std::atomic<bool> watching{false};
std::thread::id watched;
std::atomic<long> watchedAllocations{0};
}  // namespace

void* operator new(std::size_t size)
{
    if (watching.load(std::memory_order_relaxed) && std::this_thread::get_id() == watched)
        watchedAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

using quillora::test::PrivateAudioSession;
using quillora::test::pumpFor;
using quillora::test::pumpUntil;

class CallVoiceEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::string missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
        if (!missing.empty()) {
            skipReason = "\"" + missing + "\" is not installed (scripts/setup installs the audio packages)";
            return;
        }
        session = new PrivateAudioSession;
        std::string error;
        if (!session->start(error, PrivateAudioSession::Pulse::without)) {
            startError = "private PipeWire session: " + error;
            return;
        }
        const std::string tone = session->dir() + "/tone.wav";
        PrivateAudioSession::writeWav(tone, voicetest::sine(300, 48000 * 120, 0.3f));
        session->spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                                  "{ media.class = \"Audio/Source\" node.name = \"test-tone-mic\" "
                                  "node.description = \"Tone Microphone\" }",
                                  tone},
                                 "pw-cat-mic");
        session->spawnForSession({TURVELMIC_PATH}, "turvelmic");
    }
    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }
    void SetUp() override
    {
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
        ASSERT_TRUE(startError.empty()) << startError;
        quillora::test::coreApp();
        outputs::autoLevelStrength() = 0.0f;  // the tone's pitch is measured, not its loudness
    }

    static inline PrivateAudioSession* session = nullptr;
    static inline std::string skipReason, startError;
};

TEST_F(CallVoiceEndToEnd, callAppHearsTheChipmunkAndNothingIsCapturedWhileNobodyRecords)
{
    platform::Defaults defaults("");
    defaults.set("micID", "test-tone-mic");
    voice::CallVoice call({&defaults, {}, {}});
    call.start();
    ASSERT_TRUE(pumpUntil([&] { return call.installed(); })) << session->log("turvelmic");

    // Installed, nobody records: no capture.
    pumpFor(std::chrono::milliseconds(700));
    EXPECT_FALSE(call.inUse());
    EXPECT_FALSE(call.feeding());
    EXPECT_EQ(call.blocksCaptured(), 0);

    voice::setLiveVoiceSettings(voice::effectiveSettings(voice::VoiceMode::chipmunk, {}));
    const std::string path = session->dir() + "/call.wav";
    const pid_t callApp = session->spawn({"pw-cat", "--record", "--target", voice::CallVoice::micUid, "--rate",
                                          "48000", "--channels", "1", "--format", "f32", "--latency", "20ms", path},
                                         "call-app");
    ASSERT_TRUE(pumpUntil([&] { return call.inUse() && call.feeding(); })) << session->log("call-app");
    EXPECT_FALSE(call.problem().has_value()) << *call.problem();

    // Once the real-time reader has run, it must not allocate any more.
    ASSERT_TRUE(pumpUntil([&] { return call.readerThread().has_value(); }));
    watched = *call.readerThread();
    watching = true;

    ASSERT_TRUE(pumpUntil([&] { return PrivateAudioSession::recordedSeconds(path) > 4.0; }))
        << session->log("call-app");
    watching = false;
    session->stopChild(callApp, SIGINT);

    const auto recorded = PrivateAudioSession::readWav(path);
    ASSERT_GT(recorded.size(), 48000u * 3);
    // The last two seconds hold steady changed voice.
    const int n = 96000;
    const float* tail = recorded.data() + recorded.size() - std::size_t(n) - 4800;
    const double want = 300 * std::pow(2.0, 7.0 / 12.0);
    EXPECT_NEAR(voicetest::dominantFrequency(tail, n, 200, 700, 0.5), want, want * 0.015);
    EXPECT_GT(voicetest::powerAt(tail, n, want), 50 * voicetest::powerAt(tail, n, 300));
    EXPECT_EQ(watchedAllocations.load(), 0);

    // The call ends: capture stops.
    ASSERT_TRUE(pumpUntil([&] { return !call.inUse(); }));
    EXPECT_FALSE(call.feeding());
    voice::setLiveVoiceSettings({});
}

TEST_F(CallVoiceEndToEnd, missingMicrophoneIsReportedWhenACallStarts)
{
    platform::Defaults defaults("");
    voice::CallVoice call({&defaults, [](const std::string&) { return std::unique_ptr<outputs::MicCapture>(); }, {}});
    call.start();
    ASSERT_TRUE(pumpUntil([&] { return call.installed(); }));
    const std::string path = session->dir() + "/call2.wav";
    const pid_t callApp = session->spawn({"pw-cat", "--record", "--target", voice::CallVoice::micUid, "--rate",
                                          "48000", "--channels", "1", "--format", "f32", path},
                                         "call-app-2");
    ASSERT_TRUE(pumpUntil([&] { return call.inUse(); }));
    EXPECT_EQ(call.problem().value_or(""), "No microphone found.");
    EXPECT_FALSE(call.feeding());
    session->stopChild(callApp, SIGINT);
    ASSERT_TRUE(pumpUntil([&] { return !call.inUse(); }));
}

// "Try it" records three seconds of the tone microphone and plays them back changed; played here into
// turvelmic's feed so that a recording of the Quillora Microphone hears what the user would hear.
TEST_F(CallVoiceEndToEnd, tryItPlaysTheRecordingBackChanged)
{
    platform::Defaults defaults("");
    voice::VoiceStore store(defaults);
    store.setMode(voice::VoiceMode::chipmunk);
    voice::VoiceTry::Options o;
    o.store = &store;
    o.outputDevice = voice::CallVoice::feedUid;
    voice::VoiceTry tryIt(o);
    // The tone microphone is started with the session; a test run alone can get here before it shows.
    ASSERT_TRUE(pumpUntil([] {
        const auto names = outputs::audioNodeNames();
        return names && std::find(names->begin(), names->end(), "test-tone-mic") != names->end();
    })) << "the tone microphone never appeared";
    tryIt.start("test-tone-mic");
    ASSERT_EQ(tryIt.phase(), voice::VoiceTry::Phase::recording) << tryIt.problem().value_or("");
    ASSERT_TRUE(pumpUntil([&] { return tryIt.phase() == voice::VoiceTry::Phase::playing; }))
        << tryIt.problem().value_or("");
    const std::string path = session->dir() + "/try.wav";
    const pid_t listener = session->spawn({"pw-cat", "--record", "--target", voice::CallVoice::micUid, "--rate",
                                           "48000", "--channels", "1", "--format", "f32", path},
                                          "try-listener");
    ASSERT_TRUE(pumpUntil([&] { return PrivateAudioSession::recordedSeconds(path) > 2.5; }))
        << session->log("try-listener");
    // The voice changes while it plays, without a restart.
    store.setMode(voice::VoiceMode::off);
    EXPECT_EQ(tryIt.playingSettings().pitch, 0);
    session->stopChild(listener, SIGINT);
    tryIt.stop();
    EXPECT_EQ(tryIt.phase(), voice::VoiceTry::Phase::idle);
    const auto recorded = PrivateAudioSession::readWav(path);
    ASSERT_GT(recorded.size(), 48000u * 2);
    const int n = 48000;
    const float* part = recorded.data() + recorded.size() / 2 - n / 2;
    const double want = 300 * std::pow(2.0, 7.0 / 12.0);
    EXPECT_GT(voicetest::powerAt(part, n, want), 20 * voicetest::powerAt(part, n, 300));
}

// The sound server restarts: the feed says so once, and takes it back when the server is back.
// Runs last: it restarts the suite's session.
TEST_F(CallVoiceEndToEnd, zzSoundServerRestartIsReportedAndRecovered)
{
    platform::Defaults defaults("");
    voice::CallVoice call({&defaults, {}, {}});
    int problems = 0;
    QObject::connect(&call, &voice::CallVoice::problemChanged, [&] {
        if (call.problem())
            ++problems;
    });
    call.start();
    ASSERT_TRUE(pumpUntil([&] { return call.installed(); }));
    std::string error;
    ASSERT_TRUE(session->restartAudio(error)) << error;
    ASSERT_TRUE(pumpUntil([&] { return call.problem().has_value() || !call.installed(); }));
    // Back: the report goes away by itself.
    ASSERT_TRUE(pumpUntil([&] { return !call.problem(); }, std::chrono::seconds(40)));
    EXPECT_EQ(problems, 1);
}

}  // namespace
