// The main window on a 1366 × 768 laptop screen: it opens inside the screen with every row on it,
// and the Go Live popup stays on the screen.
#include "app/AppShell.h"
#include "app/ContentView.h"
#include "app/GoLiveButton.h"
#include "app/PreviewView.h"
#include "app/SharedWidgets.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

QApplication& qtApp()
{
    static int argc = 1;
    static char name[] = "app_small_screen_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM",
                "offscreen:configfile=" QUILLORA_SOURCE_DIR "/tests/app/window/screen-1366x768.json");
        return new QApplication(argc, argv);
    }();
    return *app;
}

class NoSink : public pipeline::FrameSink {
public:
    void send(const platform::PixelBufferRef&) override {}
};

class NoCameras : public pipeline::CameraSystem {
public:
    std::vector<pipeline::CameraInfo> list() override { return {}; }
    std::vector<pipeline::CameraFormat> formats(const pipeline::CameraInfo&) override { return {}; }
    std::optional<pipeline::CameraFormat> activeFormat(const pipeline::CameraInfo&) override { return {}; }
    std::unique_ptr<pipeline::CameraStream> open(const pipeline::CameraInfo&, std::optional<pipeline::CameraFormat>,
                                                 std::optional<double>, pipeline::CameraOpenError&) override
    {
        return nullptr;
    }
};

const std::filesystem::path sample = std::filesystem::path(QUILLORA_SOURCE_DIR) /
                                     "resources/media/generated/sample.mp4";

QRect globalRect(const QWidget* w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

}  // namespace

TEST(SmallScreen, WindowRowsAndPopupStayOnTheScreen)
{
    qtApp();
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(room.size(), QSize(1366, 768)) << "the test screen was not set up";
    QTemporaryDir dir;
    platform::Defaults defaults((dir.path() + "/settings.json").toStdString());
    app::AppShell::Options o;
    o.defaults = &defaults;
    o.pipeline.appData = (dir.path() + "/data").toStdString();
    o.pipeline.cameras = std::make_unique<NoCameras>();
    o.pipeline.sink = std::make_unique<NoSink>();
    o.pipeline.inhibitSleep = false;
    o.pipeline.playSound = false;
    // Every row that comes with a video: the transport and the sources strip.
    if (std::filesystem::exists(sample))
        o.startVideo = sample;
    o.trayIcon = false;
    app::AppShell shell(std::move(o));
    shell.start();
    app::MainWindow* window = shell.mainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QTest::qWait(50);  // the check made once the frame is known

    EXPECT_TRUE(room.contains(window->frameGeometry()))
        << "window frame " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
        << window->frameGeometry().width() << "x" << window->frameGeometry().height();
    EXPECT_LE(window->minimumSize().width(), room.width());
    EXPECT_LE(window->minimumSize().height(), room.height());
    // The layouts fit inside it: nothing is squeezed below its minimum.
    EXPECT_LE(window->minimumSizeHint().height(), window->height());
    EXPECT_LE(window->minimumSizeHint().width(), window->width());

    app::ContentView* content = window->content();
    auto* status = content->statusText();
    ASSERT_TRUE(status->isVisible());
    EXPECT_TRUE(room.contains(globalRect(status))) << "the status line is off the screen";
    EXPECT_GE(globalRect(status).top(), globalRect(content->preview()).bottom())
        << "the status line overlaps the preview";
    auto* side = content->findChild<QWidget*>("sidePanel");
    ASSERT_NE(side, nullptr);
    EXPECT_TRUE(room.contains(globalRect(side))) << "the side panel is cut off";
    if (std::filesystem::exists(sample)) {
        EXPECT_TRUE(room.contains(globalRect(content->sourcesRow())));
        EXPECT_TRUE(room.contains(globalRect(content->transportRow())));
    }

    auto* goLive = content->findChild<app::GoLiveButton*>();
    ASSERT_NE(goLive, nullptr);
    goLive->click();
    ASSERT_TRUE(goLive->asking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return goLive->popover()->isVisible(); }, 2000));
    EXPECT_TRUE(room.contains(goLive->popover()->frameGeometry())) << "the Go Live popup is off the screen";
    goLive->setAsking(false);
    shell.quitSteps();
}
