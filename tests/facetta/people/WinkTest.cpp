/*
 * Checks how lid openings become winks and blinks in Person. Each readWink() compares two openings
 * with the learned rests and updates the wink in force, how far its lid is shut and the blink of
 * both eyes; lidShut() then turns these into one value per eye. The first reading only stores the
 * rests, so the scripts run after one reading with open eyes. The end covers browLift() and the
 * lines printed under QV_MESHEYES.
 */
#include "facetta/core/EngineClock.h"
#include "facetta/people/Person.h"

#include "TestFaces.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <string>
#include <vector>

using namespace facetta;

namespace {

using quillora::test::PrintTo;

// Lid openings (gap over width) of the picture's left and right eye.
struct Eyes {
    double x, z;
};
constexpr Eyes O{0.3, 0.3};    // both open at their usual opening
constexpr Eyes L{0.05, 0.3};   // left eye shut
constexpr Eyes R{0.3, 0.05};   // right eye shut
constexpr Eyes B{0.05, 0.05};  // blink

// Reads a scripted sequence at 30 frames per second through the engine's offline clock; the first
// reading (both eyes open) only teaches the usual openings.
class WinkReader {
public:
    EngineClock clock;
    std::int64_t frame = 300;
    Person person;

    WinkReader() { read(O); }
    // Time of the next reading, as read() moves the frame on after using it.
    double now() const { return clock.now(false, frame); }
    void read(Eyes e)
    {
        person.readWink(e.x, e.z, now());
        ++frame;
    }
    // The sign of wink gives the side: negative is the left eye, positive the right.
    char state() const { return person.wink == 0 ? '0' : person.wink < 0 ? 'L' : 'R'; }
};

struct WinkScript {
    const char* name;
    std::vector<Eyes> frames;
    std::string expected;  // wink in force after each frame: 0, L(eft) or R(ight)
};

class WinkSequence : public testing::TestWithParam<WinkScript> {};

TEST_P(WinkSequence, WinkInForceAfterEachFrame)
{
    WinkReader reader;
    std::string got;
    for (const Eyes& e : GetParam().frames) {
        reader.read(e);
        got += reader.state();
    }
    EXPECT_EQ(got, GetParam().expected);
}

// A wink starts on the third frame in a row with the same eye shut and ends on the second open
// frame in a row. After a blink it takes five such frames. A change of side starts the count
// again, so alternating eyes never get there.
INSTANTIATE_TEST_SUITE_P(Scripts, WinkSequence,
                         testing::Values(WinkScript{"OneFrameDipDoesNothing", {O, L, O, O, O}, "00000"},
                                         WinkScript{"TwoFramesAreNotEnough", {L, L, O, O}, "0000"},
                                         WinkScript{"LeftWinkOnThirdFrame", {L, L, L, L}, "00LL"},
                                         WinkScript{"RightWinkOnThirdFrame", {R, R, R, R}, "00RR"},
                                         WinkScript{"BlinkIsNoWink", {B, B, B, B, O}, "00000"},
                                         WinkScript{"AfterABlinkAWinkNeedsLonger", {B, L, L, L, L, L, L}, "00000LL"},
                                         WinkScript{"EndsAfterTwoOpenFrames", {L, L, L, L, O, O, O}, "00LLL00"},
                                         WinkScript{"OneOpenFrameDoesNotEndIt", {L, L, L, O, L, L}, "00LLLL"},
                                         WinkScript{"ChangingSidesNeverStarts", {L, R, L, R, L, R}, "000000"}),
                         quillora::test::RowName());

TEST(WinkReading, FirstReadingOnlyStoresTheRests)
{
    Person p;
    p.readWink(0.28, 0.31, 1.0);
    ASSERT_TRUE(p.winkRest);
    EXPECT_EQ(p.winkRest->l, 0.28);
    EXPECT_EQ(p.winkRest->r, 0.31);
    // The reading that teaches the rests gives no blink, so lidShut() below returns the fallback
    // it was handed.
    EXPECT_FALSE(p.meshBlink);
    EXPECT_EQ(p.winkFrame, 0);
    EXPECT_EQ(p.lidShut(true, 0.4), 0.4);
    EXPECT_EQ(p.lidShut(false, 0.6), 0.6);
}

TEST(WinkReading, WinkHeldOverFourSecondsIsDroppedAndTheLidEasesOpen)
{
    WinkReader reader;
    for (int i = 0; i < 4; ++i)
        reader.read(L);
    ASSERT_EQ(reader.person.wink, -1);
    const double since = *reader.person.winkSince;
    // now() is already the time of the next reading, so the loop stops just before the first
    // reading that is over 4 s.
    while (reader.now() - since <= 4)
        reader.read(L);
    const double before = reader.person.winkShut;
    reader.read(L);  // over 4 s
    EXPECT_EQ(reader.person.wink, 0);
    EXPECT_FALSE(reader.person.winkSince);
    // 0.05 / 0.3 = 0.167 becomes the usual ratio between the eyes, so an eye that simply stays
    // narrow does not start the next wink.
    EXPECT_DOUBLE_EQ(reader.person.winkRatio, L.x / L.z);  // re-learned from this frame
    EXPECT_DOUBLE_EQ(reader.person.winkShut, 0.45 * before);
    // With the ratio re-learned the shut eye is no candidate any more; the lid keeps easing open.
    const double shut = reader.person.winkShut;
    reader.read(L);
    EXPECT_EQ(reader.person.wink, 0);
    EXPECT_DOUBLE_EQ(reader.person.winkShut, 0.45 * shut);
    // The side has to stay while the lid is still opening, because lidShut() uses it to tell which
    // eye is easing.
    EXPECT_EQ(reader.person.winkSide, -1);
    for (int i = 0; i < 10; ++i)
        reader.read(L);
    // Twelve steps of 0.45 alone would leave about 0.00007 of the start, so an exact zero means
    // that a tiny remainder is cut off.
    EXPECT_EQ(reader.person.winkShut, 0);
    EXPECT_EQ(reader.person.winkSide, 0);
}

struct BlinkCase {
    const char* name;
    double leftShare, rightShare;  // openings as shares of the usual 0.3
    // Follows from the larger share: 0.35 or less gives 1, 0.65 or more gives 0, and between them
    // it is linear, so 0.5 gives (0.65 - 0.5) / 0.3 = 0.5. One shut eye is no blink while the
    // other is open, as in OneAt65.
    double blink;
};

class MeshBlink : public testing::TestWithParam<BlinkCase> {};

TEST_P(MeshBlink, TheMoreOpenEyeDecides)
{
    Person p;
    p.readWink(0.3, 0.3, 0);
    p.readWink(0.3 * GetParam().leftShare, 0.3 * GetParam().rightShare, 1.0 / 30);
    ASSERT_TRUE(p.meshBlink);
    EXPECT_NEAR(*p.meshBlink, GetParam().blink, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Shares, MeshBlink,
                         testing::Values(BlinkCase{"BothAt35", 0.35, 0.35, 1}, BlinkCase{"BothShut", 0, 0, 1},
                                         BlinkCase{"OneAt65", 0.1, 0.65, 0}, BlinkCase{"BothOpen", 1, 1, 0},
                                         BlinkCase{"HalfWay", 0.5, 0.5, 0.5},
                                         BlinkCase{"OneShutOneHalf", 0, 0.5, 0.5}),
                         quillora::test::RowName());

struct LidCase {
    const char* name;
    int winkSide;
    double winkShut;
    std::optional<double> meshBlink;
    // True asks for the eye that winkSide -1 shuts, false for the one that 1 shuts.
    bool eyeA;
    double fallback;
    double expected;
};

class LidShut : public testing::TestWithParam<LidCase> {};

TEST_P(LidShut, WinkingEyeShutsOtherEyeIsDamped)
{
    const auto& c = GetParam();
    Person p;
    p.winkSide = c.winkSide;
    p.winkShut = c.winkShut;
    p.meshBlink = c.meshBlink;
    EXPECT_DOUBLE_EQ(p.lidShut(c.eyeA, c.fallback), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Lids, LidShut,
                         testing::Values(LidCase{"NoWinkFallback", 0, 0, std::nullopt, true, 0.3, 0.3},
                                         LidCase{"NoWinkMeshWins", 0, 0, 0.6, false, 0.3, 0.6},
                                         LidCase{"LeftWinkEyeA", -1, 0.8, 0.1, true, 0, 0.8},
                                         LidCase{"LeftWinkEyeABlinkHigher", -1, 0.5, 0.9, true, 0, 0.9},
                                         LidCase{"LeftWinkOpenEyeDamped", -1, 0.8, 0.5, false, 0, 0.5 * 0.2},
                                         LidCase{"RightWinkEyeB", 1, 0.7, std::nullopt, false, 0.2, 0.7},
                                         LidCase{"RightWinkOpenEyeADamped", 1, 0.75, std::nullopt, true, 0.4,
                                                 0.4 * 0.25}),
                         quillora::test::RowName());

TEST(BrowLift, ZeroWithoutALearnedRest)
{
    Person p;
    EXPECT_EQ(p.browLift(testing_faces::makeFace({300, 300})), 0);
    // A rest of 0 has to count as not learned, since the lift is measured relative to it and
    // cannot be divided by zero.
    p.browRest = 0;
    EXPECT_EQ(p.browLift(testing_faces::makeFace({300, 300})), 0);
}

TEST(BrowLift, RelativeToTheRest)
{
    Person p;
    const Face f = testing_faces::makeFace({300, 300}, 200);  // brows 24 px over eyes 80 px apart
    // The rest is 0.2 and the face measures 24 / 80 = 0.3, so the lift is 0.3 / 0.2 - 1 = 0.5.
    p.browRest = 0.3 / 1.5;
    EXPECT_NEAR(p.browLift(f), 0.5, 1e-12);
}

class WinkLines : public testing::Test {
protected:
    void TearDown() override { unsetenv("QV_MESHEYES"); }
};

TEST_F(WinkLines, MeshEyesPrintsWinkLinesToStandardOutput)
{
    setenv("QV_MESHEYES", "", 1);
    WinkReader reader;
    testing::internal::CaptureStdout();
    // Three shut frames are the fewest that switch the wink on, and the two open ones after them
    // the fewest that end it.
    for (int i = 0; i < 3; ++i)
        reader.read(L);
    reader.read(O);
    reader.read(O);
    const std::string out = testing::internal::GetCapturedStdout();
    // The left eye is printed as a share of its rest, 0.05 / 0.3 = 0.17.
    EXPECT_NE(out.find("wink left on (eye 0.17, other "), std::string::npos) << out;
    EXPECT_NE(out.find("wink off\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("blinkdbg"), std::string::npos);
}

TEST_F(WinkLines, MeshEyesTwoPrintsEveryReading)
{
    setenv("QV_MESHEYES", "2", 1);
    Person p;
    p.readWink(0.3, 0.3, 0);
    // Capturing starts after the first reading, so only the output of the second is compared.
    testing::internal::CaptureStdout();
    p.readWink(0.105, 0.105, 1.0 / 30);
    const std::string out = testing::internal::GetCapturedStdout();
    // 0.105 / 0.3 = 0.35 already counts as fully shut, 1.00. The rest of 0.299 shows that a narrow
    // reading still pulls it down a little.
    EXPECT_EQ(out, "blinkdbg x 0.35 z 0.35 rest 0.299 0.299 -> 1.00\n");
}

TEST_F(WinkLines, SilentOnStandardOutputWithoutTheSwitch)
{
    WinkReader reader;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 5; ++i)
        reader.read(L);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
