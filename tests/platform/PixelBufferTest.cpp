/*
 * Checks the memory layout of single pixel buffers and the life of buffers lent out by a pool. A
 * buffer has four bytes per pixel, rows padded to 64 bytes and zeroed memory. A pool creates
 * buffers up to a fixed number, lends them as shared references and gets one back when its last
 * holder lets go. When all are out, take gives nothing and counts the refusal. Buffers that go
 * unneeded for a whole round are freed, and a buffer still held may outlive its pool.
 */
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

// The stride is width times four, rounded up to a multiple of 64. Width 17 needs 68 bytes and gets
// 128; width 1366 needs 5464 and gets 5504.
struct StrideCase {
    int width;
    std::size_t stride;
};

class PixelBufferStride : public ::testing::TestWithParam<StrideCase> {};

TEST_P(PixelBufferStride, RowsAre64ByteAligned)
{
    const auto c = GetParam();
    auto buffer = PixelBuffer::create(c.width, 3);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->bytesPerRow(), c.stride);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->data()) % 64, 0u);
    // An aligned start is not enough: the stride must also be a multiple of 64 for later rows to
    // stay aligned.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->row(2)) % 64, 0u);
    for (std::size_t i = 0; i < buffer->byteCount(); ++i)
        ASSERT_EQ(buffer->data()[i], 0) << "not cleared at " << i;
}

INSTANTIATE_TEST_SUITE_P(Widths, PixelBufferStride,
                         ::testing::Values(StrideCase{1, 64}, StrideCase{16, 64}, StrideCase{17, 128},
                                           StrideCase{1920, 7680}, StrideCase{1366, 5504}),
                         [](const auto& info) { return "Width" + std::to_string(info.param.width); });

// A single buffer reports a bad size by an empty result, while a pool throws from its constructor,
// also when it may hold no buffers at all.
TEST(PixelBuffer, RejectsEmptySizes)
{
    EXPECT_FALSE(PixelBuffer::create(0, 10));
    EXPECT_FALSE(PixelBuffer::create(10, -1));
    EXPECT_THROW(PixelBufferPool(0, 10, 2), std::invalid_argument);
    EXPECT_THROW(PixelBufferPool(10, 10, 0), std::invalid_argument);
}

TEST(PixelBufferPool, GivesNoneWhenExhaustedAndCountsIt)
{
    PixelBufferPool pool(64, 32, 2);
    auto a = pool.take();
    auto b = pool.take();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->data(), b->data());
    EXPECT_EQ(a->width(), 64);
    EXPECT_EQ(a->height(), 32);
    EXPECT_EQ(pool.outstanding(), 2);
    EXPECT_FALSE(pool.take());
    // The second refusal shows that each failed take is counted, not just the change to empty.
    EXPECT_FALSE(pool.take());
    EXPECT_EQ(pool.exhaustedCount(), 2u);
}

TEST(PixelBufferPool, LastHolderReturnsTheBufferForReuse)
{
    // With room for one buffer, a take can succeed only after the last reference is gone.
    PixelBufferPool pool(8, 8, 1);
    std::uint8_t* first = nullptr;
    {
        auto a = pool.take();
        ASSERT_TRUE(a);
        first = a->data();
        // A mark to recognise the memory by. It is still there after reuse, so a recycled buffer
        // is not cleared and whoever takes one must overwrite the old picture.
        first[0] = 42;
        auto copy = a;  // a second holder on another path
        a.reset();
        EXPECT_FALSE(pool.take());  // still held by `copy`
    }
    EXPECT_EQ(pool.outstanding(), 0);
    auto again = pool.take();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->data(), first);  // the same memory, not a new allocation
    EXPECT_EQ(again->data()[0], 42);
}

TEST(PixelBufferPool, BuffersOutliveTheirPool)
{
    PixelBufferRef survivor;
    {
        PixelBufferPool pool(16, 16, 2);
        survivor = pool.take();
        ASSERT_TRUE(survivor);
    }
    // The last byte of the buffer: row 15 of 16, and byte 63 of 16 pixels at four bytes each.
    survivor->row(15)[63] = 7;  // still valid memory
    survivor.reset();           // freed, not returned (run under sanitizers to see)
    SUCCEED();
}

TEST(PixelBufferPool, SharedAcrossThreads)
{
    PixelBufferPool pool(32, 32, 4);
    std::vector<std::thread> threads;
    // Counts successful takes from four threads, so it has to be atomic.
    std::atomic<int> got{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                // The reference dies at the end of the if, so a thread holds at most one buffer at
                // a time.
                if (auto b = pool.take()) {
                    b->data()[0] = 1;
                    ++got;
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(pool.outstanding(), 0);
    // Four threads make 1000 attempts each, and each attempt must show up once, as a buffer or as
    // a refusal. How they split depends on timing, so just the sum is checked.
    EXPECT_EQ(std::uint64_t(got.load()) + pool.exhaustedCount(), 4000u);
}

TEST(PixelBufferPool, BuffersLeftFreeForAWholeRoundAreFreed)
{
    PixelBufferPool pool(64, 32, 6);
    {
        // A hold-up: five out at once.
        std::vector<PixelBufferRef> held;
        for (int i = 0; i < 5; ++i)
            held.push_back(pool.take());
        ASSERT_TRUE(held.back());
    }
    EXPECT_EQ(pool.made(), 5);
    // One at a time from then on: after a round without the hold-up in it, four were never needed.
    for (int i = 0; i < 2 * PixelBufferPool::trimRound; ++i)
        ASSERT_TRUE(pool.take());
    EXPECT_EQ(pool.made(), 1);
    // Two at a time: the pool grows back to two and keeps them.
    for (int i = 0; i < 3 * PixelBufferPool::trimRound; ++i) {
        auto a = pool.take();
        auto b = pool.take();
        ASSERT_TRUE(a && b);
    }
    EXPECT_EQ(pool.made(), 2);
    // Making a new buffer below the limit of six is ordinary growth and must not count as a
    // refusal.
    EXPECT_EQ(pool.exhaustedCount(), 0u);
}

TEST(PixelBuffer, APictureSizedBufferStartsClear)
{
    auto big = PixelBuffer::create(1920, 1080);
    ASSERT_TRUE(big);
    // Samples the first, middle and last row at the first, middle and last byte of the visible
    // width. The stride is 1920 times 4, or 7680, so the last sample is at byte 7679.
    for (int y : {0, 539, 1079})
        for (int x : {0, 960 * 4, 1919 * 4 + 3})
            EXPECT_EQ(big->row(y)[x], 0);
    big->row(1079)[1919 * 4 + 3] = 9;  // writable to its last byte
}
