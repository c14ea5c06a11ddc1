// The microphone level that moves an animated body, against a private PipeWire session whose only
// microphone is a steady tone: the level reaches the engine, and a level stopped and started again
// goes on from the noise floor it reached instead of starting over; the microphone question's answer
// starts the level only when granted while a body is worn. Going unattended stops the microphone
// meter and starts it again half a second later on the stored microphone.
#include "../PipelineTestSupport.h"

#include "facetta/engine/EngineSeam.h"
#include "facetta/torso/TorsoPlayer.h"
#include "outputs/away/LoopPlayer.h"
#include "outputs/mic/MicCapture.h"
#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/Recording.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"
#include "platform/DispatchQueue.h"
#include "tests/outputs/away/Clips.h"
#include "tests/support/PrivateAudioSession.h"
#include "tests/support/Rows.h"
#include "voice/MicMeter.h"

#include <cstdlib>
#include <set>
#include <thread>

using namespace pipeline;
using namespace pipeline::testing;
using quillora::test::PrivateAudioSession;
using quillora::test::pumpFor;

namespace {

class MicLevel : public ::testing::Test {
protected:
    static inline PrivateAudioSession* session = nullptr;
    static inline std::string skipReason;

    static void SetUpTestSuite()
    {
        if (auto missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
            !missing.empty()) {
            skipReason = missing + " is not installed";
            return;
        }
        session = new PrivateAudioSession;
        std::string error;
        if (!session->start(error, PrivateAudioSession::Pulse::without)) {
            skipReason = "no PipeWire session: " + error;
            return;
        }
        const std::string tone = session->dir() + "/tone.wav";
        if (std::system(
                ("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=120 -ar 48000 -ac 1 '" + tone + "'")
                    .c_str()) != 0) {
            skipReason = "ffmpeg could not make the tone";
            return;
        }
        session->spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                                  "{ media.class = \"Audio/Source\" node.name = \"test-tone-mic\" "
                                  "node.description = \"Tone Microphone\" }",
                                  tone},
                                 "pw-cat-tone");
        const auto toneListed = [] {
            for (const auto& m : outputs::availableMicrophones())
                if (m.id == "test-tone-mic")
                    return true;
            return false;
        };
        if (!waitUntil(toneListed))
            skipReason = "the tone microphone did not appear";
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
    }
};

// Whether a block's level has reached the engine since the level (re)started.
bool levelReachedEngine(Pipeline& p)
{
    bool arrived = false;
    p.toEngine("test: read the voice",
               [&arrived](facetta::FilterEngine& e) { arrived = facetta::EngineSeam::context(e).voiceDb.has_value(); });
    p.drainFrameQueue();
    return arrived;
}

}  // namespace

TEST_F(MicLevel, ReachesTheEngineAndARestartGoesOnFromTheFloorItReached)
{
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline p(quietOptions(store, dir.path));
    ASSERT_TRUE(p.hasEngine());

    const auto voiceArrived = [&] { return levelReachedEngine(p); };
    const auto voice = [&] {
        float db = -1;
        p.toEngine("test: read the voice",
                   [&db](facetta::FilterEngine& e) { db = facetta::EngineSeam::context(e).voiceDb.value_or(-1); });
        p.drainFrameQueue();
        return db;
    };
    ASSERT_TRUE(waitUntil([&] {
        p.sound().startMicLevel();
        return p.sound().micLevelRunning();
    })) << "the tone microphone did not open";
    ASSERT_TRUE(pumpUntil(voiceArrived)) << "no level reached the engine";
    // The tone lies far above the floor, which creeps up 0.02 dB with every block: the voice falls.
    pumpFor(1000ms);
    const float later = voice();
    p.sound().stopMicLevel();
    ASSERT_TRUE(pumpUntil([&] { return !voiceArrived(); })) << "stopping leaves the engine without a level";

    // Started again, the first blocks' voice is below the level a fresh floor of -50 dB would give.
    p.sound().startMicLevel();
    ASSERT_TRUE(p.sound().micLevelRunning());
    ASSERT_TRUE(pumpUntil(voiceArrived));
    EXPECT_LE(voice(), later + 0.1f) << "the second start began from the first floor again";
    p.sound().stopMicLevel();
}

// The sound server restarts under a running level (its microphone comes back with it): the level is
// opened again by itself and reaches the engine once more.
TEST_F(MicLevel, ComesBackAfterTheSoundServerRestarts)
{
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline p(quietOptions(store, dir.path));
    ASSERT_TRUE(p.hasEngine());
    const auto voiceArrived = [&] { return levelReachedEngine(p); };
    p.sound().startMicLevel();
    ASSERT_TRUE(pumpUntil(voiceArrived)) << "no level reached the engine";

    std::string error;
    session->stopAudio();
    ASSERT_TRUE(session->startAudio(error)) << error;
    session->spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                              "{ media.class = \"Audio/Source\" node.name = \"test-tone-mic\" "
                              "node.description = \"Tone Microphone\" }",
                              session->dir() + "/tone.wav"},
                             "pw-cat-tone-again");
    // What reached the engine before the restart is forgotten; only a new block sets it again.
    p.toEngine("test: forget the voice", [](facetta::FilterEngine& e) { e.setVoiceDb(std::nullopt); });
    EXPECT_TRUE(pumpUntil(voiceArrived, std::chrono::seconds(30))) << "the level never came back";
    EXPECT_TRUE(p.sound().micLevelRunning());
    p.sound().stopMicLevel();
}

// Across the seam: a body chosen on the Pipeline over the sample clip listens to the microphone, and
// the level the engine gets from it reaches the body's player, which then talks and gestures although
// the face in the clip never moves its mouth.
TEST_F(MicLevel, ALiveLevelMakesTheChosenBodyTalk)
{
    const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";
    if (!fs::exists(sample))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline p(quietOptions(store, dir.path));
    ASSERT_TRUE(p.hasEngine());
    p.sources().openVideo(sample.string());
    p.filters().setTorso("hoodie");
    ASSERT_TRUE(p.sound().micLevelRunning()) << "choosing the body did not start the level";

    struct Seen {
        std::optional<float> engineLevel;
        std::optional<double> recorded;  // the player's newest voice entry
        bool talking = false;
        std::string clip;
    };
    std::set<std::string> clips;
    const auto look = [&] {
        Seen seen;
        p.toEngine("test: read the body", [&seen](facetta::FilterEngine& e) {
            const auto& ctx = facetta::EngineSeam::context(e);
            seen.engineLevel = ctx.voiceDb;
            if (ctx.torsoPlayer) {
                if (!ctx.torsoPlayer->voice.empty())
                    seen.recorded = ctx.torsoPlayer->voice.back().v;
                seen.talking = ctx.torsoPlayer->isTalking();
                seen.clip = ctx.torsoPlayer->clip;
            }
        });
        p.drainFrameQueue();
        clips.insert(seen.clip);
        return seen;
    };
    // The tone lies far above the first floor: a voice the player records and talks with.
    ASSERT_TRUE(pumpUntil(
        [&] {
            const Seen s = look();
            return s.engineLevel && s.recorded && *s.recorded > 10 && s.talking;
        },
        30s))
        << "the level did not reach the body's player";
    // Talking moves the body on from idling into its gestures.
    EXPECT_TRUE(pumpUntil(
        [&] {
            look();
            return clips.count("explain") || clips.count("count") || clips.count("celebrate") || clips.count("point");
        },
        30s));

    // Without a body the level stops, and the engine is left without one.
    p.filters().setTorso("none");
    EXPECT_FALSE(p.sound().micLevelRunning());
    EXPECT_TRUE(pumpUntil([&] { return !look().engineLevel; }));
}

namespace {

struct AnswerRow {
    const char* name;
    bool granted;
    bool bodyWorn;  // still worn when the answer comes
    bool levelRuns;
};

class MicAnswer : public MicLevel, public ::testing::WithParamInterface<AnswerRow> {};

}  // namespace

// Wearing a body asks the microphone question; the level starts once the answer grants it, and only
// while a body is still worn.
TEST_P(MicAnswer, StartsTheLevelOnlyWhenGrantedWhileABodyIsWorn)
{
    const AnswerRow& row = GetParam();
    ASSERT_TRUE(waitUntil([] { return outputs::openMicrophone("", "quillora.probe") != nullptr; }))
        << "the tone microphone does not open";
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    Pipeline::Options o = quietOptions(store, dir.path);
    o.listPacks = [](std::vector<std::string>& torsos, std::vector<std::string>&) { torsos = {"robot"}; };
    Pipeline p(std::move(o));
    auto access = std::make_shared<Recording::MicAccess>(Recording::MicAccess::notAsked);
    std::function<void(bool)> answer;
    int asked = 0;
    Recording::Services services;
    services.micAccess = [access] { return *access; };
    services.askMicAccess = [&](std::function<void(bool)> a) {
        ++asked;
        answer = std::move(a);
    };
    p.recording().setServices(services);

    p.filters().setTorso("robot");
    ASSERT_EQ(asked, 1);
    EXPECT_FALSE(p.sound().micLevelRunning());
    if (!row.bodyWorn)
        p.filters().setTorso("none");
    *access = row.granted ? Recording::MicAccess::granted : Recording::MicAccess::refused;
    bool answered = false;
    std::thread([&] { answer(row.granted); }).join();  // the system answers on a thread of its own
    platform::postToMain([&] { answered = true; });    // after the answer's own hop to the main thread
    ASSERT_TRUE(pumpUntil([&] { return answered; }));
    EXPECT_EQ(p.sound().micLevelRunning(), row.levelRuns);
    EXPECT_EQ(asked, 1);
    p.sound().stopMicLevel();
}

INSTANTIATE_TEST_SUITE_P(Rows, MicAnswer,
                         ::testing::Values(AnswerRow{"GrantedWhileWorn", true, true, true},
                                           AnswerRow{"RefusedWhileWorn", false, true, false},
                                           AnswerRow{"GrantedAfterTheBodyCameOff", true, false, false}),
                         quillora::test::RowName());

TEST_F(MicLevel, GoingUnattendedStopsTheMeterAndStartsItAgainHalfASecondLater)
{
    TempDir dir;
    platform::Defaults store{dir.path / "settings.json"};
    store.set("micID", "test-tone-mic");
    Pipeline p(quietOptions(store, dir.path));
    std::vector<std::pair<double, std::function<void()>>> scheduled;  // the main thread's timers
    AwayMode::Services away;
    away.muteMicrophones = [] { return outputs::MicMute::Result{}; };
    away.restoreMicrophones = [] {};
    away.after = [&](double seconds, std::function<void()> work) {
        scheduled.emplace_back(seconds, std::move(work));
    };
    p.away().setServices(away);
    away_test::writeClip(p.away().loopURL(), 60);
    p.away().refreshLoopState();

    auto& meter = voice::MicMeter::shared();
    meter.start("test-tone-mic");
    ASSERT_TRUE(meter.listening()) << "the tone microphone did not open";
    ASSERT_TRUE(waitUntil([&] { return meter.loudNow() > 0; }));

    p.away().setUnattended(true);
    ASSERT_TRUE(p.away().isUnattended());
    EXPECT_FALSE(meter.listening());
    EXPECT_EQ(meter.loudNow(), 0);
    ASSERT_EQ(scheduled.size(), 1u);
    EXPECT_DOUBLE_EQ(scheduled[0].first, 0.5);
    scheduled[0].second();
    EXPECT_TRUE(meter.listening());
    EXPECT_EQ(meter.micID(), "test-tone-mic");
    p.away().setUnattended(false);

    // A meter that wasn't listening stays off.
    meter.stop();
    scheduled.clear();
    p.away().setUnattended(true);
    EXPECT_TRUE(scheduled.empty());
    EXPECT_FALSE(meter.listening());
    p.away().setUnattended(false);
}
