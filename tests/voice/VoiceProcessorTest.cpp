// The voice processor: priming and its delay, block limits, exact pass-through, the echo's impulse
// response through the whole path, and the pitch heard at the right ratio and the right time.
#include "voice/VoiceProcessor.h"
#include "tests/support/Rows.h"
#include "tests/voice/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using quillora::test::PrintTo;
using namespace voice;

namespace {

const VoiceSettings echoOnly{0, 0, 0, 0, 100};

struct PrimingRow {
    const char* name;
    int block;
    int silentBlocks;
    int held;
};

class Priming : public ::testing::TestWithParam<PrimingRow> {};

TEST_P(Priming, silentUntilTheFifoHoldsABlockPlusPrimingDepth)
{
    const PrimingRow& row = GetParam();
    VoiceProcessor p;
    std::vector<float> block(std::size_t(row.block), 0.25f);
    for (int i = 0; i < row.silentBlocks; ++i) {
        std::fill(block.begin(), block.end(), 0.25f);
        EXPECT_FALSE(p.process(block.data(), row.block, echoOnly)) << "block " << i;
        EXPECT_EQ(block[0], 0.0f);
    }
    EXPECT_EQ(p.held(), row.held);
    EXPECT_TRUE(p.process(block.data(), row.block, echoOnly));
    EXPECT_EQ(p.held(), row.held);
    EXPECT_TRUE(p.primed());
}

INSTANTIATE_TEST_SUITE_P(Rows, Priming,
                         ::testing::Values(PrimingRow{"blocks_1024", 1024, 5, 5120},
                                           PrimingRow{"blocks_480", 480, 11, 5280},
                                           PrimingRow{"blocks_8192", 8192, 1, 8192}),
                         quillora::test::RowName());

struct SizeRow {
    const char* name;
    int count;
};

class BlockLimits : public ::testing::TestWithParam<SizeRow> {};

TEST_P(BlockLimits, outOfRangeBlocksAreLeftAlone)
{
    VoiceProcessor p;
    std::vector<float> block(9000, 0.5f);
    EXPECT_FALSE(p.process(block.data(), GetParam().count, echoOnly));
    EXPECT_EQ(block[0], 0.5f);
    EXPECT_EQ(block[8192], 0.5f);
    EXPECT_EQ(p.held(), 0);
    EXPECT_EQ(p.fifoCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, BlockLimits,
                         ::testing::Values(SizeRow{"zero", 0}, SizeRow{"negative", -5}, SizeRow{"over_8192", 8193}),
                         quillora::test::RowName());

// Runs `input` through a processor in blocks; returns the output stream (silence while priming).
std::vector<float> runThrough(VoiceProcessor& p, const std::vector<float>& input, int block,
                              const VoiceSettings& settings)
{
    std::vector<float> out;
    std::vector<float> b;
    for (std::size_t at = 0; at + std::size_t(block) <= input.size(); at += std::size_t(block)) {
        b.assign(input.begin() + long(at), input.begin() + long(at) + block);
        p.process(b.data(), block, settings);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

TEST(VoiceProcessor, allZeroSettingsPassTheVoiceThroughExactlyDelayedByHeld)
{
    VoiceProcessor p;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> in(48000);
    for (auto& v : in)
        v = u(rng);
    const auto out = runThrough(p, in, 1024, {});
    ASSERT_EQ(p.held(), 5120);
    for (std::size_t n = 5120; n < out.size(); ++n)
        ASSERT_EQ(out[n], in[n - 5120]) << n;
    EXPECT_EQ(p.starved(), 0);
}

TEST(VoiceProcessor, echoImpulseComesBackAfterTheDelay)
{
    VoiceProcessor p;
    std::vector<float> in(48000, 0.0f);
    in[100] = 1.0f;
    const auto out = runThrough(p, in, 480, echoOnly);
    const std::size_t h = std::size_t(p.held());
    EXPECT_FLOAT_EQ(out[h + 100], 0.5f);
    EXPECT_FLOAT_EQ(out[h + 100 + Echo::delaySamples], 0.5f);
    EXPECT_FLOAT_EQ(out[h + 100 + 2 * Echo::delaySamples], 0.5f * 0.35f);
    EXPECT_EQ(out[h + 101], 0.0f);
}

struct PitchRow {
    const char* name;
    double semitones;
    double tone;
};

class PitchRatio : public ::testing::TestWithParam<PitchRow> {};

TEST_P(PitchRatio, toneComesOutAtTheShiftedFrequency)
{
    const PitchRow& row = GetParam();
    VoiceProcessor p;
    const auto in = voicetest::sine(row.tone, 96000);
    const auto out = runThrough(p, in, 480, {row.semitones, 0, 0, 0, 0});
    const int n = 24000;
    const float* tail = out.data() + out.size() - std::size_t(n);
    const double want = row.tone * std::pow(2.0, std::clamp(row.semitones, -24.0, 24.0) / 12.0);
    const double got = voicetest::dominantFrequency(tail, n, want * 0.7, want * 1.3, 0.5);
    EXPECT_NEAR(got, want, want * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Rows, PitchRatio,
                         ::testing::Values(PitchRow{"chipmunk_up_7", 7, 300}, PitchRow{"monster_down_9", -9, 440},
                                           PitchRow{"alien_up_3", 3, 250}, PitchRow{"octave_up", 12, 200},
                                           PitchRow{"limit_24", 30, 110}),
                         quillora::test::RowName());

// With the pitch on, the shifted sound still starts `held` samples after the input does.
TEST(VoiceProcessor, pitchedOutputStaysAlignedWithItsInput)
{
    VoiceProcessor p;
    std::vector<float> in(72000, 0.0f);
    const auto burst = voicetest::sine(400, 24000);
    std::copy(burst.begin(), burst.end(), in.begin() + 24000);
    const auto out = runThrough(p, in, 480, {7, 0, 0, 0, 0});
    const std::size_t h = std::size_t(p.held());
    // Where the tone reaches half its height (a phase vocoder's window smears the very start).
    std::size_t onset = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (std::fabs(out[i]) > 0.25f) {
            onset = i;
            break;
        }
    }
    EXPECT_NEAR(double(onset), double(h + 24000), 480.0);
    EXPECT_EQ(p.starved(), 0);
}

// Switching the pitch on and off mid-stream neither loses nor repeats time: a steady tone keeps
// its phase within a few samples after the stretcher hands back what it held.
TEST(VoiceProcessor, pitchOffAgainGivesBackTheHeldInput)
{
    VoiceProcessor p;
    const auto in = voicetest::sine(250, 96000);
    std::vector<float> out;
    std::vector<float> b;
    for (std::size_t at = 0; at + 480 <= in.size(); at += 480) {
        const bool pitched = at >= 24000 && at < 48000;
        b.assign(in.begin() + long(at), in.begin() + long(at) + 480);
        p.process(b.data(), 480, {pitched ? 5.0 : 0.0, 0, 0, 0, 0});
        out.insert(out.end(), b.begin(), b.end());
    }
    const std::size_t h = std::size_t(p.held());
    // Long after the switch back, the output is the input exactly, delayed by held.
    for (std::size_t n = 80000; n < out.size(); ++n)
        ASSERT_EQ(out[n], in[n - h]) << n;
}

// What the call feed does when the voice goes off and on again, instead of making a new processor on
// its audio thread: a restarted processor primes again, and a tone starts and sounds where and as a
// new processor's does.
TEST(VoiceProcessor, aRestartedProcessorPrimesAgainAndShiftsAsANewOne)
{
    VoiceProcessor used, fresh;
    runThrough(used, voicetest::sine(300, 48000), 480, effectiveSettings(VoiceMode::chipmunk, {}));
    used.restart();
    EXPECT_FALSE(used.primed());
    EXPECT_EQ(used.held(), 0);

    std::vector<float> in(96000, 0.0f);
    const auto tone = voicetest::sine(440, 48000);
    std::copy(tone.begin(), tone.end(), in.begin() + 24000);
    const VoiceSettings down{-9, 0, 0, 0, 0};
    const auto again = runThrough(used, in, 480, down);
    const auto first = runThrough(fresh, in, 480, down);
    EXPECT_EQ(used.held(), fresh.held());
    const auto onset = [](const std::vector<float>& out) {
        const auto at = std::find_if(out.begin(), out.end(), [](float x) { return std::fabs(x) > 0.25f; });
        return double(at - out.begin());
    };
    EXPECT_NEAR(onset(again), onset(first), 480.0);
    const std::size_t from = std::size_t(used.held()) + 36000;
    const double want = 440 * std::pow(2.0, -9 / 12.0);
    EXPECT_NEAR(voicetest::dominantFrequency(again.data() + from, 24000, want * 0.7, want * 1.3, 0.5), want,
                want * 0.01);
    EXPECT_EQ(used.starved(), 0);
}

TEST(VoiceProcessor, changingSettingsBetweenBlocksTakesEffect)
{
    VoiceProcessor p;
    std::vector<float> b(1024, 0.0f);
    for (int i = 0; i < 6; ++i)
        p.process(b.data(), 1024, {});
    EXPECT_TRUE(p.chain().echo().bypassed());
    p.process(b.data(), 1024, echoOnly);
    EXPECT_FALSE(p.chain().echo().bypassed());
    EXPECT_DOUBLE_EQ(p.chain().echo().mix(), 50);
}

}  // namespace
