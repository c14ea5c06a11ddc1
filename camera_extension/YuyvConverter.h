#pragma once

#include <cstddef>
#include <cstdint>

struct SwsContext;

namespace camera {

// BGRA 1920x1080 to YUYV 4:2:2 (BT.601, limited range: what webcams send and call apps expect).
// Not thread-safe: one per thread.
class YuyvConverter {
public:
    static constexpr int kBytesPerRow = 1920 * 2;
    static constexpr std::size_t kFrameBytes = std::size_t(kBytesPerRow) * 1080;

    YuyvConverter();
    ~YuyvConverter();
    YuyvConverter(const YuyvConverter&) = delete;
    YuyvConverter& operator=(const YuyvConverter&) = delete;

    // `out` holds kFrameBytes. False when the converter could not be made.
    bool convert(const std::uint8_t* bgra, std::size_t stride, std::uint8_t* out);

private:
    SwsContext* sws_ = nullptr;
};

} // namespace camera
