// Connections that never say Hello: they are closed in time, and they never keep the application
// out of the helper.

#include "HelperHarness.h"
#include "tests/support/QtApp.h"
#include "tests/support/TempDir.h"

#include "camera_extension/DeviceSource.h"
#include "camera_extension/FrameWriter.h"
#include "camera_extension/SinkServer.h"
#include "outputs/vcam/VirtualCameraSink.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

class SinkServerPeers : public ::testing::Test {
protected:
    void SetUp() override { quillora::test::guiApp(); }
    void TearDown() override
    {
        if (server_)
            server_->stop();
        if (device_)
            device_->flush();
    }

    void serve(std::chrono::milliseconds helloTimeout)
    {
        std::string error;
        device_ = std::make_unique<camera::DeviceSource>(camera::openFileWriter("/dev/null", error));
        server_ = std::make_unique<camera::SinkServer>(*device_, socket_, "test");
        server_->setHelloTimeout(helloTimeout);
        ASSERT_TRUE(server_->listen(error)) << error;
        server_->start();
    }

    // Turns the event loop until `pred` holds or `timeout` passes.
    template <typename Pred>
    static bool pumpUntil(Pred pred, std::chrono::milliseconds timeout = 10s)
    {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (!pred()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }

    quillora::test::TempDir dir_;
    const std::string socket_ = dir_.str() + "/s.sock";
    std::unique_ptr<camera::DeviceSource> device_;
    std::unique_ptr<camera::SinkServer> server_;
};

TEST_F(SinkServerPeers, AConnectionThatNeverSaysHelloIsClosed)
{
    serve(300ms);
    harness::RawClient idle(socket_);
    ASSERT_TRUE(idle.connected());
    EXPECT_TRUE(idle.closedByPeer(10000));
    // One that says Hello in time is served as ever.
    harness::RawClient prompt(socket_);
    ASSERT_TRUE(prompt.hello(sinkproto::Role::sink));
    EXPECT_TRUE(prompt.gotSlot());
}

TEST_F(SinkServerPeers, TheApplicationGetsInWhenIdleConnectionsFillEveryPlace)
{
    serve(60s);  // none of the idle ones runs out of time during the test
    std::vector<std::unique_ptr<harness::RawClient>> idle;
    for (int i = 0; i < 16; ++i) {
        idle.push_back(std::make_unique<harness::RawClient>(socket_));
        ASSERT_TRUE(idle.back()->connected());
    }
    outputs::VirtualCameraSink sink(socket_);
    EXPECT_TRUE(pumpUntil([&] { return sink.connected(); }));
    // The oldest idle connection made way; the newest still waits.
    EXPECT_TRUE(idle.front()->closedByPeer(5000));
    EXPECT_FALSE(idle.back()->closedByPeer(100));
}

}  // namespace
