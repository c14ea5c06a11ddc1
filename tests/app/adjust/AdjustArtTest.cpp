// The figure file and its derived boxes and hit shapes, and the art the project draws.
#include "app/adjust/AdjustArt.h"
#include "tests/support/QtApp.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

namespace {

using app::AdjustArt;
using facetta::AccessoryKind;
using facetta::Thing;

// Both arguments are pasted in as raw JSON, so a case can pass a grid or a row of the wrong type.
QByteArray file(const char* grid, const char* pieces)
{
    return QByteArray("{\"grid\":") + grid + ",\"pieces\":" + pieces + "}";
}

struct RefusedCase {
    const char* name;
    QByteArray bytes;
};
class RefusedFigure : public testing::TestWithParam<RefusedCase> {};

// Whatever cannot be laid over the figure gives one cell and no masks; never a division by a
// zero or negative grid.
TEST_P(RefusedFigure, GivesOneCellAndNoMasks)
{
    // One faulty part refuses the whole file: in RowNotText and NoPieces the grid [4,2] is good,
    // yet it comes back as 1 by 1. Asking for "hat" afterwards must give no box and an empty path.
    const auto f = AdjustArt::parseFigure(GetParam().bytes);
    EXPECT_EQ(f.columns, 1);
    EXPECT_EQ(f.rows, 1);
    EXPECT_TRUE(f.masks.empty());
    EXPECT_FALSE(AdjustArt::boxOf(f, "hat"));
    EXPECT_TRUE(AdjustArt::maskPath(f, "hat", QRectF(0, 0, 100, 112)).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedFigure,
                         testing::Values(RefusedCase{"ThreeNumbers", file("[4,2,1]", R"({"hat":["0110","1001"]})")},
                                         RefusedCase{"OneNumber", file("[4]", R"({"hat":["0110"]})")},
                                         RefusedCase{"ZeroColumns", file("[0,2]", R"({"hat":["0110","1001"]})")},
                                         RefusedCase{"NegativeRows", file("[4,-2]", R"({"hat":["0110","1001"]})")},
                                         RefusedCase{"GridNotNumbers", file(R"(["4","2"])", R"({"hat":["0110"]})")},
                                         RefusedCase{"RowNotText", file("[4,2]", R"({"hat":[110]})")},
                                         RefusedCase{"NoPieces", QByteArray(R"({"grid":[4,2]})")},
                                         RefusedCase{"NotJson", QByteArray("grid 4 2")},
                                         RefusedCase{"Empty", QByteArray()}),
                         quillora::test::RowName());

TEST(FigureFile, FourByTwoGivesItsBoxAndMergedHitRectangles)
{
    // The "unused" piece has one row of one character, fewer than the grid, and does not get the
    // file refused.
    const auto f = AdjustArt::parseFigure(file("[4,2]", R"({"hat":["0110","1001"],"unused":["1"]})"));
    ASSERT_EQ(f.columns, 4);
    ASSERT_EQ(f.rows, 2);
    // Row 0 fills columns 1 and 2, row 1 fills columns 0 and 3, so together they span the whole
    // grid: a unit box.
    EXPECT_EQ(AdjustArt::boxOf(f, "hat"), QRectF(0, 0, 1, 1));
    const QRectF r(10, 20, 40, 30);  // cw 10, ch 15
    const QPainterPath shape = AdjustArt::maskPath(f, "hat", r);
    std::vector<QRectF> rects;
    for (const QPolygonF& p : shape.toSubpathPolygons())
        rects.push_back(p.boundingRect());
    // Neighbouring cells in a row merge. Row 0 gives one rectangle at x = 10 + 1 × 10 = 20, two
    // cells wide; the gap in row 1 leaves two, at x = 10 and x = 40, both at y = 20 + 15 = 35.
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0], QRectF(20, 20, 20, 15));
    EXPECT_EQ(rects[1], QRectF(10, 35, 10, 15));
    EXPECT_EQ(rects[2], QRectF(40, 35, 10, 15));
    // The second point lies in column 0 of row 0, a "0" cell: inside the box but not part of the
    // hit shape.
    EXPECT_TRUE(shape.contains(QPointF(25, 25)));
    EXPECT_FALSE(shape.contains(QPointF(15, 25)));
}

TEST(FigureFile, CellsAreCharactersAsReadAndRowsMayOverrun)
{
    // "e" with a combining accent is one cell; a row longer than the grid widens the box past 1.
    const auto f = AdjustArt::parseFigure(file("[2,2]", "{\"p\":[\"e\\u03011\",\"001\"],\"zero\":[\"00\",\"00\"]}"));
    // The accented "e" takes one cell and the "1" the next, so the row has two cells, not three.
    ASSERT_EQ(f.masks.at("p")[0].size(), 2u);
    // The accented cell is not set, so the left edge is column 1: 1 / 2 = 0.5. Row 1 sets column
    // 2, whose right edge is 3 / 2 = 1.5, giving a width of 1.
    EXPECT_EQ(AdjustArt::boxOf(f, "p"), QRectF(0.5, 0, 1, 1));
    // A piece with no set cell has no extent, so there is no box instead of an empty one.
    EXPECT_FALSE(AdjustArt::boxOf(f, "zero"));
    EXPECT_TRUE(AdjustArt::maskPath(f, "zero", QRectF(0, 0, 10, 10)).isEmpty());
}

TEST(FigureArt, TheDrawnFigureHasEveryPartPictureAndBox)
{
    quillora::test::widgetsApp();
    const AdjustArt art(QUILLORA_ART_DIR);
    // More than one column shows that the file was read and not replaced by the one-cell figure
    // that a refused file gives.
    EXPECT_GT(art.figure().columns, 1);
    for (const auto& part : app::figureParts()) {
        SCOPED_TRACE(part.name);
        ASSERT_TRUE(art.picture(part.thing));
        // Every picture is the whole figure rectangle, 1.12 times as high as wide.
        EXPECT_NEAR(double(art.picture(part.thing)->height()) / art.picture(part.thing)->width(), 1.12, 0.01);
        const auto box = art.unitBox(part.thing);
        ASSERT_TRUE(box);
        EXPECT_GT(box->width(), 0.05);
        EXPECT_TRUE(QRectF(0, 0, 1, 1).contains(*box));
    }
    EXPECT_TRUE(art.picture("neck"));
    // The hat sits above the head, the body below it, the glasses within it.
    const auto head = *art.unitBox(Thing::face());
    // y grows downward, so a smaller top is higher up.
    EXPECT_LT(art.unitBox(Thing::wear(AccessoryKind::hat))->top(), head.top());
    EXPECT_GT(art.unitBox(Thing::torso())->top(), head.center().y());
    EXPECT_TRUE(head.contains(art.unitBox(Thing::wear(AccessoryKind::glasses))->center()));
    // Props and the visitor are not parts of the figure: a prop has no part name and an empty
    // title, and the visitor has no picture.
    EXPECT_FALSE(AdjustArt::partName(Thing::prop(0)));
    EXPECT_EQ(AdjustArt::title(Thing::prop(0)), "");
    EXPECT_FALSE(art.picture(Thing::visitor()));
}

// Construction succeeds without the folder; the figure falls back to one column and lookups come
// back empty.
TEST(FigureArt, AMissingFolderGivesNoPartsAndNoPictures)
{
    quillora::test::widgetsApp();
    const AdjustArt art("/nonexistent/adjust-art");
    EXPECT_EQ(art.figure().columns, 1);
    EXPECT_TRUE(art.boxes().empty());
    EXPECT_TRUE(art.pictures().empty());
    EXPECT_FALSE(art.unitBox(Thing::face()));
}

}  // namespace
