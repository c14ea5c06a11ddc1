#include "audio_driver/VoiceRing.h"
#include "tests/support/Rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using turvelmic::VoiceRing;

// Sample k of the feed's stream: distinct and easy to trace back to its total.
float sampleFor(std::uint64_t total)
{
    return static_cast<float>(total % 1000003) + 1.0f;
}

// A ring on the heap (256 KiB) with helpers that play the writer and reader.
class RingFixture {
public:
    RingFixture()
        : ring_(std::make_unique<VoiceRing>())
    {
    }

    void write(std::uint32_t frames)
    {
        std::vector<float> block(frames);
        for (std::uint32_t i = 0; i < frames; ++i) {
            block[i] = sampleFor(writtenSoFar_ + i);
        }
        ring_->write(block.data(), frames);
        writtenSoFar_ += frames;
    }

    std::vector<float> read(std::uint32_t frames)
    {
        std::vector<float> out(frames, -1.0f);
        ring_->read(out.data(), frames);
        return out;
    }

    VoiceRing& ring() { return *ring_; }

private:
    std::unique_ptr<VoiceRing> ring_;
    std::uint64_t writtenSoFar_ = 0;
};

bool allSilent(const std::vector<float>& samples)
{
    for (float s : samples) {
        if (s != 0.0f) {
            return false;
        }
    }
    return true;
}

// The samples of totals [first, first + count).
bool holdsTotals(const std::vector<float>& samples, std::uint64_t first)
{
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != sampleFor(first + i)) {
            return false;
        }
    }
    return true;
}

// One reader case: a history of writes and reads, then one read whose outcome is checked.
struct ReadCase {
    std::string name;
    std::vector<std::uint32_t> writesBefore;  // written before the history of reads
    std::vector<std::uint32_t> readsBefore;   // then these reads
    std::vector<std::uint32_t> writesAfter;   // then these writes
    std::uint32_t frames;                     // the read under test
    bool expectSilence;
    std::uint64_t expectFirstTotal;  // when not silent: total of the first sample handed out
    std::uint64_t expectReadAfter;
    bool expectPrimedAfter;
};

class VoiceRingRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(VoiceRingRead, FollowsPrimingCatchUpAndUnderrunRules)
{
    const ReadCase& c = GetParam();
    RingFixture f;
    for (auto n : c.writesBefore)
        f.write(n);
    for (auto n : c.readsBefore)
        f.read(n);
    for (auto n : c.writesAfter)
        f.write(n);

    const std::vector<float> out = f.read(c.frames);

    if (c.expectSilence) {
        EXPECT_TRUE(allSilent(out));
    } else {
        EXPECT_TRUE(holdsTotals(out, c.expectFirstTotal)) << "first sample " << (out.empty() ? 0 : out[0]);
    }
    EXPECT_EQ(f.ring().readPosition(), c.expectReadAfter);
    EXPECT_EQ(f.ring().primed(), c.expectPrimedAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VoiceRingRead,
    ::testing::Values(
        // Nothing written yet: silence, nothing moves.
        ReadCase{"Empty", {}, {}, {}, 512, true, 0, 0, false},
        // 1000 frames waiting for a 512-frame buffer: under one buffer plus the cushion.
        ReadCase{"UnderCushionStaysSilent", {1000}, {}, {}, 512, true, 0, 0, false},
        // Exactly one buffer plus the cushion: primes and copies, leaving 512 behind.
        ReadCase{"PrimesAtBufferPlusCushion", {1024}, {}, {}, 512, false, 0, 512, true},
        // Silent first, then more arrives: the next read primes and starts at the oldest frame.
        ReadCase{"PrimesOnceEnoughArrives", {1000}, {512}, {24}, 512, false, 0, 512, true},
        // 10,000 frames of backlog: jumps to written - 1024, copies 512, leaves 512.
        ReadCase{"CatchesUpLongBacklog", {10000}, {}, {}, 512, false, 10000 - 1024, 10000 - 512, true},
        // A backlog of exactly one buffer plus the margin is kept.
        ReadCase{"BacklogAtMarginIsKept", {512 + 4096}, {}, {}, 512, false, 0, 512, true},
        // One frame more is cut back.
        ReadCase{"BacklogPastMarginIsCut", {512 + 4097}, {}, {}, 512, false, 4609 - 1024, 4609 - 512, true},
        // A primed reader that finds only 100 frames: silence, unprimes, does not move.
        ReadCase{"UnderrunUnprimesAndStays", {1024}, {512, 512}, {100}, 512, true, 0, 1024, false},
        // After an underrun, a plain buffer is not enough: it waits for the cushion again...
        ReadCase{"AfterUnderrunWaitsForCushion", {1024}, {512, 512, 512}, {512}, 512, true, 0, 1024, false},
        // ...and resumes exactly where it stopped once the cushion is there.
        ReadCase{"AfterUnderrunResumesInOrder", {1024}, {512, 512, 512}, {1024}, 512, false, 1024, 1536, true},
        // A primed reader with exactly one buffer waiting copies it.
        ReadCase{"PrimedReadsExactlyOneBuffer", {1024}, {512}, {}, 512, false, 512, 1024, true},
        // Zero-frame read changes no position, even with a long backlog.
        ReadCase{"ZeroFrameReadChangesNothing", {10000}, {}, {}, 0, true, 0, 0, false},
        // The copy splits at the ring's wrap-around and keeps the order.
        ReadCase{"ReadAcrossWrap", {65000, 1000}, {}, {}, 1000, false, 66000 - 1512, 66000 - 512, true}),
    quillora::test::RowName());

TEST(VoiceRing, WriteSplitsAtTheWrapAndAdvancesTheTotal)
{
    RingFixture f;
    f.write(65200);
    f.write(600);

    EXPECT_EQ(f.ring().written(), 65800u);
    // 336 samples at the end of the ring, 264 at its start.
    EXPECT_EQ(f.ring().slot(65200), sampleFor(65200));
    EXPECT_EQ(f.ring().slot(65535), sampleFor(65535));
    EXPECT_EQ(f.ring().slot(0), sampleFor(65536));
    EXPECT_EQ(f.ring().slot(263), sampleFor(65536 + 263));
    // Slot 264 still holds the older sample of total 264.
    EXPECT_EQ(f.ring().slot(264), sampleFor(264));
}

TEST(VoiceRing, ZeroFrameWriteChangesNoTotal)
{
    RingFixture f;
    f.write(10);
    f.ring().write(nullptr, 0);
    EXPECT_EQ(f.ring().written(), 10u);
}

TEST(VoiceRing, SteadyStreamPassesEverySampleInOrder)
{
    // Writer and reader taking turns with equal blocks, writer first at start: after the priming
    // delay every sample comes out once, unchanged, in order.
    RingFixture f;
    std::uint64_t expect = 0;
    bool started = false;
    for (int cycle = 0; cycle < 300; ++cycle) {
        f.write(256);
        const auto out = f.read(256);
        if (!started && allSilent(out)) {
            continue;
        }
        started = true;
        ASSERT_TRUE(holdsTotals(out, expect)) << "cycle " << cycle;
        expect += 256;
    }
    EXPECT_TRUE(started);
    // One buffer plus the cushion were waiting when reading began; the delay stays there.
    EXPECT_EQ(f.ring().written() - f.ring().readPosition(), 512u);
}

}  // namespace
