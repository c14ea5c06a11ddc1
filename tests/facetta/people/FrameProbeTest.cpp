/*
 * Checks how a picture is reduced to small grids of brightness, one for the whole picture and one
 * for each face box, and how two such probes are compared. The build tests draw pictures whose
 * samples can be worked out by hand, while most comparing tests use flat probes filled in
 * directly, so a fault in sampling cannot hide one in counting. One test joins both steps by
 * building, editing the pixels and building again. The last group covers the environment switch,
 * which is separate from the grids.
 */
#include "facetta/faces/FrameProbe.h"

#include "platform/PixelBuffer.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

using namespace facetta;

namespace {

using quillora::test::PrintTo;

// A BGRA picture whose green byte at (x, y) is given by `green`; blue and red carry noise that the
// probe must ignore.
template <class Green>
platform::PixelBufferRef picture(int w, int h, Green green)
{
    auto buf = platform::PixelBuffer::create(w, h);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = buf->row(y);
        for (int x = 0; x < w; ++x) {
            // The casts wrap at 256, so blue and red vary over the picture and a sample taken from
            // the wrong byte shows up as a wrong value.
            row[4 * x + 0] = std::uint8_t(x * 7 + y);
            row[4 * x + 1] = std::uint8_t(green(x, y));
            row[4 * x + 2] = std::uint8_t(y * 13);
            row[4 * x + 3] = 255;
        }
    }
    return buf;
}

struct SizeCase {
    const char* name;
    int w, h;
    bool probed;
};

class ProbeSize : public testing::TestWithParam<SizeCase> {};

TEST_P(ProbeSize, SmallestPictureIs64By36)
{
    // The limit holds for each side alone: 63 x 36 and 64 x 35 are both refused. At 64 x 36 there
    // is one pixel for each cell.
    auto buf = picture(GetParam().w, GetParam().h, [](int, int) { return 100; });
    const auto probe = FrameProbe::build(*buf, {});
    EXPECT_EQ(probe.has_value(), GetParam().probed);
    if (probe) {
        // 64 x 36 cells, whatever the picture's size.
        EXPECT_EQ(probe->whole.size(), 2304u);
        EXPECT_EQ(probe->w, GetParam().w);
        EXPECT_EQ(probe->h, GetParam().h);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ProbeSize,
                         testing::Values(SizeCase{"Exact", 64, 36, true}, SizeCase{"OneNarrower", 63, 36, false},
                                         SizeCase{"OneLower", 64, 35, false}, SizeCase{"FullHd", 1920, 1080, true}),
                         quillora::test::RowName());

TEST(FrameProbeBuild, SamplesGreenOfBgraAsFourByTwoMeans)
{
    // Green = x: every cell is the mean of four neighbouring columns.
    auto buf = picture(256, 72, [](int x, int) { return x; });
    const auto probe = FrameProbe::build(*buf, {});
    ASSERT_TRUE(probe);
    // Column k samples x = 4k + 2 .. 4k + 5, mean 4k + 3.5 cut down to 4k + 3; the last is clamped to 252..255.
    EXPECT_EQ(probe->whole[0], 3);
    EXPECT_EQ(probe->whole[10], 43);
    EXPECT_EQ(probe->whole[63], 253);
    // Cells are stored row by row, so this is column 10 of the last row, 35.
    EXPECT_EQ(probe->whole[64 * 35 + 10], 43);  // every row alike
}

TEST(FrameProbeBuild, SamplesTheLumaPlaneOfBiplanarPictures)
{
    // Dark above row 20 and light from there on, so a grid filled upside down or from the wrong
    // rows fails.
    std::vector<std::uint8_t> luma(128 * 40);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 128; ++x)
            luma[std::size_t(y) * 128 + x] = std::uint8_t(y < 20 ? 10 : 200);
    for (ProbeFormat f : {ProbeFormat::yuv420FullRange, ProbeFormat::yuv420VideoRange}) {
        const auto probe = FrameProbe::build(ProbePlane{f, luma.data(), 128, 128, 40}, {});
        ASSERT_TRUE(probe);
        EXPECT_EQ(probe->whole[0], 10);         // top row of cells
        EXPECT_EQ(probe->whole[64 * 35], 200);  // bottom row
    }
    // An unsupported format or a null plane gives no probe rather than an empty one.
    EXPECT_FALSE(FrameProbe::build(ProbePlane{ProbeFormat::other, luma.data(), 128, 128, 40}, {}));
    EXPECT_FALSE(FrameProbe::build(ProbePlane{ProbeFormat::yuv420FullRange, nullptr, 128, 128, 40}, {}));
}

TEST(FrameProbeBuild, FaceBoxOutsideThePictureSamplesTheNearestPixels)
{
    // The bright corner is exactly one sample block, 4 x 2 pixels. A block moved inside the
    // picture keeps its full size, so its mean is 240; a block reaching one column further would
    // mix in 20.
    auto buf = picture(200, 100, [](int x, int y) { return (x < 4 && y < 2) ? 240 : 20; });
    const auto probe = FrameProbe::build(*buf, {QRectF(-500, -300, 400, 200), QRectF(150, 60, 400, 400)});
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->faces.size(), 2u);
    ASSERT_EQ(probe->faces[0].size(), 784u);
    // The first box lies wholly beyond the top-left corner: every cell is the corner block.
    for (std::uint8_t v : probe->faces[0])
        EXPECT_EQ(v, 240);
    for (std::uint8_t v : probe->faces[1])
        EXPECT_EQ(v, 20);
}

TEST(FrameProbeBuild, FarAwayBoxesDoNotOverflow)
{
    auto buf = picture(100, 50, [](int, int) { return 77; });
    // Far beyond the range of an int, and converting such a double to int is undefined in C++, so
    // positions must be limited to the picture while still doubles. The second box also has a
    // negative width.
    const double big = 1e300;
    const auto probe = FrameProbe::build(*buf, {QRectF(big, -big, big, big), QRectF(-big, big, -big, big)});
    ASSERT_TRUE(probe);
    for (const auto& grid : probe->faces)
        for (std::uint8_t v : grid)
            EXPECT_EQ(v, 77);
}

TEST(FrameProbeBuild, NonFiniteBoxesAreRefused)
{
    auto buf = picture(100, 50, [](int, int) { return 77; });
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each row spoils a different one of x, y, width and height. The good box passed first shows
    // that one bad box refuses the whole probe instead of just dropping that face.
    for (const QRectF& r :
         {QRectF(nan, 0, 10, 10), QRectF(0, inf, 10, 10), QRectF(0, 0, -inf, 10), QRectF(0, 0, 10, nan)})
        EXPECT_FALSE(FrameProbe::build(*buf, {QRectF(0, 0, 10, 10), r}));
}

// ---------------------------------------------------------------- comparing

FrameProbe flatProbe(int faces, std::uint8_t value = 100)
{
    // The grid sizes must match those that build() makes, 2304 for the picture and 784 for a face.
    FrameProbe p;
    p.w = 640;
    p.h = 360;
    p.whole.assign(2304, value);
    for (int i = 0; i < faces; ++i) {
        p.rects.emplace_back(10 * i, 0, 50, 50);
        p.faces.emplace_back(784, value);
    }
    return p;
}

struct CompareCase {
    const char* name;
    int cells;      // whole-grid cells changed
    int delta;      // by how much (sign gives the direction)
    int faceCells;  // cells changed in the second face grid
    bool whole, faces;
};

class ProbeCompare : public testing::TestWithParam<CompareCase> {};

TEST_P(ProbeCompare, CountsCellsChangedByFifteenOrMore)
{
    const auto& c = GetParam();
    const FrameProbe a = flatProbe(2);
    // Starting from a copy keeps sizes and boxes equal, so only the changed cells can set a flag.
    FrameProbe b = a;
    // Changed cells spread over the grid.
    const auto change = [&](std::vector<std::uint8_t>& grid, int count) {
        // Ten cells of 2304 give a stride of 230 and a last index of 2070. Without the test for 0
        // the division would fail, and a count above the grid's size would write past its end.
        const std::size_t stride = count > 0 ? std::max<std::size_t>(1, grid.size() / std::size_t(count)) : 1;
        for (int i = 0; i < count; ++i)
            grid[std::size_t(i) * stride] = std::uint8_t(100 + c.delta);
    };
    change(b.whole, c.cells);
    // Only the second face changes, so one changed face among several must be enough to set the
    // flag.
    change(b.faces[1], c.faceCells);
    const auto changes = FrameProbe::compare(a, b);
    EXPECT_EQ(changes.whole, c.whole);
    EXPECT_EQ(changes.faces, c.faces);
}

// Both limits are tested from each side: ten cells count and nine do not, a step of 15 counts and
// 14 does not, even in every cell. The direction makes no difference: 100 to 85 is a change.
INSTANTIATE_TEST_SUITE_P(Cells, ProbeCompare,
                         testing::Values(CompareCase{"Same", 0, 0, 0, false, false},
                                         CompareCase{"NineCellsBy20", 9, 20, 0, false, false},
                                         CompareCase{"TenCellsBy20", 10, 20, 0, true, false},
                                         CompareCase{"TenCellsDownBy15", 10, -15, 0, true, false},
                                         CompareCase{"EveryCellBy14", 2304, 14, 784, false, false},
                                         CompareCase{"NineFaceCells", 0, 30, 9, false, false},
                                         CompareCase{"TenFaceCells", 0, 30, 10, false, true}),
                         quillora::test::RowName());

TEST(FrameProbeCompare, DifferentShapesChangeBothFlags)
{
    // All cells are 100 here, so the flags can come only from the number of faces or, below, from
    // the picture's width.
    const auto one = flatProbe(1), two = flatProbe(2);
    auto c = FrameProbe::compare(one, two);
    EXPECT_TRUE(c.whole && c.faces);
    FrameProbe wider = flatProbe(1);
    wider.w = 641;
    c = FrameProbe::compare(one, wider);
    EXPECT_TRUE(c.whole && c.faces);
}

TEST(FrameProbeCompare, EmptyFaceGridsAreSkippedAndRectsIgnored)
{
    FrameProbe a = flatProbe(1), b = flatProbe(1);
    b.rects[0] = QRectF(300, 300, 5, 5);
    EXPECT_FALSE(FrameProbe::compare(a, b).faces);
    // The number of faces is still one on both sides, so a face without samples counts as
    // unchanged and not as a different shape.
    b.faces[0].clear();
    EXPECT_FALSE(FrameProbe::compare(a, b).faces);
}

TEST(FrameProbeCompare, SamePictureBuiltTwiceIsUnchanged)
{
    auto buf = picture(320, 180, [](int x, int y) { return (x * 3 + y * 5) % 256; });
    const std::vector<QRectF> faces{QRectF(40, 30, 90, 90)};
    const auto a = FrameProbe::build(*buf, faces), b = FrameProbe::build(*buf, faces);
    ASSERT_TRUE(a && b);
    const auto c = FrameProbe::compare(*a, *b);
    EXPECT_FALSE(c.whole || c.faces);
    // A bright square inside the face box changes both.
    for (int y = 40; y < 110; ++y)
        for (int x = 50; x < 120; ++x)
            buf->row(y)[4 * x + 1] = std::uint8_t(buf->row(y)[4 * x + 1] ^ 0x80);
    // The edit flipped the top bit of green, moving each pixel by 128: at (50, 40) from 94 to 222.
    // The first probe holds its own samples, so writing to the shared buffer leaves it as it was.
    const auto moved = FrameProbe::build(*buf, faces);
    const auto d = FrameProbe::compare(*a, *moved);
    EXPECT_TRUE(d.whole);
    EXPECT_TRUE(d.faces);
}

struct StillCase {
    const char* name;
    const char* value;  // nullptr: absent
    bool on;
};

class StillSwitch : public testing::TestWithParam<StillCase> {
protected:
    // The environment belongs to the whole process, so a value left behind would reach later
    // tests.
    void TearDown() override { unsetenv("QV_STILL"); }
};

TEST_P(StillSwitch, OffOnlyForZero)
{
    if (GetParam().value)
        setenv("QV_STILL", GetParam().value, 1);
    else
        unsetenv("QV_STILL");
    // The rows can run in one process, so the switch has to read the variable at each call; a
    // value kept from the first row would fail a later one.
    EXPECT_EQ(stillProbeSwitch(), GetParam().on);
}

// Only the text "0" turns it off; an empty value and even "off" leave it on.
INSTANTIATE_TEST_SUITE_P(Values, StillSwitch,
                         testing::Values(StillCase{"Absent", nullptr, true}, StillCase{"Zero", "0", false},
                                         StillCase{"Empty", "", true}, StillCase{"One", "1", true},
                                         StillCase{"Word", "off", true}),
                         quillora::test::RowName());

}  // namespace
