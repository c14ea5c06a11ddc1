#include "facetta/image/Resize.h"

#include "facetta/image/Filters.h"
#include "tests/support/KernelPaths.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <optional>
#include <string>
#include <vector>

namespace facetta::image {
namespace {

struct Case {
    cv::Size from, to;
};

// Noise over smooth ramps: neighbours differ by anything from 0 to 255, so every weight shows.
cv::Mat noisyPicture(cv::Size size, int seed)
{
    cv::Mat m(size, CV_8UC4);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    for (int r = 0; r < size.height; ++r)
        for (int x = 0; x < size.width; ++x) {
            cv::Vec4b& p = m.at<cv::Vec4b>(r, x);
            const bool noise = ((x / 7 + r / 5) & 1) != 0;
            for (int c = 0; c < 4; ++c)
                p[c] = noise ? static_cast<uchar>(rng.uniform(0, 256))
                             : static_cast<uchar>((x * (c + 1) + 3 * r) & 255);
        }
    return m;
}

struct Difference {
    int most = 0;     // largest difference of a channel
    double same = 0;  // share of channels equal
};

Difference compare(const cv::Mat& a, const cv::Mat& b)
{
    cv::Mat d;
    cv::absdiff(a, b, d);
    double most = 0;
    cv::minMaxLoc(d.reshape(1), nullptr, &most);
    const double same = 1.0 - double(cv::countNonZero(d.reshape(1))) / double(d.total() * 4);
    return {static_cast<int>(most), same};
}

class ResizeLinear : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        if (GetParam() && !processorHasAvx2())
            GTEST_SKIP() << "no AVX2 on this processor";
        path_.emplace(GetParam());
    }
    void TearDown() override { path_.reset(); }

private:
    std::optional<quillora::test::KernelPath> path_;
};

// Up by the output's 1.5 and by other factors, odd sizes, one-pixel rows and columns, and down. Whole
// ratios take the vector rows' repeating path, the others their general one; a quarter exactly its own.
TEST_P(ResizeLinear, GivesOpenCvsPixelsWithinOneLevel)
{
    const Case cases[] = {
        {{1280, 720}, {1920, 1080}},
        {{640, 360}, {1920, 1080}},
        {{7, 5}, {13, 11}},
        {{333, 211}, {500, 317}},
        {{3, 3}, {64, 64}},
        {{100, 50}, {101, 200}},
        {{1, 9}, {1, 20}},
        {{9, 1}, {20, 1}},
        {{1, 1}, {5, 3}},
        {{2, 2}, {3, 3}},
        {{4, 6}, {17, 23}},
        {{1920, 1080}, {1921, 1081}},
        {{200, 100}, {77, 41}},
        {{5, 5}, {2, 2}},
        {{161, 97}, {323, 97}},
        {{64, 48}, {64, 100}},
        {{1920, 1080}, {480, 270}},
        {{1284, 724}, {321, 181}},
    };
    int seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " -> " +
                     std::to_string(c.to.width) + "x" + std::to_string(c.to.height));
        const cv::Mat src = noisyPicture(c.from, seed++);
        cv::Mat want, got;
        cv::resize(src, want, c.to, 0, 0, cv::INTER_LINEAR);
        resizeLinear(src, got, c.to);
        ASSERT_EQ(got.size(), c.to);
        ASSERT_EQ(got.type(), CV_8UC4);
        const Difference d = compare(got, want);
        EXPECT_LE(d.most, 1);
        // A level's rounding may differ here and there, not as a rule.
        EXPECT_GT(d.same, 0.99);
    }
}

TEST_P(ResizeLinear, ReadsAViewAndWritesIntoTheBufferItWasGiven)
{
    const cv::Mat whole = noisyPicture({300, 200}, 7);
    const cv::Mat view = whole(cv::Rect(11, 9, 128, 72));  // rows not contiguous
    std::vector<uchar> memory(std::size_t(192) * 108 * 4 + 64);
    cv::Mat dst(108, 192, CV_8UC4, memory.data() + 64, 192 * 4);
    resizeLinear(view, dst, {192, 108});
    EXPECT_EQ(dst.data, memory.data() + 64);
    cv::Mat want;
    cv::resize(view.clone(), want, {192, 108}, 0, 0, cv::INTER_LINEAR);
    EXPECT_LE(compare(dst, want).most, 1);
}

TEST_P(ResizeLinear, ResizesAPictureIntoItself)
{
    cv::Mat m = noisyPicture({64, 36}, 5);
    cv::Mat want;
    cv::resize(m, want, {96, 54}, 0, 0, cv::INTER_LINEAR);
    resizeLinear(m, m, {96, 54});
    EXPECT_LE(compare(m, want).most, 1);
}

TEST_P(ResizeLinear, OtherPixelTypesAndTheSameSizeGoThrough)
{
    const cv::Mat grey(9, 7, CV_8UC1, cv::Scalar(40));
    cv::Mat out;
    resizeLinear(grey, out, {14, 18});
    EXPECT_EQ(out.type(), CV_8UC1);
    EXPECT_EQ(out.size(), cv::Size(14, 18));
    EXPECT_EQ(out.at<uchar>(17, 13), 40);

    const cv::Mat src = noisyPicture({31, 17}, 3);
    resizeLinear(src, out, src.size());
    EXPECT_EQ(compare(out, src).most, 0);
}

// Made as another pass reads the source, a band of rows at a time (bands of one row, of eight as the
// guide's pass reads them, of odd sizes), the result is resizeLinear's to the byte: down to the
// network's square, up, and to the same size.
TEST_P(ResizeLinear, RowsMadeAsTheSourceIsReadGiveTheSameBytes)
{
    const Case cases[] = {{{1920, 1080}, {256, 256}},
                          {{333, 201}, {256, 256}},
                          {{100, 60}, {256, 144}},
                          {{64, 48}, {64, 48}}};
    for (const Case& c : cases) {
        const cv::Mat src = noisyPicture(c.from, 11);
        cv::Mat want;
        resizeLinear(src, want, c.to);
        for (const int band : {1, 8, 37}) {
            SCOPED_TRACE(std::to_string(c.from.width) + "x" + std::to_string(c.from.height) + " to " +
                         std::to_string(c.to.width) + "x" + std::to_string(c.to.height) + " in bands of " +
                         std::to_string(band));
            cv::Mat got;
            LinearRows rows(src, got, c.to);
            for (int r = band; r < src.rows; r += band)
                rows.read(r);
            rows.finish();
            ASSERT_EQ(got.size(), c.to);
            EXPECT_EQ(compare(got, want).most, 0);
        }
    }
}

// The person mask's guide tells the rows as it reads them: its guide and the network's input are
// what the two passes apart give.
TEST_P(ResizeLinear, TheGuidesPassMakesTheSameInput)
{
    const cv::Mat frame = noisyPicture({1920, 1080}, 12);
    cv::Mat guide, input, wantGuide, wantInput;
    reduceBgraToGreyArea(frame, wantGuide, {512, 288});
    resizeLinear(frame, wantInput, {256, 256});
    LinearRows rows(frame, input, {256, 256});
    reduceBgraToGreyArea(frame, guide, {512, 288}, &rows);
    rows.finish();
    EXPECT_EQ(cv::norm(guide, wantGuide, cv::NORM_INF), 0);
    EXPECT_EQ(compare(input, wantInput).most, 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, ResizeLinear, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Avx2" : "Plain"; });

}  // namespace
}  // namespace facetta::image
