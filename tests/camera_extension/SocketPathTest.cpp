// What the helper finds at its socket path: it replaces only a dead socket of its own and leaves
// anything else where it is, with a sentence.

#include "HelperHarness.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"

#include "camera_extension/DeviceSource.h"
#include "camera_extension/FrameWriter.h"
#include "camera_extension/SinkServer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Leaves a socket file with nobody listening, as a helper that was killed does.
void deadSocket(const std::string& path)
{
    sockaddr_un addr{};
    ASSERT_TRUE(sinkproto::makeAddress(path, addr));
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    // Binding creates the file, and closing the descriptor does not remove it. As listen() is
    // never called, the path stays behind as a socket that nobody answers.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
}

// The fixed text is what later checks look for to tell that the file was not touched.
void textFile(const std::string& path)
{
    std::ofstream(path) << "keep me";
}

// A missing or unreadable file gives an empty string, which then fails the comparison with the
// planted text.
std::string contents(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One thing that may be found at the socket path: plant puts it there, and refusal is the part of
// the expected error that follows the path.
struct PathCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& dir)> plant;
    const char* refusal;  // nullptr: the helper serves there
};

class SocketPath : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override
    {
        quillora::test::guiApp();
        std::string error;
        source = std::make_unique<camera::DeviceSource>(camera::openFileWriter("/dev/null", error));
    }

    quillora::test::TempDir dir;
    // Built from dir, so it must stay declared after it.
    std::string path = dir.str() + "/s.sock";
    // Owned by the fixture because the server in the test body refers to it; the server is a local
    // and is gone before the fixture is.
    std::unique_ptr<camera::DeviceSource> source;
};

}  // namespace

TEST_P(SocketPath, ReplacesOnlyADeadSocketOfOurOwn)
{
    GetParam().plant(path, dir.str());
    struct stat before {};
    // lstat looks at the path itself, so for a link the link's own inode is recorded and not its
    // target's. With nothing planted the call fails, which is fine for a case that expects the
    // helper to serve.
    const bool planted = ::lstat(path.c_str(), &before) == 0;

    camera::SinkServer server(*source, path, "test");
    std::string error;
    const bool listening = server.listen(error);
    if (!GetParam().refusal) {
        ASSERT_TRUE(listening) << error;
        server.start();
        EXPECT_TRUE(camera::SinkServer::serving(path));
        server.stop();
        // stop() has to remove the socket file. Asking for the symlink status makes even a
        // dangling link count as something left behind.
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        return;
    }
    EXPECT_FALSE(listening);
    EXPECT_EQ(error, path + GetParam().refusal);
    // A refusal means nothing unless something was there, and the comparison below needs valid
    // facts from before.
    ASSERT_TRUE(planted);
    struct stat after {};
    ASSERT_EQ(::lstat(path.c_str(), &after), 0);
    // The same inode and mode show that the entry was neither removed and made again nor had its
    // permissions changed.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    // Of the refused cases this holds for the regular file alone: a folder has no text, and lstat
    // reports a link as a link.
    if (S_ISREG(after.st_mode)) {
        EXPECT_EQ(contents(path), "keep me");
    }
}

// Two rows expect service: an empty path and a dead socket of our own. The others expect the same
// sentence.
INSTANTIATE_TEST_SUITE_P(
    Paths, SocketPath,
    ::testing::Values(PathCase{"NothingThere", [](const std::string&, const std::string&) {}, nullptr},
                      PathCase{"OurDeadSocket", [](const std::string& p, const std::string&) { deadSocket(p); },
                               nullptr},
                      PathCase{"RegularFile", [](const std::string& p, const std::string&) { textFile(p); },
                               " is not a socket; it is left alone (choose another --socket path)"},
                      PathCase{"Folder", [](const std::string& p, const std::string&) { ::mkdir(p.c_str(), 0700); },
                               " is not a socket; it is left alone (choose another --socket path)"},
                      PathCase{"LinkToAFile",
                               [](const std::string& p, const std::string& d) {
                                   textFile(d + "/target");
                                   ASSERT_EQ(::symlink((d + "/target").c_str(), p.c_str()), 0);
                               },
                               " is not a socket; it is left alone (choose another --socket path)"},
                      PathCase{"LinkToOurDeadSocket",
                               [](const std::string& p, const std::string& d) {
                                   // The target alone would be replaceable, as the second row
                                   // shows, but the path is judged by what it is itself, so the
                                   // link is refused.
                                   deadSocket(d + "/real.sock");
                                   ASSERT_EQ(::symlink((d + "/real.sock").c_str(), p.c_str()), 0);
                               },
                               " is not a socket; it is left alone (choose another --socket path)"}),
    [](const auto& info) { return std::string(info.param.name); });

// A path that can't be a socket is named for what it is: too long, or not given at all.
TEST(SocketPathOwner, APathTooLongOrMissingIsToldAsSuch)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    std::string error;
    auto source = std::make_unique<camera::DeviceSource>(camera::openFileWriter("/dev/null", error));
    // The 120 letters alone exceed the 107 bytes, however short the temporary folder's name is. On
    // Linux the address field holds 108 bytes, one of them for the closing zero. The folder is
    // never created, so the length has to be noticed first.
    const std::string deep = dir.str() + "/" + std::string(120, 'd') + "/s.sock";
    camera::SinkServer tooLong(*source, deep, "test");
    EXPECT_FALSE(tooLong.listen(error));
    EXPECT_EQ(error, deep + " is too long for a socket (at most 107 bytes; choose a shorter --socket path)");
    // An empty path is how a missing runtime directory reaches the server, hence the error about
    // XDG_RUNTIME_DIR.
    camera::SinkServer none(*source, "", "test");
    EXPECT_FALSE(none.listen(error));
    EXPECT_EQ(error, "no socket path: XDG_RUNTIME_DIR is not set (give --socket PATH)");
}

TEST(SocketPathOwner, AnotherUsersDeadSocketIsLeftAlone)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can hand a socket file to another user";
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const std::string path = dir.str() + "/s.sock";
    deadSocket(path);
    // Changing the owner is the sole difference from the dead socket that gets replaced in the
    // table above; 65534 merely has to differ from root's uid 0.
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    std::string error;
    auto source = std::make_unique<camera::DeviceSource>(camera::openFileWriter("/dev/null", error));
    camera::SinkServer server(*source, path, "test");
    EXPECT_FALSE(server.listen(error));
    EXPECT_EQ(error, path + " is another user's socket; it is left alone (choose another --socket path)");
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    // A socket made anew by this process would belong to root, so the kept owner shows that the
    // file is still the old one.
    EXPECT_EQ(st.st_uid, 65534u);
}

TEST(SocketPathOwner, StoppingLeavesWhatReplacedOurSocket)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const std::string path = dir.str() + "/s.sock";
    std::string error;
    auto source = std::make_unique<camera::DeviceSource>(camera::openFileWriter("/dev/null", error));
    camera::SinkServer server(*source, path, "test");
    ASSERT_TRUE(server.listen(error)) << error;
    server.start();
    // Written under another name first, since a socket file can't be opened for writing like a
    // regular one.
    textFile(dir.str() + "/other");
    // The rename swaps the file in over the bound socket in one step. The server goes on running,
    // but its path now names something else, and stop() must not delete that.
    ASSERT_EQ(std::rename((dir.str() + "/other").c_str(), path.c_str()), 0);
    server.stop();
    EXPECT_EQ(contents(path), "keep me");
}

TEST(SocketPathOwner, TheProgramRefusesAFileAtItsSocketPath)
{
    quillora::test::TempDir dir;
    const std::string path = dir.str() + "/s.sock";
    textFile(path);
    // The same refusal through the real program: it ends by itself with status 1 instead of
    // serving.
    EXPECT_EQ(harness::runHelper({"--output", "/dev/null", "--socket", path}), 1);
    EXPECT_EQ(contents(path), "keep me");
}
