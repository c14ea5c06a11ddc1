#include "facetta/room/UpscaleByTwo.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace facetta {
namespace {

struct DoublingRow {
    const char* name;
    int width, height, type;
};

class Doubling : public ::testing::TestWithParam<DoublingRow> {};

// Random pixels are the hardest case for a linear scale-up: every output pixel is checked against
// OpenCV's own linear resize, edges and row tails included.
TEST_P(Doubling, MatchesLinearResizeWithinOneLevel)
{
    const DoublingRow& r = GetParam();
    cv::Mat small(r.height, r.width, r.type);
    cv::randu(small, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat doubled, want;
    doubleSize(small, doubled);
    cv::resize(small, want, cv::Size(2 * r.width, 2 * r.height), 0, 0, cv::INTER_LINEAR);
    ASSERT_EQ(doubled.size(), want.size());
    EXPECT_LE(cv::norm(doubled, want, cv::NORM_INF), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Doubling,
                         ::testing::Values(DoublingRow{"greyWide", 67, 40, CV_8UC1},
                                           DoublingRow{"colourWide", 67, 40, CV_8UC4},
                                           DoublingRow{"greyTiny", 3, 2, CV_8UC1},
                                           DoublingRow{"colourOneColumn", 1, 5, CV_8UC4},
                                           DoublingRow{"colourFullHd", 1920, 1080, CV_8UC4}),
                         quillora::test::RowName());

TEST(Doubling, SpansMatchTheWholeRow)
{
    // A span starting anywhere even gives the same pixels as the whole row at those columns.
    cv::Mat small(4, 53, CV_8UC4);
    cv::randu(small, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::Mat whole;
    doubleSize(small, whole);
    std::vector<std::uint8_t> scratch;
    for (const auto& [x0, x1] :
         {std::pair{0, 106}, std::pair{2, 17}, std::pair{40, 106}, std::pair{104, 106}, std::pair{16, 48}}) {
        std::vector<std::uint8_t> span(static_cast<std::size_t>(4 * (x1 - x0)));
        for (int y = 0; y < whole.rows; ++y) {
            const DoubledRows rows = doubledRowsOf(y, small.rows);
            doubleRowSpan(small.ptr<std::uint8_t>(rows.nearRow), small.ptr<std::uint8_t>(rows.farRow), small.cols, 4,
                          x0, x1, span.data(), scratch);
            EXPECT_EQ(0, std::memcmp(span.data(), whole.ptr<std::uint8_t>(y) + 4 * x0, span.size()))
                << "row " << y << " span " << x0 << ".." << x1;
        }
    }
}

}  // namespace
}  // namespace facetta
