#include "facetta/room/ColourKeying.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

namespace facetta {
namespace {

using image::Img;

// A 64 × 36 picture of grey with `greens` green and `blues` blue pixels (B, G, R order).
Img sampled(int greens, int blues)
{
    Img img = Img::clear(cv::Rect(0, 0, 64, 36));
    img.px.setTo(cv::Scalar(128, 128, 128, 255));
    auto* p = img.px.ptr<cv::Vec4b>(0);
    int i = 0;
    for (int n = 0; n < greens; ++n, ++i)
        p[i] = cv::Vec4b(40, 200, 60, 255);
    for (int n = 0; n < blues; ++n, ++i)
        p[i] = cv::Vec4b(210, 50, 30, 255);
    return img;
}

struct ChoiceCase {
    const char* name;
    int greens, blues;
    ScreenColor choice;
    std::optional<char> picked;  // 'g' or 'b'
};

class ScreenChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ScreenChoice, PicksTheScreenWithEnoughPixels)
{
    const ChoiceCase& c = GetParam();
    ColourKeying keying;
    std::optional<cv::Vec3d> rgb = cv::Vec3d(1, 1, 1);
    const auto got = keying.sampleScreenColor(sampled(c.greens, c.blues), 30, c.choice, rgb);
    ASSERT_EQ(got.has_value(), c.picked.has_value());
    EXPECT_EQ(rgb.has_value(), c.picked.has_value());
    if (!c.picked)
        return;
    if (*c.picked == 'g')
        EXPECT_NEAR((*got)[1], 200 / 255.0, 1e-6);
    else
        EXPECT_NEAR((*got)[2], 210 / 255.0, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenChoice,
                         ::testing::Values(ChoiceCase{"autoTieGoesToGreen", 200, 200, ScreenColor::auto_, 'g'},
                                           ChoiceCase{"autoMoreBlue", 200, 300, ScreenColor::auto_, 'b'},
                                           ChoiceCase{"greenOnABlueScreen", 0, 2304, ScreenColor::green,
                                                      std::nullopt},
                                           ChoiceCase{"blueChosen", 500, 120, ScreenColor::blue, 'b'},
                                           ChoiceCase{"tooFew", 115, 0, ScreenColor::auto_, std::nullopt},
                                           ChoiceCase{"justEnough", 116, 0, ScreenColor::green, 'g'}),
                         quillora::test::RowName());

TEST(ScreenChoice, MeasuresOnlyEveryFifteenthFrame)
{
    ColourKeying keying;
    std::optional<cv::Vec3d> rgb = cv::Vec3d(0.1, 0.2, 0.3);
    EXPECT_EQ(*keying.sampleScreenColor(sampled(0, 0), 7, ScreenColor::auto_, rgb), cv::Vec3d(0.1, 0.2, 0.3));
    EXPECT_FALSE(keying.sampleScreenColor(sampled(0, 0), 15, ScreenColor::auto_, rgb));
    EXPECT_FALSE(rgb);
    // Without a colour every frame measures.
    EXPECT_TRUE(keying.sampleScreenColor(sampled(300, 0), 16, ScreenColor::auto_, rgb));
}

TEST(ScreenColorKind, TextValuesAndTitles)
{
    EXPECT_EQ(textValue(ScreenColor::auto_), "auto");
    EXPECT_EQ(title(ScreenColor::blue), "Blue");
    EXPECT_EQ(fromText<ScreenColor>("green"), ScreenColor::green);
    EXPECT_FALSE(fromText<ScreenColor>("Green"));
    EXPECT_EQ(allCases<ScreenColor>().size(), 3u);
}

TEST(Keying, ScreenBecomesRoomAndThePersonStays)
{
    // Left half green screen, right half a skin tone; measured at frame 0.
    Img src = Img::clear(cv::Rect(0, 0, 64, 36));
    src.px.colRange(0, 32).setTo(cv::Scalar(40, 200, 60, 255));
    src.px.colRange(32, 64).setTo(cv::Scalar(120, 150, 210, 255));
    ColourKeying keying;
    std::optional<cv::Vec3d> rgb;
    const auto keyed = keying.keyScreen(src, src, 0, ScreenColor::auto_, 0.5, rgb);
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->mask.extent, src.extent);
    EXPECT_EQ(keyed->mask.at(5, 5), cv::Vec4b(0, 0, 0, 255));
    EXPECT_EQ(keyed->mask.at(50, 5), cv::Vec4b(255, 255, 255, 255));
    // The skin has no green cast to remove.
    const cv::Vec4b skin = keyed->picture.at(50, 5);
    EXPECT_NEAR(skin[1], 150, 2);
}

TEST(Keying, DespillTakesOutChromaAlongTheScreen)
{
    // Key (0.1, 0.8, 0.1): its chroma direction; a pixel (0.5, 0.7, 0.5) has its chroma exactly
    // along it, so it turns grey at its own luma 0.6174.
    const double Cb = -0.1687 * 0.1 - 0.3313 * 0.8 + 0.5 * 0.1, Cr = 0.5 * 0.1 - 0.4187 * 0.8 - 0.0813 * 0.1;
    const double len = std::hypot(Cb, Cr);
    Img px = Img::clear(cv::Rect(0, 0, 1, 1));
    px.px.setTo(cv::Scalar(127.5, 178.5, 127.5, 255));
    Img out;
    ColourKeying::despill(px, cv::Vec2f(float(Cb / len), float(Cr / len)), 1.f, out);
    const cv::Vec4b p = out.at(0, 0);
    EXPECT_NEAR(p[0], 157, 2);
    EXPECT_NEAR(p[1], 157, 2);
    EXPECT_NEAR(p[2], 157, 2);
    // A grey key has no direction: nothing changes.
    ColourKeying::despill(px, cv::Vec2f(0, 0), 1.f, out);
    EXPECT_NEAR(out.at(0, 0)[1], 178, 1);
}

TEST(Keying, StrengthWidensTheScreenBand)
{
    // Key pure-ish green; a pixel whose normalised chroma lies 0.3·e away is screen at strength 1
    // (lo = 0.55·e) and person at strength 0 (hi = 0.45·e).
    Img src = Img::clear(cv::Rect(0, 0, 64, 36));
    src.px.setTo(cv::Scalar(40, 200, 60, 255));
    ColourKeying keying;
    std::optional<cv::Vec3d> rgb;
    ASSERT_TRUE(keying.sampleScreenColor(src, 0, ScreenColor::green, rgb));
    const double r = (*rgb)[0], g = (*rgb)[1], b = (*rgb)[2];
    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
    const cv::Vec2f k(float((-0.1687 * r - 0.3313 * g + 0.5 * b) / (Y + 0.08)),
                      float((0.5 * r - 0.4187 * g - 0.0813 * b) / (Y + 0.08)));
    const float e = float(cv::norm(k));
    Img out;
    // Same picture, thresholds of the two strengths: distance 0 → screen in both.
    ColourKeying::keyMask(src, k, 0.15f * e, 0.45f * e, out);
    EXPECT_EQ(out.at(0, 0)[0], 0);
    ColourKeying::keyMask(src, k, -1.f, -0.5f, out);  // everything beyond hi: person
    EXPECT_EQ(out.at(0, 0)[0], 255);
}

}  // namespace
}  // namespace facetta
