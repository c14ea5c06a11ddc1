// Going live from the Pipeline. The first group makes real streams that never connect and plays the
// stream's reports itself; the last group sends the camera's pictures to a private nginx-rtmp server
// and reads the recording back.
#include "pipeline/FrameRoad.h"
#include "pipeline/LiveSession.h"
#include "pipeline/Recording.h"
#include "pipeline/Sources.h"
#include "tests/pipeline/PipelineTestSupport.h"
#include "tests/support/NginxRtmp.h"
#include "tests/support/Rows.h"

#include "outputs/live/LiveMic.h"
#include "outputs/live/LiveStream.h"
#include "platform/HostClock.h"

#include <QCoreApplication>
#include <QDateTime>

#include <chrono>
#include <cmath>
#include <thread>

using namespace pipeline;
using namespace pipeline::testing;
using State = outputs::LiveStream::State;

namespace {

using quillora::test::PrintTo;

// A microphone that sends a quiet tone in 10 ms blocks while it runs.
class ToneMic : public outputs::MicCapture {
public:
    explicit ToneMic(std::string name)
        : name_(std::move(name))
    {
    }
    // A thread that can still be joined ends the program when it is destroyed, so the sound must
    // be stopped first.
    ~ToneMic() override { stop(); }
    const std::string& name() const override { return name_; }
    // Starting again first ends the earlier thread, because assigning over a running one would end
    // the program. The flag is raised before the thread is made; otherwise its loop could find it
    // down and finish at once.
    bool start(Handler handler) override
    {
        stop();
        running_ = true;
        thread_ = std::thread([this, handler] {
            std::vector<float> block(480);
            // The count runs on across blocks, so the sine has no jump where one block of 480
            // samples, 10 ms at 48000 a second, meets the next.
            std::int64_t n = 0;
            while (running_) {
                // The time is read before the block is filled and goes out with it. As the pause
                // comes on top of the work, blocks arrive slightly slower than real time.
                const double t = platform::HostClock::now();
                for (auto& s : block)
                    s = 0.2f * float(std::sin(2 * M_PI * 440 * double(n++) / 48000));
                handler(block.data(), int(block.size()), t);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        return true;
    }
    // The flag goes down before the wait, or the loop would never end. Stopping twice, or without
    // a start, does nothing. It must not be called from the handler, since a thread cannot wait
    // for itself.
    void stop() override
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::string name_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

// Runs a Pipeline with one fake camera and replaces what recording and going live ask of the
// outside: permission, voice name, stream, start and microphone. The replacements read the fields
// below when they are called, so a test can change an answer after the set-up.
class GoLive : public ::testing::Test {
protected:
    TempDir dir;
    std::unique_ptr<platform::Defaults> store = std::make_unique<platform::Defaults>(dir.path / "settings.json");
    std::unique_ptr<Pipeline> p;
    // Owned by the Pipeline's options and then by the Pipeline; this pointer is good only while
    // the Pipeline lives.
    FakeCameraSystem* cameras = nullptr;

    // The arguments a stream was asked for, exactly as they came, together with the stream.
    // Holding it here lets a test play reports of a stream that the session has already let go.
    struct Made {
        std::string server, key;
        int width, height, bitrate;
        bool hasAudio;
        std::shared_ptr<outputs::LiveStream> stream;
    };
    std::vector<Made> made;
    int started = 0;
    // While this is off, starting a stream is counted and nothing more, so no connection is tried
    // and each report comes from the test.
    bool connectForReal = false;
    std::optional<std::string> micName = "Desk Mic";  // none: no microphone opens
    Recording::MicAccess access = Recording::MicAccess::granted;
    // The callback that waits for the user's answer about the microphone; a test calls it to give
    // that answer.
    std::function<void(bool)> pendingAnswer;
    std::optional<QString> voice;

    void SetUp() override
    {
        Pipeline::Options o = quietOptions(*store, dir.path);
        auto system = std::make_unique<FakeCameraSystem>();
        system->devices.push_back({{"cam0", "Desk Camera"}, {fmt(1280, 720)}, fmt(1280, 720)});
        // The plain pointer has to be taken before ownership moves into the options on the next
        // line.
        cameras = system.get();
        o.cameras = std::move(system);
        p = std::make_unique<Pipeline>(std::move(o));

        Recording::Services r;
        r.micAccess = [this] { return access; };
        r.askMicAccess = [this](std::function<void(bool)> answer) { pendingAnswer = std::move(answer); };
        r.voiceChanger = [this] { return voice; };
        p->recording().setServices(std::move(r));

        LiveSession::Services l;
        l.makeStream = [this](const std::string& server, const std::string& key, int w, int h, int rate, bool audio) {
            // The stream is a real one, so the checks of address and key are its own and not the
            // fixture's.
            auto s = outputs::LiveStream::create(server, key, w, h, rate, audio);
            made.push_back({server, key, w, h, rate, audio, s});
            return s;
        };
        l.startStream = [this](outputs::LiveStream& s) {
            ++started;
            if (connectForReal)
                s.start();
        };
        l.makeMic = [this]() -> std::unique_ptr<outputs::LiveMic> {
            if (!micName)
                return nullptr;
            return std::make_unique<outputs::LiveMic>(std::make_unique<ToneMic>(*micName), outputs::SoundHooks{});
        };
        p->live().setServices(std::move(l));
    }
    // The Pipeline goes first because its services point back into this fixture. Several fields
    // they use are declared after it, and so would be destroyed before it if it were left to the
    // destructor.
    void TearDown() override { p.reset(); }

    void turnCameraOn()
    {
        p->sources().selectCamera(p->sources().cameras().at(0));
        // A failed assertion here leaves just this helper; the test that called it runs on.
        ASSERT_FALSE(p->sources().source().isNone());
    }
    // Plays a report of the stream as its own queue would.
    void report(const std::shared_ptr<outputs::LiveStream>& s, State state)
    {
        // The report is handled through the main thread's events, so these are turned once before
        // returning. Tests still wait for the result where more turns may be needed.
        s->onState(state);
        QCoreApplication::processEvents();
    }
    void congested(const std::shared_ptr<outputs::LiveStream>& s, bool on)
    {
        s->onCongested(on);
        QCoreApplication::processEvents();
    }
    // Fits the first stream of a test only, as it expects exactly one to have been made. Nothing
    // connects yet: the stream stays in its connecting state until a live report is played.
    std::shared_ptr<outputs::LiveStream> goLiveAndConnect()
    {
        p->live().goLive("rtmp://127.0.0.1:1935/live", "key-1");
        EXPECT_EQ(made.size(), 1u);
        return made.empty() ? nullptr : made.back().stream;
    }
};

TEST_F(GoLive, WithoutAPictureSourceNothingIsMade)
{
    p->live().goLive("rtmp://127.0.0.1/live", "k");
    EXPECT_EQ(p->status(), "Turn your camera on first: there is no picture to stream.");
    EXPECT_TRUE(made.empty());
    EXPECT_FALSE(p->live().stream());
    EXPECT_FALSE(p->live().liveConnecting());
}

struct SizeCase {
    const char* name;
    bool vertical;
    bool mic;
    int width, height, bitrate;
};

// Joins the fixture with a table row, so every size is tried on a fresh Pipeline.
class GoLiveSizes : public GoLive, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(GoLiveSizes, SizeRateAndSoundAreFixedWhenTheStreamIsMade)
{
    const auto c = GetParam();
    turnCameraOn();
    p->recording().setVerticalRecording(c.vertical);
    // Has to come before going live, because the microphone is opened at that moment, and whether
    // there is one settles if the stream has sound.
    if (!c.mic)
        micName.reset();
    p->live().goLive(" rtmp://127.0.0.1/live ", " key ");
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].server, " rtmp://127.0.0.1/live ") << "the stream trims the texts itself";
    EXPECT_EQ(made[0].key, " key ");
    EXPECT_EQ(made[0].width, c.width);
    EXPECT_EQ(made[0].height, c.height);
    EXPECT_EQ(made[0].bitrate, c.bitrate);
    EXPECT_EQ(made[0].hasAudio, c.mic);
    EXPECT_EQ(p->live().stream(), made[0].stream);
    EXPECT_TRUE(p->live().liveConnecting());
    // The starting time stays empty until the stream reports that it is live; being made and
    // started is not enough.
    EXPECT_FALSE(p->live().liveSince());
    EXPECT_EQ(p->status(), "Connecting to the stream server…");
    EXPECT_EQ(started, 1);

    // While a stream exists, going live again does nothing.
    p->live().goLive("rtmp://127.0.0.1/live", "other");
    EXPECT_EQ(made.size(), 1u);
    EXPECT_EQ(started, 1);
}

// The camera delivers 1280×720, so the sizes belong to the stream and not to the source. The
// silent row differs from the wide one in its sound alone: without a microphone the size and the
// rate stay.
INSTANTIATE_TEST_SUITE_P(Table, GoLiveSizes,
                         ::testing::Values(SizeCase{"wide", false, true, 1920, 1080, 4'500'000},
                                           SizeCase{"vertical", true, true, 720, 1280, 3'500'000},
                                           SizeCase{"silent", false, false, 1920, 1080, 4'500'000}),
                         quillora::test::RowName());

TEST_F(GoLive, AStreamThatCannotBeMadeSaysWhyAndLeavesNothingBehind)
{
    turnCameraOn();
    // The scheme is not one for RTMP, so the stream is refused before anything is started.
    p->live().goLive("ftp://example.com/live", "k");
    EXPECT_TRUE(p->status().startsWith("Couldn't go live: ")) << p->status().toStdString();
    // Some reason must follow the opening words, but its wording belongs to the stream and is not
    // fixed here.
    EXPECT_GT(p->status().size(), QString("Couldn't go live: ").size());
    EXPECT_FALSE(p->live().stream());
    EXPECT_FALSE(p->live().liveMic());
    EXPECT_FALSE(p->live().liveConnecting());
    EXPECT_EQ(started, 0);
}

struct LineCase {
    const char* name;
    bool vertical;
    Recording::MicAccess access;
    bool micOpens;
    std::optional<QString> voice;
    const char* line;
};

class GoLiveLines : public GoLive, public ::testing::WithParamInterface<LineCase> {};

TEST_P(GoLiveLines, TheLiveLineSaysSizeSoundAndVoice)
{
    const auto c = GetParam();
    turnCameraOn();
    p->recording().setVerticalRecording(c.vertical);
    access = c.access;
    if (!c.micOpens)
        micName.reset();
    // The voice name, like the permission and the microphone, must be in place before going live,
    // since the live line is composed from them.
    voice = c.voice;
    auto s = goLiveAndConnect();
    ASSERT_TRUE(s);
    const auto before = QDateTime::currentDateTime();
    report(s, State{State::Kind::live, std::nullopt});
    ASSERT_TRUE(pumpUntil([&] { return p->live().liveSince().has_value(); }));
    // One second of slack is given, so that a starting time rounded down does not fail the check.
    EXPECT_GE(*p->live().liveSince(), before.addSecs(-1));
    EXPECT_FALSE(p->live().liveConnecting());
    EXPECT_EQ(p->status(), QString::fromUtf8(c.line));
    // Permission comes before the device: in the refused row a microphone could be opened, yet
    // none may be held.
    EXPECT_EQ(bool(p->live().liveMic()), c.micOpens && c.access == Recording::MicAccess::granted);
}

// The parts of the line keep their order: size, then sound or the reason for silence, then the
// voice changer. The last row has all three at once, and shows that the voice is named even when
// there is no sound.
INSTANTIATE_TEST_SUITE_P(
    Table, GoLiveLines,
    ::testing::Values(
        LineCase{"wide", false, Recording::MicAccess::granted, true, std::nullopt,
                 "You're live. Sound from Desk Mic."},
        LineCase{"vertical", true, Recording::MicAccess::granted, true, std::nullopt,
                 "You're live, vertical (your call still gets the wide picture). Sound from Desk Mic."},
        LineCase{"voice", false, Recording::MicAccess::granted, true, QString("Robot"),
                 "You're live. Sound from Desk Mic. Voice changer: Robot."},
        LineCase{"refused", false, Recording::MicAccess::refused, true, std::nullopt,
                 "You're live. No sound: Quillora isn't allowed to use the microphone (allow it in your desktop's "
                 "privacy settings)."},
        LineCase{"nomic", true, Recording::MicAccess::granted, false, QString("Robot"),
                 "You're live, vertical (your call still gets the wide picture). No sound: Quillora couldn't open a "
                 "microphone (pick one in your desktop's sound settings). Voice changer: Robot."}),
    quillora::test::RowName());

TEST_F(GoLive, TheMicrophoneQuestionComesFirstAndGoingLiveRunsAgainOnTheAnswer)
{
    turnCameraOn();
    access = Recording::MicAccess::notAsked;
    p->live().goLive("rtmp://127.0.0.1/live", "k");
    EXPECT_TRUE(made.empty());
    ASSERT_TRUE(pendingAnswer);
    // The permission must have changed before the answer is given. Going live runs again from the
    // start and reads it anew; if it still said that nobody was asked, the question would come a
    // second time.
    access = Recording::MicAccess::refused;
    // The answer comes from another thread, as a desktop's reply may. Nothing has to be made by
    // the time that thread ends; the main thread does it when its events are turned below.
    std::thread([answer = pendingAnswer] { answer(false); }).join();
    ASSERT_TRUE(pumpUntil([&] { return !made.empty(); }));
    EXPECT_EQ(made[0].server, "rtmp://127.0.0.1/live");
    EXPECT_EQ(made[0].key, "k");
    // A refusal does not stop the stream: it is made with the first call's server and key, but
    // without sound.
    EXPECT_FALSE(made[0].hasAudio);
}

TEST_F(GoLive, CongestionWarnsOnlyWhileLiveAndItsEndRestoresTheLiveLine)
{
    turnCameraOn();
    voice = QString("Robot");
    auto s = goLiveAndConnect();
    // Played before the live report, the warning must not replace the connecting line.
    congested(s, true);
    EXPECT_EQ(p->status(), "Connecting to the stream server…") << "not live yet";

    report(s, State{State::Kind::live, std::nullopt});
    ASSERT_TRUE(pumpUntil([&] { return p->live().liveSince().has_value(); }));
    // The line is kept as it was on going live, to be compared after the congestion has come and
    // gone.
    const QString line = p->status();
    EXPECT_EQ(line, "You're live. Sound from Desk Mic. Voice changer: Robot.");

    congested(s, true);
    ASSERT_TRUE(pumpUntil([&] { return p->status().startsWith("Your internet"); }));
    EXPECT_EQ(p->status(), "Your internet can't keep up with the stream: some pictures are being left out. Calls "
                           "and recordings are not affected.");
    voice = QString("Chipmunk");  // the line shown again is the one composed when the stream went live
    congested(s, false);
    ASSERT_TRUE(pumpUntil([&] { return p->status() == line; })) << p->status().toStdString();
}

// An end without a sentence is an ordinary one; with a sentence, that text is added after the
// notice that the stream stopped.
struct EndCase {
    const char* name;
    bool wasLive;
    std::optional<std::string> sentence;
    const char* status;
};

class GoLiveEnds : public GoLive, public ::testing::WithParamInterface<EndCase> {};

TEST_P(GoLiveEnds, TheEndClearsEveryLiveField)
{
    const auto c = GetParam();
    turnCameraOn();
    auto s = goLiveAndConnect();
    // Only some rows go live before the end, so the clearing is tried both from the connecting
    // state and from the live one.
    if (c.wasLive) {
        report(s, State{State::Kind::live, std::nullopt});
        ASSERT_TRUE(pumpUntil([&] { return p->live().liveSince().has_value(); }));
    }
    report(s, State::ended(c.sentence));
    // The stream leaving the session is the sign that the end was handled; the other fields are
    // read after it.
    ASSERT_TRUE(pumpUntil([&] { return !p->live().stream(); }));
    EXPECT_FALSE(p->live().liveSince());
    EXPECT_FALSE(p->live().liveConnecting());
    EXPECT_FALSE(p->live().liveMic());
    EXPECT_EQ(p->status(), QString::fromUtf8(c.status));
}

INSTANTIATE_TEST_SUITE_P(Table, GoLiveEnds,
                         ::testing::Values(EndCase{"stoppedWhileLive", true, std::nullopt, "Stream ended."},
                                           EndCase{"serverSilent", false, "The server didn't answer.",
                                                   "The stream stopped. The server didn't answer."},
                                           EndCase{"droppedWhileLive", true, "R", "The stream stopped. R"}),
                         quillora::test::RowName());

TEST_F(GoLive, ReportsFromAnEndedStreamAreIgnoredOnceANewOneIsMade)
{
    turnCameraOn();
    // Holding the old stream keeps its callbacks usable after the session has dropped it, which
    // the late reports below depend on.
    auto first = goLiveAndConnect();
    report(first, State::ended());
    ASSERT_TRUE(pumpUntil([&] { return !p->live().stream(); }));
    p->live().goLive("rtmp://127.0.0.1/live", "key-2");
    ASSERT_EQ(made.size(), 2u);
    auto second = made[1].stream;

    report(first, State{State::Kind::live, std::nullopt});
    congested(first, true);
    report(first, State::ended("old"));
    // Since nothing is meant to change, there is no condition to wait for. The events are turned
    // once more, so that a late report that was wrongly accepted would have had its chance to
    // show.
    QCoreApplication::processEvents();
    EXPECT_EQ(p->live().stream(), second);
    EXPECT_TRUE(p->live().liveConnecting());
    EXPECT_FALSE(p->live().liveSince());
    EXPECT_EQ(p->status(), "Connecting to the stream server…");
}

// ---- the whole road to a real server

class GoLiveToNginx : public GoLive {
protected:
    // Skipping comes before the base set-up, so no Pipeline exists then and the tear-down resets
    // an empty pointer. The server has to be running before a stream can be started towards it.
    void SetUp() override
    {
        if (!live_testing::nginxInstalled())
            GTEST_SKIP() << "nginx with the RTMP and stream modules is not installed";
        QString problem;
        ASSERT_TRUE(server.start(problem)) << problem.toStdString();
        GoLive::SetUp();
        connectForReal = true;
    }
    // Goes live with the camera on, stays live (running `whileLive` first) until `pictures` more pictures
    // have been rendered and the server has recorded at least `video` pictures and `audio` sound
    // packets, stops, and returns what nginx recorded. Waiting on what arrived rather than on seconds
    // or on pictures rendered keeps the test fair on a slow or busy machine.
    live_testing::Probe streamFor(std::uint64_t pictures, int video, int audio,
                                  const std::function<void()>& whileLive = {})
    {
        turnCameraOn();
        p->live().goLive(server.rtmpUrl().toStdString(), "pipeline-test");
        // The wait also ends when the stream is gone, so a refused connection fails at once with
        // its status and the server's log, and not after two minutes.
        EXPECT_TRUE(pumpUntil([&] { return p->live().liveSince().has_value() || !p->live().stream(); }, 120s));
        EXPECT_TRUE(p->live().liveSince()) << p->status().toStdString() << server.log().toStdString();
        if (whileLive)
            whileLive();
        // Counted from after the callback, so the pictures waited for were rendered with whatever
        // it changed already in force.
        const auto from = p->frames().frameCounters().rendered;
        live_testing::Probe sofar;
        // Starts at the clock's zero, so the first look at the recording is not held back by the
        // half-second limit.
        auto lastLook = std::chrono::steady_clock::time_point{};
        // ffprobe reads the recording as nginx writes it, at most twice a second.
        const auto recordedEnough = [&] {
            const auto now = std::chrono::steady_clock::now();
            if (now - lastLook < 500ms)
                return false;
            lastLook = now;
            const auto files = server.recordings();
            // Until nginx has made the file there is nothing to read, and with more than one it
            // would not be clear which to count.
            if (files.size() != 1)
                return false;
            sofar = live_testing::NginxRtmp::probe(server.root() + "/rec/" + files[0]);
            return sofar.videoPackets >= video && sofar.audioPackets >= audio;
        };
        // The rendered count is tested first, so the recording is not read at all before enough
        // pictures have been made.
        EXPECT_TRUE(
            pumpUntil([&] { return p->frames().frameCounters().rendered >= from + pictures && recordedEnough(); },
                      180s))
            << "recorded so far: " << sofar.text.toStdString();
        // The stream may have ended by itself meanwhile, so it is asked for again and held while
        // it is stopped.
        if (auto s = p->live().stream())
            s->stop();
        EXPECT_TRUE(pumpUntil([&] { return !p->live().stream(); }, 60s));
        EXPECT_EQ(p->status(), "Stream ended.");
        const QString file = server.recording();
        EXPECT_FALSE(file.isEmpty()) << server.log().toStdString();
        // The finished file is read once more, because the last look was taken while it was still
        // being written.
        return live_testing::NginxRtmp::probe(file);
    }
    live_testing::NginxRtmp server;
};

TEST_F(GoLiveToNginx, TheCamerasPicturesAndTheMicrophoneReachTheServer)
{
    // Sixty more rendered pictures are asked for but just twenty recorded ones, which leaves room
    // for pictures dropped by a slow machine.
    const auto probe = streamFor(60, 20, 50);
    ASSERT_TRUE(probe.ok) << probe.text.toStdString();
    EXPECT_EQ(probe.videoCodec, "h264");
    EXPECT_EQ(probe.width, 1920);
    EXPECT_EQ(probe.height, 1080);
    EXPECT_GE(probe.videoPackets, 20) << probe.text.toStdString();
    EXPECT_EQ(probe.audioCodec, "aac");
    EXPECT_GE(probe.audioPackets, 50) << probe.text.toStdString();
    EXPECT_GT(probe.duration, 1.0) << probe.text.toStdString();
}

TEST_F(GoLiveToNginx, AVerticalStreamKeepsItsSizeWhenVerticalIsTurnedOff)
{
    p->recording().setVerticalRecording(true);
    // Vertical recording is switched off once the stream is live, and the recording must still be
    // 720×1280. No sound packets are waited for, as the picture size alone matters here.
    const auto probe = streamFor(40, 13, 0, [&] { p->recording().setVerticalRecording(false); });
    ASSERT_TRUE(probe.ok) << probe.text.toStdString();
    EXPECT_EQ(probe.width, 720);
    EXPECT_EQ(probe.height, 1280);
    EXPECT_GE(probe.videoPackets, 13) << probe.text.toStdString();
}

}  // namespace
