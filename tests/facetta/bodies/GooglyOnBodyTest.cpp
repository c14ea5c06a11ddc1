// The googly pupils on bodies, frame by frame: the first step only pulls them down, the head's
// acceleration swings them, the rim holds them at 0.42 eye radii and bounces them back; lids follow
// blinks and winks; a damaged state draws no eyes.
#include "facetta/bodies/GooglyOnBody.h"

#include <gtest/gtest.h>

#include <cmath>

namespace facetta::bodies {
namespace {

GooglyState centred()
{
    GooglyState s;
    s.pupils = {Pupil{0, 0, 0, 0}, Pupil{0, 0, 0, 0}};
    return s;
}

TEST(GooglyPhysics, FirstStepAppliesOnlyThePullDown)
{
    GooglyState s = centred();
    // However fast the head moves, a fresh state sees no acceleration.
    const QPointF a = moveGooglyPupils(s, 500, -300, 20);
    EXPECT_EQ(a, QPointF(0, 0));
    EXPECT_FALSE(s.fresh);
    EXPECT_DOUBLE_EQ(s.hvx, 500);
    EXPECT_DOUBLE_EQ(s.hvy, 300);
    for (const Pupil& p : s.pupils) {
        EXPECT_DOUBLE_EQ(p.vx, 0);
        EXPECT_DOUBLE_EQ(p.vy, 0.06);
        EXPECT_DOUBLE_EQ(p.py, 0.06);
    }
}

TEST(GooglyPhysics, SpringAndDampingOnASteppedClock)
{
    GooglyState s = centred();
    moveGooglyPupils(s, 0, 0, 20);
    // Second step, head still: v = 0.06 + 0.06 − 0.02·0.06 − 0.12·0.06 = 0.1116; p = 0.1716.
    moveGooglyPupils(s, 0, 0, 20);
    EXPECT_NEAR(s.pupils[0].vy, 0.1116, 1e-12);
    EXPECT_NEAR(s.pupils[0].py, 0.1716, 1e-12);
    // A head jumping right by 2 px on an eye of radius 20: acceleration 0.1 pushes the pupils left.
    const QPointF a = moveGooglyPupils(s, 2, 0, 20);
    EXPECT_DOUBLE_EQ(a.x(), 0.1);
    EXPECT_NEAR(s.pupils[0].vx, -0.1, 1e-12);
    EXPECT_NEAR(s.pupils[0].px, -0.1, 1e-12);
    // The acceleration is held to 0.5 however hard the head moves: 10 px and 1000 px swing alike.
    GooglyState t = centred(), u = centred();
    moveGooglyPupils(t, 0, 0, 20);
    moveGooglyPupils(u, 0, 0, 20);
    EXPECT_DOUBLE_EQ(moveGooglyPupils(t, 10, 0, 20).x(), 0.5);
    moveGooglyPupils(u, 1000, 0, 20);
    EXPECT_DOUBLE_EQ(t.pupils[0].vx, u.pupils[0].vx);
    EXPECT_DOUBLE_EQ(t.pupils[0].px, u.pupils[0].px);
}

TEST(GooglyPhysics, TheRimHoldsAndBouncesAtPointFourTwo)
{
    GooglyState s;
    s.fresh = false;
    s.pupils = {Pupil{0.4, 0, 0.3, 0}, Pupil{0.4, 0, 0.3, 0}};
    moveGooglyPupils(s, 0, 0, 20);
    for (const Pupil& p : s.pupils) {
        EXPECT_NEAR(std::hypot(p.px, p.py), 0.42, 1e-12);
        // The outward speed lost 1.5 times itself: it now points back in.
        const double out = (p.px * p.vx + p.py * p.vy) / 0.42;
        EXPECT_LT(out, 0);
    }
    // Many steps of a hard shove never take it beyond the rim.
    for (int i = 0; i < 200; ++i)
        moveGooglyPupils(s, (i % 2) * 40.0, 0, 20);
    for (const Pupil& p : s.pupils)
        EXPECT_LE(std::hypot(p.px, p.py), 0.42 + 1e-12);
}

TEST(GooglyLids, BlinkFromTheMeshOrFromTheOpening)
{
    Person who;
    Face f;
    who.eyeOpenRest = 0.3;
    f.openA = f.openB = 0.3;  // as at rest: open
    EXPECT_NEAR(googlyLid(who, f), 0, 1e-12);
    f.openA = f.openB = 0.1;  // a third of rest: shut
    EXPECT_NEAR(googlyLid(who, f), 1, 1e-12);
    f.openA = f.openB = 0.18;  // 0.6 of rest: half
    EXPECT_NEAR(googlyLid(who, f), 0.5, 1e-12);
    who.meshBlink = 0.25;
    EXPECT_DOUBLE_EQ(googlyLid(who, f), 0.25);
}

TEST(GooglyLids, TheWinkingEyeIsTheOneOnItsSideOfTheOutput)
{
    Person who;
    who.winkSide = -1;
    who.winkShut = 0.8;
    // Eye A on the output's left: it winks; eye B opens by the same amount.
    auto [a, b] = googlyLids(who, 0.5, {100, 0}, {200, 0});
    EXPECT_DOUBLE_EQ(a, 0.8);
    EXPECT_NEAR(b, 0.5 * 0.2, 1e-12);
    // Mirrored output: eye A lands on the right, so B winks.
    std::tie(a, b) = googlyLids(who, 0.5, {200, 0}, {100, 0});
    EXPECT_NEAR(a, 0.1, 1e-12);
    EXPECT_DOUBLE_EQ(b, 0.8);
    who.winkSide = 0;
    std::tie(a, b) = googlyLids(who, 0.5, {100, 0}, {200, 0});
    EXPECT_DOUBLE_EQ(a, 0.5);
    EXPECT_DOUBLE_EQ(b, 0.5);
}

TEST(GooglyDrawing, OnlyAStateOfExactlyTwoPupilsIsDrawn)
{
    image::Img canvas = image::Img::clear(cv::Rect(0, 0, 200, 100));
    GooglyState s;
    s.pupils.resize(1);
    drawGooglyPair(s, std::nullopt, 20, 0, {50, 50}, {150, 50}, {0, 0}, canvas);
    EXPECT_EQ(cv::countNonZero(canvas.px.reshape(1)), 0);
    s.pupils.clear();
    drawGooglyPair(s, std::nullopt, 20, 0, {50, 50}, {150, 50}, {0, 0}, canvas);
    EXPECT_EQ(cv::countNonZero(canvas.px.reshape(1)), 0);
    s.pupils.resize(2);
    drawGooglyPair(s, std::nullopt, 20, 0, {50, 50}, {150, 50}, {0, 0}, canvas);
    EXPECT_GT(canvas.at(50, 50)[3], 200);
    EXPECT_GT(canvas.at(150, 50)[3], 200);
    EXPECT_EQ(canvas.at(100, 50)[3], 0);
}

}  // namespace
}  // namespace facetta::bodies
