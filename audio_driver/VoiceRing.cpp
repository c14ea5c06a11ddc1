#include "audio_driver/VoiceRing.h"

#include <algorithm>
#include <cstring>

namespace turvelmic {

void VoiceRing::write(const float* samples, std::uint32_t frames) noexcept
{
    if (frames == 0) {
        return;
    }
    const std::uint64_t w = written_.load(std::memory_order_relaxed);  // only this thread stores it
    std::uint64_t total = w;
    std::uint32_t left = frames;
    const float* src = samples;
    // A block longer than the ring leaves only its newest kSize samples behind anyway.
    if (left > kSize) {
        const std::uint32_t skip = left - static_cast<std::uint32_t>(kSize);
        src += skip;
        total += skip;
        left = static_cast<std::uint32_t>(kSize);
    }
    while (left > 0) {
        const std::size_t pos = static_cast<std::size_t>(total & kMask);
        const std::size_t chunk = std::min<std::size_t>(left, kSize - pos);  // split at the wrap
        std::memcpy(ring_ + pos, src, chunk * sizeof(float));
        src += chunk;
        total += chunk;
        left -= static_cast<std::uint32_t>(chunk);
    }
    // Full barrier: the samples are in the ring before the new total is visible.
    written_.exchange(w + frames, std::memory_order_seq_cst);
}

void VoiceRing::read(float* out, std::uint32_t frames) noexcept
{
    if (frames == 0) {
        return;
    }
    const std::uint64_t n = frames;
    const std::uint64_t w = written_.load(std::memory_order_seq_cst);
    std::uint64_t r = read_;
    std::uint64_t backlog = w - r;

    // Catch-up: a reader past the writer, or too far behind it, keeps only the newest buffer plus
    // the cushion.
    if (r > w || backlog > n + kCatchUpMargin) {
        r = (w > n + kPrimingCushion) ? w - n - kPrimingCushion : 0;
        read_ = r;
        backlog = w - r;
    }

    if (!primed_) {
        if (backlog < n + kPrimingCushion) {
            std::memset(out, 0, n * sizeof(float));
            return;
        }
        primed_ = true;
    } else if (backlog < n) {
        // Underrun: stay put and wait for a full cushion again.
        primed_ = false;
        std::memset(out, 0, n * sizeof(float));
        return;
    }

    std::uint64_t total = r;
    std::uint64_t left = n;
    float* dst = out;
    while (left > 0) {
        const std::size_t pos = static_cast<std::size_t>(total & kMask);
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSize - pos));
        std::memcpy(dst, ring_ + pos, chunk * sizeof(float));
        dst += chunk;
        total += chunk;
        left -= chunk;
    }
    read_ = r + n;
}

}  // namespace turvelmic
