#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace turvelmic {

// The one ring between the feed sink and the microphone source: 48 kHz mono float samples,
// indexed by ever-growing totals modulo the ring size.
//
// Threads: write() runs on the feed's process thread only, read() on the microphone's process
// thread only (they may be the same thread). Only the written total crosses threads; neither side
// locks, allocates or makes a system call. The writer never looks at the reader: the reader's
// catch-up rule makes an overrun harmless.
class VoiceRing {
public:
    static constexpr std::size_t kSize = 65536;            // samples (256 KiB)
    static constexpr std::uint64_t kPrimingCushion = 512;  // beyond one buffer before reading starts
    static constexpr std::uint64_t kCatchUpMargin = 4096;  // backlog beyond one buffer that is cut back

    VoiceRing() = default;
    VoiceRing(const VoiceRing&) = delete;
    VoiceRing& operator=(const VoiceRing&) = delete;

    // Writer thread: appends `frames` samples and then publishes the new total.
    void write(const float* samples, std::uint32_t frames) noexcept;

    // Reader thread: fills `out` with `frames` samples, or with silence while priming or after an
    // underrun.
    void read(float* out, std::uint32_t frames) noexcept;

    // Any thread.
    std::uint64_t written() const noexcept { return written_.load(std::memory_order_seq_cst); }

    // Reader thread (or when both sides are idle).
    std::uint64_t readPosition() const noexcept { return read_; }
    bool primed() const noexcept { return primed_; }

    // The stored sample at ring slot `index` (0 … kSize-1); for inspection when both sides are idle.
    float slot(std::size_t index) const noexcept { return ring_[index % kSize]; }

private:
    static constexpr std::uint64_t kMask = kSize - 1;
    static_assert((kSize & kMask) == 0, "ring size must be a power of two");

    float ring_[kSize] = {};

    // Writer side.
    alignas(64) std::atomic<std::uint64_t> written_{0};

    // Reader side, touched by the reader only.
    alignas(64) std::uint64_t read_ = 0;
    bool primed_ = false;
};

}  // namespace turvelmic
