// The first-run set-up sheet: the camera module step with the distribution's command, enabling the
// camera through the password dialog, the microphone step, and the hint to reopen running call apps.
#include "app/WelcomeView.h"
#include "app/SettingsSection.h"
#include "app/WelcomeGate.h"
#include "app/WelcomeSteps.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "outputs/vcam/VirtualCameraSystem.h"
#include "platform/Defaults.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using quillora::test::pumpUntil;
using State = outputs::ExtensionInstaller::CameraState;

// A system whose module, device and password dialog the test drives.
class ScriptedCamera : public outputs::VirtualCameraSystem {
public:
    // The installer owns the camera, so the test keeps its own shared pointer to this state and
    // changes it while the installer runs.
    struct Script {
        bool moduleInstalled = false;
        // This one flag answers both findCameraDevice() and moduleLoaded(), so the two can't
        // disagree.
        bool device = false;
        bool helper = false;
        Done pendingLoad;  // the password dialog is up while this is held
    };
    explicit ScriptedCamera(std::shared_ptr<Script> script)
        : s(std::move(script))
    {
    }
    std::vector<std::string> cameraDeviceUIDs() override { return {}; }
    std::string findCameraDevice() override { return s->device ? "/dev/video9" : ""; }
    bool moduleLoaded() override { return s->device; }
    // The helper reports "1.0", the same as ownHelperVersion(), so a running helper is never of a
    // different version here.
    std::optional<Helper> runningHelper() override
    {
        return s->helper ? std::optional<Helper>(Helper{"1.0", 42}) : std::nullopt;
    }
    std::string ownHelperVersion() override { return "1.0"; }
    // The callback is kept and not called, which holds the installer in its waiting state until a
    // test takes it out and calls it with an exit code.
    void loadModule(Done done) override { s->pendingLoad = std::move(done); }
    void unloadModule(Done done) override { done({0, {}}); }
    bool startHelper(std::string&) override
    {
        // Sets the flag runningHelper() reads, so a test of enabling has to supply the device but
        // not the helper.
        s->helper = true;
        return true;
    }
    void stopHelper(pid_t) override { s->helper = false; }
    bool moduleInstalled() override { return s->moduleInstalled; }

    std::shared_ptr<Script> s;
};

// Makes the missing parent folders first, which the /proc/12/comm style paths need. A failed
// assertion returns from this function only; the calling test is marked failed but runs on.
void writeFile(const QString& path, const QString& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
}

class WelcomeViewTest : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp();
        ASSERT_TRUE(dir.isValid());
        script = std::make_shared<ScriptedCamera::Script>();
        installer = std::make_unique<outputs::ExtensionInstaller>(std::make_unique<ScriptedCamera>(script));
        installer->setLogFolder(dir.path());
        installer->setCheckInterval(10);
        app::MicrophoneInstall::Services m;
        // An empty list inside a filled optional means the question was answered and there are no
        // nodes, which differs from having no answer.
        m.nodeNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
        // Nothing creates this path, so the microphone's program is missing in all these tests.
        m.program = (dir.path() + "/no-turvelmic").toStdString();
        m.useUserUnit = false;
        mic = std::make_unique<app::MicrophoneInstall>(std::move(m));
        // The distribution and process list come from the temporary folder, so the machine running
        // the tests can't change the texts.
        services.osRelease = dir.path() + "/os-release";
        services.procRoot = dir.path() + "/proc";
        services.recheckMs = 50;
        // Debian is the default for each test; one that needs something else has to change the
        // file before makeView().
        writeFile(services.osRelease, "NAME=\"Debian GNU/Linux\"\nID=debian\nVERSION_ID=\"12\"\n");
    }

    // The view works on the fixture's installer and microphone, so it must be destroyed before
    // them. Tests hold it in a local, which goes before the fixture's members do.
    std::unique_ptr<app::WelcomeView> makeView()
    {
        auto view = std::make_unique<app::WelcomeView>(
            *installer, *mic, [this] { ++closed; }, services);
        view->show();
        return view;
    }

    void runProcess(int pid, const QString& name)
    {
        writeFile(services.procRoot + QStringLiteral("/%1/comm").arg(pid), name + "\n");
    }

    // Declared first and so destroyed last: the folder outlives the installer that logs into it.
    QTemporaryDir dir;
    std::shared_ptr<ScriptedCamera::Script> script;
    std::unique_ptr<outputs::ExtensionInstaller> installer;
    std::unique_ptr<app::MicrophoneInstall> mic;
    app::WelcomeView::Services services;
    int closed = 0;
};

TEST_F(WelcomeViewTest, MissingModuleOffersTheDistributionsCommandAndHoldsEnabling)
{
    auto view = makeView();
    EXPECT_FALSE(view->stepDone(1));
    EXPECT_TRUE(view->stepText(1).contains("v4l2loopback"));
    EXPECT_EQ(view->installCommand()->text(), "sudo apt install v4l2loopback-dkms");
    EXPECT_TRUE(view->copyButton()->isVisible());
    view->copyButton()->click();
    EXPECT_EQ(QApplication::clipboard()->text(), "sudo apt install v4l2loopback-dkms");
    // Enabling waits for the module.
    EXPECT_TRUE(view->enableButton()->isVisible());
    // Visible but disabled, so the step can be seen while a click on it does nothing.
    EXPECT_FALSE(view->enableButton()->isEnabled());
    // Before the camera is enabled the last two steps are dimmed but usable.
    EXPECT_DOUBLE_EQ(view->stepOpacity(3), 0.45);
    EXPECT_DOUBLE_EQ(view->stepOpacity(4), 0.45);
    EXPECT_EQ(view->closeButton()->text(), "Later");

    // Installed in a terminal meanwhile: the sheet notices on its own.
    script->moduleInstalled = true;
    // No call tells the view about the change. pumpUntil keeps the event loop turning until the
    // view's own recheck, set to 50 ms, finds the module.
    ASSERT_TRUE(pumpUntil([&] { return view->stepDone(1); }));
    EXPECT_FALSE(view->copyButton()->isVisible());
    EXPECT_TRUE(view->enableButton()->isEnabled());
}

TEST_F(WelcomeViewTest, WithoutOsReleaseTheStepSaysItInGeneralWords)
{
    // SetUp has already written the file, so it is removed here, before the view is made.
    QFile::remove(services.osRelease);
    auto view = makeView();
    EXPECT_TRUE(view->stepText(1).contains("package manager")) << view->stepText(1).toStdString();
    // With no known command there is nothing to copy.
    EXPECT_FALSE(view->copyButton()->isVisible());
}

TEST_F(WelcomeViewTest, WaitingIsThePasswordDialogAndAFailureLeavesItsSentence)
{
    // Without the module the Enable button would be disabled and click() would have no effect.
    script->moduleInstalled = true;
    auto view = makeView();
    view->enableButton()->click();
    // The load need not start within the click itself, so the test waits until the callback is
    // held before it looks at the waiting state.
    ASSERT_TRUE(pumpUntil([&] { return bool(script->pendingLoad); }));
    EXPECT_EQ(installer->state(), State::waiting);
    EXPECT_TRUE(view->stepText(2).startsWith("Waiting for your OK")) << view->stepText(2).toStdString();
    EXPECT_FALSE(view->enableButton()->isVisible());

    // The user dismissed the password dialog.
    std::exchange(script->pendingLoad, nullptr)({126, {}});
    // The exchange empties the slot before the callback runs, so it is called once and a load
    // begun from inside it would not be wiped. Code 126 must bring the button back for another
    // try.
    ASSERT_TRUE(pumpUntil([&] { return view->enableButton()->isVisible(); }));
    EXPECT_FALSE(view->stepDone(2));
    EXPECT_TRUE(view->messageLine()->isVisible());
    EXPECT_EQ(view->messageLine()->text(),
              "Couldn't enable Quillora: the password window was closed. Click Enable Quillora again and enter your "
              "password.");
}

TEST_F(WelcomeViewTest, EnabledThisSessionAsksRunningCallAppsToReopen)
{
    script->moduleInstalled = true;
    runProcess(12, "zoom");
    // A process that is no call app, so the hint must name Zoom alone.
    runProcess(40, "bash");
    auto view = makeView();
    view->enableButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return bool(script->pendingLoad); }));
    // The device has to exist before the callback reports 0, so that the installer finds it when
    // it looks after the load.
    script->device = true;
    std::exchange(script->pendingLoad, nullptr)({0, {}});
    // Reached without the test starting a helper, since startHelper() turns that flag on itself.
    ASSERT_TRUE(pumpUntil([&] { return installer->state() == State::installed; }));
    EXPECT_TRUE(view->stepDone(2));
    EXPECT_EQ(view->stepText(2), "Enabled.");
    EXPECT_DOUBLE_EQ(view->stepOpacity(3), 1.0);
    EXPECT_EQ(view->closeButton()->text(), "Start using Quillora");
    EXPECT_TRUE(view->hintLine()->isVisible());
    EXPECT_EQ(view->hintLine()->text(), "Zoom is open: quit and reopen it so the new camera shows up.");

    // Closing goes through the gate's action.
    view->closeButton()->click();
    EXPECT_EQ(closed, 1);
}

TEST_F(WelcomeViewTest, AlreadyEnabledBeforeThisRunGivesNoHint)
{
    // Module, device and helper are all there from the start, so the installed state is reached
    // with no load and no password dialog.
    script->moduleInstalled = script->device = script->helper = true;
    // Zoom is running here too, so a missing hint comes from the camera having been enabled
    // earlier and not from an empty process list.
    runProcess(12, "zoom");
    installer->requestProperties();
    // The installer settles before the view is made, so the view never sees the change to
    // installed.
    ASSERT_TRUE(pumpUntil([&] { return installer->state() == State::installed; }));
    auto view = makeView();
    EXPECT_TRUE(view->stepDone(1));
    EXPECT_TRUE(view->stepDone(2));
    EXPECT_FALSE(view->hintLine()->isVisible());
}

TEST_F(WelcomeViewTest, MicrophoneStepCanBeSkippedAndNeedsItsProgram)
{
    auto view = makeView();
    EXPECT_FALSE(view->stepDone(3));
    // No turvelmic to start: the install button is off.
    EXPECT_FALSE(view->installMicButton()->isEnabled());
    view->skipButton()->click();
    // Skipping is a state of its own; the step text changes and the skip button goes, while
    // nothing is installed.
    EXPECT_TRUE(view->micSkipped());
    EXPECT_EQ(view->stepText(3), "Skipped. You can install it later in Settings.");
    EXPECT_FALSE(view->skipButton()->isVisible());
}

TEST_F(WelcomeViewTest, TheGateOpensTheSheetOverTheWindowAndCountsItShown)
{
    // A fresh settings folder has no stored "welcomeShown", which is what makes this a first run.
    QTemporaryDir settings;
    platform::Defaults defaults((settings.path() + "/settings.json").toStdString());
    QWidget window;
    window.show();
    // The sheet comes once its window is on screen (a window manager stacks it above it then).
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    app::WelcomeGate gate(defaults);
    // The sheet is mounted before the gate is asked to show, so the gate has something to open.
    app::mountWelcomeSheet(window, gate, *installer, *mic);
    gate.showOnFirstRun();
    auto* sheet = window.findChild<QDialog*>("welcomeSheet");
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(defaults.boolValue("welcomeShown"), true);
    auto* later = sheet->findChild<app::WelcomeView*>()->closeButton();
    later->click();
    // Closing from inside the sheet must also reset the gate, or a later request would find it
    // already showing.
    EXPECT_FALSE(gate.show());
    EXPECT_FALSE(sheet->isVisible());
    // Asked again: the same sheet comes back.
    gate.showWelcomeRequested();
    EXPECT_TRUE(sheet->isVisible());
    // Still one dialog after the second opening, so the sheet is reused and not built again.
    EXPECT_EQ(window.findChildren<QDialog*>("welcomeSheet").size(), 1);
}

// ------------------------------------------------------------------ the system's texts

struct DistroCase {
    // Becomes part of the test's name, where googletest accepts only letters, digits and
    // underscores and needs each one to be unique.
    const char* name;
    const char* osRelease;
    const char* command;
};

class InstallCommand : public testing::TestWithParam<DistroCase> {};

TEST_P(InstallCommand, FollowsTheDistribution)
{
    EXPECT_EQ(app::welcome::moduleInstallCommand(QString::fromUtf8(GetParam().osRelease)),
              QString::fromUtf8(GetParam().command));
}

// "pop" has no command of its own and gets apt through the "ubuntu debian" in ID_LIKE. The quotes
// around 'arch' must be stripped before matching. An unknown or empty text gives an empty command,
// and the view then offers nothing to copy.
INSTANTIATE_TEST_SUITE_P(Distributions, InstallCommand,
                         testing::Values(DistroCase{"Debian", "ID=debian\n", "sudo apt install v4l2loopback-dkms"},
                                         DistroCase{"UbuntuLikeByIdLike", "ID=pop\nID_LIKE=\"ubuntu debian\"\n",
                                                    "sudo apt install v4l2loopback-dkms"},
                                         DistroCase{"Fedora", "NAME=Fedora\nID=fedora\n",
                                                    "sudo dnf install akmod-v4l2loopback"},
                                         DistroCase{"ArchQuoted", "ID='arch'\n", "sudo pacman -S v4l2loopback-dkms"},
                                         DistroCase{"Unknown", "ID=plan9\n", ""}, DistroCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HintCase {
    const char* name;
    std::vector<std::string> processes;
    const char* hint;
};

class ReopenHint : public testing::TestWithParam<HintCase> {};

TEST_P(ReopenHint, NamesEachRunningCallAppOnce)
{
    using namespace app::welcome;
    // Two stages run together: raw process names become app names, so "firefox-esr" turns into
    // Firefox and "msedge" into Edge, and those are joined into the sentence.
    EXPECT_EQ(reopenHint(callAppsAmong(GetParam().processes)), QString::fromUtf8(GetParam().hint));
}

// One app takes "is" and "it", two are joined by "and", and three get commas with one before the
// "and". Chrome running twice is named once, at its first place in the list. With no call app the
// hint is empty.
INSTANTIATE_TEST_SUITE_P(
    RunningApps, ReopenHint,
    testing::Values(
        HintCase{"None", {"bash", "Xorg"}, ""},
        HintCase{"One", {"bash", "zoom"}, "Zoom is open: quit and reopen it so the new camera shows up."},
        HintCase{"Two",
                 {"slack", "zoom"},
                 "Slack and Zoom are open: quit and reopen them so the new camera shows up."},
        HintCase{"ChromeTwiceNamedOnce",
                 {"chrome", "zoom", "chrome"},
                 "Chrome and Zoom are open: quit and reopen them so the new camera shows up."},
        HintCase{"Three",
                 {"firefox-esr", "Discord", "msedge"},
                 "Firefox, Discord, and Edge are open: quit and reopen them so the new camera shows up."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RunningProcesses, ComeInPidOrderAndAnUnreadableProcGivesNone)
{
    QTemporaryDir proc;
    // Created out of order on purpose: by number they run 20, 300, 1000, while sorting the folder
    // names as text would put 1000 first.
    for (auto [pid, name] : std::vector<std::pair<int, QString>>{{300, "slack"}, {20, "zoom"}, {1000, "chrome"}})
        writeFile(proc.path() + QStringLiteral("/%1/comm").arg(pid), name + "\n");
    QDir().mkpath(proc.path() + "/self");  // not a process number
    QDir().mkpath(proc.path() + "/77");    // gone before its name was read
    EXPECT_EQ(app::welcome::runningProcessNames(proc.path()), (std::vector<std::string>{"zoom", "slack", "chrome"}));
    // A missing folder gives an empty list, which reads the same as no process running.
    EXPECT_TRUE(app::welcome::runningProcessNames(proc.path() + "/missing").empty());
}

}  // namespace
