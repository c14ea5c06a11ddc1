// The effect units against hand-computed samples, and the chain's mapping of the settings.
#include "voice/VoiceDsp.h"
#include "tests/support/Rows.h"
#include "tests/voice/Signals.h"
#include "voice/VoiceChain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace voice;

namespace {

TEST(VoiceDsp, growlIsTwoCubicStagesAfterMinusSixDecibels)
{
    // By hand for an input of 0.1: ×0.5 ×8 = 0.4, then 1.5·0.4 − 0.5·0.064 = 0.568, and at last
    // the second stage gives 1.5·0.568 − 0.5·0.568³ = 0.760375.
    EXPECT_NEAR(Growl::wetOf(0.1f), 0.760375f, 1e-5f);
    // Held at full scale: 1.0 → 2 → clipped to 1 → 1 → 1.
    EXPECT_FLOAT_EQ(Growl::wetOf(1.0f), 1.0f);
    // The curve is symmetric about zero, so negative samples are shaped like positive ones.
    EXPECT_FLOAT_EQ(Growl::wetOf(-1.0f), -1.0f);
    Growl g;
    g.setMix(30);
    g.setBypass(false);
    // A mix of 30 blends 0.7 of the dry sample with 0.3 of the shaped one: 0.07 + 0.2281 = 0.2981.
    float x[1] = {0.1f};
    g.process(x, 1);
    EXPECT_NEAR(x[0], 0.7f * 0.1f + 0.3f * 0.760375f, 1e-5f);
}

TEST(VoiceDsp, growlAddsOddHarmonicsToATone)
{
    Growl g;
    g.setMix(60);
    g.setBypass(false);
    // One second holds whole cycles of both 200 and 600 Hz, so the tone leaves almost nothing at
    // 600 Hz when measured.
    auto x = voicetest::sine(200, 48000, 0.3f);
    // Has to be measured before process(), which overwrites the samples in place.
    const double third = voicetest::powerAt(x.data(), 48000, 600);
    g.process(x.data(), 48000);
    EXPECT_LT(third, 1e-3);
    // The powers grow with the sample count, so they are compared as a ratio: 1 % of the power is
    // a tenth of the amplitude.
    EXPECT_GT(voicetest::powerAt(x.data(), 48000, 600), 0.01 * voicetest::powerAt(x.data(), 48000, 200));
}

TEST(VoiceDsp, echoRepeatsAnImpulseEveryDelayWithFeedback)
{
    Echo e;
    e.setMix(50);
    e.setBypass(false);
    // Three delays plus a few samples, enough for the third repeat to fall inside the buffer.
    std::vector<float> x(3 * Echo::delaySamples + 10, 0.0f);
    x[0] = 1.0f;
    e.process(x.data(), int(x.size()));
    EXPECT_FLOAT_EQ(x[0], 0.5f);
    // The first repeat has the full impulse at the wet half; each later one is 0.35 of the one
    // before: 0.5, 0.175, 0.06125.
    EXPECT_FLOAT_EQ(x[Echo::delaySamples], 0.5f);
    EXPECT_FLOAT_EQ(x[2 * Echo::delaySamples], 0.5f * 0.35f);
    EXPECT_FLOAT_EQ(x[3 * Echo::delaySamples], 0.5f * 0.35f * 0.35f);
    EXPECT_EQ(x[1], 0.0f);
    EXPECT_EQ(x[Echo::delaySamples - 1], 0.0f);
}

TEST(VoiceDsp, warbleRingModulatesWithAWobblingCarrier)
{
    Warble w;
    w.setMix(100);
    w.setBypass(false);
    // A constant input of 1 makes the output the carrier itself, at half height even with a full
    // mix.
    std::vector<float> x(3, 1.0f);
    w.process(x.data(), 3);
    // Carrier starts at phase 0 and 160 Hz (the wobble starts at 0 too).
    const double step = 2 * std::numbers::pi * 160.0 / 48000.0;
    EXPECT_FLOAT_EQ(x[0], 0.0f);
    EXPECT_NEAR(x[1], 0.5 * std::sin(step), 1e-6);
    const double wobble = 2 * std::numbers::pi * 0.6 / 48000.0;
    // The phase adds up sample by sample, each step using the frequency of that moment. The wobble
    // swings the carrier by 60 Hz around 160 at 0.6 Hz, so the second step is already slightly
    // longer than the first.
    EXPECT_NEAR(x[2], 0.5 * std::sin(step + 2 * std::numbers::pi * (160.0 + 60.0 * std::sin(wobble)) / 48000.0),
                1e-6);
}

TEST(VoiceDsp, roomTailOutlastsTheImpulse)
{
    Room r;
    r.setMix(60);
    r.setBypass(false);
    std::vector<float> x(48000, 0.0f);
    x[0] = 1.0f;
    r.process(x.data(), int(x.size()));
    EXPECT_NEAR(x[0], 0.4f, 1e-6f);  // dry part; the combs are empty at first
    double late = 0;
    for (int i = 24000; i < 48000; ++i)
        late += std::fabs(x[std::size_t(i)]);
    EXPECT_GT(late, 0.01);  // still ringing half a second on
    // The combs feed back into themselves, so a gain that is too high would show up as growth
    // towards infinity.
    for (float v : x)
        ASSERT_TRUE(std::isfinite(v));
}

TEST(VoiceDsp, mixIsHeldToItsRangeAndNaNCountsAsZero)
{
    Growl g;
    g.setMix(250);
    EXPECT_EQ(g.mix(), 100);
    g.setMix(-3);
    EXPECT_EQ(g.mix(), 0);
    g.setMix(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(g.mix(), 0);
}

// The settings list pitch, growl, warble, room, echo, but the expected mixes after them put echo
// before room. Swapping the two goes unnoticed by the compiler because all are doubles.
struct MapRow {
    const char* name;
    VoiceSettings settings;
    double semitones;
    double growlMix, warbleMix, echoMix, roomMix;
    bool growlBypassed;
};

class ChainMapping : public ::testing::TestWithParam<MapRow> {};

TEST_P(ChainMapping, setsEveryUnit)
{
    const MapRow& row = GetParam();
    VoiceChain chain;
    chain.apply(row.settings);
    EXPECT_EQ(chain.pitch().semitones(), row.semitones);
    // A pitch of zero semitones bypasses the shifter instead of running it without effect.
    EXPECT_EQ(chain.pitch().bypassed(), row.semitones == 0);
    EXPECT_DOUBLE_EQ(chain.growl().mix(), row.growlMix);
    EXPECT_EQ(chain.growl().bypassed(), row.growlBypassed);
    EXPECT_DOUBLE_EQ(chain.warble().mix(), row.warbleMix);
    EXPECT_DOUBLE_EQ(chain.echo().mix(), row.echoMix);
    EXPECT_DOUBLE_EQ(chain.room().mix(), row.roomMix);
}

// Used for the row with unusable settings: an infinite value counts as 0, like NaN, and isn't held
// to the top of its range.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The rows fix the scales: growl and room × 0.6, warble × 0.8, echo × 0.5, so growl 37 gives 22.2.
// The limit comes after the scaling: growl 1000 becomes 600 and is held at 100. Pitch isn't
// scaled, just held to 24 semitones either way.
INSTANTIATE_TEST_SUITE_P(Rows, ChainMapping,
                         ::testing::Values(MapRow{"all_zero", {}, 0, 0, 0, 0, 0, true},
                                           MapRow{"pitch_above_range", {30, 0, 0, 0, 0}, 24, 0, 0, 0, 0, true},
                                           MapRow{"pitch_below_range", {-30, 0, 0, 0, 0}, -24, 0, 0, 0, 0, true},
                                           MapRow{"growl_50", {0, 50, 0, 0, 0}, 0, 30, 0, 0, 0, false},
                                           MapRow{"monster", {-9, 37, 0, 33, 0}, -9, 22.2, 0, 0, 19.8, false},
                                           MapRow{"alien", {3, 0, 56, 0, 0}, 3, 0, 44.8, 0, 0, true},
                                           MapRow{"echo_and_room", {0, 0, 0, 100, 100}, 0, 0, 0, 50, 60, true},
                                           MapRow{"not_finite", {nan, inf, nan, -inf, nan}, 0, 0, 0, 0, 0, true},
                                           MapRow{"huge_mix_held", {0, 1000, 0, 0, 0}, 0, 100, 0, 0, 0, false}),
                         quillora::test::RowName());

}  // namespace
