// The application's sink against a scripted helper on a real socket: what it trusts, what it drops,
// and how it comes back.

#include "outputs/vcam/VirtualCameraSink.h"

#include "camera_extension/protocol/SinkProtocol.h"
#include "platform/HostClock.h"
#include "platform/PixelBuffer.h"

#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

using quillora::test::pumpUntil;

// Collects the sink's log lines.
struct LogCapture {
    // Static, because Qt takes a plain function as its message handler and that cannot carry an
    // object. Hence only one capture may be alive at a time.
    static std::mutex mutex;
    static std::vector<std::string> lines;
    // Qt calls this on whichever thread logs, so the lines are guarded by the mutex.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& text)
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(text.toStdString());
    }
    LogCapture()
    {
        std::lock_guard<std::mutex> hold(mutex);
        // The lines are shared by all captures, so those of an earlier test have to go first.
        lines.clear();
        previous = qInstallMessageHandler(handler);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    // Counts lines that contain the text, not occurrences: a line with the text twice counts once.
    // Tests use it to prove that something was logged exactly once.
    std::size_t count(const std::string& needle)
    {
        std::lock_guard<std::mutex> hold(mutex);
        std::size_t n = 0;
        for (const auto& l : lines)
            n += l.find(needle) != std::string::npos;
        return n;
    }
    // The handler found at construction, put back by the destructor.
    QtMessageHandler previous;
};
std::mutex LogCapture::mutex;
std::vector<std::string> LogCapture::lines;

// What the scripted helper offers in its Welcome.
enum class Offer { good, unsealed, tooSmall, otherFormat, noSlot };

// A helper stand-in: answers each connection's Hello with a Welcome and the slot of `offer`, then hands
// the connection to the test.
class ScriptedHelper {
public:
    // Binds and listens before the constructor returns, so a sink made right after it can connect
    // even if the thread has not yet reached accept4.
    ScriptedHelper(const std::string& path, Offer offer)
        : offer_(offer)
    {
        sockaddr_un addr{};
        sinkproto::makeAddress(path, addr);
        // SOCK_SEQPACKET keeps message borders: one receive gives one whole message, which is why
        // sizes can be compared exactly.
        listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedHelper()
    {
        ::shutdown(listenFd_, SHUT_RDWR);
        // The shutdown makes a blocked accept4 fail, and serve() returns on that; without it this
        // join would wait for ever. The descriptor is closed only afterwards, so the thread never
        // uses a number that may have been given out again.
        thread_.join();
        ::close(listenFd_);
        // After the join, so serve() cannot store another connection behind it.
        closeClient();
        if (slot_)
            ::munmap(slot_, slotSize_);
    }

    // The current connection (after a Welcome went out), or -1.
    int client()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return client_;
    }
    // Hangs up on the sink as a dying helper would, while the listening socket stays open for a
    // reconnect. Does nothing without a connection.
    void closeClient()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }
    // Counts connections whose Hello was accepted; one that broke off earlier is not included.
    int connections() const { return connections_; }
    // Null until a good offer has been mapped. It is a read-only view of the very memory the sink
    // writes to.
    const std::uint8_t* slot() const { return slot_; }

    // Waits up to timeoutMs for one picture message. False without a connection, on a timeout,
    // after a hang-up, or for another type of message. On a timeout `frame` keeps its old
    // contents.
    bool receiveFrame(sinkproto::Frame& frame, int timeoutMs = 2000)
    {
        const int fd = client();
        pollfd p{fd, POLLIN, 0};
        if (fd < 0 || ::poll(&p, 1, timeoutMs) != 1)
            return false;
        // Takes over a descriptor that might come with the message and closes it when leaving.
        platform::UniqueFD stray;
        const ssize_t n = sinkproto::receiveMessage(fd, &frame, sizeof frame, stray);
        return n > 0 && sinkproto::messageType(&frame, std::size_t(n)) == sinkproto::Type::frame;
    }
    // Hands the slot back to the sink; seq must be that of the picture received last.
    void release(std::uint64_t seq)
    {
        sinkproto::Release r;
        r.seq = seq;
        sinkproto::sendMessage(client(), &r, sizeof r);
    }

private:
    // Runs on the helper's own thread, one handshake after another, until accept4 fails. It does
    // not wait for a connection to end, so a reconnecting sink is served at once.
    void serve()
    {
        for (;;) {
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            sinkproto::Hello hello;
            platform::UniqueFD stray;
            // Anything but a complete Hello ends the connection without a Welcome.
            if (sinkproto::receiveMessage(fd, &hello, sizeof hello, stray) != sizeof hello) {
                ::close(fd);
                continue;
            }
            sinkproto::Welcome welcome;
            // For tooSmall only the file shrinks, to 4096 bytes. The Welcome still promises
            // kSlotSize, so the sink has to check the file and not the promise.
            std::size_t size = offer_ == Offer::tooSmall ? 4096 : sinkproto::kSlotSize;
            welcome.slotSize = sinkproto::kSlotSize;
            // The width alone differs; the other fields keep their defaults.
            if (offer_ == Offer::otherFormat)
                welcome.width = 1280;
            // Without MFD_ALLOW_SEALING the seals below could not be added, and a good offer would
            // look like an unsealed one.
            int memfd = ::memfd_create("scripted-slot", MFD_CLOEXEC | MFD_ALLOW_SEALING);
            ::ftruncate(memfd, off_t(size));
            // The seals fix the size for good. A file that could still shrink would make the sink
            // crash with SIGBUS when it writes to its mapping.
            if (offer_ != Offer::unsealed)
                ::fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
            // Only the first good slot is mapped. After a reconnect slot() still shows the first
            // connection's memory, so its bytes tell nothing about later pictures.
            if (offer_ == Offer::good && !slot_) {
                slot_ = static_cast<std::uint8_t*>(::mmap(nullptr, size, PROT_READ, MAP_SHARED, memfd, 0));
                slotSize_ = size;
            }
            // Ready for the test before the sink can see the Welcome.
            ++connections_;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                // A connection left from before the reconnect is closed here, so one client at
                // most is held.
                if (client_ >= 0)
                    ::close(client_);
                client_ = fd;
            }
            // The descriptor travels with the message, and -1 sends none. The receiver gets a
            // descriptor of its own, so closing ours right after takes nothing away from it.
            sinkproto::sendMessage(fd, &welcome, sizeof welcome, offer_ == Offer::noSlot ? -1 : memfd);
            ::close(memfd);
        }
    }

    Offer offer_;
    int listenFd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    // Guarded by mutex_, since both serve() and the test thread replace it.
    int client_ = -1;
    // Raised on the helper's thread and read by tests without the mutex, hence atomic.
    std::atomic<int> connections_{0};
    std::uint8_t* slot_ = nullptr;
    // Kept for the munmap in the destructor.
    std::size_t slotSize_ = 0;
};

// A helper that accepts, reads the Hello and never answers. Counts the Hellos it left unanswered
// until the sink gave up on them (closed the connection).
class StalledHelper {
public:
    explicit StalledHelper(const std::string& path)
    {
        sockaddr_un addr{};
        sinkproto::makeAddress(path, addr);
        listenFd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listenFd_, 4);
        thread_ = std::thread([this] { serve(); });
    }
    ~StalledHelper()
    {
        // serve() polls in steps of 20 ms and looks at this flag between them, so the join takes
        // only a moment.
        stop_ = true;
        thread_.join();
        ::close(listenFd_);
    }
    // A Hello is waiting for its answer right now.
    bool waiting() const { return waiting_; }
    // Reaching 2 proves that the sink gave up once and then tried again.
    int abandoned() const { return abandoned_; }

private:
    // Looks after one connection at a time; further ones wait in the listen queue until the sink
    // hangs up on the current one.
    void serve()
    {
        while (!stop_) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1)
                continue;
            const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            bool greeted = false;
            while (!stop_) {
                pollfd c{fd, POLLIN, 0};
                if (::poll(&c, 1, 20) != 1)
                    continue;
                sinkproto::Hello hello;
                platform::UniqueFD stray;
                // Zero or less means that the other side closed or the receive failed. A received
                // Hello is left without an answer and the loop goes on watching for the hang-up.
                if (sinkproto::receiveMessage(fd, &hello, sizeof hello, stray) <= 0)
                    break;  // the sink gave up
                greeted = true;
                waiting_ = true;
            }
            waiting_ = false;
            // Counts only connections that had sent a Hello and were not ended by our own stop, so
            // the number stands for handshakes the sink abandoned.
            abandoned_ += greeted && !stop_;
            ::close(fd);
        }
    }

    int listenFd_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> waiting_{false};
    std::atomic<int> abandoned_{0};
};

// Gives each test a folder of its own with a socket path in it. No socket exists there until a
// helper binds to it, so a test chooses which side comes first.
class SinkTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quillora::test::coreApp(); }
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "qsink-XXXXXX").string();
        // mkdtemp writes the real name over the X's, so the string has to be writable and is used
        // as the folder afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/quillora-camera.sock";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Sets every byte of the picture to one value, so any single byte of the slot tells which
    // picture it came from. The pool must have a free buffer, as the result is used unchecked.
    platform::PixelBufferRef solid(platform::PixelBufferPool& pool, std::uint8_t value)
    {
        auto b = pool.take();
        for (int y = 0; y < b->height(); ++y)
            std::memset(b->row(y), value, std::size_t(b->width()) * 4);
        return b;
    }

    std::string dir_;
    std::string path_;
};

// Two connects in a row must give one log line, or the sink's repeated tries would fill the log
// while no helper runs.
TEST_F(SinkTest, WithoutTheHelperEveryPictureIsDroppedAndTheFailureLoggedOnce)
{
    LogCapture log;
    outputs::VirtualCameraSink sink(path_);
    sink.connect();
    sink.connect();
    EXPECT_FALSE(sink.connected());
    EXPECT_EQ(log.count("connect: no virtual camera (the quillora-camera helper is not running)"), 1u);

    platform::PixelBufferPool pool(1920, 1080, 1);
    sink.send(solid(pool, 7));
    EXPECT_EQ(sink.counters().dropped, 1u);
    EXPECT_EQ(sink.counters().sent, 0u);
    // A dropped picture has to go back to the pool, or the pipeline that draws them would run dry.
    EXPECT_EQ(pool.outstanding(), 0);
}

// The sink comes first here, unlike in the tests below, so it has to notice a socket that appears
// later.
TEST_F(SinkTest, ConnectsAtOnceWhenTheHelperAppears)
{
    outputs::VirtualCameraSink sink(path_);
    EXPECT_FALSE(sink.connected());
    ScriptedHelper helper(path_, Offer::good);
    // The socket appearing in its folder is enough; no need to wait for the 3 s timer.
    EXPECT_TRUE(pumpUntil([&] { return sink.connected(); }, 2500ms));
}

// Follows the slot's ownership: the first picture takes it, the next two are dropped, and the
// release lets a fourth through.
TEST_F(SinkTest, HoldsOnePictureAtATimeAndDropsTheRest)
{
    ScriptedHelper helper(path_, Offer::good);
    outputs::VirtualCameraSink sink(path_);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    platform::PixelBufferPool pool(1920, 1080, 2);

    // The two clock readings enclose the send, so the frame's time must lie between them. The
    // extra nanosecond on each side allows for rounding from seconds to whole nanoseconds.
    const double before = platform::HostClock::now();
    sink.send(solid(pool, 0x40));
    const double after = platform::HostClock::now();
    sinkproto::Frame frame;
    ASSERT_TRUE(helper.receiveFrame(frame));
    EXPECT_EQ(frame.width, 1920u);
    EXPECT_EQ(frame.height, 1080u);
    EXPECT_EQ(frame.format, sinkproto::kFormatBGRA);
    // Rows without padding: 1920 × 4 = 7680 bytes each.
    EXPECT_EQ(frame.stride, 1920u * 4);
    EXPECT_EQ(frame.durationValue, 1);
    EXPECT_EQ(frame.durationTimescale, 30);
    EXPECT_GE(frame.hostTimeNs, std::int64_t(before * 1e9) - 1);
    EXPECT_LE(frame.hostTimeNs, std::int64_t(after * 1e9) + 1);
    // First and last byte of the slot, so a copy that stopped early would show.
    EXPECT_EQ(helper.slot()[0], 0x40);
    EXPECT_EQ(helper.slot()[sinkproto::kSlotSize - 1], 0x40);

    // The slot is the helper's until it answers: these are dropped, and the slot is left alone.
    sink.send(solid(pool, 0x41));
    sink.send(solid(pool, 0x42));
    EXPECT_EQ(sink.counters().sent, 1u);
    EXPECT_EQ(sink.counters().dropped, 2u);
    EXPECT_EQ(helper.slot()[0], 0x40);
    // Nothing may arrive within 50 ms. The timeout leaves `frame` untouched, so its seq is still
    // that of the first picture in the release below.
    EXPECT_FALSE(helper.receiveFrame(frame, 50));

    helper.release(frame.seq);
    // The event loop does not turn between the release and this send, so the sink has to notice
    // the release without it.
    sink.send(solid(pool, 0x43));
    ASSERT_TRUE(helper.receiveFrame(frame));
    EXPECT_EQ(helper.slot()[0], 0x43);
    EXPECT_EQ(sink.counters().sent, 2u);
    // Pictures are copied, never kept.
    EXPECT_EQ(pool.outstanding(), 0);
}

// The slot is laid out for 1920 by 1080, so a 1280 by 720 picture counts as dropped and no message
// goes out.
TEST_F(SinkTest, DropsPicturesOfAnotherSizeWithoutSending)
{
    ScriptedHelper helper(path_, Offer::good);
    outputs::VirtualCameraSink sink(path_);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    platform::PixelBufferPool pool(1280, 720, 1);
    sink.send(solid(pool, 1));
    sinkproto::Frame frame;
    EXPECT_FALSE(helper.receiveFrame(frame, 100));
    EXPECT_EQ(sink.counters().dropped, 1u);
}

TEST_F(SinkTest, AFailedSendKeepsNoBufferAndTheNextCheckReconnects)
{
    ScriptedHelper helper(path_, Offer::good);
    outputs::VirtualCameraSink sink(path_);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    ASSERT_TRUE(pumpUntil([&] { return helper.client() >= 0; }));
    // Hangs up without the sink having turned its event loop, so the next send runs into a dead
    // connection.
    helper.closeClient();

    platform::PixelBufferPool pool(1920, 1080, 1);
    sink.send(solid(pool, 9));
    EXPECT_EQ(sink.counters().sent, 0u);
    EXPECT_EQ(pool.outstanding(), 0);

    // Starts only now, so just the lines from check() onwards are counted.
    LogCapture log;
    // Called directly instead of waiting for the sink's own timer.
    sink.check();
    EXPECT_EQ(log.count("the virtual camera went away; reconnecting"), 1u);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    EXPECT_EQ(helper.connections(), 2);
    sink.send(solid(pool, 9));
    sinkproto::Frame frame;
    EXPECT_TRUE(helper.receiveFrame(frame));
}

// The helper accepts but stays silent, so a handshake done by waiting on the main thread would
// freeze the event loop. The timer measures exactly that.
TEST_F(SinkTest, AHelperThatNeverAnswersNeverHoldsUpTheMainLoop)
{
    LogCapture log;
    StalledHelper helper(path_);
    // The main loop's pace: ticks of a short timer, and how many came while a Hello waited.
    int ticks = 0, ticksWhileWaiting = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        // Adds 1 for a tick that comes while a Hello is unanswered, otherwise 0.
        ticksWhileWaiting += helper.waiting();
    });
    tick.start();
    outputs::VirtualCameraSink sink(path_);
    // It gives up on the first handshake and tries again at its next check.
    ASSERT_TRUE(pumpUntil([&] { return helper.abandoned() >= 2; }, 20s));
    EXPECT_FALSE(sink.connected());
    // At least two handshakes have failed by now, yet the reason is logged once.
    EXPECT_EQ(log.count("connect: handshake failed: the camera helper did not answer"), 1u);
    // A handshake that held the main thread would leave no tick while the Hello waited.
    std::printf("[ figures  ] %d ticks of 5 ms, %d of them while a Hello waited\n", ticks, ticksWhileWaiting);
    // 20 ticks of 5 ms stand for about 100 ms in which the loop kept turning while a Hello waited.
    EXPECT_GE(ticksWhileWaiting, 20);
}

// A faulty Welcome and the reason the sink must log for it.
struct BadOffer {
    const char* name;
    Offer offer;
    const char* logged;
};

class SinkRefusesOffer : public SinkTest, public ::testing::WithParamInterface<BadOffer> {};

// The repeated connects, before and after the refusal, must not repeat the log line, and none of
// them may end in a connection.
TEST_P(SinkRefusesOffer, StaysDisconnectedAndSaysWhyOnce)
{
    LogCapture log;
    ScriptedHelper helper(path_, GetParam().offer);
    outputs::VirtualCameraSink sink(path_);
    sink.connect();
    sink.connect();
    const std::string said = std::string("connect: ") + GetParam().logged;
    // The refusal comes through the event loop some time after connect() returned, so it is waited
    // for here.
    EXPECT_TRUE(pumpUntil([&] { return log.count(said) > 0; }));
    sink.connect();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sink.connected());
    EXPECT_EQ(log.count(said), 1u);
}

// An unsealed or too small slot fails at the mapping step. A wrong width and a missing descriptor
// fail earlier, in the handshake, and share one sentence.
INSTANTIATE_TEST_SUITE_P(
    Offers, SinkRefusesOffer,
    ::testing::Values(BadOffer{"unsealedSlot", Offer::unsealed, "map frame slot failed"},
                      BadOffer{"slotTooSmall", Offer::tooSmall, "map frame slot failed"},
                      BadOffer{"otherFormat", Offer::otherFormat,
                               "handshake failed: the camera helper offers another picture format"},
                      BadOffer{"noSlot", Offer::noSlot,
                               "handshake failed: the camera helper offers another picture format"}),
    quillora::test::RowName());

}  // namespace
