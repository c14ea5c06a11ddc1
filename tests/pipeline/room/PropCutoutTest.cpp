// Cutting one thing out of a flat, strongly coloured background.
#include "pipeline/PropCutout.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pipeline::PropImport;

namespace {

// Bytes in blue, green, red, alpha order, the order painted() stores them in Source::bgra, so
// Px{0, 255, 0, 255} is opaque green and Px{0, 0, 0, 0} is fully clear.
struct Px {
    std::uint8_t b, g, r, a;
};

Source painted(int w, int h, const std::function<Px(int x, int y)>& paint)
{
    Source s{w, h, std::vector<std::uint8_t>(std::size_t(w) * h * 4)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Px p = paint(x, y);
            std::uint8_t* q = &s.bgra[(std::size_t(y) * w + x) * 4];
            q[0] = p.b, q[1] = p.g, q[2] = p.r, q[3] = p.a;
        }
    return s;
}

// A red ball of radius r at (cx, cy) on pure green.
Source ball(int w, int h, int cx, int cy, int r)
{
    return painted(w, h, [=](int x, int y) {
        // The <= takes in the rim, so the ball spans 2r + 1 pixels: cx 200 with r 100 covers
        // columns 100 to 300, both included.
        const bool in = (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        return in ? Px{0, 0, 255, 255} : Px{0, 255, 0, 255};
    });
}

// Returns the message of the Failure that f throws, or an empty string when f returns normally, so
// comparing with a sentence also catches a missing failure. Other exception types pass through to
// the test.
std::string failure(const std::function<void()>& f)
{
    try {
        f();
    } catch (const Failure& e) {
        return e.what();
    }
    return "";
}

TEST(PropCutout, ARedBallOnPureGreenIsKeyedOnGreenAtFullStrength)
{
    const Source s = ball(1000, 1000, 200, 400, 100);
    EXPECT_FALSE(hasOwnAlpha(s));
    const Key k = estimateBackground(s);
    // key, other1 and other2 are byte offsets into a BGRA pixel: 1 is green, 0 blue, 2 red. The
    // strength is the key channel over the stronger of the other two, here 255 - 0.
    EXPECT_EQ(k.key, 1);
    EXPECT_EQ(k.other1, 0);
    EXPECT_EQ(k.other2, 2);
    EXPECT_EQ(k.strength, 255);
    Box box = Box::empty(1000, 1000);
    ASSERT_TRUE(frameBounds(s, 1000, 1000, Mode{false, k}, box));
    EXPECT_EQ(box.minX, 100);
    EXPECT_EQ(box.maxX, 300);
    EXPECT_EQ(box.minY, 300);
    EXPECT_EQ(box.maxY, 500);
}

TEST(PropCutout, CropBoxCases)
{
    // Boxes read minX, maxX, minY, maxY. The crop adds 12 left, 14 right, 10 above and 12 below,
    // clamped to the picture: minX 2 gives 0 instead of -10 and sets edge. A crop 226 by 1200 is
    // scaled to 113 by 600; in the last row a quarter of 3 would be under one pixel, and the width
    // comes out as 2.
    const struct {
        const char* name;
        Box box;
        int w, h;
        Crop want;
    } rows[] = {
        {"the ball's box", {100, 300, 200, 600}, 1000, 1000, {88, 314, 190, 612, 226, 422, false}},
        {"touching the left edge", {2, 300, 200, 600}, 1000, 1000, {0, 314, 190, 612, 314, 422, true}},
        {"300 high keeps its size", {100, 200, 100, 378}, 1000, 1000, {88, 214, 90, 390, 126, 300, false}},
        {"1200 high is halved", {100, 300, 100, 1278}, 1000, 2000, {88, 314, 90, 1290, 113, 600, false}},
        {"3 wide and 2400 high", {0, 1, 10, 2398}, 3, 2400, {0, 3, 0, 2400, 2, 600, true}},
    };
    for (const auto& row : rows) {
        const Crop c = cropBox(row.box, row.w, row.h);
        EXPECT_EQ(c.x0, row.want.x0) << row.name;
        EXPECT_EQ(c.x1, row.want.x1) << row.name;
        EXPECT_EQ(c.y0, row.want.y0) << row.name;
        EXPECT_EQ(c.y1, row.want.y1) << row.name;
        EXPECT_EQ(c.frameW, row.want.frameW) << row.name;
        EXPECT_EQ(c.frameH, row.want.frameH) << row.name;
        EXPECT_EQ(c.edge, row.want.edge) << row.name;
    }
    EXPECT_EQ(failure([] { cropBox(Box::empty(10, 10), 10, 10); }),
              "Nothing was left after taking the background out: is the whole picture one colour?");
    // minX equals maxX here, so a box one column wide counts as empty although it spans rows 2 to
    // 9; two columns, as in the table's last row, are enough.
    EXPECT_EQ(failure([] {
                  cropBox({4, 4, 2, 9}, 10, 10);
              }),
              "Nothing was left after taking the background out: is the whole picture one colour?");
}

TEST(PropCutout, BackgroundsThatCantBeKeyedSaySoInASentence)
{
    const std::string weak = "The background isn't a strong green or blue. Ask for \"one flat, solid green "
                             "background\" and try again.";
    const std::string uneven = "The background isn't one flat colour all the way to the edges (a gradient, floor or "
                               "shadow). Ask for \"perfectly even, no shadow, no floor\" and try again.";
    // Strongest median 200, next 170: strength 30.
    EXPECT_EQ(failure([] { estimateBackground(painted(200, 200, [](int, int) {
                               return Px{170, 200, 60, 255};
                           })); }),
              weak);
    // Strong, but the bottom 40 % of the band is a shadow.
    EXPECT_EQ(failure([] {
                  estimateBackground(painted(200, 200, [](int, int y) {
                      return y > 182 ? Px{0, 120, 0, 255} : Px{0, 255, 0, 255};
                  }));
              }),
              uneven);
    EXPECT_EQ(failure([] { estimateBackground(ball(7, 200, 3, 100, 1)); }), "The background couldn't be found.");
    EXPECT_EQ(failure([] { estimateBackground(ball(200, 5, 100, 2, 1)); }), "The background couldn't be found.");
    // A strongly red background is keyed on red.
    EXPECT_EQ(estimateBackground(painted(200, 200, [](int, int) { return Px{20, 30, 240, 255}; })).key, 2);
}

TEST(PropCutout, KeyAlphaFadesBetweenThirtyAndSeventyPercentOfTheStrength)
{
    // With a strength of 100 the fade runs from an excess of 30, fully opaque, to 70, fully clear;
    // 50 gives (70 - 50) / 40 = 0.5.
    const Mode keyed{false, Key{1, 0, 2, 100}};
    const struct {
        int excess;
        double alpha;
    } rows[] = {{0, 1}, {30, 1}, {50, 0.5}, {70, 0}, {120, 0}};
    for (const auto& row : rows) {
        // The excess is green over the larger of the other two channels, red at 60; blue at 10
        // must not lower that reference.
        const std::uint8_t p[4] = {10, std::uint8_t(60 + row.excess), 60, 255};
        EXPECT_NEAR(keyAlpha(p, keyed), row.alpha, 1e-9) << row.excess;
    }
    // With own alpha the colour plays no part: pure green at alpha 51 gives 51 / 255 = 0.2.
    const std::uint8_t clearish[4] = {0, 255, 0, 51};
    EXPECT_NEAR(keyAlpha(clearish, Mode{true, {}}), 0.2, 1e-9);
}

TEST(PropCutout, APictureWithAClearBackgroundUsesItsOwnAlpha)
{
    const Source s = painted(100, 100, [](int x, int y) {
        return (x > 30 && x < 70 && y > 30 && y < 70) ? Px{0, 250, 0, 255} : Px{0, 0, 0, 0};
    });
    ASSERT_TRUE(hasOwnAlpha(s));
    const Mode own{true, {}};
    Box box = Box::empty(100, 100);
    frameBounds(s, 100, 100, own, box);
    const auto cut = cutFrame(s, 100, 100, cropBox(box, 100, 100), own);
    ASSERT_TRUE(cut);
    // Not despilled: the green thing stays green.
    const int mid = (cut->height / 2 * cut->width + cut->width / 2) * 4;
    EXPECT_EQ(cut->rgba[mid + 1], 250);
    EXPECT_EQ(cut->rgba[mid + 3], 255);
}

TEST(PropCutout, ColourBleedsSixPixelsUnderTheClearOnes)
{
    CutFrame f{21, 21, std::vector<std::uint8_t>(21 * 21 * 4, 0)};
    std::uint8_t* centre = &f.rgba[(10 * 21 + 10) * 4];
    centre[0] = 200, centre[1] = 100, centre[2] = 50, centre[3] = 255;
    bleedColour(f);
    auto at = [&](int x, int y) { return &f.rgba[(std::size_t(y) * 21 + x) * 4]; };
    // A diagonal step counts as one, so (4, 4) and (16, 10) are both six from the centre at (10,
    // 10), while (3, 10) and (17, 17) are seven away and keep their zero. The bleed leaves alpha
    // at 0.
    for (auto [x, y] : {std::pair{4, 4}, {16, 10}, {10, 16}, {4, 16}}) {
        EXPECT_EQ(at(x, y)[0], 200) << x << "," << y;
        EXPECT_EQ(at(x, y)[3], 0);
    }
    EXPECT_EQ(at(3, 10)[0], 0);
    EXPECT_EQ(at(17, 17)[0], 0);
}

TEST(PropCutout, LoopDifferenceAndFeet)
{
    const Source a = ball(40, 40, 20, 20, 5);
    EXPECT_EQ(loopDifference(a, a), 0);
    EXPECT_EQ(loopDifference(a, ball(41, 40, 20, 20, 5)), 999);

    // Solid rows 10 to 90: feet over rows 86 to 90; solid rows 10 to 40: over rows 37 to 40.
    const struct {
        int top, bottom, footLeft, footRight;
        double mean;
    } rows[] = {{10, 90, 40, 60, 50}, {10, 40, 42, 58, 50}};
    for (const auto& row : rows) {
        const Source s = painted(100, 100, [&](int x, int y) {
            const bool body = y >= row.top && y <= row.bottom && x >= 45 && x <= 55;
            const bool foot = y >= row.bottom - 1 && y <= row.bottom && x >= row.footLeft && x <= row.footRight;
            return (body || foot) ? Px{30, 30, 200, 255} : Px{0, 0, 0, 0};
        });
        // The crop is the whole picture at its own size, so rows and columns in the cut match
        // those painted.
        Crop whole{0, 100, 0, 100, 100, 100, false};
        const auto cut = cutFrame(s, 100, 100, whole, Mode{true, {}});
        ASSERT_TRUE(cut);
        // feet holds the mean x, the lowest solid row and the spread from leftmost to rightmost:
        // 60 - 40 = 20, a difference, so one less than the pixels covered.
        EXPECT_EQ(cut->feet[1], row.bottom);
        EXPECT_NEAR(cut->feet[0], row.mean, 0.6);
        EXPECT_EQ(cut->feet[2], row.footRight - row.footLeft);
    }
    // The picture is 40 wide but 41 is asked for, so no frame comes back.
    EXPECT_FALSE(cutFrame(a, 41, 40, {0, 10, 0, 10, 10, 10, false}, Mode{true, {}}));
}

}  // namespace
