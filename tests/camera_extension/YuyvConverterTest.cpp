// The helper's colour conversion against hand-computed BT.601 limited-range values.

#include "camera_extension/YuyvConverter.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace {

struct PairCase {
    const char* name;
    std::array<std::uint8_t, 8> bgra;  // two pixels
    std::array<std::uint8_t, 4> yuyv;  // Y0 U Y1 V
};

class YuyvPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(YuyvPair, MatchesTheHandComputedBytes)
{
    std::array<std::uint8_t, 4> out{};
    camera::YuyvConverter::convertRow(GetParam().bgra.data(), out.data(), 2);
    EXPECT_EQ(out, GetParam().yuyv);
}

INSTANTIATE_TEST_SUITE_P(
    Pixels, YuyvPair,
    ::testing::Values(PairCase{"black", {0, 0, 0, 255, 0, 0, 0, 255}, {16, 128, 16, 128}},
                      PairCase{"white", {255, 255, 255, 255, 255, 255, 255, 255}, {235, 128, 235, 128}},
                      // Y = 16 + (66·255 + 128) >> 8 = 82; U = 128 + ((−38·510 + 256) >> 9) = 90; V = 128 + 112 = 240
                      PairCase{"red", {0, 0, 255, 255, 0, 0, 255, 255}, {82, 90, 82, 240}},
                      PairCase{"blue", {255, 0, 0, 255, 255, 0, 0, 255}, {41, 240, 41, 110}},
                      // Chroma is the pair's average: black beside white gives grey chroma, full and empty luma.
                      PairCase{"blackWhite", {0, 0, 0, 255, 255, 255, 255, 255}, {16, 128, 235, 128}}),
    quillora::test::RowName());

TEST(YuyvConverter, ConvertsEveryRowOfBothBandsWithTheGivenStride)
{
    const std::size_t stride = 1920 * 4 + 64;
    std::vector<std::uint8_t> in(stride * 1080, 0);
    // White on the first and last row and the row at the band split; black elsewhere.
    for (int y : {0, 539, 540, 1079})
        std::fill_n(in.begin() + std::ptrdiff_t(stride * std::size_t(y)), 1920 * 4, 255);
    std::vector<std::uint8_t> out(camera::YuyvConverter::kFrameBytes, 7);
    camera::YuyvConverter().convert(in.data(), stride, out.data());
    for (int y : {0, 1, 538, 539, 540, 541, 1078, 1079}) {
        const bool white = y == 0 || y == 539 || y == 540 || y == 1079;
        EXPECT_EQ(out[std::size_t(y) * 3840], white ? 235 : 16) << "row " << y;
        EXPECT_EQ(out[std::size_t(y) * 3840 + 3838], white ? 235 : 16) << "row " << y;
    }
}

}  // namespace
