// The call feed's ring: waiting for a buffer plus the cushion, the cushion growing with the largest
// block, catching up on a backlog, and going back to waiting after an underrun.
#include "voice/FeedRing.h"

#include <gtest/gtest.h>

#include <vector>

using namespace voice;

namespace {

// Sample i holds from + i, so with from at 1 a value is its stream position plus one and can't be
// mistaken for the zeros of a waiting ring.
std::vector<float> ramp(int count, float from)
{
    std::vector<float> v(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        v[std::size_t(i)] = from + float(i);
    return v;
}

TEST(FeedRing, waitsForBufferPlusCushionThenPlays)
{
    FeedRing ring;
    std::vector<float> out(512);
    const auto a = ramp(1024, 1);
    ring.write(a.data(), 1024);
    ring.read(out.data(), 512);  // 1024 waiting < 512 + 1024
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_FALSE(ring.primed());
    // The read above took nothing from the ring, so playback below begins at 1 and not at 513.
    const auto b = ramp(1024, 1025);
    ring.write(b.data(), 1024);  // 2048 ≥ 1536
    ring.read(out.data(), 512);
    EXPECT_TRUE(ring.primed());
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[511], 512.0f);
    EXPECT_EQ(ring.cushion(), 1024);
}

TEST(FeedRing, exactlyBufferPlusCushionStartsPlay)
{
    FeedRing ring;
    std::vector<float> out(512);
    const auto a = ramp(1536, 1);
    // Two writes reach 1535 samples, one short of 512 + 1024. A single large write would raise the
    // cushion, and the threshold with it.
    ring.write(a.data(), 1024);
    ring.write(a.data() + 1024, 511);
    ring.read(out.data(), 512);
    EXPECT_FALSE(ring.primed());
    ring.write(a.data() + 1535, 1);
    ring.read(out.data(), 512);
    EXPECT_TRUE(ring.primed());
    EXPECT_EQ(out[0], 1.0f);
}

TEST(FeedRing, largeBacklogJumpsAheadKeepingBufferPlusCushion)
{
    FeedRing ring;
    const auto a = ramp(9000, 1);
    ring.write(a.data(), 1000);
    ring.write(a.data() + 1000, 1000);
    for (int at = 2000; at < 9000; at += 1000)
        ring.write(a.data() + at, 1000);
    ASSERT_EQ(ring.cushion(), 1024);
    std::vector<float> out(512);
    ring.read(out.data(), 512);  // 9000 > 512 + 3072 + 4096
    // The jump leaves 1536 samples waiting, so reading starts at position 7464, whose value is
    // 7465; taking 512 then leaves 1024.
    EXPECT_EQ(out[0], float(9000 - 1536 + 1));
    EXPECT_EQ(ring.written() - ring.readPosition(), 1024);
}

TEST(FeedRing, underrunCountsAGapAndWaitsAgain)
{
    FeedRing ring;
    std::vector<float> out(512);
    const auto a = ramp(1600, 1);
    ring.write(a.data(), 800);
    ring.write(a.data() + 800, 800);
    ring.read(out.data(), 512);
    // Once primed, a read needs just its own 512 samples: 1088 are waiting here, fewer than the
    // 1536 needed to start, and it still plays.
    ring.read(out.data(), 512);
    ring.read(out.data(), 512);  // 64 left
    ring.read(out.data(), 512);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(ring.gaps(), 1);
    EXPECT_FALSE(ring.primed());
}

TEST(FeedRing, cushionFollowsTheLargestBlock)
{
    FeedRing ring;
    const auto a = ramp(4000, 1);
    ring.write(a.data(), 4000);
    EXPECT_EQ(ring.cushion(), 4000);
    // A reset clears the written count but keeps the cushion already learned from the blocks.
    ring.reset();
    EXPECT_EQ(ring.cushion(), 4000);
    EXPECT_EQ(ring.written(), 0);
}

}  // namespace
