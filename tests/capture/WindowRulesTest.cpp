// The capture rules that need no window system: the pick's file form, the list's rules and order,
// finding a window again, the stream size, the crop, the 16:9 canvas and the search throttle.
#include "capture/WindowBackground.h"
#include "capture/WindowFrames.h"
#include "capture/WindowPick.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

using namespace capture;

namespace {

// Feeds hand-made picks, window lists, sizes and times to the capture functions and compares the
// results with exact expected values. The helper here builds a listed window of 800 by 600 unless
// told otherwise, leaving its layer and own-application mark at their defaults for a test to
// change. Several tests walk a table of cases and print part of the input on failure, so a broken
// row can be told from its neighbours. Each test makes its own data, so they can run in any order.
CapturableWindow win(std::uint32_t id, std::string bundle, std::string app, std::optional<std::string> title,
                     double w = 800, double h = 600)
{
    CapturableWindow c;
    c.windowID = id;
    c.bundleID = std::move(bundle);
    c.app = std::move(app);
    c.title = std::move(title);
    c.frame = QSizeF(w, h);
    return c;
}

}  // namespace

TEST(WindowPickFile, WritesTheFieldsAndReadsThemBack)
{
    WindowPick pick{"firefox", "Firefox", "Slides", QRectF(0.25, 0, 0.5, 0.5), 4711u, {}};
    const nlohmann::json j = toJson(pick);
    // The text is compared whole, so key names and number forms are fixed too. The keys come out
    // alphabetically because nlohmann's default object sorts them, and the crop is written as [[x,
    // y], [width, height]].
    EXPECT_EQ(
        j.dump(),
        R"({"app":"Firefox","bundleID":"firefox","crop":[[0.25,0.0],[0.5,0.5]],"title":"Slides","windowID":4711})");
    EXPECT_EQ(windowPickFromJson(j), pick);

    // Absent crop and number leave no key behind, while an empty title is still written, since
    // reading requires it.
    WindowPick plain{"Gedit", "Gedit", "", std::nullopt, std::nullopt, {}};
    EXPECT_EQ(toJson(plain).dump(), R"({"app":"Gedit","bundleID":"Gedit","title":""})");
    EXPECT_EQ(windowPickFromJson(toJson(plain)), plain);
}

TEST(WindowPickFile, ReadingNeedsTheThreeTextsAndIgnoresTheRest)
{
    // A missing or non-text bundleID, app or title rejects the whole pick. A malformed crop costs
    // just the crop: the pick still reads, without one.
    struct Case {
        const char* json;
        bool reads;
        bool hasCrop;
    } cases[] = {
        {R"({"bundleID":"a","app":"A","title":"t"})", true, false},
        {R"({"bundleID":"a","app":"A","title":"t","other":1})", true, false},
        {R"({"bundleID":"a","app":"A","title":"t","crop":[[0,0.1],[1,0.9]]})", true, true},
        {R"({"bundleID":"a","app":"A","title":"t","crop":"nonsense"})", true, false},
        {R"({"bundleID":"a","app":"A"})", false, false},
        {R"({"bundleID":"a","title":"t"})", false, false},
        {R"({"app":"A","title":"t"})", false, false},
        {R"({"bundleID":1,"app":"A","title":"t"})", false, false},
        {R"([1,2])", false, false},
    };
    for (const auto& c : cases) {
        const auto pick = windowPickFromJson(nlohmann::json::parse(c.json));
        EXPECT_EQ(pick.has_value(), c.reads) << c.json;
        if (pick)
            EXPECT_EQ(pick->crop.has_value(), c.hasCrop) << c.json;
    }
}

TEST(WindowPickFile, EqualityDisplayNameAndBrowserBars)
{
    WindowPick a{"x", "X", "t", std::nullopt, std::nullopt, {}};
    WindowPick b = a;
    EXPECT_EQ(a, b);
    b.windowID = 3;
    EXPECT_NE(a, b);
    // Back to an equal copy, so that the crop is the sole difference tested next.
    b = a;
    b.crop = QRectF(0, 0, 1, 1);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.displayName(), "X: t");
    // Without a title the colon goes as well.
    a.title.clear();
    EXPECT_EQ(a.displayName(), "X");

    EXPECT_EQ(browserBarHeight("Google-chrome"), 87);
    EXPECT_EQ(browserBarHeight("chromium"), 87);
    EXPECT_EQ(browserBarHeight("firefox"), 82);
    EXPECT_EQ(browserBarHeight("firefox-esr"), 82);
    EXPECT_EQ(browserBarHeight("Gedit"), std::nullopt);
    EXPECT_EQ(browserBarHeight(""), std::nullopt);
}

TEST(WindowList, KeepsApplicationWindowsLargeEnoughSortedByAppThenTitle)
{
    // Both of these are large enough and have an application, so it is the own-application mark
    // and the non-zero layer alone that keep them out.
    auto own = win(9, "Quillora", "Quillora", "Main");
    own.ownApplication = true;
    auto dialog = win(10, "Gedit", "Gedit", "Save");
    dialog.layer = 1;
    // The minimum is inclusive: 240 by 160 stays, while 239 wide or 159 high is dropped even
    // though the other side is ample. Number 4 falls out for its empty class and application;
    // number 3 stays, as a missing title is allowed.
    const std::vector<CapturableWindow> all{
        win(1, "b", "beta", "Zed"),
        win(2, "B", "Beta", "one"),
        win(3, "a", "alpha", std::nullopt),
        win(4, "", "", "no application"),
        win(5, "small", "Small", "x", 239, 600),
        win(6, "small", "Small", "y", 240, 159),
        win(7, "ok", "Edge", "fits", 240, 160),
        own,
        dialog,
        win(11, "b", "beta", "Zed"),
    };
    std::vector<std::uint32_t> ids;
    for (const auto& w : pickableWindows(all))
        ids.push_back(w.windowID);
    // Upper case before lower case; equal windows keep the system's order.
    EXPECT_EQ(ids, (std::vector<std::uint32_t>{2, 7, 3, 1, 11}));
}

TEST(WindowFind, NumberThenTitleThenLargest)
{
    // Windows 2 and 3 both cover 1,080,000 units of area, which sets up the tie. Window 1 is the
    // smallest, so finding it by title shows that a title outranks size.
    const std::vector<CapturableWindow> list{
        win(1, "ed", "Editor", "notes", 800, 600),
        win(2, "ed", "Editor", "big", 1200, 900),
        win(3, "ed", "Editor", "also big", 900, 1200),
        win(4, "web", "Web", "slides", 1000, 700),
    };
    struct Case {
        WindowPick pick;
        std::optional<std::uint32_t> found;
    } cases[] = {
        {{"ed", "Editor", "gone title", std::nullopt, std::nullopt, {}}, 2u},  // largest; equal areas: the first
        {{"ed", "Editor", "notes", std::nullopt, std::nullopt, {}}, 1u},       // its title
        {{"ed", "Editor", "renamed", std::nullopt, 3u, {}}, 3u},               // its number, whatever the title
        {{"ed", "Editor", "notes", std::nullopt, 99u, {}}, 1u},                // number gone: the title
        {{"web", "Web", "", std::nullopt, 1u, {}}, 1u},                        // the number wins over the app
        {{"mail", "Mail", "", std::nullopt, std::nullopt, {}}, std::nullopt},  // no candidates
    };
    for (const auto& c : cases) {
        const CapturableWindow* w = findWindow(c.pick, list);
        // No match comes back as null, turned into an empty optional here so that it can be
        // compared with the table.
        EXPECT_EQ(w ? std::optional<std::uint32_t>(w->windowID) : std::nullopt, c.found) << c.pick.title;
    }
    // A window without a title matches an empty stored title.
    EXPECT_EQ(findWindow({"x", "X", "", std::nullopt, std::nullopt, {}},
                         {win(7, "x", "X", "t", 2000, 2000), win(8, "x", "X", std::nullopt)})
                  ->windowID,
              8u);
}

TEST(WindowStream, SizeLimitsAndRate)
{
    // Scaled sizes are held to 2560 wide with the shape kept: 3000 by 1000 at scale 2 is 6000 by
    // 2000, and 2000 · 2560 / 6000 gives 853. Empty or tiny frames are raised to 2 by 2.
    struct Case {
        QSizeF frame;
        double scale;
        int width, height;
    } cases[] = {
        {{3000, 1000}, 2, 2560, 853},
        {{1000, 500}, 2, 2000, 1000},
        {{1920, 1080}, 1, 1920, 1080},
        {{0, 0}, 1, 2, 2},
        {{1, 1}, 1, 2, 2},
    };
    for (const auto& c : cases) {
        const StreamConfiguration s = streamConfiguration(c.frame, c.scale);
        EXPECT_EQ(s.width, c.width) << c.frame.width();
        EXPECT_EQ(s.height, c.height) << c.frame.width();
        EXPECT_EQ(s.frameIntervalNumerator, 1);
        EXPECT_EQ(s.frameIntervalTimescale, 30);
        EXPECT_EQ(s.queueDepth, 5);
    }
    // The width limit is multiplied by the scale: 360 · 2 = 720, and 800 · 720 / 1000 = 576. A
    // smaller window is not enlarged.
    EXPECT_EQ(snapshotSize({1000, 800}, 360, 2), QSize(720, 576));
    EXPECT_EQ(snapshotSize({300, 200}, 360, 1), QSize(300, 200));
    EXPECT_EQ(snapshotSize({1, 1}, 360, 1), QSize(2, 2));

    // A difference of up to one unit counts as unchanged; two units in either direction, on either
    // side, count as a change.
    EXPECT_FALSE(sizeChanged({800, 600}, {800.5, 600}));
    EXPECT_FALSE(sizeChanged({800, 600}, {801, 600}));
    EXPECT_TRUE(sizeChanged({800, 600}, {802, 600}));
    EXPECT_TRUE(sizeChanged({800, 600}, {800, 598}));
}

TEST(WindowPictures, CropRoundsOutwardsAndIgnoresSlivers)
{
    // In the fifth case the left edge 100.1 goes down to 100 and the right edge 400.1 up to 401,
    // giving width 301. Vertically, 79.92 goes down to 79 and 319.92 up to 320, giving height 241.
    struct Case {
        std::optional<QRectF> crop;
        QSize size;
        QRect kept;
    } cases[] = {
        {std::nullopt, {1000, 800}, {0, 0, 1000, 800}},
        {QRectF(0.25, 0, 0.5, 0.5), {1000, 800}, {250, 0, 500, 400}},
        {QRectF(0.2, 0.2, 0.01, 0.5), {1000, 800}, {0, 0, 1000, 800}},  // 0.02 or less is ignored
        {QRectF(0.2, 0.2, 0.5, 0.02), {1000, 800}, {0, 0, 1000, 800}},
        {QRectF(0.1001, 0.0999, 0.3, 0.3), {1000, 800}, {100, 79, 301, 241}},
        {QRectF(0.5, 0.5, 0.8, 0.8), {100, 100}, {50, 50, 50, 50}},  // held inside the picture
    };
    for (const auto& c : cases)
        EXPECT_EQ(cropPixels(c.crop, c.size), c.kept) << (c.crop ? c.crop->x() : -1);
}

TEST(WindowPictures, CanvasIsSixteenByNineCentred)
{
    // The picture keeps its size and one canvas side grows, rounded to the nearest pixel: 1000 ·
    // 16 / 9 becomes 1778, leaving (1778 − 1000) / 2 = 389 on the left. For 2000 by 1000 the 125
    // spare rows split into 62 above and 63 below.
    struct Case {
        QSize picture;
        QSize canvas;
        QPoint at;  // top-left, rows from the top
    } cases[] = {
        {{1000, 1000}, {1778, 1000}, {389, 0}},
        {{2000, 1000}, {2000, 1125}, {0, 62}},  // 63 from the bottom
        {{1920, 1080}, {1920, 1080}, {0, 0}},
        {{3, 3}, {5, 3}, {1, 0}},
    };
    for (const auto& c : cases) {
        const CanvasPlacement p = canvasFor(c.picture);
        EXPECT_EQ(p.canvas, c.canvas) << c.picture.width();
        EXPECT_EQ(p.at, c.at) << c.picture.width();
    }
}

TEST(WindowPictures, CropAndPadCopiesThePixelsOntoTheCanvasColour)
{
    auto picture = platform::PixelBuffer::create(4, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Blue holds ten times the column and green ten times the row, so every pixel tells
            // where it came from.
            std::uint8_t* p = picture->row(y) + x * 4;
            p[0] = std::uint8_t(x * 10), p[1] = std::uint8_t(y * 10), p[2] = 200, p[3] = 255;
        }
    std::unique_ptr<platform::PixelBufferPool> pool;
    // The right half (2 × 4) goes on a 7 × 4 canvas, (7 − 2) × 0.5 = 2.5 columns from the left, rounded to 3.
    auto out = cropAndPad(*picture, QRectF(0.5, 0, 0.5, 1), pool);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), 7);
    EXPECT_EQ(out->height(), 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 7; ++x) {
            const std::uint8_t* p = out->row(y) + x * 4;
            if (x == 3 || x == 4) {
                // Canvas column 3 shows source column 2, so blue is 20 there and 30 in column 4. A
                // crop or offset wrong by one column would show up here.
                EXPECT_EQ(p[0], (x - 3 + 2) * 10);
                EXPECT_EQ(p[1], y * 10);
                EXPECT_EQ(p[2], 200);
            } else {
                // Columns 0 to 2 and 5 to 6 are padding, compared on all four bytes, alpha
                // included.
                EXPECT_EQ(0, std::memcmp(p, kCanvasBGRA, 4)) << x << "," << y;
            }
        }
}

TEST(WindowSearch, ThrottleOncePerThreeSecondsTenAfterARefusal)
{
    using namespace std::chrono;
    // Times are passed in, so the test steps through thirteen seconds without waiting.
    ConnectThrottle t;
    const auto t0 = steady_clock::now();
    EXPECT_TRUE(t.mayStart(t0));
    t.started(t0);
    EXPECT_FALSE(t.mayStart(t0 + seconds(5)));  // one search at a time
    t.ended();
    // The three seconds count from the start of the search; ended() takes no time and merely lifts
    // the block on a second one.
    EXPECT_FALSE(t.mayStart(t0 + milliseconds(2999)));
    EXPECT_TRUE(t.mayStart(t0 + seconds(3)));
    t.started(t0 + seconds(3));
    // The refusal is noted while the search is still running. At 12 s the ordinary three seconds
    // are long over, so it is the longer pause that still holds, until 3 + 10 = 13 s.
    t.refused(t0 + seconds(3));
    t.ended();
    EXPECT_FALSE(t.mayStart(t0 + seconds(12)));
    EXPECT_TRUE(t.mayStart(t0 + seconds(13)));
}

TEST(WindowSentences, AsTheUserReadsThem)
{
    // The first sentence takes the whole pick, because it names the title too; the other two need
    // just the application's name.
    WindowPick pick{"firefox", "Firefox", "Slides", std::nullopt, std::nullopt, {}};
    EXPECT_EQ(WindowBackground::showingSentence(pick), "Showing Firefox: Slides as your background.");
    EXPECT_EQ(WindowBackground::notFoundSentence("Firefox"),
              "Open Firefox (its window can't be minimised) to show it as your background.");
    EXPECT_EQ(WindowBackground::couldNotShowSentence("Firefox", "the window is gone"),
              "Couldn't show Firefox: the window is gone");
}
