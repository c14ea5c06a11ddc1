/*
 * Checks the zoom and pan arithmetic of SlideViewer and when it hands a view to the engine. A view
 * is a zoom from 1 to 4 and a centre given in fractions of the picture. The visible part is 1 /
 * zoom wide, so the centre has to stay between 0.5 / zoom and 1 - 0.5 / zoom: at zoom 2 that is
 * 0.25 to 0.75. In these cases a view is sent only when it differs from the last one, so the tests
 * clear the record after preparing a zoom.
 */
#include "presenter/SlideView.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

namespace presenter {
namespace {

using quillora::test::PrintTo;

// A viewer whose hand-offs to the engine are recorded.
struct Viewer {
    std::vector<SlideView> sent;
    // The callback holds this, so a Viewer must stay where it was made; a copy would still record
    // into the first one.
    SlideViewer viewer{[this](const SlideView& v) { sent.push_back(v); }};
};

struct ZoomRow {
    const char* name;
    double startZoom;  // reached by zooming around the middle first
    double factor;
    // Without a point, and with no spot pointed at before, the zoom goes around the middle.
    std::optional<QPointF> point;
    bool canZoom;
    // Tells whether zooming was allowed, not whether the view changed: it is true at the upper
    // limit too.
    bool returned;
    double zoom;
    QPointF centre;
    bool sends;  // the zoom itself hands a view to the engine
};

class SlideZoom : public ::testing::TestWithParam<ZoomRow> {};

TEST_P(SlideZoom, ZoomsAroundThePointAndStaysInside)
{
    const ZoomRow& row = GetParam();
    Viewer v;
    if (row.startZoom != 1) {
        ASSERT_TRUE(v.viewer.zoom(true, row.startZoom));
    }
    v.sent.clear();

    EXPECT_EQ(v.viewer.zoom(row.canZoom, row.factor, row.point), row.returned);
    EXPECT_DOUBLE_EQ(v.viewer.view().zoom, row.zoom);
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.x(), row.centre.x());
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.y(), row.centre.y());
    // Stops the test on a mismatch, because sent[0] is read below.
    ASSERT_EQ(v.sent.size(), row.sends ? 1u : 0u);
    if (row.sends) {
        EXPECT_DOUBLE_EQ(v.sent[0].zoom, row.zoom);
        EXPECT_DOUBLE_EQ(v.sent[0].centre.x(), row.centre.x());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SlideZoom,
    ::testing::Values(
        ZoomRow{"by_1_25_about_the_middle", 1, 1.25, std::nullopt, true, true, 1.25, {0.5, 0.5}, true},
        ZoomRow{"twice_at_the_corner_gives_centre_0_75", 1, 2, QPointF(1, 1), true, true, 2, {0.75, 0.75}, true},
        ZoomRow{"at_4_zooming_in_stays", 4, 1.5, std::nullopt, true, true, 4, {0.5, 0.5}, false},
        ZoomRow{"0_96_snaps_to_1", 1.2, 0.8, QPointF(0.9, 0.1), true, true, 1, {0.5, 0.5}, true},
        ZoomRow{"past_4_is_held_at_4", 2, 3, std::nullopt, true, true, 4, {0.5, 0.5}, true},
        ZoomRow{"refused_when_presenter_off_or_no_picture", 1, 2, std::nullopt, false, false, 1, {0.5, 0.5}, false},
        ZoomRow{"a_non_number_changes_nothing",
                2,
                std::numeric_limits<double>::quiet_NaN(),
                std::nullopt,
                true,
                true,
                2,
                {0.5, 0.5},
                false}),
    quillora::test::RowName{});

// The remembered spot stands in for a missing point. At the corner (0, 0) with zoom 2 the centre
// becomes 0 + 0.5 / 2 = 0.25.
TEST(SlideZoom, ZoomsAroundThePointedSpotWhenGivenNoPoint)
{
    Viewer v;
    v.viewer.setPointed(QPointF(0, 0));
    ASSERT_TRUE(v.viewer.zoom(true, 2));
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.x(), 0.25);
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.y(), 0.25);
}

// The first zoom moves the centre off the middle, so the second one starts from an uneven view. At
// 1.5 and 2.25 the centre stays clear of the edges; clamping would shift the spot.
TEST(SlideZoom, KeepsTheSpotUnderThePoint)
{
    Viewer v;
    const QPointF p(0.7, 0.4);
    ASSERT_TRUE(v.viewer.zoom(true, 1.5, p));
    // The background spot under p, before and after.
    auto under = [](const SlideView& view, QPointF at) { return view.centre + (at - QPointF(0.5, 0.5)) / view.zoom; };
    const QPointF before = under(v.viewer.view(), p);
    ASSERT_TRUE(v.viewer.zoom(true, 1.5, p));
    const QPointF after = under(v.viewer.view(), p);
    EXPECT_NEAR(before.x(), after.x(), 1e-12);
    EXPECT_NEAR(before.y(), after.y(), 1e-12);
}

// The drag is divided by the zoom: 0.1 at zoom 2 moves the centre by -0.05, to 0.45. A drag of 5
// and -5 runs into both limits, 0.25 and 0.75.
TEST(SlidePan, MovesAgainstTheDragAndStopsAtTheEdge)
{
    Viewer v;
    v.viewer.pan(true, 0.1, 0);  // at zoom 1 nothing moves
    EXPECT_TRUE(v.sent.empty());

    ASSERT_TRUE(v.viewer.zoom(true, 2));
    v.sent.clear();
    v.viewer.pan(true, 0.1, 0);
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.x(), 0.45);
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.y(), 0.5);
    EXPECT_EQ(v.sent.size(), 1u);

    v.viewer.pan(true, 5, -5);
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.x(), 0.25);
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.y(), 0.75);

    v.sent.clear();
    v.viewer.pan(false, 0.1, 0);  // presenter off or no picture
    EXPECT_DOUBLE_EQ(v.viewer.view().centre.x(), 0.25);
    EXPECT_TRUE(v.sent.empty());
}

// The pointed spot is forgotten even when the view is already whole and nothing is sent. Of the
// two resets in a row, only the first has something to undo.
TEST(SlideReset, SendsTheWholeBackgroundOnceAndOnlyWhenZoomed)
{
    Viewer v;
    v.viewer.setPointed(QPointF(0.2, 0.3));
    v.viewer.reset();
    EXPECT_TRUE(v.sent.empty());
    EXPECT_FALSE(v.viewer.pointed());

    ASSERT_TRUE(v.viewer.zoom(true, 2, QPointF(1, 1)));
    v.viewer.setPointed(QPointF(0.2, 0.3));
    v.sent.clear();
    v.viewer.reset();
    v.viewer.reset();
    ASSERT_EQ(v.sent.size(), 1u);
    EXPECT_TRUE(v.sent[0].whole());
    EXPECT_TRUE(v.viewer.view().whole());
    EXPECT_FALSE(v.viewer.pointed());
}

// "none" and "blur" are background names without a picture behind them, so they refuse the zoom
// even while presenting.
TEST(SlideZoom, NeedsPresenterAndAPictureBackground)
{
    EXPECT_TRUE(canZoomSlide(true, "0A1B.png"));
    EXPECT_FALSE(canZoomSlide(false, "0A1B.png"));
    EXPECT_FALSE(canZoomSlide(true, "none"));
    EXPECT_FALSE(canZoomSlide(true, "blur"));
}

}  // namespace
}  // namespace presenter
