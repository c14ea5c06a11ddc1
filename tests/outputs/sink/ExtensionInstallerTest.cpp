// The installer's states and the camera check, over a scripted system (this machine has no
// v4l2loopback); the real system's facts are checked against the real helper elsewhere.

#include "outputs/vcam/ExtensionInstaller.h"

#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using outputs::ExtensionInstaller;
using State = ExtensionInstaller::CameraState;

namespace {

using quillora::test::pumpUntil;

// The facts of a machine, as the test sets them.
struct Facts {
    // A loaded module and a visible camera are set apart on purpose: v4l2loopback can be loaded
    // without a device of ours, and the installer answers that case differently.
    bool module = false;
    bool device = false;
    // While this is false, runningHelper() reports nobody and helperVersion is not looked at.
    bool helperRuns = false;
    // Equal to ownVersion by default, so a running helper counts as up to date unless a test
    // changes one of the two.
    std::string helperVersion = "1.0";
    std::string ownVersion = "1.0";
    // When false, ownHelperVersion() is empty and startHelper() fails, as on a machine where only
    // the application was installed.
    bool helperInstalled = true;
    // Load requests wait here until the test answers them.
    std::vector<outputs::VirtualCameraSystem::Done> pendingLoads;
    // Unload requests wait in the same way, so a test can look at the state between the request
    // and its answer.
    std::vector<outputs::VirtualCameraSystem::Done> pendingUnloads;
    // Counts successful starts only; a refused one leaves it alone.
    int starts = 0;
    // The pids handed to stopHelper(), in order.
    std::vector<pid_t> stopped;
};

// Answers the installer's questions from a Facts the test keeps. It holds a reference, so a fact
// changed in the middle of a test shows at the installer's next question, even though the
// installer owns this object.
class ScriptedSystem : public outputs::VirtualCameraSystem {
public:
    explicit ScriptedSystem(Facts& facts)
        : f_(facts)
    {
    }
    std::vector<std::string> cameraDeviceUIDs() override
    {
        // One foreign camera is always present, so "cameras seen" in the log has something to
        // list. With our device the list reads "Integrated Camera, Quillora".
        std::vector<std::string> v{"Integrated Camera"};
        if (f_.device)
            v.push_back("Quillora");
        return v;
    }
    // Follows the same flag as the list above, so the path and the name never disagree.
    std::string findCameraDevice() override { return f_.device ? "/dev/video9" : ""; }
    bool moduleLoaded() override { return f_.module; }
    std::optional<Helper> runningHelper() override
    {
        if (!f_.helperRuns)
            return std::nullopt;
        // 4242 is a made-up pid; tests expect exactly this number in `stopped` when the helper was
        // shut down.
        return Helper{f_.helperVersion, 4242};
    }
    std::string ownHelperVersion() override { return f_.helperInstalled ? f_.ownVersion : ""; }
    // Only stores the callback and never runs it, which is like a password window left open. A
    // test answers by calling it with an exit code and the command's error text.
    void loadModule(Done done) override { f_.pendingLoads.push_back(std::move(done)); }
    void unloadModule(Done done) override { f_.pendingUnloads.push_back(std::move(done)); }
    bool startHelper(std::string& error) override
    {
        if (!f_.helperInstalled) {
            error = "quillora-camera is not installed beside Quillora";
            return false;
        }
        // From here on runningHelper() reports our own version, so a later comparison finds
        // nothing left to replace.
        ++f_.starts;
        f_.helperRuns = true;
        f_.helperVersion = f_.ownVersion;
        return true;
    }
    void stopHelper(pid_t pid) override
    {
        // The pid is recorded but not compared, so a wrong one shows up in the test's expectation
        // and not here.
        f_.stopped.push_back(pid);
        f_.helperRuns = false;
    }

private:
    // Must outlive the installer that owns this object.
    Facts& f_;
};

// Each test sets facts_, calls make(), and then drives the installer while pumpUntil() turns the
// event loop. Messages pile up in messages_, because message() only shows the latest one.
class InstallerTest : public ::testing::Test {
protected:
    // The Qt application has to exist before the first installer is made and its events are
    // pumped.
    static void SetUpTestSuite() { quillora::test::coreApp(); }

    // Called after the facts are set, so the installer never sees the defaults by accident. The
    // connection is made after construction, so messages_ holds only what is said from then on.
    void make()
    {
        installer_ = std::make_unique<ExtensionInstaller>(std::make_unique<ScriptedSystem>(facts_));
        QObject::connect(installer_.get(), &ExtensionInstaller::messageChanged,
                         [this](const QString& m) { messages_ << m; });
        // Keeps the check's log inside the temporary folder, where logLines() looks for it.
        installer_->setLogFolder(dir_.path() + "/Quillora");
        // Shortens the pause between looks for the camera. The log text still speaks of 16 s,
        // whatever interval is set here.
        installer_->setCheckInterval(5);
    }
    // A log that was never created and an empty one both give an empty list, so isEmpty() means
    // "nothing was noted".
    QStringList logLines()
    {
        QFile f(dir_.path() + "/Quillora/camera_check.log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // A grace for something that must not happen to show itself.
    void settle() { quillora::test::pumpFor(50ms); }

    QTemporaryDir dir_;
    // Declared before installer_ and so destroyed after it, which keeps the scripted system's
    // reference valid to the end.
    Facts facts_;
    std::unique_ptr<ExtensionInstaller> installer_;
    QStringList messages_;  // every message, in order
};

// The state is reached first and the absences are checked after a pause, since a needless helper
// start or log line could still arrive a little later.
TEST_F(InstallerTest, StartUpWithOurCameraAndTheSameHelperIsInstalledAndQuiet)
{
    facts_.module = facts_.device = facts_.helperRuns = true;
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::installed; }));
    settle();
    EXPECT_EQ(installer_->message(), "");
    EXPECT_EQ(facts_.starts, 0);
    EXPECT_FALSE(installer_->cameraLost());
    EXPECT_TRUE(logLines().isEmpty());
}

// Looking at the properties is only a question: with nothing installed it must neither start the
// helper nor bring up a password prompt.
TEST_F(InstallerTest, StartUpWithoutOurCameraIsMissing)
{
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::missing; }));
    EXPECT_EQ(facts_.starts, 0);
    EXPECT_TRUE(facts_.pendingLoads.empty());
}

// The helper found at start-up; our own version is 2.0 in each row.
struct Replacement {
    const char* name;
    bool helperRuns;
    const char* helperVersion;
};

// Adds the row to the fixture, so GetParam() can be used next to facts_ and installer_.
class InstallerReplaces : public InstallerTest, public ::testing::WithParamInterface<Replacement> {};

// Module and camera are there, only the helper is old or absent. The installer has to swap it by
// itself, without loading the module again.
TEST_P(InstallerReplaces, TheHelperWhenItIsNotOurVersion)
{
    facts_.module = facts_.device = true;
    facts_.helperRuns = GetParam().helperRuns;
    facts_.helperVersion = GetParam().helperVersion;
    facts_.ownVersion = "2.0";
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] {
        return installer_->message() == "If a call app was already open, quit and reopen it so “Quillora” shows up.";
    }));
    // By now message() holds the closing sentence, so the opening one has to be read from the
    // record.
    EXPECT_EQ(messages_.front(), "Asking your system to enable Quillora…");
    EXPECT_EQ(facts_.starts, 1);
    EXPECT_EQ(installer_->state(), State::installed);
    EXPECT_FALSE(installer_->installedThisSession());  // it was installed already
    // Only a running helper has a pid to stop: the first row expects {4242}, the second an empty
    // list.
    EXPECT_EQ(facts_.stopped, GetParam().helperRuns ? std::vector<pid_t>{4242} : std::vector<pid_t>{});
    EXPECT_TRUE(facts_.pendingLoads.empty());  // no password needed for the helper alone
}

// Version 1.0 against 2.0 covers the swap; no helper at all covers a plain start.
INSTANTIATE_TEST_SUITE_P(Versions, InstallerReplaces,
                         ::testing::Values(Replacement{"olderHelperRunning", true, "1.0"},
                                           Replacement{"noHelperRunning", false, ""}),
                         quillora::test::RowName());

// The whole way from missing, through waiting for the password, to installed. The load request
// stays unanswered until the test says so, which makes the waiting state observable.
TEST_F(InstallerTest, ActivationAsksForThePasswordThenStartsTheHelper)
{
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::missing; }));

    installer_->activate();
    ASSERT_TRUE(pumpUntil([&] { return facts_.pendingLoads.size() == 1; }));
    EXPECT_EQ(installer_->state(), State::waiting);
    EXPECT_EQ(installer_->message(),
              "Almost there: enter your password so Quillora can add its camera (v4l2loopback).");

    installer_->activate();  // a second click while the prompt is open asks nothing more
    settle();
    EXPECT_EQ(facts_.pendingLoads.size(), 1u);

    // The machine changes before the answer is given, so whatever the installer looks up once the
    // load has ended finds the module and the camera.
    facts_.module = facts_.device = true;
    // Exit code 0 with no error text: the load succeeded.
    facts_.pendingLoads[0]({0, ""});
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::installed; }));
    EXPECT_EQ(facts_.starts, 1);
    EXPECT_TRUE(installer_->installedThisSession());
    EXPECT_EQ(installer_->message(), "If a call app was already open, quit and reopen it so “Quillora” shows up.");
}

// How a load can end and the sentence the user gets for it.
struct Refusal {
    const char* name;
    int exitCode;
    const char* message;
};

class InstallerActivationFails : public InstallerTest, public ::testing::WithParamInterface<Refusal> {};

// A failed load must leave everything as it was: state missing again, and no helper started for a
// camera that does not exist.
TEST_P(InstallerActivationFails, SaysWhyAndGoesBackToMissing)
{
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::missing; }));
    installer_->activate();
    ASSERT_TRUE(pumpUntil([&] { return facts_.pendingLoads.size() == 1; }));
    // The error text is the same in each row, so the difference between the sentences has to come
    // from the exit code.
    facts_.pendingLoads[0]({GetParam().exitCode, "modprobe: FATAL: Module v4l2loopback not found"});
    ASSERT_TRUE(pumpUntil([&] { return installer_->message() == GetParam().message; }));
    EXPECT_EQ(installer_->state(), State::missing);
    EXPECT_EQ(facts_.starts, 0);
}

// 126 and 127 are pkexec's own results for a dismissed window and a missing authorization; 1 comes
// from modprobe, passed through by pkexec. The last two are codes of our own for cases where no
// command ran to its end.
INSTANTIATE_TEST_SUITE_P(
    Prompts, InstallerActivationFails,
    ::testing::Values(
        Refusal{"dismissed", 126,
                "Couldn't enable Quillora: the password window was closed. Click Enable Quillora again and enter "
                "your password."},
        Refusal{"notAllowed", 127,
                "Couldn't enable Quillora: this account isn't allowed to change the camera module. Ask whoever "
                "looks after this computer to do it for you."},
        Refusal{"noModule", 1,
                "Couldn't enable Quillora: the camera module (v4l2loopback) isn't installed. Install it (on Debian "
                "and Ubuntu: sudo apt install v4l2loopback-dkms), then click Enable Quillora again."},
        // What to do, in words: no exit codes of ours or of pkexec.
        Refusal{"noPkexec", outputs::VirtualCameraSystem::kNoPasswordHelper,
                "Couldn't enable Quillora: pkexec, which asks for your password, isn't installed. Install the "
                "“pkexec” package (on Debian and Ubuntu: sudo apt install pkexec), then click Enable Quillora "
                "again."},
        Refusal{"stillAsking", outputs::VirtualCameraSystem::kStillAsking,
                "Couldn't enable Quillora: a password window is still open. Answer it, then try again."}),
    quillora::test::RowName());

// modprobe does nothing for a module that is already loaded, so our label could not take effect.
// The installer has to stop before the password prompt, hence the empty pendingLoads.
TEST_F(InstallerTest, ActivationStopsAtAModuleLoadedWithoutOurCamera)
{
    facts_.module = true;
    make();
    installer_->activate();
    ASSERT_TRUE(pumpUntil([&] {
        return installer_->message().startsWith("Couldn't enable Quillora: the camera module is already loaded");
    }));
    EXPECT_TRUE(installer_->message().endsWith("Unload it (sudo modprobe -r v4l2loopback), then try again."));
    EXPECT_TRUE(facts_.pendingLoads.empty());
}

// Module and camera are fine here, so the missing program is the only thing that can stop the
// activation.
TEST_F(InstallerTest, ActivationWithoutTheHelperProgramSaysToInstallIt)
{
    facts_.module = facts_.device = true;
    facts_.helperInstalled = false;
    make();
    installer_->activate();
    ASSERT_TRUE(pumpUntil([&] {
        return installer_->message() ==
               "Install Quillora together with its camera helper (quillora-camera) first, then try again.";
    }));
}

// Message, stopped helper and unload request are checked without turning the event loop, so
// deactivate() has to do all three before it returns. The answer takes effect at once too.
TEST_F(InstallerTest, DeactivationStopsTheHelperAndEndsMissing)
{
    facts_.module = facts_.device = facts_.helperRuns = true;
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::installed; }));
    installer_->deactivate();
    EXPECT_EQ(installer_->message(), "Disabling…");
    EXPECT_EQ(facts_.stopped, std::vector<pid_t>{4242});
    ASSERT_EQ(facts_.pendingUnloads.size(), 1u);
    facts_.pendingUnloads[0]({0, ""});
    EXPECT_EQ(installer_->state(), State::missing);
    EXPECT_EQ(installer_->message(), "Disabled.");
}

// The sentence must speak of disabling and name the Disable button, not reuse the wording for a
// failed activation.
TEST_F(InstallerTest, AFailedDeactivationSaysDisableAndWhatToDo)
{
    facts_.module = facts_.device = facts_.helperRuns = true;
    make();
    installer_->requestProperties();
    ASSERT_TRUE(pumpUntil([&] { return installer_->state() == State::installed; }));
    installer_->deactivate();
    ASSERT_EQ(facts_.pendingUnloads.size(), 1u);
    facts_.pendingUnloads[0]({1, "modprobe: FATAL: Module v4l2loopback is in use."});
    EXPECT_EQ(installer_->message(),
              "Couldn't disable Quillora: an app is still using the camera. Quit the apps that "
              "show your camera, then click Disable Quillora again.");
}

// A result number handed straight to didFinish() and the sentence it must produce.
struct Finish {
    const char* name;
    int result;
    const char* message;
};

class InstallerFinishes : public InstallerTest, public ::testing::WithParamInterface<Finish> {};

// Calls didFinish() directly, with no request before it, so only the mapping from number to
// sentence is tested.
TEST_P(InstallerFinishes, WithTheResultsSentence)
{
    make();
    installer_->didFinish(ExtensionInstaller::Request::activation, GetParam().result);
    EXPECT_EQ(installer_->message(), GetParam().message);
}

// 0 and 1 have sentences of their own; any other number is shown as it is, here 7 as "Finished
// (7)."
INSTANTIATE_TEST_SUITE_P(
    Results, InstallerFinishes,
    ::testing::Values(Finish{"completed", 0,
                             "If a call app was already open, quit and reopen it so “Quillora” shows up."},
                      Finish{"afterRestart", 1, "Done after a restart."}, Finish{"other", 7, "Finished (7)."}),
    quillora::test::RowName());

// A camera that never comes: two series of looks, one more activation between them, three lines.
TEST_F(InstallerTest, CameraCheckGivesUpAfterAskingAgain)
{
    // No facts are set, so the properties say enabled while the camera list holds only the
    // integrated one. That contradiction starts the check.
    make();
    installer_->foundProperties({{true, false, "1.0"}});  // enabled, but the device is not seen
    EXPECT_EQ(installer_->state(), State::installed);
    // The extra load request is never answered, so giving up must not depend on the password
    // window.
    ASSERT_TRUE(pumpUntil([&] { return installer_->cameraLost(); }));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains(" camera not in this app's list at the start; cameras seen: Integrated Camera"));
    EXPECT_TRUE(lines[1].contains(" still missing after 16 s, asking again; cameras seen: Integrated Camera"));
    EXPECT_TRUE(lines[2].contains(
        " still missing after asking again: giving up, nothing shown; cameras seen: Integrated Camera"));
    // Date, T and time take 10 + 1 + 8 = 19 characters, so the Z of a UTC stamp without fractions
    // sits at index 19.
    EXPECT_EQ(lines[0].indexOf('Z'), 19);       // 2026-12-15T09:30:00Z
    EXPECT_EQ(facts_.pendingLoads.size(), 1u);  // the one extra activation
}

TEST_F(InstallerTest, CameraCheckNotesTheCameraComingBack)
{
    make();
    installer_->foundProperties({{true, false, "1.0"}});
    // The extra load request marks the end of the first series. Only a camera that appears after
    // it is logged with "asked again: true".
    ASSERT_TRUE(pumpUntil([&] { return facts_.pendingLoads.size() == 1; }));  // the 16 s mark
    facts_.device = true;
    ASSERT_TRUE(pumpUntil([&] { return logLines().size() == 3; }));
    EXPECT_TRUE(
        logLines()[2].contains(" camera back (asked again: true); cameras seen: Integrated Camera, Quillora"));
    EXPECT_FALSE(installer_->cameraLost());

    // A later check that finds it while it was lost says so with false.
    facts_.device = false;
    // Called by hand with the device gone; the camera has to count as lost by the time the call
    // returns.
    installer_->cameraCheck(0, true);
    EXPECT_TRUE(installer_->cameraLost());
    facts_.device = true;
    // The device is back before this call, so its first look finds it, clears the lost mark and
    // logs the `false` passed here.
    installer_->cameraCheck(8, false);
    EXPECT_FALSE(installer_->cameraLost());
    EXPECT_TRUE(logLines().last().contains(" camera back (asked again: false)"));
}

// Compares whole argument lists, so an added, missing or reordered argument fails. card_label
// gives the device the name "Quillora"; exclusive_caps=1 makes it announce itself as a pure
// capture device while it is fed, which some call apps insist on.
TEST(CameraSystemCommands, LoadTheModuleWithFixedArgumentsOnly)
{
    EXPECT_EQ(outputs::LinuxVirtualCameraSystem::loadCommand(),
              (std::vector<std::string>{"pkexec", "/usr/sbin/modprobe", "v4l2loopback", "card_label=Quillora",
                                        "exclusive_caps=1"}));
    EXPECT_EQ(outputs::LinuxVirtualCameraSystem::unloadCommand(),
              (std::vector<std::string>{"pkexec", "/usr/sbin/modprobe", "-r", "v4l2loopback"}));
}

}  // namespace
