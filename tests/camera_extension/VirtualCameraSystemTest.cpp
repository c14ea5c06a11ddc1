// The installer's view of the real system: sysfs facts from a tree of our own, and the real helper
// program found, probed, started and stopped.

#include "HelperHarness.h"

#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include "outputs/vcam/VirtualCameraSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using quillora::test::waitUntil;

namespace {

// Points the system object at a temporary tree in place of sysfs and at the real helper program,
// which writes to /dev/null. Tests add device folders and a module folder to that tree and read
// them back through the object. The last test follows one helper through its life: absent,
// started, found by probing, stopped by pid and gone.
class CameraSystemTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quillora::test::guiApp(); }

    // Built afresh on each call but with the same values, so a test can alter its own copy, as the
    // one with the missing program does.
    outputs::LinuxVirtualCameraSystem::Paths paths()
    {
        outputs::LinuxVirtualCameraSystem::Paths p;
        p.video4linux = dir_.str() + "/video4linux";
        p.module = dir_.str() + "/module/v4l2loopback";
        p.socket = dir_.str() + "/quillora-camera.sock";
        p.helperProgram = QUILLORA_CAMERA_PROGRAM;
        p.helperArguments = {"--output", "/dev/null", "--socket", p.socket};
        return p;
    }
    void addDevice(const std::string& node, const std::string& label)
    {
        std::filesystem::create_directories(dir_.str() + "/video4linux/" + node);
        std::ofstream(dir_.str() + "/video4linux/" + node + "/name") << label << "\n";
    }

    quillora::test::TempDir dir_;
};

TEST_F(CameraSystemTest, ReadsDevicesAndTheModuleFromSysfs)
{
    outputs::LinuxVirtualCameraSystem system(paths());
    // The tree does not exist yet, so absent folders must read as no devices and no module.
    EXPECT_TRUE(system.cameraDeviceUIDs().empty());
    EXPECT_EQ(system.findCameraDevice(), "");
    EXPECT_FALSE(system.moduleLoaded());

    addDevice("video11", "Quillora");
    addDevice("video0", "Integrated Camera: Integrated C");
    addDevice("video1", "Integrated Camera: Integrated C");
    std::filesystem::create_directories(dir_.str() + "/module/v4l2loopback");
    // The nodes were added as 11, 0, 1 but come back in node order, and equal labels are kept.
    EXPECT_EQ(system.cameraDeviceUIDs(), (std::vector<std::string>{"Integrated Camera: Integrated C",
                                                                   "Integrated Camera: Integrated C", "Quillora"}));
    EXPECT_EQ(system.findCameraDevice(), "/dev/video11");
    EXPECT_TRUE(system.moduleLoaded());
}

TEST_F(CameraSystemTest, KnowsItsOwnHelpersVersion)
{
    outputs::LinuxVirtualCameraSystem system(paths());
    EXPECT_EQ(system.ownHelperVersion(), QUILLORA_VERSION);
    auto missing = paths();
    missing.helperProgram = dir_.str() + "/no-such-program";
    EXPECT_EQ(outputs::LinuxVirtualCameraSystem(missing).ownHelperVersion(), "");
}

TEST_F(CameraSystemTest, StartsProbesAndStopsTheRealHelper)
{
    outputs::LinuxVirtualCameraSystem system(paths());
    EXPECT_FALSE(system.runningHelper().has_value());

    std::string error;
    ASSERT_TRUE(system.startHelper(error)) << error;
    // startHelper() succeeding does not mean that the helper already listens, so the probe is
    // repeated until it answers.
    ASSERT_TRUE(waitUntil([&] { return system.runningHelper().has_value(); }));
    const auto helper = system.runningHelper();
    EXPECT_EQ(helper->version, QUILLORA_VERSION);
    EXPECT_GT(helper->pid, 0);

    system.stopHelper(helper->pid);
    // The helper needs a moment to end, and its socket file is looked for only after it has
    // stopped answering.
    EXPECT_TRUE(waitUntil([&] { return !system.runningHelper().has_value(); }));
    EXPECT_FALSE(std::filesystem::exists(paths().socket));
}

}  // namespace
