// The helper's pieces in-process: who may connect, the wire format's checks, and finding the device.

#include "HelperHarness.h"

#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include "camera_extension/DeviceSource.h"
#include "camera_extension/FrameWriter.h"
#include "camera_extension/SinkServer.h"
#include "outputs/vcam/VirtualCameraSink.h"
#include "tests/support/Rows.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks the server inside the test process, with /dev/null as the output, and the two pieces that
// need no connection: message validation and device lookup by label. The wrapper builds the device
// source, then the server on top of it, and sets the permitted uid before listening; teardown goes
// the other way. Its callers check ok() before connecting. One test uses the separate helper
// program instead, because a peer with a truly different uid needs a process of its own.
class InProcessHelper {
public:
    explicit InProcessHelper(const std::string& socket, uid_t allowed)
    {
        std::string error;
        source_ = std::make_unique<camera::DeviceSource>(camera::openFileWriter("/dev/null", error));
        server_ = std::make_unique<camera::SinkServer>(*source_, socket, "test");
        server_->setAllowedUid(allowed);
        // Kept rather than asserted, because a constructor can't use gtest's fatal assertions; the
        // tests look at ok() instead.
        ok_ = server_->listen(error);
        server_->start();
    }
    ~InProcessHelper()
    {
        // The server feeds the source, so it is stopped before the source is flushed.
        server_->stop();
        source_->flush();
    }
    bool ok() const { return ok_; }

private:
    // Declared before the server, which holds a reference to it, so the server is destroyed first.
    std::unique_ptr<camera::DeviceSource> source_;
    std::unique_ptr<camera::SinkServer> server_;
    bool ok_ = false;
};

TEST(SinkServer, RefusesAPeerOfAnotherUid)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const std::string socket = dir.str() + "/s.sock";
    // Raising the permitted uid by one turns this very process into the stranger, so no root
    // rights are needed.
    InProcessHelper helper(socket, ::geteuid() + 1);  // as if we were someone else
    ASSERT_TRUE(helper.ok());

    harness::RawClient raw(socket);
    // Connecting still works for the wrong uid; the refusal shows up when the Hello gets no
    // Welcome.
    ASSERT_TRUE(raw.connected());
    EXPECT_FALSE(raw.hello(sinkproto::Role::sink));
    outputs::VirtualCameraSink sink(socket);
    QCoreApplication::processEvents();
    EXPECT_FALSE(sink.connected());
}

TEST(SinkServer, ServesItsOwnUidWithASealedSlot)
{
    quillora::test::guiApp();
    quillora::test::TempDir dir;
    const std::string socket = dir.str() + "/s.sock";
    InProcessHelper helper(socket, ::geteuid());
    ASSERT_TRUE(helper.ok());
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    harness::RawClient raw(socket);
    ASSERT_TRUE(raw.hello(sinkproto::Role::sink));
    EXPECT_TRUE(raw.gotSlot());
    EXPECT_EQ(raw.welcome().slotSize, sinkproto::kSlotSize);
}

// A real client process under another uid (needs root to switch users, as CI runs).
TEST(SinkServer, RefusesAProcessOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "switching users needs root";
    if (::access("/usr/bin/setpriv", X_OK) != 0 || ::access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "setpriv or /usr/bin/python3 missing";
    quillora::test::TempDir dir;
    ::chmod(dir.str().c_str(), 0711);
    const std::string socket = dir.str() + "/s.sock";
    const std::string outFile = dir.str() + "/out.yuv";
    harness::HelperProcess helper(socket, outFile);
    // The helper is a process of its own, so its socket appears some time after the constructor
    // returns.
    ASSERT_TRUE(quillora::test::waitUntil([&] { return harness::RawClient(socket).connected(); }))
        << "the helper never listened";
    // Open the socket's mode so only the uid check stands between the stranger and the slot.
    ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);

    // The packed Hello is 12 bytes, little-endian and unpadded: one 32-bit field and four of 16
    // bits. An empty read, a reset or the 3 s timeout all count as refused. The connect stays
    // outside the try, so failing to reach the socket ends in a traceback and can't pass for a
    // refusal.
    const std::string script = "import socket,struct,sys\n"
                               "s=socket.socket(socket.AF_UNIX,socket.SOCK_SEQPACKET)\n"
                               "s.connect(sys.argv[1])\n"
                               "s.settimeout(3)\n"
                               "try:\n"
                               "  s.send(struct.pack('<IHHHH',0x5156434d,1,1,1,0))\n"
                               "  d=s.recv(256)\n"
                               "except OSError:\n"
                               "  d=b''\n"
                               "print('served' if d else 'refused')\n";
    const std::string scriptPath = dir.str() + "/client.py";
    // The temporary stream is closed at the end of this statement, so the script is fully written
    // before Python reads it.
    std::ofstream(scriptPath) << script;
    ::chmod(scriptPath.c_str(), 0644);
    // Clearing the supplementary groups keeps root's groups from lending access. Errors go to the
    // same file as the answer, so a script that breaks fails the comparison below.
    const std::string command = "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 " +
                                scriptPath + " " + socket + " > " + dir.str() + "/answer 2>&1";
    const int status = std::system(command.c_str());
    // This only says that the shell ended normally; the verdict is the line in the answer file.
    ASSERT_TRUE(WIFEXITED(status));
    std::ifstream in(dir.str() + "/answer");
    std::string answer;
    std::getline(in, answer);
    EXPECT_EQ(answer, "refused");
}

// The size is what the parser is told, which in the failing rows may differ from the real size of
// that message type.
struct Message {
    const char* name;
    std::uint32_t magic;
    std::uint16_t version;
    std::uint16_t type;
    std::size_t size;
    bool valid;
};

class WireFormat : public ::testing::TestWithParam<Message> {};

TEST_P(WireFormat, AcceptsOnlyWholeKnownMessages)
{
    const Message& m = GetParam();
    // The buffer never gets smaller than a header, so the copy below stays in bounds even for the
    // row that claims 4 bytes.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(m.size, sizeof(sinkproto::Header)));
    sinkproto::Header h{m.magic, m.version, m.type};
    std::memcpy(bytes.data(), &h, sizeof h);
    EXPECT_EQ(sinkproto::messageType(bytes.data(), m.size).has_value(), m.valid);
}

// Sizes must match exactly: a Frame one byte short and a Hello four bytes too long are both
// rejected, as is a known type under version 2.
INSTANTIATE_TEST_SUITE_P(
    Messages, WireFormat,
    ::testing::Values(Message{"hello", sinkproto::kMagic, 1, 1, sizeof(sinkproto::Hello), true},
                      Message{"welcome", sinkproto::kMagic, 1, 2, sizeof(sinkproto::Welcome), true},
                      Message{"frame", sinkproto::kMagic, 1, 3, sizeof(sinkproto::Frame), true},
                      Message{"release", sinkproto::kMagic, 1, 4, sizeof(sinkproto::Release), true},
                      Message{"shortFrame", sinkproto::kMagic, 1, 3, sizeof(sinkproto::Frame) - 1, false},
                      Message{"longHello", sinkproto::kMagic, 1, 1, sizeof(sinkproto::Hello) + 4, false},
                      Message{"otherMagic", 0x12345678u, 1, 1, sizeof(sinkproto::Hello), false},
                      Message{"otherVersion", sinkproto::kMagic, 2, 1, sizeof(sinkproto::Hello), false},
                      Message{"unknownType", sinkproto::kMagic, 1, 9, sizeof(sinkproto::Hello), false},
                      Message{"headerOnly", sinkproto::kMagic, 1, 1, 4, false}),
    quillora::test::RowName());

TEST(FindDeviceByLabel, PicksTheLowestNumberedDeviceWithTheLabel)
{
    quillora::test::TempDir dir;
    auto add = [&](const std::string& node, const std::string& label) {
        std::filesystem::create_directories(dir.str() + "/" + node);
        // The label gets a trailing newline, as sysfs files have, yet it is looked up without one.
        std::ofstream(dir.str() + "/" + node + "/name") << label << "\n";
    };
    add("video0", "Integrated Camera: Integrated C");
    // Sorted as text, video10 would come before video2; expecting video2 shows that the numbers
    // are compared.
    add("video10", "Quillora");
    add("video2", "Quillora");
    add("video3", "Quillora Camera");
    EXPECT_EQ(camera::findDeviceByLabel("Quillora", dir.str()), "/dev/video2");
    EXPECT_EQ(camera::findDeviceByLabel("Nothing", dir.str()), "");
    // A missing directory counts as no device found, not as an error.
    EXPECT_EQ(camera::findDeviceByLabel("Quillora", dir.str() + "/absent"), "");
}

}  // namespace
