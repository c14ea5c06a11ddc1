// Camera intake: the crop to 16:9 and the sampling checksum.
#include "pipeline/FrameIntake.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace pipeline;

namespace {

// Makes a picture in which every pixel tells its own place: the first two bytes hold y and the
// last two x, low byte first. Row 657 is stored as 145 and 2, since 2 × 256 + 145 = 657, so a
// crop's origin can be read from its pixels.
platform::PixelBufferRef rows(int w, int h)
{
    auto p = platform::PixelBuffer::create(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* px = p->row(y) + 4 * x;
            px[0] = std::uint8_t(y & 0xff);
            px[1] = std::uint8_t(y >> 8);
            px[2] = std::uint8_t(x & 0xff);
            px[3] = std::uint8_t(x >> 8);
        }
    return p;
}

// When the picture is expected to pass unchanged, the last four fields stay zero and are not read.
struct CutCase {
    int w, h;
    bool same;
    int cw, ch, firstRow, firstColumn;
};

std::ostream& operator<<(std::ostream& os, const CutCase& c)
{
    return os << c.w << "x" << c.h;
}

class CutToWide : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutToWide, CropsCentredEvenOrPassesOn)
{
    const auto c = GetParam();
    WideCutter cutter;
    auto in = rows(c.w, c.h);
    auto out = cutter.cut(in);
    if (c.same) {
        EXPECT_EQ(out, in);
        return;
    }
    ASSERT_NE(out, in);
    EXPECT_EQ(out->width(), c.cw);
    EXPECT_EQ(out->height(), c.ch);
    const auto* first = out->row(0);
    EXPECT_EQ(first[0] | (first[1] << 8), c.firstRow);
    EXPECT_EQ(first[2] | (first[3] << 8), c.firstColumn);
    const auto* last = out->row(c.ch - 1) + 4 * (c.cw - 1);
    // The last pixel must lie exactly one crop size after the first. Together the two corners show
    // that the picture was cut and not scaled.
    EXPECT_EQ(last[0] | (last[1] << 8), c.firstRow + c.ch - 1);
    EXPECT_EQ(last[2] | (last[3] << 8), c.firstColumn + c.cw - 1);
}

// One row too many, as in 1280×721, is let through, while two are cut. For 1080×1920 the exact
// height is 1080 × 9 / 16 = 607.5, taken down to the even 606, and the crop starts at row (1920 −
// 606) / 2 = 657.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CutToWide,
    ::testing::Values(CutCase{1920, 1080, true}, CutCase{1280, 720, true}, CutCase{3840, 2160, true},
                      CutCase{1280, 721, true}, CutCase{1920, 1088, false, 1920, 1080, 4, 0},
                      CutCase{1280, 722, false, 1280, 720, 1, 0}, CutCase{640, 480, false, 640, 360, 60, 0},
                      CutCase{1080, 1920, false, 1080, 606, 657, 0}, CutCase{2000, 1080, false, 1920, 1080, 0, 40}),
    [](const auto& info) { return std::to_string(info.param.w) + "x" + std::to_string(info.param.h); });

TEST(CutToWide, KeepsItsPoolWhileTheSizeStays)
{
    WideCutter cutter;
    auto a = rows(640, 480);
    const std::uint8_t* firstMemory = nullptr;
    {
        // The cut picture has to be released before the second cut, since a buffer still in use
        // could not be handed out again. Its address is kept merely for comparing.
        auto out = cutter.cut(a);
        firstMemory = out->data();
    }
    auto again = cutter.cut(a);
    EXPECT_EQ(again->data(), firstMemory);  // the buffer came back to the pool and was reused
}

TEST(SamplingChecksum, WeightsGreenOfTheGrid)
{
    auto p = platform::PixelBuffer::create(160, 160);
    // Only the point at i = 2, j = 3 (y = 20, x = 30) is green 10: sum = 10 × (17·2 + 3).
    p->row(20)[4 * 30 + 1] = 10;
    EXPECT_EQ(samplingChecksum(*p), 10u * 37u);
    // Blue and red bytes are not read.
    p->row(20)[4 * 30] = 99;
    p->row(20)[4 * 30 + 2] = 99;
    EXPECT_EQ(samplingChecksum(*p), 370u);
}

TEST(SamplingChecksum, IdenticalPicturesMatchAndChangedOnesDiffer)
{
    auto a = rows(1920, 1080), b = rows(1920, 1080);
    EXPECT_EQ(samplingChecksum(*a), samplingChecksum(*b));
    // The point is row 540 and column 960, at i = 8 and j = 8 of the grid. There the changed green
    // byte counts 17 × 8 + 8 = 144 times.
    b->row(1080 * 8 / 16)[4 * (1920 * 8 / 16) + 1] ^= 0xff;
    EXPECT_NE(samplingChecksum(*a), samplingChecksum(*b));
}

}  // namespace
