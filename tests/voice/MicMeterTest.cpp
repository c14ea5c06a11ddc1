// The microphone meter: levels on the 60 dB scale, the decaying peak, publication at most 15 times
// a second, and the watchdog that restarts a silent microphone.
#include "voice/MicMeter.h"
#include "platform/HostClock.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

using quillora::test::PrintTo;
using namespace voice;

namespace {

struct LevelRow {
    const char* name;
    float peak;
    double level;
};

class MeterLevel : public ::testing::TestWithParam<LevelRow> {};

TEST_P(MeterLevel, peakToLevel)
{
    EXPECT_NEAR(MicMeter::levelOf(GetParam().peak), GetParam().level, 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Rows, MeterLevel,
                         ::testing::Values(LevelRow{"full_scale", 1.0f, 1.0}, LevelRow{"minus_60_dB", 0.001f, 0.0},
                                           LevelRow{"minus_20_dB", 0.1f, 0.6667}, LevelRow{"silence", 0.0f, 0.0},
                                           LevelRow{"over_full_scale", 4.0f, 1.0}),
                         quillora::test::RowName());

// A microphone that delivers nothing by itself: the test hands blocks to the meter directly.
class QuietMic : public outputs::MicCapture {
public:
    explicit QuietMic(int& opened) { ++opened; }
    const std::string& name() const override { return name_; }
    bool start(Handler) override { return true; }
    void stop() override {}

private:
    std::string name_ = "Quiet";
};

TEST(MicMeter, heldPeakDecaysAndIsTheLiveLoudness)
{
    quillora::test::coreApp();
    int opened = 0;
    MicMeter meter([&](const std::string&) { return std::make_unique<QuietMic>(opened); });
    meter.start("");
    ASSERT_TRUE(meter.listening());
    const float loud[4] = {1, -1, 0.5f, 0};
    const float quiet[4] = {0, 0, 0, 0};
    meter.handleSamples(loud, 4, 100.0);
    EXPECT_DOUBLE_EQ(meter.loudNow(), 1.0);
    for (double want : {0.8, 0.64, 0.512}) {
        meter.handleSamples(quiet, 4, 100.01);
        EXPECT_NEAR(meter.loudNow(), want, 1e-12);
    }
    meter.stop();
    EXPECT_EQ(meter.loudNow(), 0.0);
    EXPECT_FALSE(meter.listening());
    EXPECT_EQ(meter.level(), 0.0);
}

TEST(MicMeter, publishesAtMostFifteenTimesASecond)
{
    quillora::test::coreApp();
    int opened = 0;
    MicMeter meter([&](const std::string&) { return std::make_unique<QuietMic>(opened); });
    int published = 0;
    QObject::connect(&meter, &MicMeter::levelChanged, [&] { ++published; });
    meter.start("");
    const float a[2] = {1, 1};
    const float b[2] = {0.1f, 0.1f};
    meter.handleSamples(a, 2, 200.0);
    meter.handleSamples(b, 2, 200.02);  // 20 ms later: not published
    quillora::test::pumpFor(std::chrono::milliseconds(50));
    EXPECT_EQ(published, 1);
    EXPECT_DOUBLE_EQ(meter.level(), 1.0);
    meter.handleSamples(b, 2, 200.1);  // more than 1/15 s after the first
    EXPECT_TRUE(quillora::test::pumpUntil([&] { return published == 2; }));
    EXPECT_NEAR(meter.level(), 2.0 / 3.0, 1e-6);  // 0.1 is above 0.8 × 0.8
}

TEST(MicMeter, watchdogRestartsASilentMicrophoneOnlyAfterItsGrace)
{
    quillora::test::coreApp();
    int opened = 0;
    MicMeter meter([&](const std::string&) { return std::make_unique<QuietMic>(opened); });
    EXPECT_FALSE(meter.watchdog());  // not listening
    meter.start("mic-a");
    ASSERT_EQ(opened, 1);
    const double started = platform::HostClock::now();
    // Two seconds after the start with nothing yet: stalled, but too young to restart.
    EXPECT_TRUE(meter.watchdog(started + 2.0));
    EXPECT_EQ(opened, 1);
    // A buffer at +8 s, then the watchdog 2 s later (10 s after the start): restarts on the same mic.
    const float x[1] = {0.5f};
    meter.handleSamples(x, 1, started + 8.0);
    EXPECT_FALSE(meter.watchdog(started + 9.0));
    EXPECT_TRUE(meter.watchdog(started + 10.0));
    EXPECT_EQ(opened, 2);
    EXPECT_EQ(meter.micID(), "mic-a");
    EXPECT_TRUE(meter.listening());
}

TEST(MicMeter, noMicrophoneLeavesItStopped)
{
    quillora::test::coreApp();
    MicMeter meter([](const std::string&) { return std::unique_ptr<outputs::MicCapture>(); });
    meter.start("");
    EXPECT_FALSE(meter.listening());
    EXPECT_FALSE(meter.watchdog());
}

// The sound server away: the start finds no microphone. The stall check tries again every 3 s, until
// the microphone opens; a stop ends the tries.
TEST(MicMeter, aStartThatFoundNoMicrophoneIsTriedAgainUntilItOpens)
{
    quillora::test::coreApp();
    int opened = 0, asked = 0;
    bool serverUp = false;
    MicMeter meter([&](const std::string&) -> std::unique_ptr<outputs::MicCapture> {
        ++asked;
        if (!serverUp)
            return nullptr;
        return std::make_unique<QuietMic>(opened);
    });
    meter.start("mic-a");
    const double started = platform::HostClock::now();
    EXPECT_FALSE(meter.listening());
    EXPECT_FALSE(meter.watchdog(started + 1.0));
    EXPECT_EQ(asked, 1);  // within the grace: no try yet
    EXPECT_FALSE(meter.watchdog(started + 3.5));
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(meter.listening());
    serverUp = true;
    const double second = platform::HostClock::now();
    EXPECT_FALSE(meter.watchdog(second + 3.5));
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(meter.listening());
    EXPECT_EQ(meter.micID(), "mic-a");

    // Stopped on purpose: no more tries, whether or not the last start opened.
    serverUp = false;
    meter.start("mic-b");
    ASSERT_FALSE(meter.listening());
    meter.stop();
    EXPECT_FALSE(meter.watchdog(platform::HostClock::now() + 10.0));
    EXPECT_EQ(asked, 4);
    EXPECT_FALSE(meter.listening());
}

}  // namespace
