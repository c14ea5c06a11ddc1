#include "facetta/wearables/HeadWearDrawing.h"

#include "facetta/wearables/Assets.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace facetta {
namespace {

using image::Img;
using quillora::test::PrintTo;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Img solid(const cv::Rect& extent, cv::Vec4b bgra)
{
    Img img = Img::clear(extent);
    img.px.setTo(cv::Scalar(bgra[0], bgra[1], bgra[2], bgra[3]));
    return img;
}

// ---------------------------------------------------------------- seating

struct GeometryRow {
    const char* name;
    double turn;
    std::optional<double> meshYaw;  // a mesh pose with this smoothed sine of the yaw
    double wantS;
    double wantSkullX;  // in turn-corrected eye distances from the eye midpoint
};
class HeadGeometryRows : public ::testing::TestWithParam<GeometryRow> {};
TEST_P(HeadGeometryRows, YawHeldAndSkullPlaced)
{
    const GeometryRow& row = GetParam();
    std::optional<WornPose> pose;
    if (row.meshYaw)
        pose = WornPose{*row.meshYaw, 0.9, 1.1, QPointF(-7, 30)};
    // Eyes 40 px apart about a centre at (100, 200); the face frame is the picture moved.
    const auto g = headGeometry(FaceFrame{100, 200, 0}, {80, 210}, {120, 210}, row.turn, pose);
    ASSERT_TRUE(g);
    EXPECT_DOUBLE_EQ(g->d, 40);
    EXPECT_NEAR(g->s, row.wantS, 1e-12);
    EXPECT_NEAR(g->E, 40 / std::sqrt(1 - row.wantS * row.wantS), 1e-9);
    if (row.meshYaw) {
        EXPECT_EQ(g->skull, QPointF(-7, 30));
        EXPECT_DOUBLE_EQ(g->kL, 0.9);
    } else {
        EXPECT_NEAR(g->skull.x() - g->mid.x(), row.wantSkullX * g->E, 1e-9);
        EXPECT_NEAR(g->skull.y() - g->mid.y(), 1.45 * g->E, 1e-9);
        EXPECT_EQ(g->kL, 0);
    }
}
INSTANTIATE_TEST_SUITE_P(Poses, HeadGeometryRows,
                         ::testing::Values(GeometryRow{"Frontal", 0, std::nullopt, 0, 0},
                                           GeometryRow{"TurnOneFullRatioHeldAt075", 0.73, std::nullopt, 0.75,
                                                       -0.9375},
                                           GeometryRow{"TurnOtherWay", -0.365, std::nullopt, -0.5, 0.625},
                                           GeometryRow{"MeshYaw095HeldAt085", 0, 0.95, 0.85, 0},
                                           GeometryRow{"MeshYawNegative", 0.5, -0.3, -0.3, 0}),
                         quillora::test::RowName{});

TEST(HeadGeometry, DegenerateFacesDrawNothing)
{
    const FaceFrame f{0, 0, 0};
    EXPECT_FALSE(headGeometry(f, {10, 10}, {10, 10}, 0, std::nullopt)) << "eye distance 0";
    EXPECT_FALSE(headGeometry(f, {10, 10}, {11, 10}, 0, std::nullopt)) << "eyes 1 px apart";
    EXPECT_FALSE(headGeometry(f, {kNaN, 10}, {40, 10}, 0, std::nullopt));
    EXPECT_FALSE(headGeometry(FaceFrame{0, 0, kNaN}, {0, 10}, {40, 10}, 0, std::nullopt));
    EXPECT_FALSE(headGeometry(f, {0, 10}, {40, 10}, std::numeric_limits<double>::infinity(), std::nullopt));
    // A pose that is not finite falls back to the turn.
    const auto g = headGeometry(f, {0, 0}, {40, 0}, 0, WornPose{kNaN, 1, 1, {}});
    ASSERT_TRUE(g);
    EXPECT_EQ(g->skull, QPointF(20, 58));
}

TEST(HeadGeometry, FaceFrameTurnsWithTheRoll)
{
    const FaceFrame f{50, 60, M_PI / 2};
    const QPointF p = f.toFace({50, 70});  // 10 px up in the picture is +along once turned by 90°
    EXPECT_NEAR(p.x(), 10, 1e-9);
    EXPECT_NEAR(p.y(), 0, 1e-9);
    const QPointF back = f.toPicture(p);
    EXPECT_NEAR(back.x(), 50, 1e-9);
    EXPECT_NEAR(back.y(), 70, 1e-9);
    const cv::Point2d a = image::affineApply(f.affine(), {10, 0});
    EXPECT_NEAR(a.x, 50, 1e-9);
    EXPECT_NEAR(a.y, 70, 1e-9);
}

TEST(HatLine, OnTheWigsFittedTopButNeverUnderTheSkull)
{
    const WigPlacement wig{100, 80, 0, 100};  // top of the picture at 140
    // U = max(U0, 0.8·W) = 80; h = 100 + 40 − 0.05·80.
    const HatLine onWig = hatLine(wig, {}, 50, {0, 20});
    EXPECT_DOUBLE_EQ(onWig.U, 80);
    EXPECT_DOUBLE_EQ(onWig.h, 136);
    // A fitted wig: scale 1.5 and raised 0.2 units of U0.
    const HatLine fitted = hatLine(wig, AccessoryFit{1.5, 0, 0.2, 0}, 50, {0, 20});
    EXPECT_DOUBLE_EQ(fitted.U, 120);
    EXPECT_DOUBLE_EQ(fitted.h, 100 + 10 + 60 - 6);
    // A wig far below the skull centre: the line stays at the skull centre.
    EXPECT_DOUBLE_EQ(hatLine(wig, {}, 50, {0, 500}).h, 500);
    // No wig.
    const HatLine bare = hatLine(std::nullopt, {}, 50, {3, 20});
    EXPECT_DOUBLE_EQ(bare.U, 50);
    EXPECT_DOUBLE_EQ(bare.h, 20);
}

TEST(SeatWig, OldFitWithoutAnOpeningNewFitWithOne)
{
    const auto g = headGeometry(FaceFrame{0, 0, 0}, {-20, 0}, {20, 0}, 0, std::nullopt);
    ASSERT_TRUE(g);
    const TurvelSeat turvel{400, 800, 0.4, 600, 200};
    const double Ws = skullWidth(g->E, 0);
    EXPECT_DOUBLE_EQ(Ws, 40 * 1.22);
    const WigSwitches sw;
    const WigShape open{0.2, 0.5, 0.45};
    const auto fresh = seatWig(Wig::swept, 200, 100, open, turvel, *g, Ws, g->E, sw);
    ASSERT_TRUE(fresh);
    EXPECT_DOUBLE_EQ(fresh->W, Ws * 1.9 * 0.92 / 0.5);
    EXPECT_DOUBLE_EQ(fresh->x0, g->skull.x() + 0.05 * fresh->W);
    EXPECT_DOUBLE_EQ(fresh->H, fresh->W / 2);

    const WigShape closed{0.2, std::nullopt, 0.5};
    const auto old = seatWig(Wig::swept, 200, 100, closed, turvel, *g, Ws, g->E, sw);
    ASSERT_TRUE(old);
    const auto oldFit = *wigOldFit(Wig::swept);
    EXPECT_DOUBLE_EQ(old->W, oldFit.width * 400 / 200 * 1.8 * Ws);
    EXPECT_DOUBLE_EQ(old->x0, g->skull.x());
    WigSwitches forced = sw;
    forced.oldFit = true;
    EXPECT_DOUBLE_EQ(seatWig(Wig::swept, 200, 100, open, turvel, *g, Ws, g->E, forced)->W, old->W);

    EXPECT_FALSE(seatWig(Wig::bald, 200, 100, open, turvel, *g, Ws, g->E, sw));
    EXPECT_FALSE(seatWig(Wig::none, 200, 100, open, turvel, *g, Ws, g->E, sw));
}

TEST(PlaceItems, EachKindByItsUnit)
{
    const auto g = headGeometry(FaceFrame{0, 0, 0}, {-20, 0}, {20, 0}, 0, std::nullopt);
    ASSERT_TRUE(g);
    const AccessoryFit fit{1, 0.5, -0.25, 0.1};
    const ItemPlace hat = placeHat(AccessorySeat{1.2, 0.3, 0}, 100, 50, HatLine{100, 60}, {5, 58}, fit);
    EXPECT_DOUBLE_EQ(hat.width, 120);
    EXPECT_DOUBLE_EQ(hat.x, 5 + 50);
    EXPECT_DOUBLE_EQ(hat.y, 60 - 30 + 30 - 25);
    EXPECT_DOUBLE_EQ(hat.unit, 100);
    const ItemPlace glasses = placeGlasses(AccessorySeat{2.5, 0.4, 0}, 100, 40, *g, fit);
    EXPECT_DOUBLE_EQ(glasses.width, 100);
    EXPECT_DOUBLE_EQ(glasses.y, 0 - 0.1 * 40 - 10);
    EXPECT_DOUBLE_EQ(glasses.angle, 0.1);
    EXPECT_DOUBLE_EQ(glasses.unit, 40);
    const ItemPlace beard = placeBeard(AccessorySeat{3, 0.2, 0.5}, 100, 100, 40, {0, -50}, AccessoryFit{});
    EXPECT_DOUBLE_EQ(beard.width, 120);
    EXPECT_DOUBLE_EQ(beard.y, -50 - 0.3 * 120);
    // The box is the placed size about the placed centre, in the picture.
    const QRectF box = itemBox(FaceFrame{10, 20, 0}, beard, 0.5);
    EXPECT_DOUBLE_EQ(box.width(), 60);
    EXPECT_DOUBLE_EQ(box.center().x(), 10);
    EXPECT_DOUBLE_EQ(box.center().y(), 20 - 50 - 36);
}

TEST(SaneFit, ValuesThatAreNotFiniteCountAsTheDefault)
{
    EXPECT_EQ(saneFit(AccessoryFit{kNaN, 0, 0, 0}), AccessoryFit{});
    EXPECT_EQ(saneFit(AccessoryFit{1, 0, std::numeric_limits<double>::infinity(), 0}), AccessoryFit{});
    EXPECT_EQ(saneFit(AccessoryFit{2, 1, 0, 0}), (AccessoryFit{2, 1, 0, 0}));
}

// ---------------------------------------------------------------- cap colour

struct CapColourRow {
    const char* name;
    std::optional<Rgb> cheek, forehead;
    std::optional<Rgb> want;
};
class CapColourRows : public ::testing::TestWithParam<CapColourRow> {};
TEST_P(CapColourRows, ForeheadOnlyWhenItMatchesTheCheeks)
{
    const auto got = chooseCapColour(GetParam().cheek, GetParam().forehead);
    ASSERT_EQ(got.has_value(), GetParam().want.has_value());
    if (got) {
        for (int i = 0; i < 3; ++i)
            EXPECT_FLOAT_EQ((*got)[i], (*GetParam().want)[i]);
    }
}
const Rgb kCheek{0.5f, 0.4f, 0.3f};  // luma 0.42
Rgb scaled(const Rgb& c, float k)
{
    return {c[0] * k, c[1] * k, c[2] * k};
}
INSTANTIATE_TEST_SUITE_P(
    Choices, CapColourRows,
    ::testing::Values(CapColourRow{"SameHueBrighter", kCheek, scaled(kCheek, 1.2f), scaled(kCheek, 1.2f)},
                      CapColourRow{"LumaRatio06TakesTheCheek", kCheek, scaled(kCheek, 0.59999f), kCheek},
                      CapColourRow{"LumaRatio17TakesTheCheek", kCheek, scaled(kCheek, 1.7f), kCheek},
                      CapColourRow{"LumaRatioJustInside", kCheek, scaled(kCheek, 1.69f), scaled(kCheek, 1.69f)},
                      // Same luma, hue apart: normalised distance 0.2/0.42·√2 > 0.22.
                      CapColourRow{"OtherHue", kCheek, Rgb{0.6f, 0.4f, 0.2f}, kCheek},
                      CapColourRow{"NoCheek", std::nullopt, kCheek, kCheek},
                      CapColourRow{"NoForehead", kCheek, std::nullopt, kCheek},
                      CapColourRow{"Neither", std::nullopt, std::nullopt, std::nullopt}),
    quillora::test::RowName{});

TEST(CapColour, SmoothingKeepsTheFirstThenMovesAFifth)
{
    const Rgb c1{0.2f, 0.4f, 0.6f}, c2{0.7f, 0.4f, 0.1f};
    const Rgb first = smoothCapColour(std::nullopt, c1);
    EXPECT_EQ(first, c1);
    const Rgb second = smoothCapColour(first, c2);
    EXPECT_FLOAT_EQ(second[0], 0.3f);
    EXPECT_FLOAT_EQ(second[1], 0.4f);
    EXPECT_FLOAT_EQ(second[2], 0.5f);
}

TEST(CapColour, ForeheadPatchAveragedInsideThePicture)
{
    Img frame = solid(cv::Rect(0, 0, 100, 100), cv::Vec4b(51, 102, 204, 255));  // R 0.8 G 0.4 B 0.2
    const auto c = foreheadColour(frame, {40, 50}, {60, 50}, 0);
    ASSERT_TRUE(c);
    EXPECT_NEAR((*c)[0], 0.8, 0.01);
    EXPECT_NEAR((*c)[2], 0.2, 0.01);
    // Eyes at the top edge: the patch leaves the picture.
    EXPECT_FALSE(foreheadColour(frame, {40, 95}, {60, 95}, 0));
    // A clear picture has no usable colour.
    EXPECT_FALSE(foreheadColour(Img::clear(cv::Rect(0, 0, 100, 100)), {40, 50}, {60, 50}, 0));
}

TEST(BaldCap, DrawsTheCapAboveTheBrowAndLeavesTheFaceAndTheRest)
{
    Img canvas = solid(cv::Rect(0, 0, 200, 200), cv::Vec4b(0, 0, 0, 255));
    CapInputs cap;
    cap.colour = {0.6f, 0.5f, 0.4f};
    cap.eyeA = {-20, 0};
    cap.eyeB = {20, 0};
    cap.skull = {0, 58};
    cap.Es = 40;
    cap.Ws = skullWidth(40, 0);
    drawBaldCap(canvas, FaceFrame{100, 80, 0}, cap);
    // Cap centre C = (0, 22); rx = 54.7, ry = 68.8. Near its top, off the highlight: shaded cap colour.
    const image::Rgba top = canvas.rgbaAt(100 + 30, 80 + 22 + 50);
    EXPECT_GT(top.r, 0.35f);
    EXPECT_GT(top.r, top.b);
    // At the eyes the face hole and the brow fade keep the picture.
    EXPECT_EQ(canvas.at(100, 80), cv::Vec4b(0, 0, 0, 255));
    // Outside the cap's box nothing changes.
    EXPECT_EQ(canvas.at(10, 190), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(canvas.at(100, 5), cv::Vec4b(0, 0, 0, 255));

    Img untouched = solid(cv::Rect(0, 0, 50, 50), cv::Vec4b(0, 0, 0, 255));
    CapInputs bad = cap;
    bad.Es = 1;
    drawBaldCap(untouched, FaceFrame{25, 25, 0}, bad);
    bad = cap;
    bad.skull = {kNaN, 0};
    drawBaldCap(untouched, FaceFrame{25, 25, 0}, bad);
    for (int y = 0; y < 50; y += 7)
        EXPECT_EQ(untouched.at(25, y), cv::Vec4b(0, 0, 0, 255));
}

// ---------------------------------------------------------------- beard bend

TEST(BeardBend, OnlyWithASplitAndAnOpenMouth)
{
    const AccessorySeat split{3, 0.3, 0.6};
    EXPECT_FALSE(beardBend(AccessorySeat{3, 0.3, 0}, 120, 1, 100, 100, 20));
    EXPECT_FALSE(beardBend(split, 120, 1, 100, 100, 0.5));
    EXPECT_FALSE(beardBend(split, 120, 1, 100, 100, kNaN));
    const auto b = beardBend(split, 120, 1, 100, 100, 12);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->drop, 10);                               // 12 / (120/100)
    EXPECT_DOUBLE_EQ(b->band, std::max(0.3 * 100 * 1.6, 17.0));  // 48 beats 12 and 17
    EXPECT_DOUBLE_EQ(b->line, 70);
    // A mouth opening of a million pixels: the drop is held to twice the picture's height.
    EXPECT_DOUBLE_EQ(beardBend(split, 120, 1, 100, 100, 1e6)->drop, 200);
    // On bodies without a mouth hole the 1.7·drop term is left out.
    EXPECT_DOUBLE_EQ(beardBend(AccessorySeat{3, 0.5, 0.55}, 100, 1, 100, 100, 40, false)->band, 12);
    EXPECT_DOUBLE_EQ(beardBend(AccessorySeat{3, 0.5, 0.55}, 100, 1, 100, 100, 40, true)->band, 68);
}

TEST(BeardBend, CentreColumnMovesDownByTheDropBelowTheBand)
{
    // A 21 × 60 picture whose rows are coloured by their height.
    Img beard = Img::clear(cv::Rect(0, 0, 21, 60));
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 21; ++x) {
            std::uint8_t* p = beard.row(y) + 4 * x;
            p[0] = p[1] = p[2] = std::uint8_t(4 * y);
            p[3] = 255;
        }
    const BeardBend bend{40, 10, 5};  // line at 40, band 10, drop 5
    Img out;
    bendBeard(beard, bend, out);
    EXPECT_EQ(out.extent, cv::Rect(0, -5, 21, 65));
    // Above the line nothing moves.
    EXPECT_EQ(out.at(10, 50)[0], 4 * 50);
    // Below line − band the centre column samples 5 px higher up: (x 10.5 is the centre line).
    EXPECT_EQ(out.at(10, 20)[0], 4 * 25);
    EXPECT_EQ(out.at(10, -3)[0], 4 * 2);
    // Half-way down the band: smoothstep(0.5) = 0.5, so 2.5 px.
    EXPECT_NEAR(out.at(10, 35)[0], 4 * 37.5, 1.5);
    // The outer columns hardly move (k near 1).
    EXPECT_NEAR(out.at(0, 20)[0], 4 * 20, 4 * 0.5);
}

// ---------------------------------------------------------------- side wrap

TEST(WrapAroundFace, SqueezesEachSideAndShadesANarrowedOne)
{
    const Img beard = solid(cv::Rect(-50, 0, 100, 10), cv::Vec4b(255, 255, 255, 255));
    const cv::Rect clip(-100, -100, 200, 200);
    Img out;
    wrapAroundFace(beard, FaceFrame{0, 0, 0}, 0, 0.3, 1.0, clip, out);
    // Left edge moves to −15, the right stays.
    EXPECT_EQ(out.extent.x, -15);
    EXPECT_EQ(out.extent.x + out.extent.width, 50);
    // Full shading (v = 1) from 0.3 of the way out (x = −4.5) to the edge, where it is clear.
    auto factor = [](double x) {
        const double t = std::clamp((-4.5 - x) / 10.5, 0.0, 1.0);
        return 1 - t;  // alpha: white at t 0, clear at the edge
    };
    EXPECT_NEAR(out.at(-15, 5)[3], 255 * factor(-14.5), 3);
    EXPECT_NEAR(out.at(-10, 5)[3], 255 * factor(-9.5), 3);
    EXPECT_EQ(out.at(-3, 5), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(out.at(40, 5), cv::Vec4b(255, 255, 255, 255));

    // A side factor of 0.75 or more is narrowed but not shaded.
    wrapAroundFace(beard, FaceFrame{0, 0, 0}, 0, 0.75, 1.0, clip, out);
    EXPECT_EQ(out.extent.x, -38);
    EXPECT_EQ(out.at(-37, 5)[3], 255);
}

TEST(WrapAroundFace, AnEmptyPictureComesBackUnchangedAndUnmoved)
{
    const Img empty = Img::clear(cv::Rect(5, 7, 0, 0));
    Img out;
    wrapAroundFace(empty, FaceFrame{100, 100, 0.5}, 0, 0.3, 0.3, cv::Rect(0, 0, 300, 300), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(out.extent, empty.extent);
}

TEST(WrapAroundFace, TurnsAndMovesIntoThePictureClipped)
{
    const Img beard = solid(cv::Rect(-10, -10, 20, 20), cv::Vec4b(255, 255, 255, 255));
    Img out;
    wrapAroundFace(beard, FaceFrame{5, 50, 0}, 0, 1, 1, cv::Rect(0, 0, 100, 100), out);
    EXPECT_EQ(out.extent, cv::Rect(0, 40, 15, 20));
}

// ---------------------------------------------------------------- mouth hole

TEST(MouthHole, ClearWithin072AndFadingOutToTheEdge)
{
    Img beard = solid(cv::Rect(0, 0, 60, 40), cv::Vec4b(255, 255, 255, 255));
    // Ellipse centred at (30.5, 20.5) in the picture, 20 × 10 half sizes.
    const FaceFrame f{30, 20, 0};
    cutMouthHole(beard, MouthEllipse{{0.5, 0.5}, 20, 10}, f);
    EXPECT_EQ(beard.at(30, 20)[3], 0);
    EXPECT_EQ(beard.at(30 + 14, 20)[3], 0);  // r = 0.7
    // r = 0.85: half-way through the fade.
    EXPECT_NEAR(beard.at(30 + 17, 20)[3], 255 * (0.85 - 0.72) / 0.28, 2);
    EXPECT_NEAR(beard.at(30, 20 + 8)[3], 255 * (0.8 - 0.72) / 0.28, 2);
    EXPECT_EQ(beard.at(30 + 21, 20)[3], 255);
    EXPECT_EQ(beard.at(2, 2)[3], 255);

    Img whole = solid(cv::Rect(0, 0, 20, 20), cv::Vec4b(255, 255, 255, 255));
    cutMouthHole(whole, std::nullopt, f);
    cutMouthHole(whole, MouthEllipse{{0, 0}, 0, 10}, FaceFrame{10, 10, 0});
    EXPECT_EQ(whole.at(10, 10)[3], 255);
}

TEST(PlaceItem, ShrinkingKeepsThinLinesAndClipsToTheFrame)
{
    // A 400 px picture with a one-pixel line every 4 px, drawn 100 px wide: area sampling keeps a
    // quarter of the line's cover everywhere.
    Img item = Img::clear(cv::Rect(0, 0, 400, 40));
    for (int x = 0; x < 400; x += 4)
        for (int y = 0; y < 40; ++y)
            item.row(y)[4 * x + 3] = 255;
    ItemPlace place;
    place.width = 100;
    place.height = 10;
    place.x = 50;
    place.y = 50;
    Img out;
    placeItem(item, itemTransform(400, 40, place, 1), FaceFrame{0, 0, 0}, cv::Rect(0, 0, 80, 100), out);
    EXPECT_EQ(out.extent, cv::Rect(0, 45, 80, 10));  // right part cut at the frame's edge
    for (int x = 5; x < 75; x += 9)
        EXPECT_NEAR(out.at(x, 50)[3], 64, 12) << x;
}

}  // namespace
}  // namespace facetta
