// The numbers of the body effect, worked out by hand: the feature cuts and mouth sizes, and where the
// wig and the worn items sit on a body.
#include "facetta/bodies/BodyWear.h"
#include "facetta/bodies/PastedFeatures.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace facetta::bodies {
namespace {

using image::Img;
using quillora::test::PrintTo;
using quillora::test::RowName;

// ---------------------------------------------------------------- feature cuts and the mouth

void expectCut(const Cut& got, const Cut& want)
{
    EXPECT_NEAR(got.rx, want.rx, 1e-9);
    EXPECT_NEAR(got.ry, want.ry, 1e-9);
    EXPECT_NEAR(got.q, want.q, 1e-9);
}

TEST(FeatureCuts, TightWithARingWideWithout)
{
    // With a ring the eye is cut close and pasted 1.35 times larger than the feature scale, so 1.2
    // becomes 1.62. Without one the cut takes in more around the eye and keeps the plain 1.2.
    const EyeCut tight = eyeCut(true, 40, 1.2);
    expectCut(tight.cut, {26.4, 18.4, 0.45});
    EXPECT_DOUBLE_EQ(tight.scale, 1.35 * 1.2);
    EXPECT_TRUE(tight.atEye);
    const EyeCut wide = eyeCut(false, 40, 1.2);
    expectCut(wide.cut, {38, 34, 0.55});
    EXPECT_DOUBLE_EQ(wide.scale, 1.2);
    EXPECT_FALSE(wide.atEye);

    // For the same 100 × 40 mouth the flag gives a smaller cut with a higher q, and the core cut
    // is smaller than both.
    expectCut(mouthCut(false, 100, 40), {72, 34, 0.55});
    expectCut(mouthCut(true, 100, 40), {62, 30, 0.8});
    expectCut(mouthCoreCut(100, 40), {56, 24.8, 0.5});
}

struct ScaleRow {
    const char* name;
    bool photo;
    // An empty rest means the wearer's resting mouth has not been measured yet.
    std::optional<double> bodyMouthW, rest;
    double k, featureK, want;
};

class MouthScaleTable : public ::testing::TestWithParam<ScaleRow> {};

TEST_P(MouthScaleTable, HeldBetweenPointSevenAndOnePointFourFive)
{
    const ScaleRow& r = GetParam();
    // A photo body's scale is its mouth width times k, over the rest width times featureK, then
    // held to the limits: 400 / 50 = 8 is held at 1.45 and 10 / 50 = 0.2 at 0.7. A rest of one
    // pixel counts as no measurement, otherwise 100 / 1 would give 1.45 and not 1.
    EXPECT_NEAR(mouthScale(r.photo, r.bodyMouthW, r.rest, r.k, r.featureK), r.want, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MouthScaleTable,
                         ::testing::Values(ScaleRow{"BuiltInIsOne", false, 100.0, 50.0, 1, 1, 1},
                                           ScaleRow{"NoRestYetIsOne", true, 100.0, std::nullopt, 1, 1, 1},
                                           ScaleRow{"RestOfOnePixelIsOne", true, 100.0, 1.0, 1, 1, 1},
                                           // The body's mouth at k 0.5 over the rest at feature scale 1.2: equal.
                                           ScaleRow{"BodyOverOwn", true, 120.0, 50.0, 0.5, 1.2, 1.0},
                                           ScaleRow{"CappedAbove", true, 400.0, 50.0, 1, 1, 1.45},
                                           ScaleRow{"CappedBelow", true, 10.0, 50.0, 1, 1, 0.7}),
                         RowName());

TEST(MouthTarget, ThePlainMouthDropsByItsOpening)
{
    // No reference line is given, which selects the plain rule.
    MouthTargetInput in;
    in.mouthY = 300;
    in.open = 20;
    in.featureK = 1.5;
    in.kv = 0.5;
    in.mouthBox = 30;
    const MouthTarget t = mouthTarget(in);
    EXPECT_TRUE(t.plainRule);
    EXPECT_DOUBLE_EQ(t.squash, 1);
    // Heights grow upwards, so a drop is subtracted: 0.85 · 20 · 1.5 / 0.5 = 51 puts the mouth at
    // 249.
    EXPECT_DOUBLE_EQ(t.y, 300 - 0.85 * 20 * 1.5 / 0.5);
    in.open = 0;
    EXPECT_DOUBLE_EQ(mouthTarget(in).y, 300);  // closed: at the body's mouth
}

TEST(MouthTarget, ThePhotoMouthSquashNeverGoesBelowTheFloor)
{
    MouthTargetInput in;
    in.mouthY = 100;
    in.referenceLine = 110;
    in.chin = 109;  // a chin right under the line squashes as far as it goes
    in.open = 1000;
    in.mouthBox = 30;
    in.featureK = 1;
    in.kv = 1;
    const MouthTarget t = mouthTarget(in);
    EXPECT_FALSE(t.plainRule);
    // This is 0.35 of the 0.5 that the same opening gives without a chin, so the two limits
    // multiply.
    EXPECT_NEAR(t.squash, 0.175, 1e-9);
    // Without a chin there is no squash beyond the opening's own, held at 0.5.
    in.chin.reset();
    EXPECT_NEAR(mouthTarget(in).squash, 0.5, 1e-9);
    // Closed, with room below: no squash; target y under the reference line by 0.8·Q.
    in.open = 0;
    in.chin = 0;
    const MouthTarget closed = mouthTarget(in);
    EXPECT_NEAR(closed.squash, 1, 1e-9);
    // The line gives 110 − 18 = 92, lower than the body's mouth at 100, so the line decides.
    EXPECT_NEAR(closed.y, std::min(100.0, 110 - 0.8 * 0.75 * 30), 1e-9);
}

struct BrowRow {
    const char* name;
    // The expected rise is a fraction of u, not pixels.
    double lift, rise, frown;
};

class BrowTable : public ::testing::TestWithParam<BrowRow> {};

TEST_P(BrowTable, LiftAndFrown)
{
    const BrowRow& r = GetParam();
    // The size 20 gives u = 1.35 · 20.
    const BrowShape b = browShape(r.lift, 20, 1);  // u = 27
    EXPECT_DOUBLE_EQ(b.u, 27);
    EXPECT_NEAR(b.rise / b.u, r.rise, 1e-9);
    EXPECT_NEAR(b.frown, r.frown, 1e-9);
}

// A lift of 0.15 either way moves the rise by 0.28 from its resting 0.56, and a larger lift adds
// nothing. Only lowered brows change the frown.
INSTANTIATE_TEST_SUITE_P(Bodies, BrowTable,
                         ::testing::Values(BrowRow{"Rest", 0, 0.56, 0}, BrowRow{"Raised", 0.15, 0.84, 0},
                                           BrowRow{"RaisedBeyond", 0.6, 0.84, 0}, BrowRow{"Frown", -0.15, 0.28, -1},
                                           BrowRow{"FrownBeyond", -1, 0.28, -1}),
                         RowName());

// ---------------------------------------------------------------- wig seating

// A turvel-like body: 400 × 500 picture, eyes 0.4 from the top, seat top 420, seat width 200.
Body turvelLike()
{
    // Layout points are fractions measured from the top, while the seat is in pixels from the
    // bottom: the eyes at 0.4 are 300 up, 120 under the seat top.
    Body t;
    t.w = 400;
    t.h = 500;
    t.layout.eyeA = {0.4, 0.4};
    t.layout.eyeB = {0.6, 0.4};
    t.seat.top = 420;
    t.seat.width = 200;
    t.seat.eyeWidth = 220;
    return t;
}

BodyFrame frameOf()
{
    // The same body at half size, its seat 100 wide instead of 200: the eye width 220 becomes 110
    // and the 120 between eyes and seat top becomes 60. The sideways 5 shows whether the seat's x
    // is carried through.
    BodyFrame f;
    f.unit = 100;
    f.eyeSpan = 110;
    f.eyeLine = 20;
    f.seatTop = 80;
    f.seatX = 5;
    return f;
}

TEST(BodyWigSeat, OldFitScalesFromTheTurvelAndIsCappedByTheOpening)
{
    // The fit is read from the code's own table, so the expected numbers follow it when a style is
    // retuned.
    const auto old = wigOldFit(Wig::bob);
    ASSERT_TRUE(old);
    const Body t = turvelLike();
    const BodyFrame f = frameOf();
    const WigSwitchValues sw{0.2, 0.1, true};
    const auto wig = seatBodyWig(Wig::bob, 300, 240, std::nullopt, std::nullopt, t, f, sw);
    ASSERT_TRUE(wig);
    // The old width is a share of the 400 pixel picture; dividing by the seat width 200 and
    // multiplying by the unit 100 brings it into the frame.
    const double W = old->width * 400 / 200 * 100;
    EXPECT_NEAR(wig->W, W, 1e-9);
    EXPECT_NEAR(wig->H, 240 * W / 300, 1e-9);
    EXPECT_DOUBLE_EQ(wig->x, 5);
    // Both are heights of the wig's top edge in seat widths, one from the eyes and one from the
    // seat top. In this frame they agree, at 80 − 250 · lift.
    const double dEye = (420 - old->lift * 500 - 0.6 * 500) / 200, dTop = -old->lift * 500 / 200;
    EXPECT_NEAR(wig->y + wig->H / 2, std::max(20 + dEye * 100, 80 + dTop * 100), 1e-9);

    // A measured opening caps the width at 0.92 of the eye span over it, even with the old fit.
    const auto capped = seatBodyWig(Wig::bob, 300, 240, WigShape{0.2, 0.5, 0.5}, 0.9, t, f, sw);
    ASSERT_TRUE(capped);
    EXPECT_NEAR(capped->W, std::min(W, 0.92 * 110 / 0.9), 1e-9);
    EXPECT_LE(capped->W, 0.92 * 110 / 0.9 + 1e-9);
}

TEST(BodyWigSeat, NewFitPutsTheOpeningAroundTheEyes)
{
    const Body t = turvelLike();
    const BodyFrame f = frameOf();
    const WigShape shape{0.25, 0.5, 0.45};
    const WigSwitchValues sw{0.2, 0.1, false};
    const auto wig = seatBodyWig(Wig::bob, 300, 240, shape, 0.5, t, f, sw);
    ASSERT_TRUE(wig);
    // The opening is half the wig's width and must span 0.92 of the eye span, 101.2, so the wig is
    // 202.4 wide.
    const double W = 0.92 * 110 / 0.5;
    EXPECT_NEAR(wig->W, W, 1e-9);
    // An opening centred at 0.45 is 0.05 left of the picture's middle, so the wig moves right by
    // that share of its width.
    EXPECT_NEAR(wig->x, 5 + 0.05 * W, 1e-9);
    const double fringe = wigFringeFactor(Wig::bob).value_or(1);
    // The fringe's lower edge, a quarter of W below the top, goes 0.2 eye spans above the eye
    // line, adjusted by the style's factor. With a factor of 1 that is 20 + 22 + 50.6 = 92.6, just
    // over the seat's 90.
    const double top = std::max(20 + 0.2 * fringe * 110 + 0.25 * W, 80 + 0.1 * 100);
    EXPECT_NEAR(wig->y + wig->H / 2, top, 1e-9);
    // The top never comes below the seat top plus QV_WIGTOP seat widths.
    const auto low = seatBodyWig(Wig::bob, 300, 240, WigShape{0, 0.5, 0.5}, 0.5, t, BodyFrame{100, 110, -500, 80, 0},
                                 sw);
    ASSERT_TRUE(low);
    // An eye line at −500 would pull the wig far down, so the seat limit 80 + 0.1 · 100 decides.
    EXPECT_NEAR(low->y + low->H / 2, 90, 1e-9);
}

TEST(BodyWigSeat, NoWigForStylesWithoutAPicture)
{
    const Body t = turvelLike();
    EXPECT_FALSE(seatBodyWig(Wig::none, 300, 240, std::nullopt, std::nullopt, t, frameOf(), {}));
    EXPECT_FALSE(seatBodyWig(Wig::bald, 300, 240, std::nullopt, std::nullopt, t, frameOf(), {}));
    // The height is scaled by the picture's width, so a width of zero has no usable proportions
    // and gives no wig.
    EXPECT_FALSE(seatBodyWig(Wig::bob, 0, 240, std::nullopt, std::nullopt, t, frameOf(), {}));
}

// ---------------------------------------------------------------- worn items on a body

WornOnBody wornBody()
{
    WornOnBody b;
    b.eyeA = {-40, 20};
    b.eyeB = {40, 20};
    b.beardAnchor = {0, -60};
    b.hatUnit = 150;
    b.hatLine = 90;
    return b;
}

TEST(WornOnBody, HatSitsOnTheHatLineCentredOnTheEyes)
{
    const AccessorySeat seat{1.2, 0.1, 0};
    const ItemPlace p = placeOnBody(AccessoryKind::hat, seat, 200, 100, wornBody(), {});
    EXPECT_DOUBLE_EQ(p.width, 1.2 * 150);
    EXPECT_DOUBLE_EQ(p.height, 90);
    EXPECT_DOUBLE_EQ(p.x, 0);
    // y is the item's centre: the brim sits 0.1 units under the hat line, at 75, and half the
    // height, 45, is added.
    EXPECT_DOUBLE_EQ(p.y, 90 - 0.1 * 150 + 45);
    EXPECT_DOUBLE_EQ(p.unit, 150);
}

TEST(WornOnBody, AWideWigRaisesTheHatUnitAndLine)
{
    WornOnBody b = wornBody();
    b.noWig = false;
    b.wigSize = 250;  // drawn 250 wide at fit scale 1: unit max(150, 200)
    b.wigTop = 140;
    const AccessorySeat seat{1.2, 0.1, 0};
    const ItemPlace p = placeOnBody(AccessoryKind::hat, seat, 200, 100, b, {});
    EXPECT_DOUBLE_EQ(p.unit, 200);
    EXPECT_DOUBLE_EQ(p.width, 240);
    // The hat line becomes the wig's top less 0.05 units, 130 instead of 90, which puts the centre
    // at 170.
    EXPECT_DOUBLE_EQ(p.y, (140 - 0.05 * 200) - 0.1 * 200 + 60);
}

TEST(WornOnBody, GlassesAndBeardUseTheEyeDistance)
{
    WornOnBody b = wornBody();
    // Uneven eyes make the distance differ from the plain 80 and give the glasses a tilt to
    // follow.
    b.eyeB = {40, 30};
    const double d = std::hypot(80, 10);
    const AccessorySeat glasses{2.0, 0.4, 0};
    const AccessoryFit fit{1, 0.1, -0.1, 0.05};
    const ItemPlace g = placeOnBody(AccessoryKind::glasses, glasses, 100, 50, b, fit);
    EXPECT_NEAR(g.width, 2 * d, 1e-9);
    EXPECT_NEAR(g.x, 0 + 0.1 * d, 1e-9);
    EXPECT_NEAR(g.y, 25 - 0.1 * g.height - 0.1 * d, 1e-9);
    EXPECT_NEAR(g.angle, std::atan2(10, 80) + 0.05, 1e-12);
    EXPECT_NEAR(g.unit, d, 1e-9);

    const AccessorySeat beard{1.5, 0.3, 0.6};
    const ItemPlace r = placeOnBody(AccessoryKind::beard, beard, 100, 120, b, {});
    EXPECT_NEAR(r.width, 1.5 * d, 1e-9);
    EXPECT_NEAR(r.x, 0, 1e-9);
    // The anchor lies 0.3 of the height from the beard's top, so the centre hangs 0.2 heights
    // below it, about −89 here.
    EXPECT_NEAR(r.y, -60 + (0.3 - 0.5) * r.height, 1e-9);
    // The beard stays upright even though the eyes are tilted.
    EXPECT_DOUBLE_EQ(r.angle, 0);
}

}  // namespace
}  // namespace facetta::bodies
