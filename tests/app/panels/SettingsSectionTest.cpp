// The settings section: the camera group for each installer state, the installer's message, the
// microphone group's button and problem line, and the two folders.
#include "pipeline/Recording.h"
#include "tests/app/panels/PanelFixture.h"
#include "tests/support/Rows.h"

#include "app/SettingsSection.h"
#include "pipeline/FilterState.h"
#include "pipeline/Pipeline.h"

#include <QComboBox>

#include <QDesktopServices>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <filesystem>

using quillora::test::PrintTo;
using quillora::test::pumpUntil;
using State = outputs::ExtensionInstaller::CameraState;
using Group = app::SettingsSection::CameraGroup;
namespace fs = std::filesystem;

namespace {

// A system where our camera exists (or not) and every privileged request waits for the test.
class StillSystem : public outputs::VirtualCameraSystem {
public:
    // One flag drives the device list, the path, the module and the helper, so the fake camera is
    // either wholly there or wholly absent, never half installed.
    bool device = false;
    std::vector<std::string> cameraDeviceUIDs() override
    {
        return device ? std::vector<std::string>{"Quillora"} : std::vector<std::string>{};
    }
    std::string findCameraDevice() override { return device ? "/dev/video9" : ""; }
    bool moduleLoaded() override { return device; }
    std::optional<Helper> runningHelper() override
    {
        // The helper reports the same "1.0" as ownHelperVersion, so the two versions agree
        // whenever the camera is there.
        return device ? std::optional<Helper>(Helper{"1.0", 4242}) : std::nullopt;
    }
    std::string ownHelperVersion() override { return "1.0"; }
    void loadModule(Done) override {}
    // Calls Done before returning, unlike loadModule, which never does. A disable can therefore
    // run to its end in a test, while an enable stays open.
    void unloadModule(Done done) override { done({0, {}}); }
    bool startHelper(std::string&) override { return true; }
    void stopHelper(pid_t) override {}
};

}  // namespace

// A handler for file addresses, standing in for the file manager.
class FolderOpener : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this method by the name "open", so it has to be a slot, and the class
    // needs Q_OBJECT and the .moc include at the end of the file.
    void open(const QUrl& url) { opened << url; }
};

// One row of the table: the sink's connection and the installer's state go in, the group to show
// comes out.
struct GroupCase {
    const char* name;
    bool connected;
    State state;
    Group group;
};
class CameraGroupTable : public testing::TestWithParam<GroupCase> {};
TEST_P(CameraGroupTable, ByStateAndSink)
{
    const auto& c = GetParam();
    // A connected sink outranks the installer: unknown and waiting both give enabled then. Without
    // a sink the state decides, and unknown counts as missing, so both offer the enable button.
    EXPECT_EQ(app::SettingsSection::cameraGroup(c.connected, c.state), c.group);
}
INSTANTIATE_TEST_SUITE_P(Cases, CameraGroupTable,
                         testing::Values(GroupCase{"Unknown", false, State::unknown, Group::enable},
                                         GroupCase{"Missing", false, State::missing, Group::enable},
                                         GroupCase{"Waiting", false, State::waiting, Group::waiting},
                                         GroupCase{"Installed", false, State::installed, Group::enabled},
                                         GroupCase{"ConnectedBeforeTheAnswer", true, State::unknown, Group::enabled},
                                         GroupCase{"ConnectedWhileWaiting", true, State::waiting, Group::enabled}),
                         quillora::test::RowName());

class SettingsSectionTest : public panels::PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        auto sys = std::make_unique<StillSystem>();
        // The installer takes ownership of the system on the next line; this plain pointer lets a
        // test flip its flag and is valid only until the installer is reset.
        system = sys.get();
        installer = std::make_unique<outputs::ExtensionInstaller>(std::move(sys));
        installer->setLogFolder(dir.path() + "/data");
        app::MicrophoneInstall::Services services;
        // A sound server that answers with no nodes, so these tests need no PipeWire session,
        // unlike the microphone install tests.
        services.nodeNames = [] { return std::optional<std::vector<std::string>>(std::vector<std::string>{}); };
        // Nothing ever creates this file, which is what makes the microphone unavailable in this
        // fixture.
        services.program = (dir.path() + "/no-such-turvelmic").toStdString();
        mic = std::make_unique<app::MicrophoneInstall>(services);
    }
    void TearDown() override
    {
        section.reset();
        mic.reset();
        installer.reset();
        PanelFixture::TearDown();
    }
    // A test's own sinkConnected hook is kept; otherwise the fixture's flag is read afresh at each
    // call. The returned reference ends with the next make() or with TearDown.
    app::SettingsSection& make(app::SettingsSection::Hooks hooks = {})
    {
        if (!hooks.sinkConnected)
            hooks.sinkConnected = [this] { return connected; };
        section = std::make_unique<app::SettingsSection>(*p, *installer, *mic, hooks);
        section->resize(320, 600);
        section->show();
        return *section;
    }

    StillSystem* system = nullptr;
    bool connected = false;
    std::unique_ptr<outputs::ExtensionInstaller> installer;
    std::unique_ptr<app::MicrophoneInstall> mic;
    std::unique_ptr<app::SettingsSection> section;
};

TEST_F(SettingsSectionTest, FollowsTheInstallerThroughItsStates)
{
    auto& s = make();
    EXPECT_TRUE(s.enableButton()->isVisible());
    EXPECT_FALSE(s.disableButton()->isVisible());

    // The password prompt is up: the waiting group, and the installer's message stays under it.
    installer->needsApproval();
    EXPECT_EQ(s.shownCameraGroup(), Group::waiting);
    EXPECT_FALSE(s.enableButton()->isVisible());
    EXPECT_FALSE(installer->message().isEmpty());
    EXPECT_FALSE(s.messageLine()->isVisible());

    // The flag is flipped before the properties are reported, so if the installer looks at the
    // system it finds a camera that matches the report.
    system->device = true;
    installer->foundProperties({{true, false, "1.0"}});
    EXPECT_EQ(s.shownCameraGroup(), Group::enabled);
    EXPECT_TRUE(s.disableButton()->isVisible());

    QTest::mouseClick(s.disableButton(), Qt::LeftButton);
    // The fake's device flag is still true here, so missing can't have come from that flag; it
    // follows from the disable that the click started.
    ASSERT_TRUE(pumpUntil([&] { return installer->state() == State::missing; }));
    EXPECT_TRUE(s.enableButton()->isVisible());
    EXPECT_TRUE(s.messageLine()->isVisible());
    EXPECT_EQ(s.messageLine()->text(), "Disabled.");
}

TEST_F(SettingsSectionTest, ConnectedSinkShowsEnabledBeforeTheInstallerAnswers)
{
    // Set before make(), so the section already finds the sink connected when it is built. The
    // state is still unknown below, which shows that the enabled group comes from the sink alone.
    connected = true;
    auto& s = make();
    EXPECT_EQ(installer->state(), State::unknown);
    EXPECT_TRUE(s.disableButton()->isVisible());
}

TEST_F(SettingsSectionTest, InstallButtonIsOffWithoutTheProgram)
{
    auto& s = make();
    EXPECT_FALSE(mic->available());
    EXPECT_FALSE(s.installMicButton()->isEnabled());
    // A missing program only switches the button off; it is not reported as a problem before
    // anyone has tried to install.
    EXPECT_FALSE(s.micProblemLine()->isVisible());
}

TEST_F(SettingsSectionTest, RecordingsMakesTheFolderAndOpensIt)
{
    FolderOpener opener;
    // Addresses with the file scheme now reach the opener instead of starting a real file manager
    // on the machine running the test.
    QDesktopServices::setUrlHandler("file", &opener, "open");
    auto& s = make();
    const fs::path folder = p->recording().moviesFolder();
    // The folder is removed first, so finding it afterwards proves that the click made it.
    fs::remove_all(folder);
    ASSERT_FALSE(fs::exists(folder));
    QTest::mouseClick(s.recordingsButton(), Qt::LeftButton);
    // The handler is set for the whole process, so it is taken off while the opener still exists
    // and before later tests open addresses of their own.
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_TRUE(fs::is_directory(folder));
    ASSERT_EQ(opener.opened.size(), 1);
    EXPECT_EQ(opener.opened[0], QUrl::fromLocalFile(QString::fromStdString(folder.string())));
}

TEST_F(SettingsSectionTest, SupportFolderIsTheDataFolderMadeWhenMissing)
{
    std::vector<fs::path> asked;
    app::SettingsSection::Hooks hooks;
    // Stands in for opening the folder and notes what was asked for. Returning true means it
    // worked; the next test returns false to get the failure text.
    hooks.openFolder = [&](const fs::path& f) {
        asked.push_back(f);
        return true;
    };
    auto& s = make(hooks);
    // Taking away the data folder shows that the button makes it again instead of opening a path
    // that isn't there.
    fs::remove_all(p->appData());
    QTest::mouseClick(s.supportFolderButton(), Qt::LeftButton);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], p->appData());
    EXPECT_TRUE(fs::is_directory(p->appData()));
}

TEST_F(SettingsSectionTest, NoFileManagerSaysSoInTheStatusLine)
{
    app::SettingsSection::Hooks hooks;
    hooks.openFolder = [](const fs::path&) { return false; };
    auto& s = make(hooks);
    QTest::mouseClick(s.recordingsButton(), Qt::LeftButton);
    // The failure is reported through the pipeline's status, not through a line of the section
    // itself.
    EXPECT_EQ(p->status(), "Couldn't open the folder.");
}

TEST_F(SettingsSectionTest, TheHeadDrawingChoiceIsStoredAndFollowsTheState)
{
    auto& s = make();
    QComboBox* choice = s.modelDrawingChoice();
    ASSERT_NE(choice, nullptr);
    ASSERT_EQ(choice->count(), 3);
    // Nothing is stored yet in the fresh settings file, so "auto" is the default choice.
    EXPECT_EQ(choice->currentData().toString(), QStringLiteral("auto"));
    // Picked by the user: the filter state and the store take it.
    const int card = choice->findData(QStringLiteral("card"));
    choice->setCurrentIndex(card);
    // Qt emits activated only when a user picks an entry, not for setCurrentIndex, so the test
    // emits it to complete the imitation of a pick.
    emit choice->activated(card);
    EXPECT_EQ(p->filters().choiceText(pipeline::Param::modelDrawing), "card");
    EXPECT_EQ(store->string("modelDrawing"), std::optional<std::string>("card"));
    // Changed elsewhere (a restore): the box follows.
    p->filters().set(pipeline::Param::modelDrawing, pipeline::ParamValue(std::string("processor")));
    EXPECT_EQ(choice->currentData().toString(), QStringLiteral("processor"));
}

#include "SettingsSectionTest.moc"
