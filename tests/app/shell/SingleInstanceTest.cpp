// A second launch reaches the running one, a socket left by a crashed run is replaced, and without a
// runtime folder only a private folder of ours in the shared temporary folder holds the socket.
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
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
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

namespace {

// Another user's instance: a socket that answers "ok" to whatever asks, as a running app would.
class Impostor {
public:
    explicit Impostor(const std::string& path)
    {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd_, 4) == 0;
        thread_ = std::thread([this] {
            while (true) {
                const int peer = ::accept(fd_, nullptr, nullptr);
                if (peer < 0)
                    return;
                char line[16];
                if (::read(peer, line, sizeof line) > 0)
                    ::write(peer, "ok\n", 3);
                ::close(peer);
            }
        });
    }
    ~Impostor()
    {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    bool bound() const { return bound_; }

private:
    int fd_ = -1;
    bool bound_ = false;
    std::thread thread_;
};

struct SharedTemp {
    const char* name;
    // Plants what another user left in the shared temporary folder `shared`; false when it can't be
    // planted here (giving a folder away needs root).
    std::function<bool(const std::string& shared, const std::string& ours)> plant;
    bool usable;          // the instance listens in its private folder
    const char* refusal;  // otherwise, why not
};

class SingleInstanceWithoutRuntimeDir : public SingleInstanceTest, public testing::WithParamInterface<SharedTemp> {
protected:
    void SetUp() override
    {
        SingleInstanceTest::SetUp();
        qunsetenv("XDG_RUNTIME_DIR");
        oldTemp = qEnvironmentVariable("TMPDIR");
        qputenv("TMPDIR", dir.path().toLocal8Bit());
        ::chmod(dir.path().toLocal8Bit().constData(), 01777);
    }
    void TearDown() override
    {
        qputenv("TMPDIR", oldTemp.toLocal8Bit());
        SingleInstanceTest::TearDown();
    }
    QString oldTemp;
};

}  // namespace

TEST_P(SingleInstanceWithoutRuntimeDir, ListensOnlyInAPrivateFolderOfOurOwn)
{
    const std::string shared = dir.path().toStdString();
    const std::string ours = shared + "/quillora-" + std::to_string(::geteuid());
    std::optional<Impostor> impostor;
    if (!GetParam().plant(shared, ours))
        GTEST_SKIP() << "only root can plant another user's folder";
    // Another user answers at the old name in the shared folder, and inside a folder not truly ours.
    impostor.emplace(shared + "/quillora-test-" + std::to_string(::geteuid()) + ".socket");
    ASSERT_TRUE(impostor->bound());
    std::optional<Impostor> inside;
    if (!GetParam().usable)
        inside.emplace(ours + "/quillora-test.socket");

    app::SingleInstance instance(QStringLiteral("quillora-test"));
    const auto role = instance.claim();
    if (GetParam().usable) {
        ASSERT_EQ(role, app::SingleInstance::Role::primary) << instance.error().toStdString();
        EXPECT_TRUE(QFile::exists(QString::fromStdString(ours + "/quillora-test.socket")));
        struct stat st {};
        ASSERT_EQ(::lstat(ours.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::geteuid());
        EXPECT_EQ(st.st_mode & 07777, 0700u);
    } else {
        // Not fooled into ending: the app goes on without watching for a second launch.
        EXPECT_EQ(role, app::SingleInstance::Role::failed);
        EXPECT_EQ(instance.error().toStdString(), ours + GetParam().refusal);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Planted, SingleInstanceWithoutRuntimeDir,
    testing::Values(
        SharedTemp{"NothingOfOursYet", [](const std::string&, const std::string&) { return true; }, true, ""},
        SharedTemp{"OurPrivateFolder",
                   [](const std::string&, const std::string& ours) { return ::mkdir(ours.c_str(), 0700) == 0; }, true,
                   ""},
        SharedTemp{"AFolderOthersCanWrite",
                   [](const std::string&, const std::string& ours) {
                       return ::mkdir(ours.c_str(), 0700) == 0 && ::chmod(ours.c_str(), 0777) == 0;
                   },
                   false, " can be changed by other users"},
        SharedTemp{"AnotherUsersFolder",
                   [](const std::string&, const std::string& ours) {
                       return ::geteuid() == 0 && ::mkdir(ours.c_str(), 0700) == 0 &&
                              ::chown(ours.c_str(), 65534, 65534) == 0;
                   },
                   false, " belongs to another user"},
        SharedTemp{"ALinkToAFolder",
                   [](const std::string& shared, const std::string& ours) {
                       return ::mkdir((shared + "/elsewhere").c_str(), 0700) == 0 &&
                              ::symlink((shared + "/elsewhere").c_str(), ours.c_str()) == 0;
                   },
                   false, " is a link, not a folder"}),
    [](const auto& info) { return std::string(info.param.name); });
