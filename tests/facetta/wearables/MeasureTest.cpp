#include "facetta/image/Colour.h"
#include "facetta/wearables/Assets.h"
#include "facetta/wearables/Body.h"
#include "facetta/wearables/Pictures.h"
#include "tests/support/Rows.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace facetta {
namespace {

QImage clearPicture(int w, int h)
{
    QImage p(w, h, QImage::Format_ARGB32_Premultiplied);
    p.fill(Qt::transparent);
    return p;
}

// Opaque rectangle, inclusive columns and rows counted from the top.
void paint(QImage& p, int x0, int x1, int row0, int row1, QRgb colour = qRgba(90, 160, 200, 255))
{
    for (int y = row0; y <= row1; ++y)
        for (int x = x0; x <= x1; ++x)
            p.setPixel(x, y, colour);
}

BodyLayout layout(double eyeY, double faceW)
{
    BodyLayout l;
    l.eyeA = {0.4, eyeY};
    l.eyeB = {0.6, eyeY};
    l.faceW = faceW;
    return l;
}

// A 100 × 100 picture with eyes centred at column 50, eye line at row 50 (y up).
struct SeatCase {
    const char* name;
    int x0, x1, row0, row1;  // the head rectangle
    double faceW;
    bool scan;
    double aboveEyes;
    WigSeat expected;
};
class WigSeatMeasure : public ::testing::TestWithParam<SeatCase> {};
TEST_P(WigSeatMeasure, FindsTheHead)
{
    const SeatCase& c = GetParam();
    QImage p = clearPicture(100, 100);
    paint(p, c.x0, c.x1, c.row0, c.row1);
    const WigSeat seat = WigSeat::measure(p, layout(0.5, c.faceW), c.aboveEyes, c.scan);
    EXPECT_DOUBLE_EQ(seat.top, c.expected.top);
    EXPECT_DOUBLE_EQ(seat.x, c.expected.x);
    EXPECT_DOUBLE_EQ(seat.width, c.expected.width);
    EXPECT_DOUBLE_EQ(seat.eyeWidth, c.expected.eyeWidth);
}
// Face width f = 40 unless said: top within eye line + 12 … + 64, widths within 32 … 96.
INSTANTIATE_TEST_SUITE_P(
    Cases, WigSeatMeasure,
    ::testing::Values(
        // Head top at row 20 from the top (y 79); mid row 64 runs over columns 30…69.
        SeatCase{"scanned", 30, 69, 20, 99, 0.4, true, 0, {50, 79, 40, 40}},
        // Nothing solid above the eye line: top = eye line + 0.3 f; the clear eye row gives 0.8 f.
        SeatCase{"nothingAbove", 30, 69, 50, 99, 0.4, true, 0, {50, 62, 32, 32}},
        // A narrow head (20 wide) is widened to 0.8 f and centred on the eyes.
        SeatCase{"narrow", 45, 64, 20, 99, 0.4, true, 0, {50, 79, 32, 32}},
        // Off-centre head: the seat follows the run's centre.
        SeatCase{"offCentre", 35, 74, 20, 99, 0.4, true, 0, {55, 79, 40, 40}},
        // A head wider than 2.4 f (f = 20: limit 48) is cut to 48 and centred on the eyes.
        SeatCase{"wide", 0, 99, 40, 99, 0.2, true, 0, {50, 59, 48, 48}},
        // Top above 1.6 f (f = 20: limit 82) comes down to it.
        SeatCase{"tall", 40, 59, 0, 99, 0.2, true, 0, {50, 82, 20, 20}},
        // Without scanning the top is set above the eyes: 50 + 0.5 × 40.
        SeatCase{"setAbove", 30, 69, 20, 99, 0.4, false, 0.5, {50, 70, 40, 40}}),
    quillora::test::RowName());

// Crown over a 120 × 100 picture; hair locks hang at the sides.
QImage wigPicture(int lockL0, int lockL1, int lockR0, int lockR1, int crownEnd = 40)
{
    QImage p = clearPicture(120, 100);
    paint(p, 0, 119, 10, crownEnd - 1);
    paint(p, lockL0, lockL1, crownEnd, 99);
    paint(p, lockR0, lockR1, crownEnd, 99);
    return p;
}

TEST(WigShapeMeasure, FringeAndOpening)
{
    const QImage p = wigPicture(10, 19, 100, 109);
    const WigShape s = WigShape::measure(p);
    EXPECT_DOUBLE_EQ(s.fringe, 40.0 / 120);
    ASSERT_TRUE(s.open);
    EXPECT_DOUBLE_EQ(*s.open, 81.0 / 120);
    EXPECT_DOUBLE_EQ(s.openX, 59.5 / 120);
    ASSERT_TRUE(Assets::wigOpening(p));
    EXPECT_DOUBLE_EQ(*Assets::wigOpening(p), 81.0 / 120);
}

TEST(WigShapeMeasure, OpeningOffCentre)
{
    const QImage p = wigPicture(10, 19, 80, 89);
    const WigShape s = WigShape::measure(p);
    ASSERT_TRUE(s.open);
    EXPECT_DOUBLE_EQ(*s.open, 61.0 / 120);
    EXPECT_DOUBLE_EQ(s.openX, 49.5 / 120);
}

TEST(WigShapeMeasure, FringeIsTheUpperMedianOfTheCentralColumns)
{
    // Central columns 50…69; the crown's lower edge falls one row per column from row 30.
    QImage p = clearPicture(120, 100);
    paint(p, 0, 119, 10, 20);
    for (int x = 0; x < 120; ++x) {
        const int end = std::clamp(30 + (x - 50), 21, 60);
        paint(p, x, x, 21, end - 1);
    }
    paint(p, 0, 5, 21, 99);
    paint(p, 114, 119, 21, 99);
    const WigShape s = WigShape::measure(p);
    EXPECT_DOUBLE_EQ(s.fringe, 40.0 / 120);  // sorted 30…49, index 10
}

TEST(WigShapeMeasure, SolidToTheBottomHasNoOpening)
{
    QImage p = clearPicture(120, 90);
    paint(p, 0, 119, 10, 89);
    const WigShape s = WigShape::measure(p);
    EXPECT_DOUBLE_EQ(s.fringe, 30.0 / 120);  // no central column counts: height / 3
    EXPECT_FALSE(s.open);
    EXPECT_DOUBLE_EQ(s.openX, 0.5);
    EXPECT_FALSE(Assets::wigOpening(p));
}

TEST(WigShapeMeasure, CrownWithoutSidesHasNoOpening)
{
    QImage p = clearPicture(120, 100);
    paint(p, 0, 119, 10, 39);
    const WigShape s = WigShape::measure(p);
    EXPECT_DOUBLE_EQ(s.fringe, 40.0 / 120);
    EXPECT_FALSE(s.open);
    EXPECT_FALSE(Assets::wigOpening(p));
    EXPECT_FALSE(Assets::wigOpening(clearPicture(50, 50)));
}

TEST(ArmSpotsFind, ShouldersInsetFromTheOpaqueSpan)
{
    QImage p = clearPicture(400, 100);
    paint(p, 100, 300, 0, 99, qRgba(200, 100, 50, 255));
    const auto spots = ArmSpots::find(p, 0.5);
    ASSERT_TRUE(spots);
    EXPECT_DOUBLE_EQ(spots->left.x(), 112);
    EXPECT_DOUBLE_EQ(spots->right.x(), 288);
    EXPECT_DOUBLE_EQ(spots->left.y(), 44);  // row 56 from the top
    EXPECT_NEAR(spots->tone[0], 200 / 255.0, 1e-5);
    EXPECT_NEAR(spots->tone[1], 100 / 255.0, 1e-5);
    EXPECT_NEAR(spots->tone[2], 50 / 255.0, 1e-5);
}

TEST(ArmSpotsFind, LargePicturesAreMeasuredAt400Wide)
{
    QImage p = clearPicture(800, 200);
    paint(p, 200, 601, 0, 199);
    const auto spots = ArmSpots::find(p, 0.5);
    ASSERT_TRUE(spots);
    EXPECT_NEAR(spots->left.x(), 224, 2.5);
    EXPECT_NEAR(spots->right.x(), 576, 2.5);
    EXPECT_DOUBLE_EQ(spots->left.y(), 88);
}

TEST(ArmSpotsFind, NoSpanNoSpots)
{
    QImage empty = clearPicture(100, 100);
    EXPECT_FALSE(ArmSpots::find(empty, 0.5));
    QImage single = clearPicture(100, 100);
    paint(single, 40, 40, 0, 99);
    EXPECT_FALSE(ArmSpots::find(single, 0.5));
    // Only translucent pixels: spots exist but keep the fallback tone.
    QImage faint = clearPicture(100, 100);
    paint(faint, 20, 80, 0, 99, qRgba(100, 100, 100, 200));
    const auto spots = ArmSpots::find(faint, 0.5);
    ASSERT_TRUE(spots);
    EXPECT_EQ(spots->tone, (Rgb{0.8f, 0.65f, 0.45f}));
}

// Left half one colour, right half another; eyes at (70,120) and (130,120) put the cheek patches
// (side 18) around (62.8, 82.8) and (137.2, 82.8).
image::Img twoTone(QRgb left, QRgb right)
{
    QImage p = clearPicture(200, 200);
    paint(p, 0, 99, 0, 199, left);
    paint(p, 100, 199, 0, 199, right);
    return imgFromPicture(p);
}

TEST(SkinTone, MeanOfBothCheeks)
{
    const image::Img pic = twoTone(qRgba(204, 102, 51, 255), qRgba(102, 51, 0, 255));
    const auto tone = measureSkinTone(pic, false, {70, 120}, {130, 120});
    ASSERT_TRUE(tone);
    EXPECT_NEAR((*tone)[0], 0.6, 1e-3);
    EXPECT_NEAR((*tone)[1], 0.3, 1e-3);
    EXPECT_NEAR((*tone)[2], 0.1, 1e-3);
}

TEST(SkinTone, PickBrighterLeavesTheShadowedCheekOut)
{
    const image::Img pic = twoTone(qRgba(51, 51, 51, 255), qRgba(204, 153, 102, 255));
    const auto tone = measureSkinTone(pic, true, {70, 120}, {130, 120});
    ASSERT_TRUE(tone);
    EXPECT_NEAR((*tone)[0], 0.8, 1e-3);
    EXPECT_NEAR((*tone)[1], 0.6, 1e-3);
    EXPECT_NEAR((*tone)[2], 0.4, 1e-3);
    // Close brightness: still the mean.
    const image::Img close = twoTone(qRgba(204, 153, 102, 255), qRgba(153, 153, 102, 255));
    const auto mean = measureSkinTone(close, true, {70, 120}, {130, 120});
    ASSERT_TRUE(mean);
    EXPECT_NEAR((*mean)[0], 0.7, 1e-3);
}

TEST(SkinTone, PatchesOutsideThePictureAreSkipped)
{
    const image::Img pic = twoTone(qRgba(204, 102, 51, 255), qRgba(102, 51, 0, 255));
    // Eyes near the left edge: the first patch leaves the picture; the second reads the left half.
    const auto one = measureSkinTone(pic, false, {10, 120}, {50, 120});
    ASSERT_TRUE(one);
    EXPECT_NEAR((*one)[0], 0.8, 1e-3);
    // Eyes near the bottom: both patches leave the picture.
    EXPECT_FALSE(measureSkinTone(pic, false, {70, 5}, {130, 5}));
    // A clear picture counts no patch.
    EXPECT_FALSE(measureSkinTone(imgFromPicture(clearPicture(200, 200)), false, {70, 120}, {130, 120}));
}

Body sampleBody()
{
    QImage p = clearPicture(60, 40);
    paint(p, 5, 20, 10, 35, qRgba(200, 10, 10, 255));
    Body b;
    b.image = imgFromPicture(p);
    b.w = 60;
    b.h = 40;
    b.layout = layout(0.4, 0.5);
    b.layout.eyeA = {0.2, 0.4};
    b.layout.eyeB = {0.6, 0.45};
    b.layout.center = {0.3, 0.5};
    b.layout.mouth = {0.35, 0.7};
    b.seat = {20, 35, 30, 28};
    b.eyes = PhotoEyes{{10, 20}, {30, 22}, {10, 28}, {31, 29}, 6, 0.8, 0.1};
    b.mouthSeam = QPointF(18, 10);
    b.mouthCorners = std::make_pair(QPointF(12, 11), QPointF(26, 9));
    b.arms = ArmSpots{{8, 12}, {50, 12}, {0.1f, 0.2f, 0.3f}};
    b.chinY = 4;
    return b;
}

TEST(BodyMirrored, FlipsLayoutSeatAndPoints)
{
    const Body b = sampleBody();
    const Body m = b.mirrored();
    EXPECT_DOUBLE_EQ(m.layout.center.x(), 0.7);
    EXPECT_DOUBLE_EQ(m.layout.mouth.x(), 0.65);
    EXPECT_EQ(m.layout.eyeA, QPointF(1 - 0.6, 0.45));
    EXPECT_EQ(m.layout.eyeB, QPointF(1 - 0.2, 0.4));
    EXPECT_DOUBLE_EQ(m.seat.x, 40);
    EXPECT_DOUBLE_EQ(m.seat.top, 35);
    EXPECT_EQ(m.eyes->eyeA, QPointF(30, 22));
    EXPECT_EQ(m.eyes->eyeB, QPointF(50, 20));
    EXPECT_EQ(m.eyes->browA, QPointF(29, 29));
    EXPECT_DOUBLE_EQ(m.eyes->roll, -0.1);
    EXPECT_EQ(m.mouthSeam, QPointF(42, 10));
    EXPECT_EQ(m.mouthCorners->first, QPointF(34, 9));
    EXPECT_EQ(m.mouthCorners->second, QPointF(48, 11));
    EXPECT_EQ(m.arms->left, QPointF(10, 12));
    EXPECT_EQ(m.arms->right, QPointF(52, 12));
    EXPECT_EQ(m.chinY, 4);
    // The red block at columns 5…20 lands at columns 39…54.
    EXPECT_EQ(m.image.extent, b.image.extent);
    EXPECT_EQ(m.image.at(39, 15)[2], 200);
    EXPECT_EQ(m.image.at(54, 15)[2], 200);
    EXPECT_EQ(m.image.at(38, 15)[3], 0);
}

TEST(BodyMirrored, TwiceGivesTheSameBody)
{
    const Body b = sampleBody();
    const Body m = b.mirrored().mirrored();
    EXPECT_EQ(m.layout, b.layout);
    EXPECT_EQ(m.seat, b.seat);
    EXPECT_EQ(m.eyes, b.eyes);
    EXPECT_EQ(m.mouthSeam, b.mouthSeam);
    EXPECT_EQ(m.mouthCorners, b.mouthCorners);
    EXPECT_EQ(m.arms, b.arms);
    ASSERT_EQ(m.image.extent, b.image.extent);
    EXPECT_EQ(cv::norm(m.image.px, b.image.px, cv::NORM_INF), 0);
}

TEST(AddShadow, SoftShadowBelowThePicture)
{
    QImage p = clearPicture(100, 100);
    paint(p, 20, 79, 20, 79, qRgba(0, 200, 0, 255));
    const image::Img pic = imgFromPicture(p);
    const image::Img plain = Assets::addShadow(pic, false);
    EXPECT_EQ(plain.extent, pic.extent);
    EXPECT_EQ(cv::norm(plain.px, pic.px, cv::NORM_INF), 0);

    const image::Img shaded = Assets::addShadow(pic, true);
    // Room of 0.1 width on every side, moved down by 0.02 width.
    EXPECT_EQ(shaded.extent, cv::Rect(-10, -12, 120, 120));
    EXPECT_EQ(shaded.at(50, 50), pic.at(50, 50));  // the picture over its shadow
    const cv::Vec4b under = shaded.at(50, 19);     // just below the square: shadow only
    EXPECT_GT(under[3], 10);
    EXPECT_LT(under[3], 103);
    EXPECT_EQ(under[1], 0);
    EXPECT_GT(shaded.at(50, 19)[3], shaded.at(50, 81)[3]);  // it falls below, not above
}

TEST(WigTables, EveryStyleWithAPicture)
{
    int styles = 0;
    for (Wig wig : allCases<Wig>()) {
        const bool drawn = wig != Wig::none && wig != Wig::bald;
        EXPECT_EQ(wigOldFit(wig).has_value(), drawn);
        EXPECT_EQ(wigFringeFactor(wig).has_value(), drawn);
        if (drawn) {
            ++styles;
            EXPECT_LT(wigOldFit(wig)->lift, 0);
        }
    }
    EXPECT_EQ(styles, 9);
    EXPECT_DOUBLE_EQ(wigOldFit(Wig::afro)->width, 2.25);
    EXPECT_DOUBLE_EQ(wigOldFit(Wig::quiffa)->lift, -0.39);
    EXPECT_DOUBLE_EQ(*wigFringeFactor(Wig::wavy), 1.6);
}

}  // namespace
}  // namespace facetta
