/*
 * Checks how two premultiplied pictures are combined, with and without a mask that weighs them.
 * The first table puts one fixed pair of pixels through each listed operation and compares with
 * hand-computed results. The tests after it look at geometry: the result covers the union of both
 * extents, is clear where neither picture reaches, and may be written over one of its sources. The
 * mask tests then mix an input and a background by luminance, by alpha or by a plain one-channel
 * matrix.
 */
#include "Pixels.h"

#include "facetta/image/Composite.h"
#include "tests/support/Rows.h"

#include <functional>

namespace facetta::image {
namespace {

using test::near;
using test::Px;

// One half-transparent orange-ish pixel over one opaque blue-ish pixel (premultiplied R, G, B, A).
constexpr Px kSrc{100, 50, 0, 128};
// The background is opaque, which shortens several formulas: sourceOut leaves nothing, and
// sourceAtop gives the same pixel as sourceOver.
constexpr Px kBg{40, 80, 200, 255};

struct PairCase {
    const char* name;
    std::function<void(const Img&, const Img&, Img&)> op;
    Px want;
};

class PairOp : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairOp, GivesTheHandComputedPixel)
{
    const PairCase& c = GetParam();
    const Img s = test::solid(cv::Rect(0, 0, 2, 2), kSrc);
    const Img b = test::solid(cv::Rect(0, 0, 2, 2), kBg);
    Img d;
    c.op(s, b, d);
    EXPECT_EQ(d.extent, cv::Rect(0, 0, 2, 2));
    EXPECT_TRUE(near(test::pixel(d, 1, 1), c.want));
}

// Worked for red with s = 100, b = 40 and αs = 128/255: the background left showing is 40·127/255
// = 19.9, so sourceOver gives 119.9, wanted as 120. Divide has s/αs = 0.78 over b = 0.16, which is
// held at 1 and weighs 128, and 128 + 19.9 gives 148. Addition holds the alpha sum 128 + 255 at
// 255.
INSTANTIATE_TEST_SUITE_P(
    Table, PairOp,
    ::testing::Values(
        // s + b·127/255
        PairCase{"sourceOver", sourceOver, {120, 90, 100, 255}}, PairCase{"sourceOut", sourceOut, {0, 0, 0, 0}},
        PairCase{"sourceAtop", sourceAtop, {120, 90, 100, 255}},
        // s·b/255 per channel
        PairCase{"multiplyCompositing", multiplyCompositing, {16, 16, 0, 128}},
        PairCase{"additionCompositing", additionCompositing, {140, 130, 200, 255}},
        PairCase{"maximumCompositing", maximumCompositing, {100, 80, 200, 255}},
        // s·b + b·(1 − αs)
        PairCase{"multiplyBlend", multiplyBlend, {36, 56, 100, 255}},
        // min(s·αb, b·αs) + b·(1 − αs)
        PairCase{"darkenBlend", darkenBlend, {40, 80, 100, 255}},
        PairCase{"lightenBlend", lightenBlend, {120, 90, 200, 255}},
        // Soft light and divide (source over background) worked out on unpremultiplied colour
        // (cs = s/αs, cb = b).
        PairCase{"softLightBlend", softLightBlend, {57, 74, 178, 255}},
        PairCase{"divideBlend", divideBlend, {148, 168, 100, 255}},
        // 0.75·s + 0.25·b
        PairCase{"dissolveQuarter",
                 [](const Img& s, const Img& b, Img& d) { dissolve(s, b, 0.25f, d); },
                 {85, 58, 50, 160}},
        PairCase{"dissolveEnd", [](const Img& s, const Img& b, Img& d) { dissolve(s, b, 1.f, d); }, kBg}),
    quillora::test::RowName());

TEST(Compositing, CoversTheUnionWithClearOutsideEachPicture)
{
    const Img s = test::solid(cv::Rect(0, 0, 2, 1), {255, 0, 0, 255});
    const Img b = test::solid(cv::Rect(4, 2, 1, 1), {0, 0, 255, 255});
    Img d;
    sourceOver(s, b, d);
    // The background ends at x = 5 and y = 3, hence 5 by 3. Pixel (2, 1) lies in neither picture.
    EXPECT_EQ(d.extent, cv::Rect(0, 0, 5, 3));
    EXPECT_TRUE(near(test::pixel(d, 1, 0), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(test::pixel(d, 4, 2), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(near(test::pixel(d, 2, 1), {0, 0, 0, 0}, 0));
}

// Pictures of the same width, one reaching below the other (a part stretched down over its picture):
// the rows one of them lacks are clear, on pictures wide enough to need every band's scratch rows.
TEST(Compositing, SameWidthPicturesOfDifferentHeightsCoverTheUnion)
{
    const Img s = test::solid(cv::Rect(0, -40, 3000, 100), {255, 0, 0, 255});
    const Img b = test::solid(cv::Rect(0, 0, 3000, 200), {0, 0, 255, 255});
    // Both orders are tried so that each argument is once the picture lacking rows. The extents
    // run from −40 to 60 and from 0 to 200, so the union is 240 high; at y = 30 both are present
    // and the first argument must win.
    for (const bool sourceBelow : {true, false}) {
        Img d;
        if (sourceBelow)
            sourceOver(s, b, d);
        else
            sourceOver(b, s, d);
        EXPECT_EQ(d.extent, cv::Rect(0, -40, 3000, 240));
        EXPECT_TRUE(near(test::pixel(d, 2999, -40), {255, 0, 0, 255}, 0));
        EXPECT_TRUE(near(test::pixel(d, 10, 150), {0, 0, 255, 255}, 0));
        EXPECT_TRUE(near(test::pixel(d, 10, 30), sourceBelow ? Px{255, 0, 0, 255} : Px{0, 0, 255, 255}, 0));
    }
}

TEST(Compositing, DestinationMayBeASourceThatGrows)
{
    Img s = test::solid(cv::Rect(0, 0, 1, 1), {255, 0, 0, 255});
    const Img b = test::solid(cv::Rect(1, 0, 1, 1), {0, 255, 0, 255});
    // The destination has to widen from one pixel to two while its old pixel is still needed as
    // input.
    sourceOver(s, b, s);
    EXPECT_EQ(s.extent, cv::Rect(0, 0, 2, 1));
    EXPECT_TRUE(near(test::pixel(s, 0, 0), {255, 0, 0, 255}, 0));
    EXPECT_TRUE(near(test::pixel(s, 1, 0), {0, 255, 0, 255}, 0));
}

struct MaskCase {
    const char* name;
    Px mask;
    MaskChannel channel;
    Px want;
};

class BlendWithMask : public ::testing::TestWithParam<MaskCase> {};

// The result is input·w + background·(1 − w). For grey 64, w = 64/255 = 0.25, so red is 200·0.25 =
// 50 and blue 100·0.75 = 75.
TEST_P(BlendWithMask, MixesBackgroundToInputByTheMask)
{
    const MaskCase& c = GetParam();
    const Img s = test::solid(cv::Rect(0, 0, 2, 2), {200, 0, 0, 255});
    const Img b = test::solid(cv::Rect(0, 0, 2, 2), {0, 0, 100, 255});
    const Img m = test::solid(cv::Rect(0, 0, 2, 2), c.mask);
    Img d;
    blendWithMask(s, b, m, d, c.channel);
    EXPECT_TRUE(near(test::pixel(d, 0, 1), c.want));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlendWithMask,
    ::testing::Values(MaskCase{"white", {255, 255, 255, 255}, MaskChannel::Luminance, {200, 0, 0, 255}},
                      MaskCase{"black", {0, 0, 0, 255}, MaskChannel::Luminance, {0, 0, 100, 255}},
                      // grey 64: weight 0.25
                      MaskCase{"quarterGrey", {64, 64, 64, 255}, MaskChannel::Luminance, {50, 0, 75, 255}},
                      // alpha mask: the alpha weighs, the colour does not
                      MaskCase{"alphaHalf", {0, 0, 0, 128}, MaskChannel::Alpha, {100, 0, 50, 255}},
                      MaskCase{"alphaClear", {0, 0, 0, 0}, MaskChannel::Alpha, {0, 0, 100, 255}}),
    quillora::test::RowName());

TEST(BlendWithMask, OutsideTheMaskShowsTheBackground)
{
    const Img s = test::solid(cv::Rect(0, 0, 4, 1), {200, 0, 0, 255});
    const Img b = test::solid(cv::Rect(0, 0, 4, 1), {0, 0, 100, 255});
    // The mask covers x = 0 and 1 only. Its four channels are all 255, so inside it the weight is
    // one, and beyond its edge it must count as zero.
    const Img m = test::solid(cv::Rect(0, 0, 2, 1), {255, 255, 255, 255});
    Img d;
    blendWithMask(s, b, m, d);
    EXPECT_TRUE(near(test::pixel(d, 1, 0), {200, 0, 0, 255}, 0));
    EXPECT_TRUE(near(test::pixel(d, 3, 0), {0, 0, 100, 255}, 0));
}

}  // namespace
}  // namespace facetta::image

namespace facetta::image {
namespace {

TEST(BlendWithGreyMask, WeighsByTheOneChannelMask)
{
    const Img s = test::solid(cv::Rect(0, 0, 3, 1), {200, 0, 0, 255});
    const Img b = test::solid(cv::Rect(0, 0, 3, 1), {0, 0, 100, 255});
    // A bare matrix has no extent of its own, so it is given the same 3 by 1 size as the pictures,
    // one weight per pixel: 0, 0.25 and 1.
    const cv::Mat grey = (cv::Mat_<std::uint8_t>(1, 3) << 0, 64, 255);
    Img d;
    blendWithMask(s, b, grey, d);
    EXPECT_TRUE(test::near(test::pixel(d, 0, 0), {0, 0, 100, 255}, 0));
    EXPECT_TRUE(test::near(test::pixel(d, 1, 0), {50, 0, 75, 255}));
    EXPECT_TRUE(test::near(test::pixel(d, 2, 0), {200, 0, 0, 255}, 0));
}

}  // namespace
}  // namespace facetta::image
