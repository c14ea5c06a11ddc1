// The Face record measured from landmark regions and from pet head points.

#include "facetta/faces/Face.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace facetta;

namespace {

// Checks how landmark regions become pixel measurements in a Face, and how pet head points give
// the same kind of record. The landmark tests start from one upright face with round coordinates,
// then drop, shorten or move a region and measure again. The size given to fromLandmarks must be
// the one norm divided by, or the pixel expectations no longer hold. Input that cannot make a face
// is expected to give an empty optional.
const QSizeF kSize(1000, 800);

// Landmarks in pixels of a 1000x800 picture, normalised on the way out.
std::vector<QPointF> norm(std::initializer_list<QPointF> pts)
{
    std::vector<QPointF> out;
    for (QPointF p : pts)
        out.emplace_back(p.x() / kSize.width(), p.y() / kSize.height());
    return out;
}

// An upright face: eyes at (400, 500) and (500, 500), mouth below.
FaceLandmarks upright()
{
    FaceLandmarks lm;
    lm.leftEye = norm({{390, 500}, {400, 504}, {410, 500}, {400, 496}});
    lm.rightEye = norm({{490, 500}, {500, 504}, {510, 500}, {500, 496}});
    lm.leftEyebrow = norm({{385, 520}, {415, 520}});
    lm.rightEyebrow = norm({{485, 520}, {515, 520}});
    lm.leftPupil = norm({{402, 500}});
    lm.rightPupil = norm({{502, 500}});
    lm.outerLips = norm({{420, 400}, {450, 410}, {480, 400}, {450, 390}});
    lm.innerLips = norm({{430, 400}, {450, 404}, {470, 400}, {450, 396}});
    lm.nose = norm({{440, 450}, {450, 440}, {460, 450}});
    lm.faceContour = norm({{370, 480}, {450, 340}, {530, 480}});
    return lm;
}

}  // namespace

TEST(FaceFromLandmarks, UprightFaceMeasures)
{
    const auto f = Face::fromLandmarks(upright(), kSize);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->eyeA.x(), 400, 1e-9);
    EXPECT_NEAR(f->eyeB.x(), 500, 1e-9);
    EXPECT_NEAR(f->roll, 0, 1e-9);
    EXPECT_NEAR(f->eyeW, 20, 1e-9);
    // The upper and lower eye points lie at 504 and 496, so the opening is 8 over a width of 20,
    // or 0.4.
    EXPECT_NEAR(f->openA, 8.0 / 20.0, 1e-9);
    // Each pupil sits 2 pixels right of its eye's centre, and gaze counts that in eye widths: 0.1.
    EXPECT_NEAR(f->gaze.x(), 2.0 / 20.0, 1e-9);
    EXPECT_NEAR(f->mouthW, 60, 1e-9);
    EXPECT_NEAR(f->mouthH, 20, 1e-9);
    EXPECT_NEAR(f->mouthOpen, 8.0 / 60.0, 1e-9);
    EXPECT_NEAR(f->chin.y(), 340, 1e-9);
    EXPECT_NEAR(f->faceW, 160, 1e-9);
    EXPECT_NEAR(f->noseTip.y(), 440, 1e-9);
    // The centre drops 14.4 below the eye line, to 485.6. In this fixture the drop from eyes to
    // chin and the contour's width are both 160.
    EXPECT_NEAR(f->center.y(), 500 + 0.09 * -160, 1e-9);
    // The contour reaches 80 to either side of the eye midpoint at 450, so the sides cancel out.
    EXPECT_NEAR(f->turn, 0, 1e-9);
    EXPECT_NEAR(f->gapCenter.y(), 400, 1e-9);
    EXPECT_FALSE(f->isPet);
    EXPECT_GT(f->eyeA.y(), f->mouth.y());  // y grows upwards
}

TEST(FaceFromLandmarks, RollFollowsTheEyeLineAndSidesSortByX)
{
    FaceLandmarks lm = upright();
    std::swap(lm.leftEye, lm.rightEye);  // the finder's labels do not matter
    std::swap(lm.leftEyebrow, lm.rightEyebrow);
    const auto f = Face::fromLandmarks(lm, kSize);
    ASSERT_TRUE(f);
    EXPECT_LT(f->eyeA.x(), f->eyeB.x());
    EXPECT_LT(f->browA.x(), f->browB.x());
}

// One way of spoiling the upright face. The edit is a plain function pointer, so the lambdas in
// the rows cannot capture anything.
struct DegenerateCase {
    const char* name;
    void (*edit)(FaceLandmarks&);
};

class FaceFromLandmarksDegenerate : public testing::TestWithParam<DegenerateCase> {};

TEST_P(FaceFromLandmarksDegenerate, GivesNoFace)
{
    FaceLandmarks lm = upright();
    GetParam().edit(lm);
    EXPECT_FALSE(Face::fromLandmarks(lm, kSize));
}

// Each row damages a single region and leaves the rest intact, so a failing row names the region
// whose check was lost. Two points are too few for an eye or for the outer lips.
INSTANTIATE_TEST_SUITE_P(
    Regions, FaceFromLandmarksDegenerate,
    testing::Values(DegenerateCase{"EyeOfTwoPoints", [](FaceLandmarks& l) { l.leftEye.resize(2); }},
                    DegenerateCase{"OtherEyeEmpty", [](FaceLandmarks& l) { l.rightEye.clear(); }},
                    DegenerateCase{"OuterLipsOfTwo", [](FaceLandmarks& l) { l.outerLips.resize(2); }}),
    quillora::test::RowName());

// Two contour points are not enough to measure a width, so it becomes 2.2 times the eye distance
// of 100, and the turn is exactly 0 instead of a ratio.
TEST(FaceFromLandmarks, ShortContourFallsBackToEyeSpan)
{
    FaceLandmarks lm = upright();
    lm.faceContour.resize(2);
    const auto f = Face::fromLandmarks(lm, kSize);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->faceW, 2.2 * 100, 1e-9);
    EXPECT_EQ(f->turn, 0);
}

// The chin goes straight below the eye midpoint (450, 500) by four eye widths of 20, which puts it
// at y 420.
TEST(FaceFromLandmarks, NoContourPutsChinFourEyeWidthsBelow)
{
    FaceLandmarks lm = upright();
    lm.faceContour.clear();
    const auto f = Face::fromLandmarks(lm, kSize);
    ASSERT_TRUE(f);
    EXPECT_NEAR(f->chin.x(), 450, 1e-9);
    EXPECT_NEAR(f->chin.y(), 500 - 4 * 20, 1e-9);
}

// One missing pupil is enough to zero the gaze, although the other is still there.
TEST(FaceFromLandmarks, MissingPupilGivesNoGaze)
{
    FaceLandmarks lm = upright();
    lm.rightPupil.clear();
    const auto f = Face::fromLandmarks(lm, kSize);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->gaze, QPointF(0, 0));
}

TEST(FaceFromLandmarks, MissingBrowSitsAboveItsEyeAndNoInnerLipsMeansClosed)
{
    FaceLandmarks lm = upright();
    lm.rightEyebrow.clear();
    // Two inner lip points count as none: the mouth is closed and the gap's centre falls back to
    // the mouth's.
    lm.innerLips.resize(2);
    const auto f = Face::fromLandmarks(lm, kSize);
    ASSERT_TRUE(f);
    // The empty list counts as mean x 0, so it sorts first and becomes A.
    EXPECT_NEAR(f->browA.x(), f->eyeA.x(), 1e-9);
    EXPECT_NEAR(f->browA.y(), f->eyeA.y() + 0.6 * f->eyeW, 1e-9);
    EXPECT_EQ(f->mouthOpen, 0);
    EXPECT_EQ(f->gapCenter, f->mouth);
}

TEST(FaceFromLandmarks, TurnedHeadReachesFurtherOnOneSide)
{
    FaceLandmarks lm = upright();
    // The width stays 160 while the contour moves 60 to the right, so only the turn changes, to
    // -0.75. A negative turn means the longer reach is on the right.
    lm.faceContour = norm({{430, 480}, {450, 340}, {590, 480}});
    const auto f = Face::fromLandmarks(lm, kSize);
    ASSERT_TRUE(f);
    // left reach 20, right reach 140 about the eye midpoint
    EXPECT_NEAR(f->turn, (20.0 - 140.0) / 160.0, 1e-9);
}

// Positions shift together, while ratios, sizes and angles do not depend on where the face lies
// and must stay exactly equal.
TEST(FaceOffset, MovesPointsOnly)
{
    const auto f = Face::fromLandmarks(upright(), kSize);
    ASSERT_TRUE(f);
    const Face g = f->offset(QPointF(10, -5));
    EXPECT_EQ(g.eyeA, f->eyeA + QPointF(10, -5));
    EXPECT_EQ(g.gapCenter, f->gapCenter + QPointF(10, -5));
    EXPECT_EQ(g.center, f->center + QPointF(10, -5));
    EXPECT_EQ(g.gaze, f->gaze);
    EXPECT_EQ(g.faceW, f->faceW);
    EXPECT_EQ(g.roll, f->roll);
    EXPECT_NEAR(g.eyeDistance(), f->eyeDistance(), 1e-12);
}

struct PetCase {
    const char* name;
    QPointF left, right;
    double weakest;
    bool face;
};

class PetFace : public testing::TestWithParam<PetCase> {};

TEST_P(PetFace, NeedsConfidentPointsAndSeparatedEyes)
{
    const PetCase& c = GetParam();
    // The nose goes 10 below the eye midpoint and the other two confidences stay at 0.9, so only
    // the eye spacing or the weakest value decides the outcome.
    PetHeadPoints p{c.left, c.right, (c.left + c.right) / 2.0 + QPointF(0, -10), 0.9, c.weakest, 0.9};
    EXPECT_EQ(Face::petFace(p).has_value(), c.face);
}

// The rows sit on both sides of each limit: eyes 6 apart fail and 7 pass, and a confidence of
// exactly 0.3 fails, so that comparison is strict.
INSTANTIATE_TEST_SUITE_P(Limits, PetFace,
                         testing::Values(PetCase{"Good", {100, 100}, {140, 100}, 0.9, true},
                                         PetCase{"EyesSixApart", {100, 100}, {106, 100}, 0.9, false},
                                         PetCase{"EyesSevenApart", {100, 100}, {107, 100}, 0.9, true},
                                         PetCase{"WeakestAtThreshold", {100, 100}, {140, 100}, 0.3, false},
                                         PetCase{"WeakestJustAbove", {100, 100}, {140, 100}, 0.31, true}),
                         quillora::test::RowName());

TEST(PetFace, Geometry)
{
    // Eyes 40 apart on a level line, nose 20 below their midpoint.
    const auto f = Face::petFace({{140, 100}, {100, 100}, {120, 80}, 0.9, 0.9, 0.9});
    ASSERT_TRUE(f);
    // The eyes were given with x 140 first, so A at 100 shows that they are sorted by x here too.
    EXPECT_EQ(f->eyeA, QPointF(100, 100));
    EXPECT_NEAR(f->browA.y(), 100 + 0.28 * 40, 1e-9);
    EXPECT_NEAR(f->eyeW, 18, 1e-9);
    // The larger of the nose drop, 20, and 16 sets the scale below the eyes, which puts the mouth
    // at 74 and the chin at 66.
    EXPECT_NEAR(f->mouth.y(), 100 - 1.3 * 20, 1e-9);  // D = max(20, 16)
    EXPECT_NEAR(f->chin.y(), 100 - 1.7 * 20, 1e-9);
    EXPECT_NEAR(f->faceW, 88, 1e-9);
    EXPECT_EQ(f->turn, 0);
    EXPECT_TRUE(f->isPet);
    EXPECT_EQ(f->gapCenter, f->mouth);
}
