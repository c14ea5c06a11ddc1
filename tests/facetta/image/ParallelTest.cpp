// Row bands whose filter runs its own parallel loop: each band must come out whole, whatever band a
// waiting thread is handed meanwhile (a shared per-thread scratch used to get overwritten mid-use).
#include "facetta/image/Parallel.h"
#include "facetta/image/Bands.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <thread>

namespace {

using namespace facetta::image;

void nestedBlur(const cv::Mat& in, cv::Mat& out)
{
    cv::GaussianBlur(in, out, cv::Size(9, 9), 2.0, 2.0, cv::BORDER_REPLICATE | cv::BORDER_ISOLATED);
    // Keep this band's thread waiting on nested work, so it is free to be handed another band.
    parallelRows(
        32, 1, [](int, int, void*) { std::this_thread::sleep_for(std::chrono::microseconds(100)); }, nullptr);
}

TEST(ParallelBands, BandsWithNestedLoopsMatchTheWholePicture)
{
    installParallelRunner();
    cv::Mat src(720, 640, CV_8UC1);
    cv::randu(src, 0, 255);
    cv::Mat expected;
    cv::GaussianBlur(src, expected, cv::Size(9, 9), 2.0, 2.0, cv::BORDER_REPLICATE);
    cv::Mat warm(src.size(), src.type());
    detail::bandedFilter(src, warm, 8, nestedBlur);  // OpenCV sets up its filter tables on first use

    for (int round = 0; round < 20; ++round) {
        cv::Mat out(src.size(), src.type(), cv::Scalar(0));
        detail::bandedFilter(src, out, 8, nestedBlur);
        ASSERT_EQ(cv::norm(out, expected, cv::NORM_INF), 0.0) << "round " << round;
    }
}

// The frame's group and the two side jobs together ask for no more than the machine's cores: fewer
// waiting pool threads spin between loops. Two cores still give the frame two threads.
struct BudgetRow {
    const char* name;
    int cores, frame, side;
};
using quillora::test::PrintTo;

class Budget : public ::testing::TestWithParam<BudgetRow> {};

TEST_P(Budget, SharesTheCoresBetweenTheFrameAndTheSideJobs)
{
    const BudgetRow& row = GetParam();
    const ThreadBudget b = threadBudget(row.cores);
    EXPECT_EQ(b.frame, row.frame);
    EXPECT_EQ(b.side, row.side);
    EXPECT_LE(b.frame + 2 * b.side, std::max(row.cores, 4));
}

INSTANTIATE_TEST_SUITE_P(Table, Budget,
                         ::testing::Values(BudgetRow{"one_core", 1, 1, 1}, BudgetRow{"two_cores", 2, 2, 1},
                                           BudgetRow{"four_cores", 4, 2, 1}, BudgetRow{"six_cores", 6, 3, 1},
                                           BudgetRow{"eight_cores", 8, 4, 1}, BudgetRow{"sixteen_cores", 16, 8, 1},
                                           BudgetRow{"no_cores_reported", 0, 1, 1}),
                         quillora::test::RowName());

}  // namespace
