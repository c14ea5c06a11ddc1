/*
 * Applies colour operations to small uniform pictures and compares result pixels with values
 * worked out by hand. Each table row pairs an operation, wrapped in a lambda, with an input and a
 * wanted pixel in premultiplied R, G, B, A bytes. The parameterised test runs the operation into
 * an empty destination and then onto its own source, so one row covers both ways of calling. The
 * matrix helpers feed the rows that call colorMatrix. A separate test checks which way a
 * temperature change moves red and blue.
 */
#include "Pixels.h"

#include "facetta/image/Colour.h"
#include "tests/support/Rows.h"

#include <functional>

namespace facetta::image {
namespace {

using test::near;
using test::Px;

// Colour in both pixels is already multiplied by alpha, so no colour channel may exceed it: {100,
// 50, 26, 128} stands for red 100/128 = 0.78 at half opacity.
struct ColourCase {
    const char* name;
    std::function<void(const Img&, Img&)> op;
    Px in;
    Px want;
};

class ColourOp : public ::testing::TestWithParam<ColourCase> {};

// The picture is uniform, so reading the far corner (2, 1) after the first call and (0, 0) after
// the second looks at both ends of the extent.
TEST_P(ColourOp, GivesTheHandComputedPixel)
{
    const ColourCase& c = GetParam();
    const Img src = test::solid(cv::Rect(0, 0, 3, 2), c.in);
    Img dst;
    c.op(src, dst);
    EXPECT_EQ(dst.extent, src.extent);
    EXPECT_TRUE(near(test::pixel(dst, 2, 1), c.want));
    // In place gives the same.
    Img same = test::solid(cv::Rect(0, 0, 3, 2), c.in);
    // Source and destination are one object here; an operation that cleared its destination before
    // reading would lose its input.
    c.op(same, same);
    EXPECT_TRUE(near(test::pixel(same, 0, 0), c.want));
}

// A diagonal matrix without bias. The alpha row keeps its default, and the cases that use this
// matrix expect alpha to come out unchanged.
ColorMatrix tan1()
{
    ColorMatrix m;
    m.r = {0.96f, 0, 0, 0};
    m.g = {0, 0.68f, 0, 0};
    m.b = {0, 0, 0.5f, 0};
    return m;
}

ColorMatrix negateWithBias()
{
    // The band matrix of the background stage: w·(1 − red) in every colour channel.
    ColorMatrix m;
    m.r = {-0.5f, 0, 0, 0};
    m.g = {0, -0.5f, 0, 0};
    m.b = {0, 0, -0.5f, 0};
    // The bias is added on the 0 to 1 scale, so white gives 0.5 − 0.5 = 0 and black gives 0.5.
    m.bias = {0.5f, 0.5f, 0.5f, 0};
    return m;
}

ColorMatrix alphaFromRed()
{
    // Zero colour, alpha = 2·red − 0.5.
    ColorMatrix m;
    // The colour rows are zeroed so that no red comes through beside the alpha, which is then made
    // from red alone.
    m.r = m.g = m.b = {0, 0, 0, 0};
    m.a = {2, 0, 0, 0};
    m.bias = {0, 0, 0, -0.5f};
    return m;
}

// Wanted values are rounded to bytes: brightness 0.1 adds 25.5, so 200 becomes 225.5 and is wanted
// as 226. With premultiplied colour, inverting means alpha minus colour, so {100, 0, 28, 128}
// gives 28, 128 and 100. Saturation 2 meets both limits: 400 − 117.65 is held at 255 and 100 −
// 117.65 at 0.
INSTANTIATE_TEST_SUITE_P(Table, ColourOp,
                         ::testing::Values(
                             // Each channel scaled by the tan's diagonal: 0.96, 0.68 and 0.5.
                             ColourCase{"tan",
                                        [](const Img& s, Img& d) { colorMatrix(s, d, tan1()); },
                                        {200, 100, 50, 255},
                                        {192, 68, 25, 255}},
                             // Half-transparent: same factors on the unpremultiplied colour.
                             ColourCase{"tanHalfAlpha",
                                        [](const Img& s, Img& d) { colorMatrix(s, d, tan1()); },
                                        {100, 50, 26, 128},
                                        {96, 34, 13, 128}},
                             // 0.5 − 0.5·(100/255) = 0.3039 → 77.5.
                             ColourCase{"bias",
                                        [](const Img& s, Img& d) { colorMatrix(s, d, negateWithBias()); },
                                        {100, 100, 100, 255},
                                        {78, 78, 78, 255}},
                             // red 0.4 → alpha 0.3 (76.5), colour 0.
                             ColourCase{"alphaRow",
                                        [](const Img& s, Img& d) { colorMatrix(s, d, alphaFromRed()); },
                                        {102, 0, 0, 255},
                                        {0, 0, 0, 77}},
                             // Bright red clamps at 1 before alpha is applied.
                             ColourCase{"clampMax",
                                        [](const Img& s, Img& d) {
                                            // Only red is above its limit: 200/255 = 0.78 comes
                                            // down to 0.5, which is 127.5 and wanted as 128.
                                            colorClamp(s, d, {0, 0, 0, 0}, {0.5f, 1, 1, 1});
                                        },
                                        {200, 40, 0, 255},
                                        {128, 40, 0, 255}},
                             ColourCase{"clampMin",
                                        [](const Img& s, Img& d) {
                                            // The lower limit lifts green from 40 to 0.2·255 = 51;
                                            // red is already above its limit of 0.
                                            colorClamp(s, d, {0, 0.2f, 0, 0}, {1, 1, 1, 1});
                                        },
                                        {200, 40, 0, 255},
                                        {200, 51, 0, 255}},
                             // Grey = 0.2125·200 + 0.7154·100 + 0.0721·50 = 117.65.
                             ColourCase{"saturation0",
                                        [](const Img& s, Img& d) { colorControls(s, d, 0.f); },
                                        {200, 100, 50, 255},
                                        {118, 118, 118, 255}},
                             // Saturation 2: 2·c − grey.
                             ColourCase{"saturation2",
                                        [](const Img& s, Img& d) { colorControls(s, d, 2.f); },
                                        {200, 100, 50, 255},
                                        {255, 82, 0, 255}},
                             ColourCase{"brightness",
                                        [](const Img& s, Img& d) { colorControls(s, d, 1.f, 0.1f); },
                                        {200, 100, 50, 255},
                                        {226, 126, 76, 255}},
                             // (c − 127.5)·2 + 127.5.
                             ColourCase{"contrast",
                                        [](const Img& s, Img& d) { colorControls(s, d, 1.f, 0.f, 2.f); },
                                        {200, 100, 60, 255},
                                        {255, 73, 0, 255}},
                             // One stop doubles linear light: 2^(1/2.2) = 1.3704 on encoded values.
                             ColourCase{"exposure",
                                        [](const Img& s, Img& d) { exposureAdjust(s, d, 1.f); },
                                        {100, 20, 150, 255},
                                        {137, 27, 206, 255}},
                             // Two stops: 4^(1/2.2) = 1.8779; 150 clips at 255.
                             ColourCase{"exposureTwoStops",
                                        [](const Img& s, Img& d) { exposureAdjust(s, d, 2.f); },
                                        {100, 20, 150, 255},
                                        {188, 38, 255, 255}},
                             // Minus one stop: 0.7297, on the colour under its alpha.
                             ColourCase{"exposureKeepsAlpha",
                                        [](const Img& s, Img& d) { exposureAdjust(s, d, -1.f); },
                                        {100, 20, 64, 128},
                                        {73, 15, 47, 128}},
                             ColourCase{"invert",
                                        [](const Img& s, Img& d) { colorInvert(s, d); },
                                        {200, 100, 0, 255},
                                        {55, 155, 255, 255}},
                             ColourCase{"invertHalfAlpha",
                                        [](const Img& s, Img& d) { colorInvert(s, d); },
                                        {100, 0, 28, 128},
                                        {28, 128, 100, 128}},
                             ColourCase{"temperatureSame",
                                        [](const Img& s, Img& d) {
                                            // Equal source and target must cancel out and leave
                                            // the pixel as it was.
                                            temperatureAndTint(s, d, {6500, 0}, {6500, 0});
                                        },
                                        {10, 20, 30, 255},
                                        {10, 20, 30, 255}}),
                         quillora::test::RowName());

TEST(Temperature, LowerTargetWarmsHigherCools)
{
    // Index 0 is the red gain and index 2 the blue. Both calls start from 6500 and keep the second
    // value at 0, so the difference comes from the target temperature alone.
    const cv::Vec3f warm = temperatureGains({6500, 0}, {5000, 0});
    EXPECT_GT(warm[0], 1.f);
    EXPECT_LT(warm[2], 1.f);
    const cv::Vec3f cool = temperatureGains({6500, 0}, {8000, 0});
    EXPECT_LT(cool[0], 1.f);
    EXPECT_GT(cool[2], 1.f);

    const Img grey = test::solid(cv::Rect(0, 0, 1, 1), {128, 128, 128, 255});
    Img out;
    temperatureAndTint(grey, out, {6500, 0}, {5000, 0});
    const test::Px p = test::pixel(out, 0, 0);
    // The picture must get the same gains that temperatureGains reports; a tolerance of one step
    // leaves room for rounding to bytes.
    EXPECT_NEAR(p[0], 128 * warm[0], 1.0);
    EXPECT_NEAR(p[2], 128 * warm[2], 1.0);
    EXPECT_GT(p[0], p[2]);
}

}  // namespace
}  // namespace facetta::image
