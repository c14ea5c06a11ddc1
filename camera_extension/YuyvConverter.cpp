#include "camera_extension/YuyvConverter.h"

#include "camera_extension/protocol/SinkProtocol.h"

#include <thread>

namespace camera {

// Fixed-point BT.601 (limited range); the compiler vectorises this loop (built with -O3), once for
// AVX2 and once for any x86-64, picked at load time.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void YuyvConverter::convertRow(const std::uint8_t* __restrict bgra, std::uint8_t* __restrict yuyv, int width)
{
    for (int x = 0; x < width; x += 2) {
        const int b0 = bgra[0], g0 = bgra[1], r0 = bgra[2];
        const int b1 = bgra[4], g1 = bgra[5], r1 = bgra[6];
        const int r = r0 + r1, g = g0 + g1, b = b0 + b1;
        yuyv[0] = std::uint8_t(((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16);
        yuyv[1] = std::uint8_t(((-38 * r - 74 * g + 112 * b + 256) >> 9) + 128);
        yuyv[2] = std::uint8_t(((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16);
        yuyv[3] = std::uint8_t(((112 * r - 94 * g - 18 * b + 256) >> 9) + 128);
        bgra += 8;
        yuyv += 4;
    }
}

void YuyvConverter::convert(const std::uint8_t* bgra, std::size_t stride, std::uint8_t* out)
{
    const int width = int(sinkproto::kWidth);
    const int height = int(sinkproto::kHeight);
    auto band = [=](int top, int bottom) {
        for (int y = top; y < bottom; ++y)
            convertRow(bgra + stride * std::size_t(y), out + std::size_t(kBytesPerRow) * std::size_t(y), width);
    };
    // Half the latency on any machine with a second core; a thread per picture costs tens of µs.
    if (std::thread::hardware_concurrency() > 1) {
        std::thread lower(band, height / 2, height);
        band(0, height / 2);
        lower.join();
    } else {
        band(0, height);
    }
}

}  // namespace camera
