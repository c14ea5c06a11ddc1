// The relay and the placeholder clock in-process, with a writer that records what went out.

#include "HelperHarness.h"

#include "tests/support/QtApp.h"

#include "camera_extension/DeviceSource.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using harness::Shown;

namespace {

class RecordingWriter : public camera::FrameWriter {
public:
    struct Log {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<harness::FrameReader::Seen> seen;
    };
    explicit RecordingWriter(std::shared_ptr<Log> log)
        : log_(std::move(log))
    {
    }
    bool write(const std::uint8_t* data, std::size_t, std::string&) override
    {
        std::lock_guard<std::mutex> hold(log_->mutex);
        log_->seen.push_back({harness::classify(data), harness::Clock::now()});
        log_->changed.notify_all();
        return true;
    }
    std::string describe() const override { return "recorder"; }

private:
    std::shared_ptr<Log> log_;
};

class DeviceSourceTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { quillora::test::guiApp(); }

    DeviceSourceTest()
        : log_(std::make_shared<RecordingWriter::Log>())
        , device_(std::make_unique<RecordingWriter>(log_))
        , red_(std::size_t(1920) * 4 * 1080)
    {
        for (std::size_t i = 0; i < red_.size(); i += 4) {
            red_[i] = 0;
            red_[i + 1] = 0;
            red_[i + 2] = 255;
            red_[i + 3] = 255;
        }
    }

    // Hands one red picture to the device and waits until it let go of the pixels.
    void arrive()
    {
        std::promise<void> released;
        device_.sinkBufferArrived(red_.data(), 1920 * 4, [&] { released.set_value(); });
        released.get_future().wait();
    }

    std::vector<harness::FrameReader::Seen> seen()
    {
        std::lock_guard<std::mutex> hold(log_->mutex);
        return log_->seen;
    }
    bool waitForCount(std::size_t n, std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock<std::mutex> hold(log_->mutex);
        return log_->changed.wait_for(hold, timeout, [&] { return log_->seen.size() >= n; });
    }

    std::shared_ptr<RecordingWriter::Log> log_;
    camera::DeviceSource device_;
    std::vector<std::uint8_t> red_;
};

TEST_F(DeviceSourceTest, FedPicturesGoOutWithNoPlaceholderBetweenThem)
{
    device_.startSource();
    ASSERT_TRUE(waitForCount(1));  // the placeholder is drawn (once, slowly) before we feed
    device_.startSink();
    for (int i = 0; i < 15; ++i) {
        arrive();
        std::this_thread::sleep_for(30ms);  // fed at about the camera's rate
    }
    device_.flush();
    const auto out = seen();
    std::size_t first = 0;
    while (first < out.size() && out[first].shown != Shown::red)
        ++first;
    ASSERT_LT(first, out.size());
    EXPECT_EQ(harness::count(out, Shown::red), 15u);
    for (std::size_t i = first; i < out.size(); ++i)
        EXPECT_EQ(out[i].shown, Shown::red) << "picture " << i;
}

TEST_F(DeviceSourceTest, TheTimerLivesWhileAnySourceStreams)
{
    device_.stopSource();  // a stop without a start stays at zero
    device_.startSource();
    device_.startSource();
    ASSERT_TRUE(waitForCount(3));
    EXPECT_EQ(seen().front().shown, Shown::placeholder);
    device_.stopSource();
    const std::size_t afterOneStop = seen().size();
    ASSERT_TRUE(waitForCount(afterOneStop + 3));  // still ticking

    device_.stopSource();
    device_.flush();  // the timer is gone once this returns
    const std::size_t afterBoth = seen().size();
    std::this_thread::sleep_for(150ms);  // about five periods: the grace for a late picture to show itself
    device_.flush();
    EXPECT_EQ(seen().size(), afterBoth);
}

TEST_F(DeviceSourceTest, PicturesWithoutReadersAreDroppedButStillCountAsFresh)
{
    device_.startSink();
    const auto arrivedAt = harness::Clock::now();
    arrive();
    device_.flush();
    EXPECT_TRUE(seen().empty());

    // A reader that starts right after sees no placeholder until 500 ms after that picture.
    device_.startSource();
    ASSERT_TRUE(waitForCount(1));
    EXPECT_EQ(seen().front().shown, Shown::placeholder);
    EXPECT_GE(seen().front().at - arrivedAt, 500ms);
}

TEST_F(DeviceSourceTest, AStoppedSinkBringsThePlaceholderBack)
{
    device_.startSource();
    device_.startSink();
    arrive();
    device_.stopSink();
    // A stopped sink counts as starved at once, not 500 ms later.
    ASSERT_TRUE(waitForCount(3));
    const auto out = seen();
    std::size_t i = 0;
    while (out[i].shown != Shown::red)
        ++i;
    ASSERT_LT(i + 1, out.size());
    EXPECT_EQ(out[i + 1].shown, Shown::placeholder);
}

}  // namespace
