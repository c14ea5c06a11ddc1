// The Wayland back end on a session bus where no desktop portal answers: the search is refused with
// the sentence that says so. (A real portal with its dialog and PipeWire stream can't run here.)
#include "capture/PortalWindowSource.h"
#include "capture/WindowBackground.h"

#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace capture;

// Runs a session bus of its own from a configuration written to a temporary directory, then checks
// the refusal at two levels on that bus. A direct listing must carry the bare reason; a
// WindowBackground sharing the same source must wrap that reason in the full sentence it hands to
// its callback. The order matters: the daemon prints its address, the address goes into the
// environment, and just then are the application and the source created.
TEST(PortalCapture, WithoutAPortalTheSearchIsRefusedWithItsSentence)
{
    if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
        GTEST_SKIP() << "needs dbus-daemon";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile config(dir.path() + "/bus.conf");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n<busconfig><type>session</type>"
                 "<listen>unix:dir=" +
                 dir.path().toUtf8() +
                 "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow "
                 "eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                 "</busconfig>\n");
    config.close();
    // Declared after dir, so it is destroyed first: when an assertion returns early, QProcess's
    // destructor kills the daemon before the directory goes.
    QProcess bus;
    bus.start("dbus-daemon", {"--config-file=" + config.fileName(), "--nofork", "--print-address"});
    ASSERT_TRUE(bus.waitForStarted(10000));
    QByteArray address;
    // The address can arrive in pieces, so output is gathered until a newline ends it. A daemon
    // that exits also ends the wait, and the check below then reports it.
    quillora::test::waitUntil([&] {
        bus.waitForReadyRead(50);
        address += bus.readAllStandardOutput();
        return address.contains('\n') || bus.state() == QProcess::NotRunning;
    });
    ASSERT_TRUE(address.contains('\n'));
    // The bus is chosen before the application first connects to it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
    quillora::test::coreApp();

    auto source = std::make_shared<PortalWindowSource>();
    const auto listing = WindowBackground::listWindows(*source);
    ASSERT_TRUE(listing.refused);
    EXPECT_EQ(*listing.refused, "no screen-sharing service (xdg-desktop-portal) answers on this desktop");

    // Outlives bg, whose callback holds a reference to it.
    std::vector<std::string> sentences;
    WindowBackground bg(
        {"firefox", "Firefox", "", std::nullopt, std::nullopt, "token-1"}, [](platform::PixelBufferRef) {},
        [&](const std::string& s) { sentences.push_back(s); }, [](const WindowPick&) {}, source);
    ASSERT_TRUE(quillora::test::pumpUntil([&] { return !sentences.empty(); }));
    EXPECT_EQ(sentences.front(),
              "Quillora needs Screen Recording to show a window: no screen-sharing service (xdg-desktop-portal) "
              "answers on this desktop, then pick the window again.");
    bg.stop();
    bus.terminate();
    bus.waitForFinished(5000);
}
