#pragma once

#include <cstddef>
#include <cstdint>

namespace camera {

// BGRA 1920x1080 to YUYV 4:2:2 (BT.601, limited range: what webcams send and call apps expect).
// Chroma is the average of each pixel pair. The picture is done in two bands on two threads.
// Not thread-safe: one per thread.
class YuyvConverter {
public:
    static constexpr int kBytesPerRow = 1920 * 2;
    static constexpr std::size_t kFrameBytes = std::size_t(kBytesPerRow) * 1080;

    // `out` holds kFrameBytes.
    void convert(const std::uint8_t* bgra, std::size_t stride, std::uint8_t* out);

    // One row of `width` pixels (even); exposed for tests.
    static void convertRow(const std::uint8_t* bgra, std::uint8_t* yuyv, int width);
};

}  // namespace camera
