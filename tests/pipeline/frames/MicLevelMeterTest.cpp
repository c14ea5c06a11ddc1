// The voice level for animated bodies, read with Qt's headers first as the Pipeline reads it (Qt
// defines `emit` away, which once silently removed the meter's callback).
#include <QObject>

#include "pipeline/MicLevelMeter.h"

#include <gtest/gtest.h>

#include <vector>

using namespace pipeline;

namespace {
std::vector<float> tone(double db, int n = MicLevelMeter::blockSize)
{
    // A square wave of that power: every sample ±a, mean square a².
    float a = float(std::pow(10.0, db / 20));
    std::vector<float> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out[std::size_t(i)] = (i % 2) ? a : -a;
    return out;
}
}  // namespace

TEST(MicLevelMeter, FloorFollowsQuietAtOnceAndVoiceRisesAboveIt)
{
    MicLevelMeter m(-50);
    auto hum = tone(-60);
    EXPECT_FLOAT_EQ(m.block(hum.data(), int(hum.size())), 0);
    EXPECT_NEAR(m.floor(), -60, 1e-3);
    auto voice = tone(-30);
    EXPECT_NEAR(m.block(voice.data(), int(voice.size())), 30 - 0.02, 1e-3);
}

TEST(MicLevelMeter, SteadySoundCreepsTheFloorUp)
{
    MicLevelMeter m(-50);
    auto steady = tone(-40);
    float first = m.block(steady.data(), int(steady.size()));
    EXPECT_NEAR(first, 10 - 0.02, 1e-3);
    for (int i = 0; i < 100; ++i)
        m.block(steady.data(), int(steady.size()));
    EXPECT_NEAR(m.floor(), -50 + 0.02f * 101, 1e-2);
}

TEST(MicLevelMeter, SilenceReadsMinus100)
{
    MicLevelMeter m(-50);
    std::vector<float> silence(MicLevelMeter::blockSize, 0.0f);
    m.block(silence.data(), int(silence.size()));
    EXPECT_FLOAT_EQ(m.floor(), -100);
}

TEST(MicLevelMeter, GathersWholeBlocks)
{
    MicLevelMeter m;
    auto samples = tone(-20, 5000);
    int blocks = 0;
    m.feed(samples.data(), 1000, [&](float) { ++blocks; });
    m.feed(samples.data() + 1000, 4000, [&](float) { ++blocks; });
    EXPECT_EQ(blocks, 2);
}
