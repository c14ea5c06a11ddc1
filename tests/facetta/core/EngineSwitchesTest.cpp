/*
 * Sets environment variables and checks what the engine reads from them: whether a switch is on,
 * which number it holds, and which default applies when the variable is absent or unreadable.
 * Tests built on SwitchEnv start with the listed variables removed, then set one and call read()
 * for a snapshot or wearerLog() for a direct lookup. The variable has to be set before read(),
 * because the checks look at the snapshot. The PeriodicLines tests leave the environment alone and
 * pass frames and periods straight to periodicFrame().
 */
#include "facetta/core/EngineSwitches.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

using namespace facetta;

namespace {

using quillora::test::PrintTo;

// Sets (or removes) the engine's switches for one test and puts the environment back afterwards.
class SwitchEnv : public testing::Test {
protected:
    // A variable that a test here sets must be in this list, because SetUp and TearDown remove
    // only these names. One left out would leak into later tests of the same process.
    static constexpr const char* kNames[] = {"QV_DEBUG",     "QV_RING_OFF", "QV_ANIMAL_K",     "QV_GLAM_DEBUG",
                                             "QV_WEARERLOG", "QV_POINTLOG", "QV_POSE_HEADTILT"};

    void SetUp() override
    {
        // A value exported by the shell that starts the tests would otherwise defeat the checks of
        // the defaults.
        for (const char* n : kNames)
            unsetenv(n);
    }
    void TearDown() override
    {
        for (const char* n : kNames)
            unsetenv(n);
    }
    // Absent and empty are different inputs: nullopt removes the variable, while an engaged
    // optional sets it even when it holds no characters. The 1 lets setenv replace a value that is
    // already there.
    static void set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
};

TEST_F(SwitchEnv, DefaultsWhenNothingIsSet)
{
    const auto s = EngineSwitches::read();
    EXPECT_FALSE(s.debug);
    EXPECT_EQ(s.debugEvery, 40);
    EXPECT_FALSE(s.ringOff);
    EXPECT_DOUBLE_EQ(s.animalTorsoScale, 0.7);
    EXPECT_FALSE(s.glamDebug);
    EXPECT_FALSE(EngineSwitches::wearerLog());
    EXPECT_FALSE(s.pointLog);
    EXPECT_DOUBLE_EQ(s.poseHeadTilt, 1.0);
}

struct DebugCase {
    const char* name;
    std::optional<std::string> value;
    bool debug;
    std::int64_t every;
};

class DebugSwitch : public SwitchEnv, public testing::WithParamInterface<DebugCase> {};

TEST_P(DebugSwitch, PresenceAndPeriod)
{
    set("QV_DEBUG", GetParam().value);
    const auto s = EngineSwitches::read();
    EXPECT_EQ(s.debug, GetParam().debug);
    EXPECT_EQ(s.debugEvery, GetParam().every);
}

// Presence alone turns debugging on; the text only decides the period. A whole number with an
// optional sign is taken as it stands, so "-5" gives -5 and "0" gives 0. A word, a leading space,
// a fraction or a number too large for 64 bits falls back to 40, so "2.5" does not become 2.
INSTANTIATE_TEST_SUITE_P(Values, DebugSwitch,
                         testing::Values(DebugCase{"Absent", std::nullopt, false, 40},
                                         DebugCase{"Empty", "", true, 40}, DebugCase{"Ten", "10", true, 10},
                                         DebugCase{"PlusTen", "+10", true, 10},
                                         DebugCase{"MinusFive", "-5", true, -5}, DebugCase{"Word", "yes", true, 40},
                                         DebugCase{"Spaced", " 10", true, 40}, DebugCase{"Fraction", "2.5", true, 40},
                                         DebugCase{"Zero", "0", true, 0},
                                         DebugCase{"TooLarge", "99999999999999999999", true, 40}),
                         quillora::test::RowName());

struct NumberCase {
    const char* name;
    std::optional<std::string> value;
    double scale;
};

class AnimalScaleSwitch : public SwitchEnv, public testing::WithParamInterface<NumberCase> {};

TEST_P(AnimalScaleSwitch, ReadsAFractionalNumber)
{
    set("QV_ANIMAL_K", GetParam().value);
    EXPECT_DOUBLE_EQ(EngineSwitches::read().animalTorsoScale, GetParam().scale);
}

// Text that is no number gives the same 0.7 as an absent variable, not zero.
INSTANTIATE_TEST_SUITE_P(Values, AnimalScaleSwitch,
                         testing::Values(NumberCase{"Absent", std::nullopt, 0.7}, NumberCase{"Half", "0.5", 0.5},
                                         NumberCase{"Word", "big", 0.7}, NumberCase{"Empty", "", 0.7},
                                         NumberCase{"Whole", "2", 2.0}),
                         quillora::test::RowName());

class HeadTiltSwitch : public SwitchEnv, public testing::WithParamInterface<NumberCase> {};

TEST_P(HeadTiltSwitch, ReadsANumberWithOneAsDefault)
{
    set("QV_POSE_HEADTILT", GetParam().value);
    EXPECT_DOUBLE_EQ(EngineSwitches::read().poseHeadTilt, GetParam().scale);
}

// The sign is kept, so -0.25 comes through unclamped; unreadable text falls back to 1.0 here, not
// to the 0.7 of the animal scale.
INSTANTIATE_TEST_SUITE_P(Values, HeadTiltSwitch,
                         testing::Values(NumberCase{"Absent", std::nullopt, 1.0}, NumberCase{"Half", "0.5", 0.5},
                                         NumberCase{"Word", "tilt", 1.0}, NumberCase{"Empty", "", 1.0},
                                         NumberCase{"Negative", "-0.25", -0.25}),
                         quillora::test::RowName());

struct FlagCase {
    const char* name;
    const char* variable;
    std::optional<std::string> value;
    bool on;
};

class FlagSwitch : public SwitchEnv, public testing::WithParamInterface<FlagCase> {};

TEST_P(FlagSwitch, ReadsItsKind)
{
    const auto& c = GetParam();
    set(c.variable, c.value);
    const auto s = EngineSwitches::read();
    const std::string v = c.variable;
    // The row's variable name picks the result to check. A name other than the first three ends at
    // wearerLog(), so a row for a new switch needs its own branch here.
    const bool on = v == "QV_RING_OFF"     ? s.ringOff
                    : v == "QV_GLAM_DEBUG" ? s.glamDebug
                    : v == "QV_POINTLOG"   ? s.pointLog
                                           : EngineSwitches::wearerLog();
    EXPECT_EQ(on, c.on);
}

// Two kinds of flag are covered. The ring, wearer and point switches go by presence, so even "0"
// turns the ring off. QV_GLAM_DEBUG goes by its text: "1" turns it on, while "true" and "01" do
// not.
INSTANTIATE_TEST_SUITE_P(Values, FlagSwitch,
                         testing::Values(FlagCase{"RingOffEmpty", "QV_RING_OFF", "", true},
                                         FlagCase{"RingOffZero", "QV_RING_OFF", "0", true},
                                         FlagCase{"RingOffAbsent", "QV_RING_OFF", std::nullopt, false},
                                         FlagCase{"GlamOne", "QV_GLAM_DEBUG", "1", true},
                                         FlagCase{"GlamTrue", "QV_GLAM_DEBUG", "true", false},
                                         FlagCase{"GlamZeroOne", "QV_GLAM_DEBUG", "01", false},
                                         FlagCase{"GlamEmpty", "QV_GLAM_DEBUG", "", false},
                                         FlagCase{"WearerLogEmpty", "QV_WEARERLOG", "", true},
                                         FlagCase{"WearerLogAbsent", "QV_WEARERLOG", std::nullopt, false},
                                         FlagCase{"PointLogEmpty", "QV_POINTLOG", "", true},
                                         FlagCase{"PointLogAbsent", "QV_POINTLOG", std::nullopt, false}),
                         quillora::test::RowName());

// Changes the variable between calls in one process; a result cached at the first call would fail
// the second check.
TEST_F(SwitchEnv, WearerLogIsLookedUpOnEveryCall)
{
    EXPECT_FALSE(EngineSwitches::wearerLog());
    setenv("QV_WEARERLOG", "x", 1);
    EXPECT_TRUE(EngineSwitches::wearerLog());
    unsetenv("QV_WEARERLOG");
    EXPECT_FALSE(EngineSwitches::wearerLog());
}

struct PeriodCase {
    const char* name;
    std::int64_t every;
    std::int64_t frame;
    bool writes;
};

class PeriodicLines : public testing::TestWithParam<PeriodCase> {};

TEST_P(PeriodicLines, WrittenOnMultiplesOfThePeriod)
{
    EXPECT_EQ(EngineSwitches::periodicFrame(GetParam().frame, GetParam().every), GetParam().writes);
}

// The magnitude of this value does not fit in 64 signed bits, so code that negated a period to
// drop its sign would overflow on it.
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// A line is due when the frame is a multiple of the period: 80 = 2 × 40 writes, 39 does not. The
// sign of the period is ignored, so -10 writes at frame 30. Zero has to be handled before any
// remainder is taken, since dividing by it is undefined; it means no lines, even at frame 0.
INSTANTIATE_TEST_SUITE_P(
    Frames, PeriodicLines,
    testing::Values(PeriodCase{"DefaultFirstFrame", 40, 0, true}, PeriodCase{"DefaultOff", 40, 39, false},
                    PeriodCase{"DefaultOn", 40, 80, true}, PeriodCase{"ZeroNeverAtZero", 0, 0, false},
                    PeriodCase{"ZeroNeverLater", 0, 1200, false}, PeriodCase{"NegativeLikeAbsolute", -10, 30, true},
                    PeriodCase{"NegativeOff", -10, 31, false}, PeriodCase{"OneAlways", 1, 7, true},
                    PeriodCase{"MostNegative", kMin, 0, true}, PeriodCase{"MostNegativeOff", kMin, 5, false}),
    quillora::test::RowName());

TEST_F(SwitchEnv, ZeroPeriodFromTheEnvironmentKeepsLinesQuiet)
{
    setenv("QV_DEBUG", "0", 1);
    const auto s = EngineSwitches::read();
    EXPECT_TRUE(s.debug);
    // Uses the one-argument form, which takes its period from the snapshot. Debugging is on, yet
    // no frame is due, frame 0 included.
    for (std::int64_t frame = 0; frame < 100; ++frame)
        EXPECT_FALSE(s.periodicFrame(frame));
}

}  // namespace
