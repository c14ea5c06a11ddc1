/*
 * Checks the automatic microphone level against values worked out by hand. Each call to process
 * moves the floor, gate and gain kept in a MicLevel and rewrites the samples in place, so the
 * result depends on the blocks before it. The tests therefore set those fields first to choose the
 * situation and keep a copy of the input where they need it later. The strength is shared by the
 * whole process, so each test sets it through a guard object before processing.
 */
#include "outputs/mic/MicLevel.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

using outputs::MicLevel;

namespace {

// Sets the shared strength for one test and puts 1.0 back after.
class Strength {
public:
    // Give the object a name: an unnamed temporary would put 1.0 back before the next statement.
    explicit Strength(float s) { outputs::autoLevelStrength().store(s); }
    ~Strength() { outputs::autoLevelStrength().store(1.0f); }
};

std::vector<float> steady(float magnitude, int count)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[std::size_t(i)] = (i % 2 == 0) ? magnitude : -magnitude;  // rms == magnitude
    return v;
}

bool sameRecord(const MicLevel& a, const MicLevel& b)
{
    // Comparing bytes notices a change in a field that no test names, and even 0.0 turning into
    // -0.0.
    return std::memcmp(&a, &b, sizeof(MicLevel)) == 0;
}

using quillora::test::PrintTo;

struct OffCase {
    const char* name;
    float strength;
};

}  // namespace

class MicLevelOff : public ::testing::TestWithParam<OffCase> {};

// Strengths up to and including 0.01 count as off, and so do negative ones. The floor is set
// beforehand so that a record reset to its defaults would show as well.
TEST_P(MicLevelOff, LeavesSamplesAndRecordBitForBit)
{
    Strength strength(GetParam().strength);
    std::vector<float> block = {0.5f, -0.25f, 1e-9f, 0.9999f, -0.7f, 0.0f, 0.123456789f};
    const auto before = block;
    MicLevel level;
    level.floor = 0.003f;
    const MicLevel record = level;
    level.process(block.data(), int(block.size()));
    EXPECT_EQ(std::memcmp(block.data(), before.data(), block.size() * sizeof(float)), 0);
    EXPECT_TRUE(sameRecord(level, record));
}

INSTANTIATE_TEST_SUITE_P(Strengths, MicLevelOff,
                         ::testing::Values(OffCase{"Zero", 0.0f}, OffCase{"HalfAPercent", 0.005f},
                                           OffCase{"OnePercent", 0.01f}, OffCase{"Negative", -1.0f}),
                         quillora::test::RowName());

TEST(MicLevel, EmptyBlockChangesNothing)
{
    Strength strength(1.0f);
    MicLevel level;
    const MicLevel record = level;
    float sample = 0.5f;
    // The pointer is valid but the count is 0, so neither the sample nor the record may change.
    level.process(&sample, 0);
    EXPECT_EQ(sample, 0.5f);
    EXPECT_TRUE(sameRecord(level, record));
}

TEST(MicLevel, FirstBlockSetsTheFloorAndIsNeverSpeech)
{
    Strength strength(1.0f);
    MicLevel level;
    auto block = steady(0.01f, 480);
    level.process(block.data(), int(block.size()));
    EXPECT_NEAR(level.floor, 0.01f, 1e-6);
    EXPECT_NEAR(level.gate, 0.974f, 1e-6);  // closing slowly: 4 % of the way to 0.35
    // limit = max(0.008 / 0.01, 1) = 1, so the start gain 4 comes down 35 % of the way.
    EXPECT_NEAR(level.gain, 2.95f, 1e-5);
    // The last sample carries the full new factor.
    EXPECT_NEAR(std::fabs(block.back()), 0.01f * 0.974f * 2.95f, 1e-6);
}

TEST(MicLevel, ZerosLowerTheFloorAndStayZero)
{
    Strength strength(1.0f);
    MicLevel level;
    level.floor = 0.01f;
    level.gain = 1.0f;  // not above any limit
    std::vector<float> block(480, 0.0f);
    float expectedFloor = 0.01f;
    for (int n = 0; n < 3; ++n) {
        level.process(block.data(), int(block.size()));
        // Silence takes 30 % off the floor with each block: 0.01, 0.007, 0.0049, 0.00343.
        expectedFloor *= 0.7f;
        EXPECT_NEAR(level.floor, expectedFloor, 1e-7);
        EXPECT_EQ(level.gain, 1.0f);
    }
    for (float s : block)
        EXPECT_EQ(s, 0.0f);
}

TEST(MicLevel, SteadyVoiceClimbsSlowlyTowardsTheNoiseLimit)
{
    Strength strength(1.0f);
    MicLevel level;
    level.floor = 0.001f;
    level.gate = 0.35f;
    auto block = steady(0.017f, 480);
    level.process(block.data(), int(block.size()));
    const float floor = 0.001f * 1.0005f;
    const float limit = 0.008f / floor;  // ≈ 8: the target would need 10
    EXPECT_NEAR(level.floor, floor, 1e-9);
    // The limit is about 7.996, and the gain covers 3 % of the distance: 4 + 3.996 × 0.03 ≈ 4.12.
    // The gate opens much faster, 60 % of the way, from 0.35 to 0.74.
    EXPECT_NEAR(level.gain, 4.0f + (limit - 4.0f) * 0.03f, 1e-5);
    EXPECT_NEAR(level.gate, 0.35f + 0.65f * 0.6f, 1e-6);

    // The floor keeps creeping up 0.05 % a block, so the limit drifts down slowly; the gain follows it.
    float previous = level.gain;
    float floorNow = floor;
    for (int n = 0; n < 30; ++n) {
        // Made anew each time because process has overwritten the last block with its levelled
        // samples.
        block = steady(0.017f, 480);
        level.process(block.data(), int(block.size()));
        floorNow *= 1.0005f;
        EXPECT_GT(level.gain, previous);
        EXPECT_LE(level.gain, 0.008f / floorNow);
        previous = level.gain;
    }
    // Each block leaves 40 % of the gate's remaining distance, so after 31 blocks next to nothing
    // is left.
    EXPECT_NEAR(level.gate, 1.0f, 1e-5);
}

TEST(MicLevel, LoudPeaksBendTowardsTheLimiterCeilingKeepingTheirSign)
{
    Strength strength(1.0f);
    MicLevel level;
    level.floor = 0.05f;
    level.gain = 4.0f;
    std::vector<float> block(480);
    for (int i = 0; i < 480; ++i)
        block[std::size_t(i)] = (i % 3 == 0 ? -1.0f : 1.0f) * (0.2f + 0.8f * float(i) / 480.0f);
    const auto input = block;
    level.process(block.data(), int(block.size()));
    bool bent = false;
    for (std::size_t i = 0; i < block.size(); ++i) {
        // tanh stays below 1, so the curve cannot pass 0.6 + 0.29 = 0.89; the small extra is for
        // rounding.
        EXPECT_LE(std::fabs(block[i]), 0.89f + 1e-6f);
        EXPECT_EQ(std::signbit(block[i]), std::signbit(input[i]));
        bent = bent || std::fabs(block[i]) > 0.6f;
    }
    EXPECT_TRUE(bent);
    // Above 0.6 the curve is 0.6 + 0.29·tanh((|y| − 0.6) / 0.29); check the last sample against it.
    const float t = 1.0f;
    const float factor = level.gate * level.gain * t;
    const float y = std::fabs(input.back()) * factor;
    // Below 0.6 the curve does not apply, and the comparison after this would mean nothing.
    ASSERT_GT(y, 0.6f);
    EXPECT_NEAR(std::fabs(block.back()), 0.6f + 0.29f * std::tanh((y - 0.6f) / 0.29f), 1e-5);
}

TEST(MicLevel, HalfStrengthAppliesTheSquareRootOfTheFactor)
{
    // Both runs start from the same record and input, so only the strength differs. The guard ends
    // with each run.
    auto run = [](float s) {
        Strength strength(s);
        MicLevel level;
        level.floor = 0.001f;
        auto block = steady(0.01f, 480);
        level.process(block.data(), int(block.size()));
        return block;
    };
    const auto full = run(1.0f);
    const auto half = run(0.5f);
    // An odd step visits positive and negative samples alike. Dividing by the input gives the full
    // factor, since these samples stay far below the bend at 0.6; a factor of 4 would become 2 at
    // half strength.
    for (std::size_t i = 0; i < full.size(); i += 37) {
        const float factor = full[i] / (i % 2 == 0 ? 0.01f : -0.01f);
        EXPECT_NEAR(half[i], (i % 2 == 0 ? 0.01f : -0.01f) * std::sqrt(factor), 1e-6);
    }
}
