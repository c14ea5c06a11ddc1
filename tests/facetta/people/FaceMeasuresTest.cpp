// The face measures worked out by hand: the mouth's expression, the skin gain and the tone of a
// drawn picture.
#include "facetta/people/FaceMeasures.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace facetta {
namespace {

using image::Img;
using quillora::test::PrintTo;
using quillora::test::RowName;

// ---------------------------------------------------------------- mouth expression

struct ExpressionRow {
    const char* name;
    double mouthOpen, mouthW;
    std::optional<double> rest;
    double open, smile;
};

class MouthExpressionTable : public ::testing::TestWithParam<ExpressionRow> {};

TEST_P(MouthExpressionTable, OpeningAndSmile)
{
    const ExpressionRow& row = GetParam();
    Face f;
    f.mouthOpen = row.mouthOpen;
    f.mouthW = row.mouthW;
    const MouthExpression e = mouthExpression(f, row.rest);
    EXPECT_NEAR(e.open, row.open, 1e-9);
    EXPECT_NEAR(e.smile, row.smile, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Faces, MouthExpressionTable,
                         ::testing::Values(
                             // Closed below 0.05, fully open from 0.35; half-way at 0.2.
                             ExpressionRow{"ClosedAtFivePercent", 0.05, 60, std::nullopt, 0, 0},
                             ExpressionRow{"HalfOpen", 0.2, 60, std::nullopt, 0.5, 0},
                             ExpressionRow{"FullyOpen", 0.35, 60, std::nullopt, 1, 0},
                             ExpressionRow{"NegativeOpeningIsClosed", -0.3, 60, std::nullopt, 0, 0},
                             // No smile before the resting width is known.
                             ExpressionRow{"NoRestNoSmile", 0, 90, std::nullopt, 0, 0},
                             // 15 % wider than at rest: the smile starts; 30 %: half; 45 %: full.
                             ExpressionRow{"FifteenPercentStarts", 0, 115, 100.0, 0, 0},
                             ExpressionRow{"ThirtyPercentHalf", 0, 130, 100.0, 0, 0.5},
                             ExpressionRow{"FortyFivePercentFull", 0, 145, 100.0, 0, 1},
                             // A fully open mouth never smiles; a half-open one smiles half as much.
                             ExpressionRow{"OpenMouthNoSmile", 0.35, 145, 100.0, 1, 0},
                             ExpressionRow{"HalfOpenHalvesTheSmile", 0.2, 145, 100.0, 0.5, 0.5},
                             // A resting width under 1 pixel counts as 1.
                             ExpressionRow{"TinyRestCountsAsOne", 0, 1.3, 0.2, 0, 0.5}),
                         RowName());

// ---------------------------------------------------------------- skin gain and tones

struct GainRow {
    const char* name;
    std::optional<Tone> stored;
    Tone target, measured, want;
};

class SkinGainTable : public ::testing::TestWithParam<GainRow> {};

TEST_P(SkinGainTable, ClampedAndSmoothed)
{
    const GainRow& row = GetParam();
    const Tone g = nextSkinGain(row.stored, row.target, row.measured);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(g[c], row.want[c], 1e-5) << "channel " << c;
}

INSTANTIATE_TEST_SUITE_P(
    Faces, SkinGainTable,
    ::testing::Values(
        GainRow{"FirstTimeAsIs", std::nullopt, {0.6f, 0.4f, 0.3f}, {0.5f, 0.5f, 0.5f}, {1.2f, 0.8f, 0.6f}},
        // Gains held to 0.5 .. 2; a black channel divides by 0.01 and clamps to 2.
        GainRow{"ClampedBothWays", std::nullopt, {0.9f, 0.1f, 0.5f}, {0.3f, 0.5f, 0.f}, {2.f, 0.5f, 2.f}},
        // Later measures move 0.3 of the way: 1 + 0.3·(2 − 1) = 1.3.
        GainRow{"SmoothedByPointThree", Tone(1, 1, 1), {0.8f, 0.2f, 0.4f}, {0.4f, 0.4f, 0.4f}, {1.3f, 0.85f, 1.f}}),
    RowName());

// A face picture of one colour with its cheeks where the measure looks.
Img skinPicture(float r, float g, float b)
{
    Img p = Img::clear(cv::Rect(0, 0, 200, 200));
    p.px.setTo(cv::Scalar(b * 255, g * 255, r * 255, 255));
    return p;
}

TEST(SkinGain, MeasuresEverySixFramesOnly)
{
    Person who;
    Face f;
    f.eyeA = {70, 120};
    f.eyeB = {130, 120};
    const Tone target(0.8f, 0.6f, 0.4f);
    const Img first = skinPicture(0.4f, 0.4f, 0.4f);
    const Img other = skinPicture(0.8f, 0.8f, 0.8f);
    const auto g0 = skinGain(who, 10, first, f, target);
    ASSERT_TRUE(g0);
    EXPECT_NEAR((*g0)[0], 2.0, 0.02);
    // Frames 11 … 15 keep the gain whatever the picture shows.
    for (int frame = 11; frame < 16; ++frame)
        EXPECT_EQ(*skinGain(who, frame, other, f, target), *g0) << frame;
    // Frame 16 measures again: gain 1 now, smoothed: 2 + 0.3·(1 − 2) = 1.7.
    EXPECT_NEAR((*skinGain(who, 16, other, f, target))[0], 1.7, 0.02);
    EXPECT_EQ(who.skinAt, 16);
}

TEST(SkinGain, NoneWithoutATargetOrBeforeAMeasure)
{
    Person who;
    Face f;  // eyes at the origin: the cheeks leave the picture
    EXPECT_FALSE(skinGain(who, 0, skinPicture(0.5f, 0.5f, 0.5f), f, std::nullopt));
    EXPECT_FALSE(skinGain(who, 0, skinPicture(0.5f, 0.5f, 0.5f), f, Tone(0.5f, 0.5f, 0.5f)));
}

struct ToneRow {
    const char* name;
    Img picture;
    Tone want;
};

class CachedToneTable : public ::testing::TestWithParam<ToneRow> {};

TEST_P(CachedToneTable, MeasuredOnceOrTheDefault)
{
    const ToneRow& row = GetParam();
    std::map<std::string, Tone> cache;
    const Tone t = cachedTone(cache, "orange", row.picture, {70, 120}, {130, 120});
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(t[c], row.want[c], 0.01);
    // Kept by name: another picture does not change it.
    const Tone again = cachedTone(cache, "orange", skinPicture(0.1f, 0.9f, 0.1f), {70, 120}, {130, 120});
    EXPECT_EQ(again, t);
}

INSTANTIATE_TEST_SUITE_P(Faces, CachedToneTable,
                         ::testing::Values(ToneRow{"Measured", skinPicture(0.8f, 0.5f, 0.2f), {0.8f, 0.5f, 0.2f}},
                                           ToneRow{"ClearKeepsTheDefault", Img::clear(cv::Rect(0, 0, 200, 200)),
                                                   kDefaultBodyTone},
                                           ToneRow{"BlackKeepsTheDefault", skinPicture(0, 0, 0), kDefaultBodyTone}),
                         RowName());

}  // namespace
}  // namespace facetta
