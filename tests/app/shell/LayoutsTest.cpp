// The flow row's line breaking, sizing, placing and reporting, and the minimum-size box.
#include "app/Layouts.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using app::flow::Child;
using app::flow::Place;

namespace {

// A child of a fixed ideal size that, offered less width, takes that width and grows to `wrapped`
// height (or stays at `floor` width when it cannot shrink further).
Child fixed(qreal w, qreal h, Place place = Place::leading, qreal floor = 0, qreal wrapped = -1)
{
    return {[=](std::optional<qreal> width) -> QSizeF {
                if (!width)
                    return {w, h};
                return {std::max(floor, std::min(w, *width)), wrapped < 0 ? h : wrapped};
            },
            place};
}

std::vector<std::vector<int>> indices(const std::vector<app::flow::Line>& lines)
{
    std::vector<std::vector<int>> out;
    for (const auto& l : lines) {
        out.emplace_back();
        for (const auto& item : l.items)
            out.back().push_back(item.first);
    }
    return out;
}

}  // namespace

struct BreakCase {
    const char* name;
    std::vector<qreal> widths;
    qreal maxWidth;
    std::vector<std::vector<int>> lines;
    std::vector<qreal> lineWidths;
};

class FlowBreak : public testing::TestWithParam<BreakCase> {};

TEST_P(FlowBreak, BreaksIntoLines)
{
    const auto& c = GetParam();
    std::vector<Child> kids;
    for (qreal w : c.widths)
        kids.push_back(fixed(w, w > 0 ? 20 : 0));
    const auto lines = app::flow::breakLines(kids, c.maxWidth, 10);
    EXPECT_EQ(indices(lines), c.lines);
    ASSERT_EQ(lines.size(), c.lineWidths.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_NEAR(lines[i].width, c.lineWidths[i], 1e-9) << "line " << i;
}

const qreal inf = std::numeric_limits<qreal>::infinity();

INSTANTIATE_TEST_SUITE_P(Cases, FlowBreak,
                         testing::Values(
                             // Within half a point of the width still fits; more does not.
                             BreakCase{"HalfPointSlack", {45, 45.4}, 100, {{0, 1}}, {100.4}},
                             BreakCase{"OverSlackWraps", {45, 45.6}, 100, {{0}, {1}}, {45, 45.6}},
                             BreakCase{"Unlimited", {30, 40, 50}, inf, {{0, 1, 2}}, {140}},
                             BreakCase{"EmptyChildrenSkipped", {30, 0, 40}, 100, {{0, 2}}, {80}},
                             BreakCase{"NoChildren", {}, 100, {}, {}}),
                         quillora::test::RowName());

TEST(FlowRow, WideChildIsMeasuredAgainAtTheRowWidth)
{
    // 300 wide in a 200 row: measured at 200, where it wraps to 50 high.
    std::vector<Child> kids = {fixed(300, 20, Place::leading, 0, 50), fixed(40, 20)};
    auto lines = app::flow::breakLines(kids, 200, 10);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].items[0].second, QSizeF(200, 50));
    EXPECT_EQ(lines[0].height, 50);
    // The next child no longer fits beside it (200 + 10 + 40).
    EXPECT_EQ(indices(lines), (std::vector<std::vector<int>>{{0}, {1}}));
}

TEST(FlowRow, ChildStillTooWideStandsAlone)
{
    // It cannot shrink below 260: its own line, and the next child starts a new one.
    std::vector<Child> kids = {fixed(20, 20), fixed(300, 20, Place::leading, 260), fixed(20, 20)};
    const auto lines = app::flow::breakLines(kids, 200, 10);
    EXPECT_EQ(indices(lines), (std::vector<std::vector<int>>{{0}, {1}, {2}}));
    EXPECT_EQ(lines[1].width, 260);
}

TEST(FlowRow, SizeOfNothingIsZero)
{
    EXPECT_EQ(app::flow::size({}, 300, 10, 8), QSizeF(0, 0));
    EXPECT_EQ(app::flow::size({fixed(0, 0)}, 300, 10, 8), QSizeF(0, 0));
}

TEST(FlowRow, SizeAddsLineSpacingBetweenLines)
{
    std::vector<Child> kids = {fixed(60, 20), fixed(60, 30), fixed(60, 10)};
    // Two lines (60+10+60 = 130; third wraps) in a 140 row: 30 + 8 + 10.
    EXPECT_EQ(app::flow::size(kids, 140, 10, 8), QSizeF(130, 48));
    // Unlimited width: one line of everything.
    EXPECT_EQ(app::flow::size(kids, std::nullopt, 10, 8), QSizeF(200, 30));
}

TEST(FlowRow, PlacedChildrenClaimTheWholeProposedWidth)
{
    std::vector<Child> leadingOnly = {fixed(50, 20), fixed(50, 20)};
    EXPECT_EQ(app::flow::size(leadingOnly, 400, 10, 8).width(), 110);
    std::vector<Child> withCentre = {fixed(50, 20), fixed(50, 20, Place::centre)};
    EXPECT_EQ(app::flow::size(withCentre, 400, 10, 8).width(), 400);
    // An unspecified proposal has no width to claim.
    EXPECT_EQ(app::flow::size(withCentre, std::nullopt, 10, 8).width(), 110);
}

struct PlaceCase {
    const char* name;
    std::vector<std::pair<qreal, Place>> kids;
    qreal boundsWidth;
    std::vector<qreal> xs;  // by child index
};

class FlowPlace : public testing::TestWithParam<PlaceCase> {};

TEST_P(FlowPlace, PlacesGroups)
{
    const auto& c = GetParam();
    std::vector<Child> kids;
    for (auto [w, place] : c.kids)
        kids.push_back(fixed(w, 20, place));
    const auto placed = app::flow::place(kids, QRectF(0, 0, c.boundsWidth, 100), 10, 8);
    ASSERT_EQ(placed.size(), c.xs.size());
    for (const auto& p : placed)
        EXPECT_NEAR(p.frame.x(), c.xs[std::size_t(p.index)], 1e-9) << "child " << p.index;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlowPlace,
    testing::Values(PlaceCase{"OnlyCentreIsCentred", {{100, Place::centre}}, 400, {150}},
                    // Lead 0..50, trail 350..400; the centre group sits midway in 60..340.
                    PlaceCase{"CentreBetweenGroups",
                              {{50, Place::leading}, {100, Place::centre}, {50, Place::trailing}},
                              400,
                              {0, 150, 350}},
                    // Too little room: centre follows the leading group and trailing follows it, past the edge.
                    PlaceCase{"CrowdedRunsPastEdge",
                              {{100, Place::leading}, {100, Place::centre}, {100, Place::trailing}},
                              320,
                              {0, 110, 220}},
                    PlaceCase{"TrailingAtRightEdge", {{50, Place::leading}, {60, Place::trailing}}, 300, {0, 240}}),
    quillora::test::RowName());

TEST(FlowRow, ItemsAreCentredVerticallyInTheirLine)
{
    std::vector<Child> kids = {fixed(50, 40), fixed(50, 20)};
    const auto placed = app::flow::place(kids, QRectF(0, 5, 300, 100), 10, 8);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_EQ(placed[0].frame, QRectF(0, 5, 50, 40));
    EXPECT_EQ(placed[1].frame, QRectF(60, 15, 50, 20));
}

TEST(FlowRow, ReportsOnlyRealChanges)
{
    app::flow::Seen seen;
    EXPECT_TRUE(seen.note(0, 0));     // the first placement always reports (cache at -1)
    EXPECT_FALSE(seen.note(0.5, 0));  // within half a point: the same width
    EXPECT_TRUE(seen.note(0.6, 0));
    EXPECT_TRUE(seen.note(0.6, 1));  // a new tag reports even at the same width
    EXPECT_FALSE(seen.note(0.6, 1));
    std::vector<Child> kids = {fixed(30, 10), fixed(0, 0), fixed(40, 10)};
    EXPECT_EQ(app::flow::oneLineWidth(kids, 10), 80);
    EXPECT_EQ(app::flow::oneLineWidth({}, 10), 0);
}

struct MinBoxCase {
    const char* name;
    std::optional<qreal> w, h;
    QSizeF expected;
};

class MinSizeBox : public testing::TestWithParam<MinBoxCase> {};

TEST_P(MinSizeBox, NeverBelowItsMinimum)
{
    const auto& c = GetParam();
    EXPECT_EQ(app::minSizeBoxSize(c.w, c.h, QSizeF(1200, 760)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MinSizeBox,
                         testing::Values(MinBoxCase{"Wider", 1000, 900, {1200, 900}},
                                         MinBoxCase{"Unspecified", std::nullopt, std::nullopt, {1200, 760}},
                                         MinBoxCase{"Infinite", inf, inf, {1200, 760}},
                                         MinBoxCase{"Larger", 1500, 1000, {1500, 1000}}),
                         quillora::test::RowName());
