// The four-pixels-at-a-time overlay rows against the one-pixel sums they stand for: random pixels of
// every kind (clear, opaque, in between, colour above alpha), every row length up to a few blocks,
// fades, and the astronaut photo laid over a moved copy of itself.
#include "facetta/looks/PixelOver.h"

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
                pixels::cutOverRow(s.data(), m.data(), fade, fast.data(), n);
                pixels::cutOverPixels(s.data(), m.data(), fade, slow.data(), n);
            } else {
                pixels::overRow(s.data(), fast.data(), n);
                pixels::overPixels(s.data(), slow.data(), n);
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
                pixels::cutOverRow(s, s, fade, fast.ptr<std::uint8_t>(y), w);
                pixels::cutOverPixels(s, s, fade, slow.ptr<std::uint8_t>(y), w);
            } else {
                pixels::overRow(s, fast.ptr<std::uint8_t>(y), w);
                pixels::overPixels(s, slow.ptr<std::uint8_t>(y), w);
            }
        }
        EXPECT_EQ(cv::norm(fast, slow, cv::NORM_INF), 0) << "fade " << fade;
        EXPECT_GT(cv::norm(fast, under, cv::NORM_INF), 0);  // something was laid over
    }
}

}  // namespace
