// The microphone capture and a recording with sound against a real, private PipeWire session whose
// "microphone" is a tone played by pw-cat as an Audio/Source node.
#include "outputs/mic/MicCapture.h"
#include "outputs/recorder/Recorder.h"

#include "Probe.h"
#include "Synthetic.h"

#include "tests/support/PrivateAudioSession.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

using namespace outputs;
namespace fs = std::filesystem;
using quillora::test::PrivateAudioSession;
using quillora::test::waitUntil;

namespace {

// The answer is the shell's exit status, handed back through `ok`. The name goes into the command
// unquoted, so pass plain program names only.
bool onPath(const char* program)
{
    bool ok = false;
    probe::run(std::string("command -v ") + program + " >/dev/null 2>&1", &ok);
    return ok;
}

// Asks for the list anew on each call, which lets waitUntil poll it while a source is still
// appearing.
bool hasMicrophone(const std::string& id)
{
    for (const auto& m : availableMicrophones())
        if (m.id == id)
            return true;
    return false;
}

// All tests share one audio session, since starting it and making the tone is slow. When the
// set-up cannot finish, it leaves a reason in skipReason, and each test then skips instead of
// failing.
class MicCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
        // Keeps the first missing program only; later ones do not replace it.
        for (const char* p : {"ffmpeg", "ffprobe"})
            if (missing.empty() && !onPath(p))
                missing = p;
        if (!missing.empty()) {
            skipReason = missing + " is not installed";
            return;
        }
        // Owned by the suite and deleted in TearDownTestSuite, also when the start below fails.
        session = new PrivateAudioSession;
        std::string error;
        if (!session->start(error, PrivateAudioSession::Pulse::without)) {
            skipReason = "no PipeWire session: " + error;
            return;
        }
        const fs::path tone = fs::path(session->dir()) / "tone.wav";
        bool ok = false;
        // pw-cat stops at the end of the file, so the tests that need the tone have to run within
        // these sixty seconds.
        probe::run("ffmpeg -v error -f lavfi -i sine=frequency=440:duration=60 -ar 48000 -ac 1 " +
                       probe::quoted(tone),
                   &ok);
        if (!ok) {
            skipReason = "could not make the tone";
            return;
        }
        // Two sources: a tone microphone, and one posing as the application's own virtual microphone.
        for (const auto& [name, description] :
             {std::pair<std::string, std::string>{"test-tone-mic", "Tone Microphone"},
              {ownVirtualMicrophone, "Quillora Microphone"}}) {
            // node.name is the id the tests look up, and node.description is the name they expect
            // to be shown.
            session->spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                                      "{ media.class = \"Audio/Source\" node.name = \"" + name +
                                          "\" node.description = \"" + description + "\" }",
                                      tone.string()},
                                     "pw-cat-" + name);
        }
        // Starting pw-cat does not mean its node exists yet, so the tests wait until the capture
        // code lists it.
        if (!waitUntil([] { return hasMicrophone("test-tone-mic"); }))
            skipReason = "the tone source did not appear";
    }

    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so the bodies can use `session`
        // without a null check.
        if (!skipReason.empty())
            GTEST_SKIP() << skipReason;
    }

    static inline PrivateAudioSession* session = nullptr;
    static inline std::string skipReason;
};

}  // namespace

TEST_F(MicCaptureTest, ListsMicrophonesWithoutTheVirtualOne)
{
    const auto mics = availableMicrophones();
    bool tone = false;
    for (const auto& m : mics) {
        EXPECT_NE(m.id, ownVirtualMicrophone);
        if (m.id == "test-tone-mic") {
            tone = true;
            EXPECT_EQ(m.name, "Tone Microphone");
        }
    }
    EXPECT_TRUE(tone);
}

TEST_F(MicCaptureTest, NeverOpensTheVirtualMicrophone)
{
    // The virtual microphone's own id, an id that does not exist and no choice at all: each has to
    // fall back to the tone, the other source in the session.
    for (const std::string& saved : {std::string(ownVirtualMicrophone), std::string("no-such-mic"), std::string()}) {
        auto mic = openMicrophone(saved, "quillora.test.audio");
        ASSERT_TRUE(mic) << saved;
        EXPECT_EQ(mic->name(), "Tone Microphone") << saved;
    }
}

TEST_F(MicCaptureTest, DeliversTheToneAsMonoBlocksOnItsOwnThread)
{
    auto mic = openMicrophone("test-tone-mic", "quillora.test.audio");
    ASSERT_TRUE(mic);
    // Atomic because the capture thread writes them while the test thread reads.
    std::atomic<long> samples{0};
    std::atomic<float> peak{0};
    std::atomic<bool> onNamedThread{true};
    ASSERT_TRUE(mic->start([&](float* s, int count, double) {
        // Linux thread names hold 15 characters and a terminating zero. "quillora.test.audio" is
        // longer than that, and the name expected below is its tail, "test.audio".
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "test.audio")
            onNamedThread = false;
        // Reading and storing the peak are separate steps, which loses nothing as long as the
        // blocks arrive on one thread.
        float p = peak;
        for (int i = 0; i < count; ++i)
            p = std::max(p, std::fabs(s[i]));
        peak = p;
        samples += count;
    }));
    EXPECT_TRUE(waitUntil([&] { return samples.load() >= 48000; })) << samples.load();
    mic->stop();
    // Counted only after stop has returned. The pause then gives a late block 200 ms to show
    // itself.
    const long after = samples.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(samples.load(), after);  // nothing after stop
    EXPECT_GT(peak.load(), 0.05f);
    EXPECT_TRUE(onNamedThread.load());
}

TEST_F(MicCaptureTest, RecordingWithTheRealMicrophoneHasItsSound)
{
    const fs::path file = fs::path(session->dir()) / "with-mic.mp4";
    auto recorder = Recorder::create(file, 320, 180, true, 1'000'000);
    ASSERT_TRUE(recorder->hasAudio());
    EXPECT_EQ(recorder->micName(), "Tone Microphone");
    platform::PixelBufferPool pool(320, 180, 3);
    // Two seconds of pictures at 30 a second, in real time.
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < 60; ++f) {
        // Each picture is due at a fixed distance from the start, so one late picture does not
        // delay the rest: number 59 is due at 1.967 s. Real time matters because the microphone
        // delivers at its own pace.
        std::this_thread::sleep_until(start + std::chrono::microseconds(f * 33333));
        auto picture = pool.take();
        // The pool holds three buffers. If none is free the picture is dropped, and the pace is
        // kept.
        if (!picture)
            continue;
        synthetic::paint(*picture, f);
        recorder->appendFrame(picture);
    }
    // The callback holds `done` by reference, so `done` has to live until the answer arrives.
    std::promise<std::optional<fs::path>> done;
    recorder->finish([&](std::optional<fs::path> url) { done.set_value(url); });
    // Dropped before the result is awaited: a recording being finished has to complete without its
    // owner.
    recorder.reset();
    auto result = done.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(result.get(), file);

    const auto info = probe::streams(file);
    const auto audio = probe::stream(info, "audio");
    ASSERT_FALSE(audio.is_null());
    const double audioDuration = std::stod(audio.value("duration", "0"));
    const double videoDuration = std::stod(probe::stream(info, "video").value("duration", "0"));
    // Both tracks should cover the same two seconds; a quarter of a second allows for the
    // capture's start and end.
    EXPECT_NEAR(audioDuration, videoDuration, 0.25);
    // The tone is there (levelled, so not silent).
    bool ok = false;
    // Decodes the sound to raw mono floats on standard output, so the returned string holds sample
    // bytes, not text.
    const std::string pcm = probe::run("ffmpeg -v error -i " + probe::quoted(file) + " -f f32le -ac 1 -", &ok);
    ASSERT_TRUE(ok);
    const auto* s = reinterpret_cast<const float*>(pcm.data());
    const std::size_t n = pcm.size() / sizeof(float);
    double sum = 0;
    // Only the second half is measured, which leaves out the start of the capture. With no samples
    // at all the division gives NaN, and the comparison below fails as it should.
    for (std::size_t i = n / 2; i < n; ++i)
        sum += double(s[i]) * s[i];
    EXPECT_GT(std::sqrt(sum / double(n - n / 2)), 0.02);
}
