// The window on a 1366 × 768 X server: window-shot's tour pictures every setup tab, the Presenter
// controls, Assign mode, the sheets (Settings after a failed enable, Go Live, first run, rename,
// adjust, adjust with a 3D model's rows open), the mini window in both shapes and Unattended mode into the build folder, and fails when a
// window, frame included, reaches past the screen or a sheet lies below its window. Once on a bare X
// server and once under a window manager (openbox), which frames the windows and stacks them itself.
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A private X server for the test's lifetime.
struct Xvfb {
    QProcess process;
    int display = -1;
    bool start(const QString& screen)
    {
        // Xvfb picks a free display and writes its number to the given descriptor (here its output).
        process.start("Xvfb", {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp"});
        if (!process.waitForStarted(10000))
            return false;
        QByteArray number;
        while (!number.contains('\n') && process.state() != QProcess::NotRunning)
            if (process.waitForReadyRead(100))
                number += process.readAllStandardOutput();
        bool ok = false;
        display = number.trimmed().toInt(&ok);
        return ok;
    }
    ~Xvfb()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

// A window manager on the server, until the test ends.
struct WindowManager {
    QProcess process;
    bool start(const QString& program, int display)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QStringLiteral(":%1").arg(display));
        process.setProcessEnvironment(env);
        process.start(program, {});
        if (!process.waitForStarted(10000))
            return false;
        // Ready once it names itself on the root window.
        return quillora::test::waitUntil(
            [&] {
                QProcess xprop;
                xprop.start("xprop", {"-display", QStringLiteral(":%1").arg(display), "-root",
                                      "_NET_SUPPORTING_WM_CHECK"});
                xprop.waitForFinished(5000);
                return xprop.readAllStandardOutput().contains("window id");
            },
            std::chrono::seconds(10));
    }
    ~WindowManager()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }
};

struct Desk {
    const char* name;
    const char* windowManager;  // none: a bare X server
};

}  // namespace

class LaptopScreenTour : public testing::TestWithParam<Desk> {};

TEST_P(LaptopScreenTour, EveryTabSheetAndModeIsPicturedWhollyOnTheScreen)
{
    const Desk desk = GetParam();
    const std::filesystem::path sample = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                         "resources/media/generated/sample.mp4";
    if (!std::filesystem::exists(sample))
        GTEST_SKIP() << "no sample clip (scripts/setup)";
    if (QStandardPaths::findExecutable("Xvfb").isEmpty())
        GTEST_SKIP() << "needs Xvfb (scripts/packages)";
    if (desk.windowManager && (QStandardPaths::findExecutable(desk.windowManager).isEmpty() ||
                               QStandardPaths::findExecutable("xprop").isEmpty()))
        GTEST_SKIP() << "needs " << desk.windowManager << " and xprop (scripts/packages)";
    Xvfb x;
    ASSERT_TRUE(x.start("1366x768x24")) << x.process.readAllStandardError().toStdString();
    WindowManager wm;
    if (desk.windowManager) {
        ASSERT_TRUE(wm.start(desk.windowManager, x.display)) << wm.process.readAllStandardError().toStdString();
    }

    const QString folder = QStringLiteral(QUILLORA_TOUR_DIR) +
                           (desk.windowManager ? QStringLiteral("-") + desk.windowManager : QString());
    QDir(folder).removeRecursively();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess tour;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", QStringLiteral(":%1").arg(x.display));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_RUNTIME_DIR", home.path());
    env.insert("PULSE_SERVER", "unix:" + home.path() + "/no-sound-server");
    env.remove("WAYLAND_DISPLAY");
    tour.setProcessEnvironment(env);
    tour.setProcessChannelMode(QProcess::MergedChannels);
    tour.start(QStringLiteral(QUILLORA_WINDOW_SHOT),
               {"--tour", folder, "--video", QString::fromStdString(sample.string()), "--pictures", "20", "--model",
                QStringLiteral(QUILLORA_HEADS_DIR "/fixtures/helmet.glb")});
    ASSERT_TRUE(tour.waitForStarted(10000));
    ASSERT_TRUE(tour.waitForFinished(150000)) << "the tour did not end";
    const QString said = QString::fromUtf8(tour.readAll());
    EXPECT_EQ(tour.exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(tour.exitCode(), 0) << said.toStdString();

    const QStringList wanted = {"tab-faces",      "tab-accessories", "tab-body",           "tab-background",
                                "tab-scenes",     "tab-script",      "controls-presenter", "assign-mode",
                                "sheet-settings", "sheet-go-live",   "sheet-first-run",    "sheet-rename-scene",
                                "sheet-adjust",   "sheet-adjust-3d", "mini-window",        "mini-strip",
                                "unattended"};
    for (const QString& name : wanted) {
        const QImage picture(folder + "/" + name + ".png");
        EXPECT_EQ(picture.size(), QSize(1366, 768)) << name.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Desks, LaptopScreenTour,
                         testing::Values(Desk{"BareServer", nullptr}, Desk{"Openbox", "openbox"}),
                         [](const testing::TestParamInfo<Desk>& info) { return std::string(info.param.name); });
