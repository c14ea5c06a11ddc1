// A whole performance run of the app, offscreen, on the sample clip: its report lines in order, the
// run's own recording gone, and the user's settings exactly as they were before it.
// CTest gives this program QV_PERF=1 and a home folder of its own (the recordings folder is in it).
#include "app/AppShell.h"
#include "app/PerfProbe.h"
#include "pipeline/Recording.h"
#include "platform/Defaults.h"
#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const fs::path sample = fs::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/sample.mp4";

std::vector<Json> reportLines(const fs::path& file)
{
    std::vector<Json> lines;
    std::ifstream in(file);
    std::string text;
    while (std::getline(in, text))
        lines.push_back(Json::parse(text, nullptr, false));
    return lines;
}

std::string fileText(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PerfRun, DrivesEveryStateWritesItsLinesAndLeavesTheSettingsAsTheyWere)
{
    if (!fs::exists(sample))
        GTEST_SKIP() << "sample clip not made (scripts/setup.d/30-media.sh)";
    ASSERT_TRUE(app::PerfProbe::isEnabled()) << "QV_PERF=1 did not reach the test";
    quillora::test::widgetsApp();
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path settingsFile = root / "settings.json";
    const fs::path data = root / "data";
    {
        platform::Defaults before(settingsFile);
        before.set("effect", "googly");
        before.set("lastBackground", "studio.blue");
        before.set("mirrorPreview", false);
        before.set("welcomeShown", true);
    }
    const std::string original = fileText(settingsFile);
    qputenv("QV_PERF_CLIP", QByteArray::fromStdString(sample.string()));

    auto defaults = std::make_unique<platform::Defaults>(settingsFile);
    app::PerfProbe::backupSettings(*defaults, data);
    EXPECT_TRUE(fs::exists(data / "perf_settings_backup.json"));
    fs::path report, movies;
    {
        app::AppShell::Options o;
        o.defaults = defaults.get();
        o.pipeline.appData = data;
        o.pipeline.cameras = std::make_unique<quillora::test::FakeCameraSystem>();
        o.pipeline.sink = std::make_unique<quillora::test::NoSink>();
        o.pipeline.inhibitSleep = false;
        o.pipeline.playSound = false;
        o.trayIcon = false;
        o.callVoice = false;
        app::AppShell shell(std::move(o));
        shell.start();
        app::PerfProbe* probe = app::PerfProbe::running();
        ASSERT_NE(probe, nullptr);
        bool done = false;
        QObject::connect(probe, &app::PerfProbe::finished, [&] { done = true; });
        report = probe->reportFile();
        movies = shell.pipeline().recording().moviesFolder();
        ASSERT_TRUE(quillora::test::pumpUntil([&] { return done; }, 240s));
    }

    const auto lines = reportLines(report);
    std::vector<std::string> states;
    for (const Json& line : lines) {
        ASSERT_TRUE(line.is_object());
        states.push_back(line.value("state", ""));
    }
    EXPECT_EQ(states,
              (std::vector<std::string>{"idle", "background", "floating head", "3D head", "presenter",
                                        "presenter dragging character", "drag moved the character",
                                        "recording with background", "go live",
                                        "networks that asked for XNNPACK and run on OpenCV", "settings put back"}));
    ASSERT_EQ(lines.size(), 11u);
    // The clip played while each state was measured.
    for (std::size_t i : {0u, 1u, 2u, 4u, 5u, 7u}) {
        EXPECT_GT(lines[i]["shownFps"].get<double>(), 0) << lines[i].dump();
        EXPECT_TRUE(lines[i].contains("work")) << lines[i].dump();
        EXPECT_GT(lines[i]["memMB"].get<int>(), 0);
        EXPECT_GE(lines[i]["lagP95"].get<double>(), lines[i]["lagP50"].get<double>());
    }
    EXPECT_EQ(lines[3]["note"], "skipped: no imported model on this computer");
    // Every network that asks for XNNPACK runs on it here.
    EXPECT_EQ(lines[9]["note"], "none") << lines[9].dump();
    EXPECT_EQ(lines[10]["note"], "yes, every setting matches the copy taken at the start") << lines[10].dump();
    EXPECT_FALSE(fs::exists(data / "perf_settings_backup.json"));
    // The run's movie went to the Trash; the folder holds none.
    for (const auto& e : fs::directory_iterator(movies))
        EXPECT_NE(e.path().extension(), ".mp4") << e.path();

    // After the quit steps the settings file says what it said before the run.
    defaults.reset();
    platform::Defaults after(settingsFile);
    EXPECT_EQ(after.string("effect"), "googly");
    EXPECT_EQ(after.boolValue("mirrorPreview"), false);
    EXPECT_EQ(fileText(settingsFile), original);
}

}  // namespace
