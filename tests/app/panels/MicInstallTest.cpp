// Installing the virtual microphone against a private PipeWire session running the built turvelmic:
// the group turns to installed once both nodes exist; a program that ends at once, or one that never
// publishes, gives the red line saying which; one that ends while PipeWire isn't running says that.
#include "tests/app/panels/PanelFixture.h"
#include "tests/support/PrivateAudioSession.h"

#include "app/SettingsSection.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using quillora::test::PrivateAudioSession;
using quillora::test::pumpUntil;

namespace {

// A camera side with nothing installed and nothing running. Both module requests drop their Done
// without calling it, so the installer that SettingsSection requires gets no camera answer while
// these tests work on the microphone.
class NoCameraSystem : public outputs::VirtualCameraSystem {
public:
    std::vector<std::string> cameraDeviceUIDs() override { return {}; }
    std::string findCameraDevice() override { return ""; }
    bool moduleLoaded() override { return false; }
    std::optional<Helper> runningHelper() override { return std::nullopt; }
    std::string ownHelperVersion() override { return "1.0"; }
    void loadModule(Done) override {}
    void unloadModule(Done) override {}
    bool startHelper(std::string&) override { return true; }
    void stopHelper(pid_t) override {}
};

}  // namespace

class MicInstall : public panels::PanelFixture {
protected:
    // Runs once for the whole suite and only records what went wrong, in skip_ or startError_;
    // SetUp turns that into a skip or a failure for each test. The early return leaves session_
    // null, which is why the suite's teardown checks it before calling stop().
    static void SetUpTestSuite()
    {
        const std::string missing = PrivateAudioSession::missingProgram(PrivateAudioSession::Pulse::without);
        if (!missing.empty()) {
            skip_ = "\"" + missing + "\" is not installed (scripts/setup installs the audio packages)";
            return;
        }
        session_ = std::make_unique<PrivateAudioSession>();
        std::string error;
        if (!session_->start(error, PrivateAudioSession::Pulse::without))
            startError_ = "private PipeWire session: " + error;
    }
    static void TearDownTestSuite()
    {
        if (session_)
            session_->stop();
        session_.reset();
    }
    // The skip and the session error come before the base SetUp, so a test that can't run builds
    // no store or pipeline. GoogleTest still calls TearDown then, where resetting the empty
    // pointers does nothing.
    void SetUp() override
    {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        ASSERT_TRUE(startError_.empty()) << startError_;
        PanelFixture::SetUp();
        installer = std::make_unique<outputs::ExtensionInstaller>(std::make_unique<NoCameraSystem>());
    }
    // The section is built on the pipeline, the installer and the microphone, so it goes first;
    // the base drops the pipeline last.
    void TearDown() override
    {
        section.reset();
        mic.reset();
        installer.reset();
        PanelFixture::TearDown();
    }
    // Takes the services by value and sets these two fields over whatever the test chose. A check
    // every 100 ms fits about ten times into the 1000 ms publish timeout of the last test.
    void make(app::MicrophoneInstall::Services services)
    {
        services.useUserUnit = false;
        services.checkIntervalMs = 100;
        mic = std::make_unique<app::MicrophoneInstall>(services);
        section = std::make_unique<app::SettingsSection>(*p, *installer, *mic);
        section->resize(320, 600);
        section->show();
    }
    // Writes a one-command shell program into the test's own folder: "exit 3" becomes the line
    // after "#!/bin/sh". The file name is fixed, so a second call in one test replaces the first
    // script.
    QString script(const char* body)
    {
        const QString path = dir.path() + "/fake-turvelmic";
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("#!/bin/sh\n") + body + "\n");
        // Closing flushes the text and lets go of the write handle; Linux refuses to execute a
        // file that is still open for writing.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // Static because the suite functions fill them before any test object exists, and all tests
    // share the one session.
    static inline std::unique_ptr<PrivateAudioSession> session_;
    static inline std::string skip_, startError_;
    std::unique_ptr<outputs::ExtensionInstaller> installer;
    std::unique_ptr<app::MicrophoneInstall> mic;
    std::unique_ptr<app::SettingsSection> section;
};

TEST_F(MicInstall, TheBuiltMicrophoneTurnsTheGroupToInstalled)
{
    app::MicrophoneInstall::Services services;
    services.program = QUILLORA_TURVELMIC;
    make(services);
    // Without this wait the later one for installed() could pass on an earlier state and prove
    // nothing about the click.
    ASSERT_TRUE(pumpUntil([&] { return !mic->installed(); }));
    EXPECT_FALSE(section->micInstalledGroup()->isVisible());
    ASSERT_TRUE(section->installMicButton()->isEnabled());
    QTest::mouseClick(section->installMicButton(), Qt::LeftButton);
    // If the wait runs out, the failure prints the microphone's own problem text, or nothing when
    // it has none.
    ASSERT_TRUE(pumpUntil([&] { return mic->installed(); })) << mic->problem().value_or("").toStdString();
    EXPECT_TRUE(section->micInstalledGroup()->isVisible());
    EXPECT_FALSE(section->installMicButton()->isVisible());
    EXPECT_FALSE(section->micProblemLine()->isVisible());
}

TEST_F(MicInstall, AProgramThatEndsAtOnceSaysSo)
{
    app::MicrophoneInstall::Services services;
    // The exit code travels into the red line: 3 here, "(exit code 3)" there. The private session
    // still answers, so the text is about the program and not about the sound server.
    services.program = script("exit 3").toStdString();
    make(services);
    QTest::mouseClick(section->installMicButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return mic->problem().has_value(); }));
    EXPECT_TRUE(section->micProblemLine()->isVisible());
    EXPECT_EQ(section->micProblemLine()->text(),
              "The Quillora Microphone stopped right after it started (exit code 3).");
    EXPECT_TRUE(section->installMicButton()->isEnabled());
}

TEST_F(MicInstall, AProgramThatEndsWithoutASoundServerSaysPipeWireIsNotRunning)
{
    app::MicrophoneInstall::Services services;
    services.program = script("exit 1").toStdString();
    // An empty optional is no answer at all, while an optional holding an empty list is a server
    // that answers with no nodes. Only the former should lead to the noSoundServer text.
    services.nodeNames = [] { return std::optional<std::vector<std::string>>(); };  // unreachable
    make(services);
    QTest::mouseClick(section->installMicButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return mic->problem().has_value(); }));
    EXPECT_EQ(section->micProblemLine()->text(), app::MicrophoneInstall::noSoundServer);
    // A failed start leaves the button usable, so the user can start PipeWire and press it again.
    EXPECT_TRUE(section->installMicButton()->isEnabled());
}

TEST_F(MicInstall, AProgramThatNeverPublishesTimesOut)
{
    app::MicrophoneInstall::Services services;
    // With exec the shell becomes the sleep, so stopping the process leaves no child behind. Its
    // 30 s outlast the 1 s timeout, which keeps this case apart from a program that ends early.
    services.program = script("exec sleep 30").toStdString();
    services.publishTimeoutMs = 1000;
    make(services);
    QTest::mouseClick(section->installMicButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return mic->problem().has_value(); }));
    EXPECT_EQ(section->micProblemLine()->text(), "The Quillora Microphone started but didn't show up within 1 s.");
}
