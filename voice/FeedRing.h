#pragma once
// The ring between the call feed's capture thread (writer) and the voice feed's real-time output
// callback (reader): 65,536 samples indexed by ever-growing totals. Only the totals and the cushion
// cross threads (atomics); neither side locks or allocates. The reader waits for one buffer plus a
// cushion (1024, or the largest block written) before it plays, cuts a backlog beyond the buffer
// plus three cushions plus 4096, and goes back to waiting after an underrun.

#include <atomic>
#include <cstdint>
#include <vector>

namespace voice {

class FeedRing {
public:
    static constexpr std::int64_t size = 65536;
    static constexpr std::int64_t startCushion = 1024;
    static constexpr std::int64_t catchUpMargin = 4096;

    FeedRing();

    // Writer.
    void write(const float* samples, int count);
    // Reader: fills `out` with `count` samples or with silence.
    void read(float* out, int count);
    // Only while neither side runs: back to the start (the cushion and the gap count stay).
    void reset();

    std::int64_t written() const { return written_.load(std::memory_order_acquire); }
    std::int64_t readPosition() const { return read_.load(std::memory_order_acquire); }
    std::int64_t cushion() const { return cushion_.load(std::memory_order_acquire); }
    std::int64_t gaps() const { return gaps_.load(std::memory_order_relaxed); }
    bool primed() const { return primed_.load(std::memory_order_acquire); }

private:
    std::vector<float> ring_;
    std::atomic<std::int64_t> written_{0};
    std::atomic<std::int64_t> cushion_{startCushion};
    // reader side (atomics only so that others may look)
    std::atomic<std::int64_t> read_{0};
    std::atomic<bool> primed_{false};
    std::atomic<std::int64_t> gaps_{0};
};

}  // namespace voice
