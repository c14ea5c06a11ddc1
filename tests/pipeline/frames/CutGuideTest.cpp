// The vertical recording guide's geometry.
#include "pipeline/CutGuide.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

using namespace pipeline;

TEST(CutGuide, CentredOnA1280WidePreview)
{
    // The arguments are the centre as a share of the width, the preview's size, and whether
    // vertical recording, a selection and mirroring are on. The frame takes 162/512 of the width:
    // 1280 × 162 / 512 = 405, which leaves (1280 − 405) / 2 = 437.5 on either side.
    auto g = layoutCutGuide(0.5, QSizeF(1280, 720), true, false, false);
    EXPECT_DOUBLE_EQ(g.sides[0].width(), 437.5);
    EXPECT_DOUBLE_EQ(g.sides[1].width(), 437.5);
    EXPECT_DOUBLE_EQ(g.frame.left(), 437.5);
    EXPECT_DOUBLE_EQ(g.frame.width(), 405);
    EXPECT_TRUE(g.hints[0].shown && g.hints[1].shown);
    EXPECT_EQ(g.hints[0].rect.size(), QSizeF(176, 18));
    EXPECT_EQ(g.hints[0].rect.center(), g.sides[0].center());
}

struct HintCase {
    const char* name;
    double center, width;
    bool vertical, selected;
    bool left, right;
};

class CutGuideHints : public ::testing::TestWithParam<HintCase> {};

TEST_P(CutGuideHints, ShownOnlyWithRoomVerticalAndNoSelection)
{
    auto c = GetParam();
    auto g = layoutCutGuide(c.center, QSizeF(c.width, 500), c.vertical, c.selected, false);
    EXPECT_EQ(g.hints[0].shown, c.left);
    EXPECT_EQ(g.hints[1].shown, c.right);
    // A selection hides the hints but not the shaded sides, which depend on vertical recording
    // alone.
    EXPECT_EQ(g.sidesShown, c.vertical);
}

// Centred, each side is 175/512 of the width: 562 leaves about 192.1 and shows the hints, 561
// leaves about 191.7 and does not. With the centre at 0.3 of 1280 the left side has just 181.5 and
// loses its hint alone.
INSTANTIATE_TEST_SUITE_P(Cases, CutGuideHints,
                         ::testing::Values(HintCase{"wide", 0.5, 1280, true, false, true, true},
                                           HintCase{"narrow", 0.5, 561, true, false, false, false},
                                           HintCase{"justWideEnough", 0.5, 562, true, false, true, true},
                                           HintCase{"leftSideSmall", 0.3, 1280, true, false, false, true},
                                           HintCase{"selection", 0.5, 1280, true, true, false, false},
                                           HintCase{"verticalOff", 0.5, 1280, false, false, false, false}),
                         quillora::test::RowName());

TEST(CutGuide, CentreOutsideTheDragRangeStaysInside)
{
    // The centre may come no nearer to an edge than half the frame, 81/512 or about 0.158, so 0.1
    // is moved there and the left side shrinks to nothing. On the right the limit is 1 − 81/512 =
    // 431/512.
    auto g = layoutCutGuide(0.1, QSizeF(1000, 500), true, false, false);
    EXPECT_DOUBLE_EQ(g.sides[0].width(), 0);
    EXPECT_GE(g.frame.left(), 0);
    auto r = layoutCutGuide(0.95, QSizeF(1000, 500), true, false, false);
    EXPECT_DOUBLE_EQ(r.sides[1].width(), 0);
    EXPECT_LE(r.frame.right(), 1000);
    EXPECT_DOUBLE_EQ(clampCutCenter(0), cutHalfWidth);
    EXPECT_DOUBLE_EQ(clampCutCenter(1), 431.0 / 512);
}

TEST(CutGuide, HintsFlipOnAMirroredPreview)
{
    EXPECT_TRUE(layoutCutGuide(0.5, QSizeF(1280, 720), true, false, true).hints[0].flipped);
    EXPECT_FALSE(layoutCutGuide(0.5, QSizeF(1280, 720), true, false, false).hints[1].flipped);
}
