// The camera module counts as installed when it is loaded, when modinfo finds it, or, without
// modinfo, when the running kernel's module folder holds it.
#include "outputs/vcam/VirtualCameraSystem.h"
#include "tests/support/QtApp.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/utsname.h>

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh temporary root and points the paths for the loaded module, modinfo and
// the modules folder into it, so the answer does not hang on what the host machine has installed.
class ModuleInstalled : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::coreApp();
        ASSERT_TRUE(dir.isValid());
        root = dir.path().toStdString();
        paths.video4linux = (root / "video4linux").string();
        paths.module = (root / "module" / "v4l2loopback").string();
        paths.socket = (root / "socket").string();
        paths.helperProgram = "/nonexistent/quillora-camera";
        // Nothing creates this file, so a test is in the case without modinfo until it calls
        // modinfo().
        paths.modinfoProgram = (root / "no-modinfo").string();
        paths.modulesRoot = (root / "modules").string();
        utsname names{};
        ASSERT_EQ(::uname(&names), 0);
        // The search goes by the running kernel's release, so the folder must carry that name and
        // not a fixed one.
        kernel = root / "modules" / names.release;
    }

    // A modinfo stand-in that answers with `exitCode` and prints `filename`.
    void modinfo(int exitCode, const std::string& filename)
    {
        const fs::path program = root / "modinfo";
        // The script exits with 9 for any other arguments, so a changed call does not pass as an
        // answer. The temporary stream closes at the end of the statement, which leaves the script
        // complete before it is run.
        std::ofstream(program) << "#!/bin/sh\n[ \"$1 $2 $3\" = \"-F filename v4l2loopback\" ] || exit 9\necho '"
                               << filename << "'\nexit " << exitCode << "\n";
        ::chmod(program.c_str(), 0755);
        paths.modinfoProgram = program.string();
    }

    // A new object is built from the current paths on each call, so files changed between two
    // calls are seen.
    bool installed() { return outputs::LinuxVirtualCameraSystem(paths).moduleInstalled(); }

    QTemporaryDir dir;
    fs::path root, kernel;
    outputs::LinuxVirtualCameraSystem::Paths paths;
};

TEST_F(ModuleInstalled, ModinfoDecides)
{
    fs::create_directories(kernel / "updates" / "dkms");
    std::ofstream(kernel / "updates" / "dkms" / "v4l2loopback.ko.xz");  // modinfo's word wins over the folder
    modinfo(1, "");
    EXPECT_FALSE(installed());
    modinfo(0, "/lib/modules/6.1.0/updates/dkms/v4l2loopback.ko.xz");
    EXPECT_TRUE(installed());
}

TEST_F(ModuleInstalled, WithoutModinfoTheKernelsFolderIsSearched)
{
    EXPECT_FALSE(installed());
    fs::create_directories(kernel / "kernel" / "drivers");
    // The name starts like the module's but is no module file, so matching the prefix alone would
    // be wrong.
    std::ofstream(kernel / "kernel" / "drivers" / "v4l2loopback_other.txt");
    EXPECT_FALSE(installed());
    fs::create_directories(kernel / "updates" / "dkms");
    std::ofstream(kernel / "updates" / "dkms" / "v4l2loopback.ko.zst");
    EXPECT_TRUE(installed());
}

TEST_F(ModuleInstalled, ALoadedModuleIsInstalled)
{
    modinfo(1, "");
    fs::create_directories(paths.module);
    EXPECT_TRUE(installed());
}

}  // namespace
