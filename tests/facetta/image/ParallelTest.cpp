// Row bands whose filter runs its own parallel loop: each band must come out whole, whatever band a
// waiting thread is handed meanwhile (a shared per-thread scratch used to get overwritten mid-use).
#include "facetta/image/Parallel.h"
#include "facetta/image/Bands.h"
#include "platform/Cores.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "tests/support/Wait.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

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

// One loop at a time only where the groups ask for more threads than there are cores.
TEST(Budget, OneLoopAtATimeOnlyWhereTheGroupsCrowdTheCores)
{
    const struct {
        int cores;
        bool one;
    } rows[] = {{0, true}, {1, true}, {2, true}, {3, true}, {4, false}, {6, false}, {8, false}, {16, false}};
    for (const auto& row : rows)
        EXPECT_EQ(oneLoopAtATime(row.cores), row.one) << row.cores << " cores";
}

// A side job sitting inside one of its loops (as a background network nearly always is) must not
// make the frame's loops run on one thread: each thread's loops use its own group.
TEST(ParallelLoops, ASideThreadsLoopLeavesTheFramesGroupFree)
{
    installParallelRunner();
    const int cores = platform::allowedCores();
    if (oneLoopAtATime(cores) || cv::getNumThreads() < 2)
        GTEST_SKIP() << cores << " cores: one loop runs at a time";

    std::atomic<bool> sideInside{false}, release{false};
    std::thread job([&] {
        keepThreadToItself(1);
        cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range&) {
            sideInside = true;
            quillora::test::waitUntil([&] { return release.load(); });
        });
        keepThreadToItself(0);
    });
    ASSERT_TRUE(quillora::test::waitUntil([&] { return sideInside.load(); }));

    std::mutex lock;
    std::set<std::thread::id> seen;
    auto distinct = [&] {
        std::lock_guard<std::mutex> hold(lock);
        return seen.size();
    };
    cv::parallel_for_(
        cv::Range(0, 64),
        [&](const cv::Range&) {
            {
                std::lock_guard<std::mutex> hold(lock);
                seen.insert(std::this_thread::get_id());
            }
            // Each piece waits for a second thread to show up; run on one thread, none ever would.
            quillora::test::waitUntil([&] { return distinct() >= 2; });
        },
        64);
    release = true;
    job.join();
    EXPECT_GE(distinct(), 2u);
}

// Every index is handed out exactly once, whatever the stripe count; a loop started inside a piece
// stays on that piece's thread instead of waiting on the group it belongs to.
TEST(ParallelLoops, PiecesCoverTheRangeOnceAndNestedLoopsStayPut)
{
    installParallelRunner();
    for (const double stripes : {-1.0, 0.0, 1.0, 3.0, 7.5, 1000.0}) {
        std::vector<std::atomic<int>> hits(101);
        std::atomic<int> moved{0};
        cv::parallel_for_(
            cv::Range(-50, 51),
            [&](const cv::Range& outer) {
                const std::thread::id here = std::this_thread::get_id();
                for (int i = outer.start; i < outer.end; ++i) {
                    cv::parallel_for_(cv::Range(0, 4), [&](const cv::Range& r) {
                        if (std::this_thread::get_id() != here)
                            ++moved;
                        hits[i + 50] += r.size();
                    });
                }
            },
            stripes);
        for (int i = 0; i < 101; ++i)
            ASSERT_EQ(hits[i].load(), 4) << "index " << i - 50 << ", stripes " << stripes;
        EXPECT_EQ(moved.load(), 0) << "stripes " << stripes;
    }
}

// Inside runOnTheSpot every loop, ours and OpenCV's, nested or not, runs on the calling thread and
// still covers its range once; the loops after it are shared out again.
TEST(ParallelLoops, LoopsOnTheSpotStayOnTheCallingThread)
{
    installParallelRunner();
    if (cv::getNumThreads() < 2)
        GTEST_SKIP() << "one thread: every loop runs on the spot anyway";
    struct Seen {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<int> elsewhere{0}, rows{0}, items{0};
        void at() { elsewhere += std::this_thread::get_id() != caller; }
    } seen;
    const auto loops = [&] {
        parallelRows(
            64, 1,
            [](int r0, int r1, void* data) {
                auto& s = *static_cast<Seen*>(data);
                s.at();
                s.rows += r1 - r0;
                cv::parallel_for_(cv::Range(0, 8), [&](const cv::Range& r) {
                    s.at();
                    s.items += r.size() * (r1 - r0);
                });
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            },
            &seen);
        cv::parallel_for_(cv::Range(0, 64), [&](const cv::Range& r) {
            seen.at();
            seen.items += r.size();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
    };
    runOnTheSpot([](void* f) { (*static_cast<decltype(loops)*>(f))(); },
                 const_cast<void*>(static_cast<const void*>(&loops)));
    EXPECT_EQ(seen.rows.load(), 64);
    EXPECT_EQ(seen.items.load(), 64 * 8 + 64);
    EXPECT_EQ(seen.elsewhere.load(), 0);

    parallelRows(
        64, 1,
        [](int, int, void* data) {
            static_cast<Seen*>(data)->at();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        &seen);
    EXPECT_GT(seen.elsewhere.load(), 0) << "the group's threads take part again";
}

// Each piece draws from the caller's generator as it stood, and the caller's generator moves on
// once after a loop that drew (on several threads); a loop that draws nothing leaves it alone.
TEST(ParallelLoops, PiecesDrawFromTheCallersGenerator)
{
    installParallelRunner();
    cv::theRNG() = cv::RNG(1234);
    const cv::RNG before = cv::theRNG();
    cv::RNG expectFirst = before;
    const unsigned first = expectFirst.next();

    // A call may cover several indices; each call starts from the caller's generator.
    std::mutex lock;
    std::vector<unsigned> drawn;
    cv::parallel_for_(cv::Range(0, 32), [&](const cv::Range& r) {
        cv::RNG& rng = cv::theRNG();
        const unsigned d = cv::RNG(rng).next();
        for (int i = r.start; i < r.end; ++i)
            rng.next();
        std::lock_guard<std::mutex> hold(lock);
        drawn.push_back(d);
    });
    ASSERT_FALSE(drawn.empty());
    for (unsigned d : drawn)
        EXPECT_EQ(d, first);
    // On one thread the loop runs straight on the caller's generator, as OpenCV's own does.
    cv::RNG moved = before;
    for (int i = 0; i < (cv::getNumThreads() > 1 ? 1 : 32); ++i)
        moved.next();
    EXPECT_EQ(cv::theRNG().state, moved.state);

    const cv::RNG still = cv::theRNG();
    cv::parallel_for_(cv::Range(0, 32), [](const cv::Range&) {});
    EXPECT_EQ(cv::theRNG().state, still.state);
}

// A side thread's bands run on its group's threads, some of them pool threads; a loop started inside
// a band must stay in that group instead of spilling into the frame's.
TEST(ParallelLoops, LoopsInsideASideThreadsBandsStayInItsGroup)
{
    installParallelRunner();
    struct Seen {
        std::mutex lock;
        std::set<std::thread::id> threads;
        std::atomic<int> done{0};
    } seen;
    std::thread side([&] {
        keepThreadToItself(2);
        for (int round = 0; round < 20; ++round) {
            parallelRows(
                2, 1,
                [](int begin, int end, void* data) {
                    Seen& s = *static_cast<Seen*>(data);
                    for (int band = begin; band < end; ++band)
                        cv::parallel_for_(cv::Range(0, 256), [&](const cv::Range& r) {
                            {
                                std::lock_guard<std::mutex> hold(s.lock);
                                s.threads.insert(std::this_thread::get_id());
                            }
                            s.done += r.size();
                            volatile double x = 0;
                            for (int i = 0; i < 2000 * r.size(); ++i)
                                x = x + i;
                        });
                },
                &seen);
        }
        keepThreadToItself(0);
    });
    side.join();
    EXPECT_EQ(seen.done.load(), 20 * 2 * 256);
    EXPECT_LE(seen.threads.size(), 2u);
}

// Threads that share the frame's group run their loops at the same time, each loop whole; resizing
// the group between loops (a tool's --threads) leaves loops in flight on the old group.
TEST(ParallelLoops, LoopsOfSeveralThreadsShareTheGroupAndSurviveAResize)
{
    installParallelRunner();
    const int threads = cv::getNumThreads();
    std::atomic<bool> failed{false};
    auto loops = [&](int rounds) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<std::atomic<int>> hits(300);
            cv::parallel_for_(cv::Range(0, 300), [&](const cv::Range& r) {
                for (int i = r.start; i < r.end; ++i)
                    ++hits[i];
            });
            for (const auto& h : hits)
                if (h.load() != 1)
                    failed = true;
        }
    };
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t)
        callers.emplace_back(loops, 200);
    for (int n : {1, 3, 2, threads})
        cv::setNumThreads(n);
    for (std::thread& t : callers)
        t.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(cv::getNumThreads(), threads);
}

TEST(ParallelLoops, APiecesExceptionReachesTheCaller)
{
    installParallelRunner();
    EXPECT_THROW(cv::parallel_for_(cv::Range(0, 64),
                                   [](const cv::Range& r) {
                                       if (r.start <= 40 && 40 < r.end)
                                           throw std::runtime_error("piece 40");
                                   }),
                 std::runtime_error);
}

}  // namespace
