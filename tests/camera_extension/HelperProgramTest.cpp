// The real quillora-camera program, fed by the real application sink over its socket, publishing into
// a FIFO in place of the v4l2loopback device.

#include "HelperHarness.h"

#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include "outputs/vcam/VirtualCameraSink.h"
#include "platform/PixelBuffer.h"
#include "tests/support/Rows.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace std::chrono_literals;
using harness::Shown;
using quillora::test::pumpUntil;

namespace {

// Drives the helper program end to end: pictures of one plain colour go in through a sink or a raw
// protocol client, and a reader on the output path judges what colour comes out. The fixture pairs
// a reader with a helper process at each start, and both live in one temporary folder. A sender
// thread supplies a steady stream, while the checks work on the growing list of pictures seen.
// Order matters at startup: the reader is built first, then the helper, and the fixture waits
// until the socket accepts a connection.
platform::PixelBufferRef picture(platform::PixelBufferPool& pool, Shown colour)
{
    auto buffer = pool.take();
    const auto c = harness::colourOf(colour);
    for (int y = 0; y < buffer->height(); ++y) {
        std::uint8_t* row = buffer->row(y);
        for (int x = 0; x < buffer->width(); ++x) {
            // Each pixel takes four bytes, so pixel 10 starts at byte 40 of its row. Going through
            // row(y) for each line keeps this right even when rows are padded.
            row[4 * x] = c.b;
            row[4 * x + 1] = c.g;
            row[4 * x + 2] = c.r;
            row[4 * x + 3] = 255;
        }
    }
    return buffer;
}

// Sends one colour steadily from its own thread (the frame queue's role) until stopped.
class Sender {
public:
    // The sink is captured by reference, so it must outlive the sender; the tests declare the sink
    // first for that reason.
    Sender(outputs::VirtualCameraSink& sink, Shown colour, std::chrono::milliseconds every = 33ms)
        : thread_([this, &sink, colour, every] {
            platform::PixelBufferPool pool(1920, 1080, 2);
            while (!stop_) {
                auto buffer = picture(pool, colour);
                const auto before = harness::Clock::now();
                // The counter is read on both sides of send(), so a picture that did not raise the
                // sent count leaves lastSent_ at the previous one.
                const auto sent = sink.counters().sent;
                sink.send(buffer);
                if (sink.counters().sent > sent)
                    lastSent_ = before.time_since_epoch().count();
                std::this_thread::sleep_for(every);
            }
        })
    {
    }
    ~Sender() { stop(); }
    void stop()
    {
        // The flag is looked at once per round, so the join may wait for a send and one sleep, 33
        // ms by default. A second call, such as the destructor's after an explicit stop, finds
        // nothing to join.
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // When the last picture that went out was handed to the sink.
    harness::Clock::time_point lastSent() const
    {
        // Before any picture has gone out the stored count is 0, which reads as the clock's epoch.
        return harness::Clock::time_point(harness::Clock::duration(lastSent_.load()));
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<harness::Clock::rep> lastSent_{0};
    // Declared last because the thread starts during construction and uses stop_ and lastSent_ at
    // once; members are initialised in declaration order.
    std::thread thread_;
};

class HelperProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quillora::test::guiApp(); }

    void SetUp() override
    {
        socket_ = dir_.str() + "/quillora-camera.sock";
        startHelper();
    }

    void startHelper()
    {
        // The reader raises the run number and the helper below reuses it, so both name the same
        // path: device-1 at first, device-2 after a restart.
        reader_ = std::make_unique<harness::FrameReader>(dir_.str() + "/device-" + std::to_string(++runs_));
        helper_ = std::make_unique<harness::HelperProcess>(socket_, dir_.str() + "/device-" + std::to_string(runs_));
        // Each try opens a connection and drops it at once without a Hello; it merely shows that
        // the socket accepts.
        ASSERT_TRUE(pumpUntil([&] { return harness::RawClient(socket_).connected(); })) << "helper never listened";
    }

    void stopHelper()
    {
        // The helper has to go first: the reader's thread runs until the writer goes away, so
        // joining it earlier would wait on a live helper. Exit status 0 shows that SIGTERM led to
        // an orderly end.
        EXPECT_EQ(helper_->stop(), 0);
        reader_->join();
    }

    static auto atLeast(Shown s, std::size_t n)
    {
        // Captured by value, since the predicate is used after this function has returned.
        return [s, n](const std::vector<harness::FrameReader::Seen>& seen) { return harness::count(seen, s) >= n; };
    }

    // Members are destroyed in reverse order: the helper is stopped first, then the reader goes,
    // and the folder holding their files goes last.
    quillora::test::TempDir dir_;
    std::string socket_;
    int runs_ = 0;
    std::unique_ptr<harness::FrameReader> reader_;
    std::unique_ptr<harness::HelperProcess> helper_;
};

TEST_F(HelperProgram, PublishesThePlaceholderWhileNoAppSends)
{
    ASSERT_TRUE(reader_->waitFor(atLeast(Shown::placeholder, 3)));
    const auto seen = reader_->seen();
    // No other kind may be among the pictures, not just three placeholders somewhere in the list.
    EXPECT_EQ(harness::count(seen, Shown::placeholder), seen.size());

    // The picture itself: plain slate above and below, bright title just above the middle, grey line
    // below it (YUYV luma of every second byte).
    const auto frame = reader_->firstPlaceholder();
    // YUYV takes two bytes per pixel, so a row is 3840 bytes and the whole picture 4,147,200.
    ASSERT_EQ(frame.size(), std::size_t(1920) * 2 * 1080);
    auto maxLuma = [&](int top, int bottom) {
        int best = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 1920; ++x)
                best = std::max<int>(best, frame[std::size_t(y) * 3840 + 2 * x]);
        return best;
    };
    // The bottom row is exclusive. Rows 430 to 439, 540 to 569 and 630 to 639 belong to no band,
    // which leaves the text some room to shift.
    EXPECT_LE(maxLuma(0, 430), 45);      // background only
    EXPECT_GE(maxLuma(440, 540), 220);   // "Quillora" in white
    const int line = maxLuma(570, 630);  // the hint in light grey
    EXPECT_GE(line, 150);
    EXPECT_LE(line, 200);
    EXPECT_LE(maxLuma(640, 1080), 45);
}

TEST_F(HelperProgram, RelaysAppPicturesAndFallsBackToThePlaceholderAfterHalfASecond)
{
    outputs::VirtualCameraSink sink(socket_);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));

    Sender sender(sink, Shown::red);
    ASSERT_TRUE(reader_->waitFor(atLeast(Shown::red, 10)));
    // This joins the thread, so no red is sent afterwards and lastSent() is final.
    sender.stop();
    const std::size_t before = reader_->seen().size();

    ASSERT_TRUE(reader_->waitFor(
        [&](const auto& seen) { return seen.size() > before && seen.back().shown == Shown::placeholder; }));
    const auto seen = reader_->seen();
    // Walks back until lastRed is one past the last red picture. With placeholder, red, red,
    // placeholder it goes from 4 to 3 and stops, and index 3 is the first picture after the red
    // ones. It can't run off the front because ten reds were awaited above.
    std::size_t lastRed = seen.size();
    while (seen[lastRed - 1].shown != Shown::red)
        --lastRed;
    // The helper received the last picture no earlier than it was sent; the placeholder came back
    // only after 500 ms without one.
    ASSERT_LT(lastRed, seen.size());
    EXPECT_EQ(seen[lastRed].shown, Shown::placeholder);
    EXPECT_GE(seen[lastRed].at - sender.lastSent(), 500ms);
}

TEST_F(HelperProgram, ReconnectsAfterTheHelperRestarts)
{
    outputs::VirtualCameraSink sink(socket_);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    {
        Sender sender(sink, Shown::green);
        ASSERT_TRUE(reader_->waitFor(atLeast(Shown::green, 3)));
    }

    stopHelper();
    // Without this wait the check after the restart could be met by the old connection that the
    // sink had not yet noticed losing.
    ASSERT_TRUE(pumpUntil([&] { return !sink.connected(); }));

    startHelper();
    // The socket folder's change (or the 3 s timer) brings it back without help.
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    // The restarted fixture has a new reader with an empty list, so these blues can only have come
    // through the second helper.
    Sender sender(sink, Shown::blue);
    EXPECT_TRUE(reader_->waitFor(atLeast(Shown::blue, 3)));
}

struct BadFrame {
    const char* name;
    std::uint32_t width, height, format, stride;
};

// The fixture is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class HelperRefusesFrame : public HelperProgram, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(HelperRefusesFrame, AndKeepsServingTheSink)
{
    harness::RawClient client(socket_);
    ASSERT_TRUE(client.hello(sinkproto::Role::sink));
    ASSERT_TRUE(client.gotSlot());
    // The slot holds blue before the bad frame is announced, so a frame published despite its
    // refusal would show up as blue.
    client.fill(harness::colourOf(Shown::blue));

    const BadFrame& bad = GetParam();
    sinkproto::Frame frame;
    frame.width = bad.width;
    frame.height = bad.height;
    frame.format = bad.format;
    frame.stride = bad.stride;
    frame.seq = 1;
    ASSERT_TRUE(client.sendFrame(frame));
    sinkproto::Release release;
    ASSERT_TRUE(client.awaitRelease(release));
    EXPECT_EQ(release.seq, 1u);
    EXPECT_EQ(release.status, std::uint16_t(sinkproto::ReleaseStatus::refused));
    // Sampled between the refusal and the proper frame; after that, blue is expected and would
    // prove nothing.
    const std::size_t blueBefore = harness::count(reader_->seen(), Shown::blue);

    // A proper frame on the same connection still goes through.
    frame = sinkproto::Frame{};
    frame.width = 1920;
    frame.height = 1080;
    frame.format = sinkproto::kFormatBGRA;
    frame.stride = 1920 * 4;
    frame.seq = 2;
    ASSERT_TRUE(client.sendFrame(frame));
    ASSERT_TRUE(client.awaitRelease(release));
    EXPECT_EQ(release.seq, 2u);
    EXPECT_EQ(release.status, std::uint16_t(sinkproto::ReleaseStatus::shown));
    EXPECT_EQ(blueBefore, 0u);
    EXPECT_TRUE(reader_->waitFor(atLeast(Shown::blue, 1)));
}

// The proper stride is 1920 * 4 = 7680. A picture with fewer rows is refused as well, so fitting
// in the slot is not enough. The stride of 7744 needs 69,120 bytes more over 1080 rows, and the
// huge one times the height no longer fits in 32 bits.
INSTANTIATE_TEST_SUITE_P(WrongFrames, HelperRefusesFrame,
                         ::testing::Values(BadFrame{"narrower", 1280, 1080, sinkproto::kFormatBGRA, 1280 * 4},
                                           BadFrame{"shorter", 1920, 720, sinkproto::kFormatBGRA, 1920 * 4},
                                           BadFrame{"taller", 1920, 1200, sinkproto::kFormatBGRA, 1920 * 4},
                                           BadFrame{"otherFormat", 1920, 1080, 0x41424752u, 1920 * 4},
                                           BadFrame{"strideTooSmall", 1920, 1080, sinkproto::kFormatBGRA, 1920 * 2},
                                           BadFrame{"strideBeyondSlot", 1920, 1080, sinkproto::kFormatBGRA,
                                                    1920 * 4 + 64},
                                           BadFrame{"strideHuge", 1920, 1080, sinkproto::kFormatBGRA, 0xFFFFFFF0u}),
                         quillora::test::RowName());

TEST_F(HelperProgram, NewestSinkReplacesTheEarlierOne)
{
    harness::RawClient first(socket_);
    // The first client must be through its handshake as a sink before the second arrives, or there
    // would be nothing to replace.
    ASSERT_TRUE(first.hello(sinkproto::Role::sink));
    outputs::VirtualCameraSink sink(socket_);
    ASSERT_TRUE(pumpUntil([&] { return sink.connected(); }));
    EXPECT_TRUE(first.closedByPeer());
    Sender sender(sink, Shown::green);
    EXPECT_TRUE(reader_->waitFor(atLeast(Shown::green, 3)));
}

TEST_F(HelperProgram, ProbeLearnsTheVersionAndGetsNoSlot)
{
    harness::RawClient probe(socket_);
    ASSERT_TRUE(probe.hello(sinkproto::Role::probe));
    EXPECT_FALSE(probe.gotSlot());
    EXPECT_EQ(probe.welcome().slotSize, 0u);
    EXPECT_STREQ(probe.welcome().helperVersion, QUILLORA_VERSION);
    EXPECT_TRUE(probe.closedByPeer());
}

TEST_F(HelperProgram, ASecondHelperDoesNotTakeOverTheSocket)
{
    // runHelper() waits for the program to end, so the second helper has to give up by itself; one
    // that began serving would hang the test here.
    EXPECT_EQ(harness::runHelper({"--output", dir_.str() + "/other.yuv", "--socket", socket_}), 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.str() + "/other.yuv"));  // the output was left alone
    // The first one still serves.
    harness::RawClient probe(socket_);
    EXPECT_TRUE(probe.hello(sinkproto::Role::probe));
}

TEST(HelperCommandLine, RejectsUnknownOptionsAndPrintsItsVersion)
{
    // A bad command line gives 2, apart from the 1 that a helper refused its socket gives.
    EXPECT_EQ(harness::runHelper({"--bogus"}), 2);
    EXPECT_EQ(harness::runHelper({"--version"}), 0);
    // No device labelled "Quillora" on a machine without v4l2loopback: a clear failure, not a hang.
    if (harness::runHelper({"--socket", "/nonexistent/dir/s.sock", "--device", "/dev/null"}) == 0)
        ADD_FAILURE() << "/dev/null accepted as a video device";
}

}  // namespace
