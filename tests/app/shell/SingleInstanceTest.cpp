// A second launch reaches the running one, and a socket left by a crashed run is replaced.
#include "app/SingleInstance.h"
#include "app/Icons.h"
#include "tests/support/QtApp.h"
#include "tests/support/Wait.h"

#include <QApplication>
#include <QFile>
#include <QLocalServer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

class SingleInstanceTest : public testing::Test {
protected:
    void SetUp() override
    {
        quillora::test::widgetsApp(app::icons::installTheme);
        ASSERT_TRUE(dir.isValid());
        old = qEnvironmentVariable("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", dir.path().toLocal8Bit());
    }
    void TearDown() override { qputenv("XDG_RUNTIME_DIR", old.toLocal8Bit()); }
    QTemporaryDir dir;
    QString old;
};

TEST_F(SingleInstanceTest, SecondLaunchAsksTheFirstToShow)
{
    app::SingleInstance first(QStringLiteral("quillora-test"));
    ASSERT_EQ(first.claim(), app::SingleInstance::Role::primary) << first.error().toStdString();
    EXPECT_TRUE(QFile::exists(dir.path() + "/quillora-test.socket"));
    QSignalSpy shown(&first, &app::SingleInstance::showRequested);

    // The second launch blocks while it waits for the answer: run it beside the event loop.
    std::atomic<app::SingleInstance::Role> role{app::SingleInstance::Role::failed};
    std::atomic<bool> done{false};
    std::thread second([&] {
        app::SingleInstance other(QStringLiteral("quillora-test"));
        role = other.claim();
        done = true;
    });
    // claim() gives up on its own after a while, so the thread always ends.
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return done.load() && !shown.isEmpty(); }));
    second.join();
    EXPECT_EQ(role.load(), app::SingleInstance::Role::secondary);
    EXPECT_EQ(shown.size(), 1);
}

TEST_F(SingleInstanceTest, StaleSocketIsReplaced)
{
    // A socket file nobody listens on, as a crashed run leaves it.
    const QByteArray path = (dir.path() + "/quillora-test.socket").toLocal8Bit();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    ASSERT_TRUE(QFile::exists(QString::fromLocal8Bit(path)));

    app::SingleInstance first(QStringLiteral("quillora-test"));
    EXPECT_EQ(first.claim(), app::SingleInstance::Role::primary) << first.error().toStdString();
}

TEST_F(SingleInstanceTest, SocketGoesWithTheInstance)
{
    {
        app::SingleInstance first(QStringLiteral("quillora-test"));
        ASSERT_EQ(first.claim(), app::SingleInstance::Role::primary);
    }
    EXPECT_FALSE(QFile::exists(dir.path() + "/quillora-test.socket"));
    app::SingleInstance again(QStringLiteral("quillora-test"));
    EXPECT_EQ(again.claim(), app::SingleInstance::Role::primary);
}
