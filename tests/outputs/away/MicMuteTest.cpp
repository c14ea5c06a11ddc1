/*
 * Checks muting and restoring against a PipeWire session of its own, reading the mute state back
 * through pactl as well as from the returned results. The session and its microphones start once
 * for the suite, while each test gets a fresh settings file. muteAll records the earlier state in
 * that file and restore puts it back, so the tests follow this pair through repeated muting, an
 * absent device, a killed process and an unreachable server. The last test covers the stored text
 * alone and needs no session.
 */
#include "outputs/away/MicMute.h"

#include "platform/Defaults.h"
#include "tests/support/PrivateAudioSession.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>

namespace {

using namespace outputs;
using quillora::test::PrivateAudioSession;
using quillora::test::TempDir;
using quillora::test::waitUntil;

constexpr const char* realMic = "test-desk-mic";
constexpr const char* realName = "Desk Microphone";
constexpr const char* virtualMic = "test-virtual-mic";

// A private PipeWire session with a real-looking microphone, a virtual one and turvelmic's.
class MicMuteTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Failures here are only recorded: SetUp turns skipReason into a skip and startError into
        // a failed assertion for each test, so a machine without the audio packages skips the
        // suite instead of failing it.
        if (const std::string missing = PrivateAudioSession::missingProgram(); !missing.empty()) {
            skipReason = "\"" + missing + "\" is not installed (scripts/setup installs the audio packages)";
            return;
        }
        session = new PrivateAudioSession;
        std::string error;
        if (!session->start(error)) {
            startError = "private PipeWire session: " + error;
            return;
        }
        const std::string quiet = session->dir() + "/quiet.wav";
        // Ten minutes of silence at 48 kHz. A source exists only while its pw-cat is playing, so
        // the file has to outlast the whole suite.
        PrivateAudioSession::writeWav(quiet, std::vector<float>(48000 * 600, 0.0f));
        auto source = [&](const char* node, const char* cls, const char* description) {
            // Setting media.class makes a playback stream appear to the session as a microphone.
            // The class is what tells the real-looking one from the virtual one.
            session->spawnForSession({"pw-cat", "--playback", "--rate", "48000", "--channels", "1", "-P",
                                      std::string("{ media.class = \"") + cls + "\" node.name = \"" + node +
                                          "\" node.description = \"" + description + "\" }",
                                      quiet},
                                     node);
        };
        source(realMic, "Audio/Source", realName);
        source(virtualMic, "Audio/Source/Virtual", "Virtual Test Microphone");
        session->spawnForSession({TURVELMIC_PATH}, "turvelmic");
        // Spawning returns before the nodes are registered, so wait for all three names; a test
        // that began earlier could list too few microphones.
        if (!waitUntil([] {
                const std::string list = PrivateAudioSession::capture("pactl list sources short 2>/dev/null");
                return list.find(realMic) != std::string::npos && list.find(virtualMic) != std::string::npos &&
                       list.find("QuilloraMicrophone") != std::string::npos;
            }))
            startError = "the test microphones did not appear: " +
                         PrivateAudioSession::capture("pactl list sources short 2>&1");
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
        // The sources outlive each test, so a mute left by the previous one is cleared here.
        setMute(realMic, false);
        setMute(virtualMic, false);
    }

    static bool muted(const std::string& uid)
    {
        // Output without "yes", such as none at all, reads as not muted.
        return PrivateAudioSession::capture("pactl get-source-mute " + uid).find("yes") != std::string::npos;
    }
    static void setMute(const std::string& uid, bool on)
    {
        PrivateAudioSession::capture("pactl set-source-mute " + uid + (on ? " 1" : " 0"));
    }

    TempDir dir_;
    // Built from dir_, which therefore has to stay declared above it.
    platform::Defaults store_{dir_.path / "settings.json"};
    static inline PrivateAudioSession* session = nullptr;
    static inline std::string skipReason, startError;
};

TEST_F(MicMuteTest, OnlyRealMicrophonesAreListedAndMuted)
{
    const auto devices = MicMute::inputDevices();
    // One entry out of the three sources in the session: the virtual microphone and turvelmic's
    // are left out.
    ASSERT_EQ(devices.size(), 1u) << PrivateAudioSession::capture("pactl list sources short");
    EXPECT_EQ(devices[0].uid, realMic);
    EXPECT_EQ(devices[0].name, realName);

    const auto result = MicMute::muteAll(store_);
    EXPECT_TRUE(result.reached);
    EXPECT_EQ(result.muted, std::vector<std::string>{realName});
    EXPECT_TRUE(result.live.empty());
    EXPECT_TRUE(result.idle.empty());
    EXPECT_TRUE(muted(realMic));
    EXPECT_FALSE(muted(virtualMic));
    const auto saved = MicMute::loadSaved(store_);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].uid, realMic);
    // The saved value is the state before muting, here 0 for unmuted, although the microphone is
    // muted by now.
    EXPECT_EQ(saved[0].mute, 0u);

    EXPECT_EQ(MicMute::restore(store_), 1);
    EXPECT_FALSE(muted(realMic));
    // A complete restore removes the key, leaving nothing for a later restore to apply over the
    // user's own changes.
    EXPECT_FALSE(store_.data("micMuteSaved").has_value());
}

TEST_F(MicMuteTest, MutingTwiceRestoresTheStateBeforeTheFirst)
{
    MicMute::muteAll(store_);
    // The microphone is already muted at this second call. Saving that state over the first would
    // make the restore below leave it muted.
    MicMute::muteAll(store_);
    EXPECT_TRUE(muted(realMic));
    MicMute::restore(store_);
    EXPECT_FALSE(muted(realMic));

    // A microphone the user had muted stays muted after the restore.
    setMute(realMic, true);
    MicMute::muteAll(store_);
    MicMute::restore(store_);
    EXPECT_TRUE(muted(realMic));
}

TEST_F(MicMuteTest, AnAbsentMicrophoneIsKeptForALaterRestore)
{
    MicMute::muteAll(store_);
    auto saved = MicMute::loadSaved(store_);
    // An entry for a device the server doesn't have: unmuted, with channel 0 at 0.5. The restore
    // counts only the microphone it reached and keeps this entry, volume included.
    saved.push_back({"unplugged-mic", 0u, {{0, 0.5f}}});
    MicMute::storeSaved(store_, saved);

    EXPECT_EQ(MicMute::restore(store_), 1);
    EXPECT_FALSE(muted(realMic));
    const auto kept = MicMute::loadSaved(store_);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].uid, "unplugged-mic");
    EXPECT_EQ(kept[0].volumes.at(0), 0.5f);
}

TEST_F(MicMuteTest, AKilledAppsMutingIsRestoredAtTheNextStart)
{
    const auto file = dir_.path / "killed.json";
    const std::string out = session->dir() + "/helper.out";
    const pid_t helper = session->spawn({MIC_MUTE_HELPER, file.string()}, "mic-mute-helper", out);
    // The helper prints its count after muteAll has returned, so seeing "muted 1" means the kill
    // can't land halfway through the muting.
    ASSERT_TRUE(waitUntil([&] {
        return PrivateAudioSession::capture("cat " + out).find("muted 1") != std::string::npos;
    })) << session->log("mic-mute-helper");
    EXPECT_TRUE(muted(realMic));
    // SIGKILL runs no handlers or destructors, so the restore below has only what the helper had
    // already put in the file.
    session->stopChild(helper, SIGKILL);

    platform::Defaults next{file};
    EXPECT_EQ(MicMute::restore(next), 1);
    EXPECT_FALSE(muted(realMic));
    EXPECT_TRUE(MicMute::loadSaved(next).empty());
}

TEST_F(MicMuteTest, WithoutASoundServerNothingIsMuted)
{
    const char* was = std::getenv("PULSE_SERVER");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string before = was ? was : "";
    setenv("PULSE_SERVER", (dir_.path / "no-server").c_str(), 1);
    const auto result = MicMute::muteAll(store_);
    // Put back before the checks, since the pactl run by muted() inherits this variable and would
    // look for the missing server too.
    if (was)
        setenv("PULSE_SERVER", before.c_str(), 1);
    else
        unsetenv("PULSE_SERVER");
    EXPECT_FALSE(result.reached);
    EXPECT_TRUE(result.muted.empty());
    EXPECT_FALSE(muted(realMic));
    EXPECT_TRUE(MicMute::loadSaved(store_).empty());
}

TEST(MicMuteSaved, StoredFormReadsBackAndBadDataIsEmpty)
{
    // The second entry has no mute state, which must read back as unset and not as 0.
    const std::vector<MicMute::Saved> saved{{"a", 0u, {}}, {"b", std::nullopt, {{0, 0.75f}, {1, 0.5f}}}};
    const std::string text = MicMute::encodeSaved(saved);
    // Volumes are stored flat as channel and level in turn, so channel 0 at 0.75 and channel 1 at
    // 0.5 give [0,0.75,1,0.5].
    EXPECT_NE(text.find(R"("volumes":[0,0.75,1,0.5])"), std::string::npos) << text;
    EXPECT_EQ(MicMute::decodeSaved(text), saved);
    EXPECT_TRUE(MicMute::decodeSaved("nonsense").empty());
    // A lone 0 is a channel without its level; such an odd list makes the whole text read as
    // empty.
    EXPECT_TRUE(MicMute::decodeSaved(R"([{"uid":"a","volumes":[0]}])").empty());
}

}  // namespace
