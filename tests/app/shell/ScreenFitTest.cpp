// Windows and popups kept on the screen's free area.
#include "app/ScreenFit.h"

#include <gtest/gtest.h>

namespace {

struct FitCase {
    const char* name;
    QSize wanted;
    // The screen's free area, whose origin may be off zero when a panel takes the top.
    QRect room;
    // What the window's frame and title bar add on each side. It is taken off the room before the
    // wanted size is compared with it.
    QMargins frame;
    QSize fitted;
};

class FitToRoom : public testing::TestWithParam<FitCase> {};

TEST_P(FitToRoom, NeverLargerThanTheFreeAreaLessTheFrame)
{
    const auto& c = GetParam();
    EXPECT_EQ(app::fitToRoom(c.wanted, c.room, c.frame), c.fitted);
}

// Width and height are capped separately. With a panel and title bar, 1366 - 1 - 1 = 1364 wide and
// 741 - 37 - 1 = 703 high. In OnlyTooTall the width stays 1200 while the height drops to 741 - 30
// = 711. In NoRoomAtAll the margins exceed the room (10 - 40 = -30), and the result stops at 1 by
// 1 rather than going negative.
INSTANTIATE_TEST_SUITE_P(
    Cases, FitToRoom,
    testing::Values(
        FitCase{"Fits", {1440, 900}, {0, 0, 1920, 1080}, {}, {1440, 900}},
        FitCase{"Laptop", {1440, 900}, {0, 0, 1366, 768}, {}, {1366, 768}},
        FitCase{"LaptopWithPanelAndTitleBar", {1440, 900}, {0, 27, 1366, 741}, {1, 37, 1, 1}, {1364, 703}},
        FitCase{"OnlyTooTall", {1200, 760}, {0, 0, 1366, 741}, {0, 30, 0, 0}, {1200, 711}},
        FitCase{"NoRoomAtAll", {1440, 900}, {0, 0, 10, 10}, {20, 20, 20, 20}, {1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct InsideCase {
    const char* name;
    QPoint at;
    QSize size;
    QPoint placed;
};

class KeepInside : public testing::TestWithParam<InsideCase> {};

TEST_P(KeepInside, MovesTheLeastItTakes)
{
    const QRect room(0, 27, 1366, 741);  // a top panel of 27
    const auto& c = GetParam();
    EXPECT_EQ(app::keepInside(c.at, c.size, room), c.placed);
}

// The furthest allowed corner is the room's far edge less the size: x = 1366 - 400 = 966, y = 27 +
// 741 - 300 = 468. A window larger than the room can't satisfy both edges, so the top left one
// wins and its title bar stays reachable.
INSTANTIATE_TEST_SUITE_P(Cases, KeepInside,
                         testing::Values(InsideCase{"AlreadyInside", {100, 100}, {400, 300}, {100, 100}},
                                         InsideCase{"PastTheRightEdge", {1200, 100}, {400, 300}, {966, 100}},
                                         InsideCase{"PastTheBottom", {100, 600}, {400, 300}, {100, 468}},
                                         InsideCase{"UnderThePanel", {-30, 10}, {400, 300}, {0, 27}},
                                         InsideCase{"LargerThanTheRoom", {200, 200}, {2000, 1000}, {0, 27}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
