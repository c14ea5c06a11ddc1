/*
 * Checks how a tracked face is smoothed over time, from a single One Euro filter up to a whole
 * Person. Faces from makeFace go into Person::update with a time in seconds, and the tests read
 * the smoothed faces, the placement and the learned rests back from its fields. The Smoothing
 * fixture takes its times from an offline EngineClock, while other tests pass literal seconds to
 * hit a limit exactly. A loss needs markLost at least twice: one call starts it, a later one sees
 * how old it is. The last part checks the tuning read from the environment.
 */
#include "facetta/core/EngineClock.h"
#include "facetta/people/OneEuro.h"
#include "facetta/people/Person.h"

#include "TestFaces.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <optional>
#include <string>

using namespace facetta;
using facetta::testing_faces::makeFace;

namespace {

using quillora::test::PrintTo;

// ---------------------------------------------------------------- One Euro steps

struct EuroStep {
    const char* name;
    double minCutoff, beta;
    double x0, t0;  // first sample (passes through)
    double v, t;    // second sample
    // Worked by hand with a = dt / (dt + 1 / (2π cutoff)). For PlainTenthOfASecond the cutoff is 1
    // Hz and dt is 0.1 s, so a = 0.1 / (0.1 + 0.15915) = 0.38587, and the step from 0 to 1 lands
    // there.
    double expected;
};

class OneEuroStep : public testing::TestWithParam<EuroStep> {};

TEST_P(OneEuroStep, MatchesHandComputedValue)
{
    const auto& c = GetParam();
    OneEuro f(c.minCutoff, c.beta, 1.0);
    EXPECT_EQ(f.update(c.x0, c.t0), c.x0);
    EXPECT_EQ(f.dx, 0);
    EXPECT_NEAR(f.update(c.v, c.t), c.expected, 1e-12);
    EXPECT_EQ(f.t, c.t);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OneEuroStep,
    testing::Values(EuroStep{"PlainTenthOfASecond", 1, 0, 0, 0, 1, 0.1, 0.38586954509503757},
                    EuroStep{"BetaRaisesCutoff", 1, 0.5, 0, 0, 1, 0.1, 0.6479571695923358},
                    EuroStep{"SameTimeIsOneMillisecond", 1, 0, 0, 0, 1, 0, 0.0062439533909747},
                    EuroStep{"TimeGoingBackIsOneMillisecond", 1, 0, 0, 0, 1, -5, 0.0062439533909747},
                    EuroStep{"QuickPointsOneFrame", 2, 0.05, 10, 1, 12, 1 + 1.0 / 30, 10.690829924960697}),
    quillora::test::RowName());

// ---------------------------------------------------------------- a person over a stepped clock

// Steps the engine clock offline: frame i is at i / 30 s.
class Smoothing : public testing::Test {
protected:
    EngineClock clock;
    std::int64_t frame = 0;
    Person person;

    // Time of the update about to be made, since seen() advances the frame only afterwards.
    double now() const { return clock.now(false, frame); }
    void seen(const Face& f)
    {
        person.update(f, now());
        ++frame;
    }
};

TEST_F(Smoothing, FirstUpdatePassesTheRawFaceThrough)
{
    Face raw = makeFace({640, 360}, 180);
    raw.roll = 0.2;
    raw.mouthOpen = 0.1;
    raw.turn = -0.3;
    person.update(raw, now());
    ASSERT_TRUE(person.lastFace && person.quickFace && person.placement);
    // Exact equality is meant: with no earlier sample the filters must return the input itself,
    // not a value near it.
    EXPECT_EQ(*person.lastFace, raw);
    EXPECT_EQ(*person.quickFace, raw);
    EXPECT_EQ(person.placement->cx, 640);
    EXPECT_EQ(person.placement->cy, 360);
    EXPECT_EQ(person.placement->size, 180);
    EXPECT_DOUBLE_EQ(person.placement->eyeDist, raw.eyeDistance());
    EXPECT_EQ(person.placement->roll, 0.2);
    EXPECT_EQ(person.placement->vx, 0);
    EXPECT_EQ(person.placement->vy, 0);
    EXPECT_EQ(person.placer.velocity, QPointF(0, 0));
}

TEST_F(Smoothing, VelocityStartsWithTheSecondUpdate)
{
    seen(makeFace({640, 360}));
    EXPECT_EQ(person.placer.velocity, QPointF(0, 0));
    seen(makeFace({700, 360}));
    EXPECT_GT(person.placement->vx, 0);
    EXPECT_GT(person.placer.velocity.x(), 0);
    // Half of the measured speed on the first step.
    EXPECT_NEAR(person.placer.velocity.x(), 0.5 * person.placement->vx * 30, 1e-9);
    EXPECT_EQ(person.placer.velocity.y(), 0);
}

TEST(PlacementRoll, AcrossHalfTurnMovesALittleNotAWholeTurn)
{
    PlacementFilter filter;
    Face a = makeFace({640, 360});
    a.roll = 3.1;
    const Placement first = filter.update(a, std::nullopt, 0);
    EXPECT_EQ(first.roll, 3.1);
    Face b = a;
    b.roll = -3.1;
    // As plain numbers the step from 3.1 to -3.1 is -6.2, but as a turn it is 2π - 6.2 = 0.083 rad
    // forwards. The new angle has to be brought next to the previous one before smoothing, or the
    // roll would swing back through zero.
    const Placement second = filter.update(b, first, 1);
    const double moved = second.roll - 3.1;
    EXPECT_GT(moved, 0.05);
    EXPECT_LT(moved, 2 * std::numbers::pi - 6.2);  // towards the true 0.083 rad step
}

struct LossCase {
    const char* name;
    double lostFor;  // seconds after the loss began
    bool keeps;
};

class LossHold : public testing::TestWithParam<LossCase> {};

TEST_P(LossHold, PlacementHeldForTheHoldTime)
{
    Person p;
    p.update(makeFace({500, 500}), 10.0);
    const double hold = 1.5;
    // The hold runs from this call at 10.5, not from the last update at 10.0.
    EXPECT_EQ(p.markLost(10.5, hold), 0);  // the loss begins
    const double result = p.markLost(10.5 + GetParam().lostFor, hold);
    // Both markLost calls count, and dropping the placement does not set the count back; only
    // seeing a face does.
    EXPECT_EQ(p.lost, 2);
    if (GetParam().keeps) {
        EXPECT_NEAR(result, GetParam().lostFor, 1e-9);
        EXPECT_TRUE(p.placement && p.lastFace && p.quickFace);
    } else {
        // Past the hold the result is 0, the same as at the start of a loss, so the result alone
        // does not tell the two apart.
        EXPECT_EQ(result, 0);
        EXPECT_FALSE(p.placement || p.lastFace || p.quickFace);
        // The filters have to be emptied along with the faces, or a later face would be smoothed
        // from the old position.
        EXPECT_FALSE(p.placer.lastT);
        EXPECT_FALSE(p.smoother.pts[0].x);
        EXPECT_FALSE(p.quick.pts[0].x);
    }
}

// The limit itself still holds: 12.0 - 10.5 = 1.5 keeps the placement, and 1.5001 drops it.
INSTANTIATE_TEST_SUITE_P(Seconds, LossHold,
                         testing::Values(LossCase{"Short", 0.2, true}, LossCase{"ExactlyTheHold", 1.5, true},
                                         LossCase{"AMomentLater", 1.5001, false}, LossCase{"Long", 9, false}),
                         quillora::test::RowName());

TEST_F(Smoothing, LossKeepsLearnedRestsAndSeeingAgainRestarts)
{
    for (int i = 0; i < 10; ++i)
        seen(makeFace({500, 500}));
    const auto browRest = person.browRest;
    const auto mouthWRest = person.mouthWRest;
    ASSERT_TRUE(browRest && mouthWRest);
    person.markLost(now(), 1.5);
    // Two seconds after the loss began, so past the hold of 1.5 s.
    person.markLost(now() + 2, 1.5);
    EXPECT_FALSE(person.placement);
    EXPECT_EQ(person.browRest, browRest);
    EXPECT_EQ(person.mouthWRest, mouthWRest);
    // The next face starts the filters afresh: it passes through.
    const Face far = makeFace({1200, 300});
    person.update(far, now() + 3);
    EXPECT_EQ(*person.lastFace, far);
    EXPECT_EQ(person.lost, 0);
    EXPECT_FALSE(person.lostSince);
}

TEST_F(Smoothing, ResetPlacementKeepsQuickSmootherAndFaces)
{
    seen(makeFace({500, 500}));
    // Moves the googly state off its starting values, so that the checks below fail if the reset
    // skips it.
    person.googly.fresh = false;
    person.googly.pupils[0].px = 0.7;
    person.resetPlacement();
    EXPECT_FALSE(person.placement);
    EXPECT_TRUE(person.lastFace && person.quickFace);
    EXPECT_TRUE(person.quick.pts[0].x);
    EXPECT_FALSE(person.smoother.pts[0].x);
    EXPECT_TRUE(person.googly.fresh);
    EXPECT_EQ(person.googly.pupils[0].px, 0);
    EXPECT_EQ(person.googly.pupils[0].py, 0.42);
    // Without a placement there is nothing to lead, even though lastFace is still there.
    EXPECT_FALSE(person.lead(now()));
}

struct LeadCase {
    const char* name;
    double speed;  // px/s, steady motion along x
    double ahead;  // seconds since the last measurement
    double expectedShift;
};

class Lead : public testing::TestWithParam<LeadCase> {};

TEST_P(Lead, FastPeopleAreLedByAtMostATenthOfASecond)
{
    const auto& c = GetParam();
    Person p;
    const double dt = 1.0 / 30;
    // Two seconds of steady motion let the velocity settle; at 600 px/s the face moves 20 px a
    // frame.
    for (int i = 0; i < 60; ++i)
        p.update(makeFace({400 + c.speed * dt * i, 400}), i * dt);
    const auto v = p.placer.velocity;
    const double measured = p.measuredAt;
    auto led = p.lead(measured + c.ahead);
    ASSERT_TRUE(led);
    // Uses the person's own velocity and not c.speed, so that only the lead is tested and not how
    // well the velocity settles. Near 600 px/s the shift is about 30 px after 0.05 s and about 60
    // px after 0.5 s, where the limit of 0.1 s applies.
    const double shift = c.expectedShift < 0 ? std::min(0.1, c.ahead) * v.x() : c.expectedShift;
    EXPECT_NEAR(led->first.cx - p.placement->cx, shift, 1e-9);
    EXPECT_NEAR(led->first.ex - p.placement->ex, shift, 1e-9);
    EXPECT_NEAR(led->second.center.x() - p.lastFace->center.x(), shift, 1e-9);
    EXPECT_NEAR(led->second.chin.x() - p.lastFace->chin.x(), shift, 1e-9);
    EXPECT_EQ(led->second.faceW, p.lastFace->faceW);
}

// expectedShift < 0: velocity × min(0.1, ahead).
INSTANTIATE_TEST_SUITE_P(Speeds, Lead,
                         testing::Values(LeadCase{"Still", 0, 0.05, 0}, LeadCase{"SlowIsNotLed", 55, 0.05, 0},
                                         LeadCase{"FastLedByElapsed", 600, 0.05, -1},
                                         LeadCase{"FastLedAtMostATenth", 600, 0.5, -1},
                                         LeadCase{"FastAtMeasurementNotLed", 600, 0, 0}),
                         quillora::test::RowName());

TEST(EyeRest, NarrowEyesPullTheRestDownAfterHalfASecondNeverBelowMinimum)
{
    Person p;
    Face f = makeFace({500, 500});
    f.openA = f.openB = 0.27;
    p.update(f, 0.0);
    const double rest = p.eyeOpenRest;
    f.openA = f.openB = 0.0;
    p.update(f, 1.0);  // the low eyes begin
    EXPECT_EQ(p.lowEyesSince, 1.0);
    p.update(f, 1.25);
    p.update(f, 1.5);  // exactly half a second: not yet
    EXPECT_DOUBLE_EQ(p.eyeOpenRest, rest);
    p.update(f, 1.75);
    // One step of 15 % towards the measured 0, which leaves 0.85 of the rest.
    EXPECT_DOUBLE_EQ(p.eyeOpenRest, rest + 0.15 * (0 - rest));
    for (int i = 0; i < 100; ++i)
        p.update(f, 2.0 + i * 0.25);
    EXPECT_EQ(p.eyeOpenRest, 0.05);
    // Open eyes again: the rest learns upwards and the low time is forgotten.
    f.openA = f.openB = 0.3;
    p.update(f, 40.0);
    EXPECT_FALSE(p.lowEyesSince);
    EXPECT_GT(p.eyeOpenRest, 0.05);
}

TEST_F(Smoothing, RaisedBrowsDoNotTeachTheRest)
{
    Face f = makeFace({500, 500});
    seen(f);
    const double rest = *person.browRest;
    Face raised = f;
    // Up is +y. The brows go from 24 px to 84 px above eyes that are 80 px apart, from 0.3 to 1.05
    // of the eye distance, which must not be learned as the new rest.
    raised.browA += QPointF(0, 60);
    raised.browB += QPointF(0, 60);
    for (int i = 0; i < 5; ++i)
        seen(raised);
    EXPECT_DOUBLE_EQ(*person.browRest, rest);
    EXPECT_GT(person.browLift(*person.lastFace), 0.1);
}

TEST_F(Smoothing, GazeHoldTrailsWithinDeadZone)
{
    Face f = makeFace({500, 500});
    f.gaze = QPointF(0, 0.05);
    seen(f);
    EXPECT_EQ(person.gazeHold, QPointF(0, 0.05));
    f.gaze = QPointF(0.01, 0.05);  // inside the dead zone
    seen(f);
    EXPECT_EQ(person.gazeHold.x(), 0);
    f.gaze = QPointF(0.3, 0.05);
    for (int i = 0; i < 60; ++i)
        seen(f);
    // The hold is dragged along at the edge of a dead zone of 0.015, so it settles that far short
    // of the gaze, at 0.285.
    EXPECT_NEAR(person.gazeHold.x(), 0.3 - 0.015, 1e-3);
}

// ---------------------------------------------------------------- tuning switches

struct TuningCase {
    const char* name;
    const char* value;  // QV_Q_MIN, nullptr: absent
    double expected;
};

class QuickTuning : public testing::TestWithParam<TuningCase> {
protected:
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    void TearDown() override { unsetenv("QV_Q_MIN"); }
};

TEST_P(QuickTuning, UnreadableNumbersKeepTheDefault)
{
    if (GetParam().value)
        setenv("QV_Q_MIN", GetParam().value, 1);
    else
        unsetenv("QV_Q_MIN");
    const auto t = SmoothingTuning::fromEnvironment();
    // Only quickMin follows QV_Q_MIN; the five settings below must come out the same for each row.
    EXPECT_EQ(t.quickMin, GetParam().expected);
    EXPECT_EQ(t.quickBeta, 0.05);
    EXPECT_EQ(t.quickSize, 4);
    EXPECT_EQ(t.quickRoll, 4);
    EXPECT_EQ(t.beardBeta, 0.1);
    EXPECT_EQ(t.beardMin, 1);
}

INSTANTIATE_TEST_SUITE_P(Values, QuickTuning,
                         testing::Values(TuningCase{"Absent", nullptr, 2}, TuningCase{"Word", "fast", 2},
                                         TuningCase{"Empty", "", 2}, TuningCase{"Number", "3.5", 3.5}),
                         quillora::test::RowName());

}  // namespace
