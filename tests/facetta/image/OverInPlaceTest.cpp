// Source-over in place: a layer over part of a canvas against hand-computed pixels, and the
// four-pixels-at-a-time overlay rows against the one-pixel sums they stand for: random pixels of
// every kind (clear, opaque, in between, colour above alpha), every row length up to a few blocks,
// fades, and the astronaut photo laid over a moved copy of itself.
#include "facetta/image/OverInPlace.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <filesystem>
#include <random>

using namespace facetta;

namespace {

// Random BGRA pixels, a third clear, a sixth opaque, the rest premultiplied; a few break the
// premultiplied rule (colour above alpha), as a hostile picture could.
std::vector<std::uint8_t> randomPixels(std::mt19937& r, int n)
{
    std::vector<std::uint8_t> p(std::size_t(4 * n));
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 11);
    for (int i = 0; i < n; ++i) {
        const int k = kind(r);
        const int a = k < 4 ? 0 : k < 6 ? 255 : byte(r);
        for (int c = 0; c < 3; ++c)
            p[std::size_t(4 * i + c)] = std::uint8_t(k == 11 ? byte(r) : a == 0 ? 0 : byte(r) * a / 255);
        p[std::size_t(4 * i + 3)] = std::uint8_t(a);
    }
    return p;
}

TEST(OverInPlace, LaysTheLayerOverTheCoveredPartOnly)
{
    // A 4×2 canvas at (10, 20) and a 3×3 layer at (12, 19): they share x 12..13, y 20..21.
    image::Img canvas = image::Img::clear({10, 20, 4, 2});
    canvas.px.setTo(cv::Scalar(200, 100, 50, 255));
    image::Img layer = image::Img::clear({12, 19, 3, 3});
    layer.px.setTo(cv::Scalar(60, 30, 0, 128));  // half-covering dark blue, premultiplied
    *reinterpret_cast<cv::Vec4b*>(layer.row(21) + 4 * 1) = cv::Vec4b(0, 0, 0, 0);       // clear at (13, 21)
    *reinterpret_cast<cv::Vec4b*>(layer.row(20) + 4 * 1) = cv::Vec4b(10, 20, 30, 255);  // opaque at (13, 20)
    image::overInPlace(layer, canvas);
    // s + d·(255 − 128)/255 rounded: 60 + 99.6, 30 + 49.8, 0 + 24.9, 128 + 127.
    EXPECT_EQ(canvas.at(12, 20), cv::Vec4b(160, 80, 25, 255));
    EXPECT_EQ(canvas.at(12, 21), cv::Vec4b(160, 80, 25, 255));
    EXPECT_EQ(canvas.at(13, 20), cv::Vec4b(10, 20, 30, 255));
    EXPECT_EQ(canvas.at(13, 21), cv::Vec4b(200, 100, 50, 255));
    for (int x : {10, 11})
        for (int y : {20, 21})
            EXPECT_EQ(canvas.at(x, y), cv::Vec4b(200, 100, 50, 255)) << x << ", " << y;
}

// The two roundings the drawing code has used for d·k/255 are the same number for every pair of bytes.
TEST(OverInPlace, BothRoundingsOfTheScaledPixelAgree)
{
    for (int x = 0; x < 256; ++x)
        for (int k = 0; k < 256; ++k) {
            const int t = x * k + 128;
            ASSERT_EQ((x * k + 127) / 255, (t + (t >> 8)) >> 8) << x << " × " << k;
        }
}

struct RowCase {
    int fade;  // 0: no mask
};

class OverRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(OverRows, MatchTheOnePixelSumsExactly)
{
    const int fade = GetParam().fade;
    std::mt19937 r(std::uint32_t(17 + fade));
    for (int n = 0; n <= 37; ++n)
        for (int rep = 0; rep < 200; ++rep) {
            const auto s = randomPixels(r, n), m = randomPixels(r, n), d = randomPixels(r, n);
            auto fast = d, slow = d;
            if (fade) {
                image::cutOverRow(s.data(), m.data(), fade, fast.data(), n);
                image::cutOverPixels(s.data(), m.data(), fade, slow.data(), n);
            } else {
                image::overRow(s.data(), fast.data(), n);
                image::overPixels(s.data(), slow.data(), n);
            }
            ASSERT_EQ(fast, slow) << "length " << n << ", fade " << fade;
        }
}

INSTANTIATE_TEST_SUITE_P(Fades, OverRows,
                         ::testing::Values(RowCase{0}, RowCase{1}, RowCase{77}, RowCase{254}, RowCase{255}));

TEST(OverRowsOnAPhoto, MatchTheOnePixelSumsExactly)
{
    const auto path = std::filesystem::path(QUILLORA_SOURCE_DIR) / "resources/media/generated/astronaut.png";
    cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
    if (bgr.empty())
        GTEST_SKIP() << "the astronaut photo is made by scripts/setup";
    // The photo cut by a soft circle (premultiplied), over the photo moved by a few pixels.
    cv::Mat photo, alpha(bgr.size(), CV_8U, cv::Scalar(0));
    cv::circle(alpha, {bgr.cols / 2, bgr.rows / 2}, bgr.rows / 3, cv::Scalar(255), cv::FILLED);
    cv::GaussianBlur(alpha, alpha, cv::Size(), 12);
    cv::cvtColor(bgr, photo, cv::COLOR_BGR2BGRA);
    std::vector<cv::Mat> planes;
    cv::split(photo, planes);
    for (int c = 0; c < 3; ++c)
        cv::multiply(planes[std::size_t(c)], alpha, planes[std::size_t(c)], 1 / 255.0);
    planes[3] = alpha;
    cv::merge(planes, photo);
    cv::Mat under;
    cv::cvtColor(bgr, under, cv::COLOR_BGR2BGRA);
    under = under(cv::Rect(3, 5, bgr.cols - 3, bgr.rows - 5)).clone();
    const int w = under.cols, h = under.rows;
    for (int fade : {0, 200, 255}) {
        cv::Mat fast = under.clone(), slow = under.clone();
        for (int y = 0; y < h; ++y) {
            const auto* s = photo.ptr<std::uint8_t>(y);
            if (fade) {
                image::cutOverRow(s, s, fade, fast.ptr<std::uint8_t>(y), w);
                image::cutOverPixels(s, s, fade, slow.ptr<std::uint8_t>(y), w);
            } else {
                image::overRow(s, fast.ptr<std::uint8_t>(y), w);
                image::overPixels(s, slow.ptr<std::uint8_t>(y), w);
            }
        }
        EXPECT_EQ(cv::norm(fast, slow, cv::NORM_INF), 0) << "fade " << fade;
        EXPECT_GT(cv::norm(fast, under, cv::NORM_INF), 0);  // something was laid over
    }
}

}  // namespace
