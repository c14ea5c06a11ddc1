/*
 * Passes mono-indexed samples from one writer to one reader through a buffer addressed by running
 * totals. The writer publishes its total after the samples; the reader takes what lies between the
 * totals, or gives silence until enough has gathered.
 */
#include "voice/FeedRing.h"

#include <algorithm>

namespace voice {

FeedRing::FeedRing()
    : ring_(std::size_t(size), 0.0f)
{
}

void FeedRing::write(const float* samples, int count)
{
    if (count < 1)
        return;
    const std::int64_t at = written_.load(std::memory_order_relaxed);
    // The mask works because the size is a power of two: from total 65,530, ten samples fill slots
    // 65,530 to 65,535 and then 0 to 3.
    for (int i = 0; i < count; ++i)
        ring_[std::size_t((at + i) & (size - 1))] = samples[i];
    if (count > cushion_.load(std::memory_order_relaxed))
        cushion_.store(count, std::memory_order_release);
    // Stored last with release order, so a reader that sees the new total also sees the samples
    // and the cushion.
    written_.store(at + count, std::memory_order_release);
}

void FeedRing::read(float* out, int count)
{
    if (count < 1)
        return;
    const std::int64_t written = written_.load(std::memory_order_acquire);
    const std::int64_t cushion = cushion_.load(std::memory_order_acquire);
    std::int64_t read = read_.load(std::memory_order_relaxed);
    std::int64_t avail = written - read;
    // Far behind: jump ahead, keeping one buffer plus the cushion.
    if (avail > count + 3 * cushion + catchUpMargin) {
        // With a count of 512 and a cushion of 1024 the limit is 7680; a backlog of 8000 is cut to
        // 1536.
        read = written - count - cushion;
        avail = count + cushion;
    }
    if (!primed_.load(std::memory_order_relaxed)) {
        if (avail < count + cushion) {
            std::fill(out, out + count, 0.0f);
            read_.store(read, std::memory_order_release);
            return;
        }
        primed_.store(true, std::memory_order_release);
    }
    // The few samples left are not consumed; they count towards the next priming.
    if (avail < count) {
        gaps_.fetch_add(1, std::memory_order_relaxed);
        primed_.store(false, std::memory_order_release);
        std::fill(out, out + count, 0.0f);
        read_.store(read, std::memory_order_release);
        return;
    }
    for (int i = 0; i < count; ++i)
        out[i] = ring_[std::size_t((read + i) & (size - 1))];
    read_.store(read + count, std::memory_order_release);
}

void FeedRing::reset()
{
    written_.store(0, std::memory_order_release);
    read_.store(0, std::memory_order_release);
    primed_.store(false, std::memory_order_release);
}

}  // namespace voice
