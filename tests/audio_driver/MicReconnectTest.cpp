// turvelmic when the user's audio service restarts under it: it stays, connects again and publishes
// the microphone anew, with no service manager to restart it.

#include "tests/support/PrivateAudioSession.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <sstream>
#include <string>

namespace {

using quillora::test::PrivateAudioSession;
using quillora::test::waitUntil;

// Matches the second field of each "pactl list short" line, the node name, against the whole of
// `name`, so a longer name that merely contains it does not count. If pactl prints nothing, as
// when no server answers, the result is false and the caller can simply poll again.
bool listed(const char* kind, const std::string& name)
{
    std::istringstream lines(PrivateAudioSession::capture(std::string("pactl list short ") + kind + " 2>/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string index, nodeName;
        fields >> index >> nodeName;
        if (nodeName == name)
            return true;
    }
    return false;
}

TEST(MicReconnect, TheMicrophoneComesBackAfterPipeWireRestarts)
{
    const std::string missing = PrivateAudioSession::missingProgram();
    if (!missing.empty())
        GTEST_SKIP() << "\"" << missing << "\" is not installed (scripts/setup installs the audio packages)";
    PrivateAudioSession session;
    std::string error;
    ASSERT_TRUE(session.start(error)) << error;
    const pid_t driver = session.spawn({TURVELMIC_PATH}, "turvelmic");
    // Both halves are needed: the source as pactl reports it, and the feed's quoted name somewhere
    // in the raw pw-dump text.
    auto published = [] {
        return listed("sources", "QuilloraMicrophone_UID") &&
               PrivateAudioSession::capture("pw-dump 2>/dev/null").find("\"QuilloraVoiceFeed_UID\"") !=
                   std::string::npos;
    };
    // The first publication has to be seen before the restart; otherwise the later wait could pass
    // on a late first start instead of a return.
    ASSERT_TRUE(waitUntil(published, std::chrono::seconds(10))) << session.log("turvelmic");

    ASSERT_TRUE(session.restartAudio(error)) << error;
    EXPECT_TRUE(waitUntil(published, std::chrono::seconds(30))) << session.log("turvelmic");
    // With WNOHANG, waitpid gives 0 while the child still runs and its PID once it has ended. This
    // must come before stopChild, which ends the driver itself.
    EXPECT_EQ(waitpid(driver, nullptr, WNOHANG), 0) << "turvelmic ended:\n" << session.log("turvelmic");
    const std::string log = session.log("turvelmic");
    EXPECT_NE(log.find("lost the PipeWire server"), std::string::npos) << log;
    EXPECT_NE(log.find("connected again"), std::string::npos) << log;
    EXPECT_EQ(session.stopChild(driver, SIGTERM), 0) << session.log("turvelmic");
}

}  // namespace
