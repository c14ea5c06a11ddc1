#pragma once
// A real Pipeline for the row tests: settings in a temporary store, one quiet camera (1280, 1920 and
// 3840 wide) the test can unplug, no sink, no sound; an installer over a camera system that answers
// nothing, so the test sets its states through its answers.

#include "tests/support/FakeCameras.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include "app/Icons.h"
#include "outputs/vcam/ExtensionInstaller.h"
#include "outputs/vcam/VirtualCameraSystem.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Recording.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace rows {

inline pipeline::CameraInfo quietCamera()
{
    return {"quiet", "Quiet Camera"};
}

// Our camera is absent and every request waits for the test.
class StillSystem : public outputs::VirtualCameraSystem {
public:
    std::vector<std::string> cameraDeviceUIDs() override { return {}; }
    std::string findCameraDevice() override { return ""; }
    bool moduleLoaded() override { return false; }
    std::optional<Helper> runningHelper() override { return std::nullopt; }
    std::string ownHelperVersion() override { return ""; }
    void loadModule(Done) override {}
    void unloadModule(Done done) override { done({0, {}}); }
    bool startHelper(std::string&) override { return true; }
    void stopHelper(pid_t) override {}
};

class RowsFixture : public testing::Test {
public:
    void SetUp() override
    {
        quillora::test::widgetsApp(app::icons::installTheme);
        ASSERT_TRUE(dir.isValid());
        store = std::make_unique<platform::Defaults>((dir.path() + "/settings.json").toStdString());
        auto system = std::make_unique<quillora::test::FakeCameraSystem>();
        using quillora::test::fmt;
        system->devices.push_back(
            {quietCamera(), {fmt(1280, 720), fmt(1920, 1080), fmt(3840, 2160)}, fmt(1280, 720), 0, /*quiet=*/true});
        cameras = system.get();
        pipeline::Pipeline::Options o;
        o.defaults = store.get();
        o.appData = (dir.path() + "/data").toStdString();
        o.cameras = std::move(system);
        o.sink = std::make_unique<quillora::test::NoSink>();
        o.inhibitSleep = false;
        o.playSound = false;
        p = std::make_unique<pipeline::Pipeline>(std::move(o));
        pipeline::Recording::Services recording;
        recording.folder = (dir.path() + "/Videos/Quillora").toStdString();
        p->recording().setServices(recording);
        installer = std::make_unique<outputs::ExtensionInstaller>(std::make_unique<StillSystem>());
        installer->setLogFolder(dir.path() + "/data");
    }
    void TearDown() override
    {
        installer.reset();
        p.reset();
    }

    // Public: the table rows' set-up functions reach them.
    QTemporaryDir dir;
    std::unique_ptr<platform::Defaults> store;
    quillora::test::FakeCameraSystem* cameras = nullptr;
    std::unique_ptr<pipeline::Pipeline> p;
    std::unique_ptr<outputs::ExtensionInstaller> installer;
};

}  // namespace rows
