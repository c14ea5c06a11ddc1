/*
 * Samples a picture into a checksum and cuts pictures to 16:9. cut() hands back its input when it
 * is wide enough, too small to crop or no buffer is free, so callers may get the same buffer they
 * passed in.
 */
#include "pipeline/FrameIntake.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace pipeline {

std::uint64_t samplingChecksum(const platform::PixelBuffer& p)
{
    std::uint64_t sum = 0;
    const std::uint64_t w = std::uint64_t(p.width()), h = std::uint64_t(p.height());
    for (std::uint64_t i = 1; i <= 15; ++i) {
        const std::uint64_t y = h * i / 16;
        const std::uint8_t* row = p.row(int(y));
        for (std::uint64_t j = 1; j <= 15; ++j) {
            const std::uint64_t x = w * j / 16;
            // The weights run from 18 to 270 and differ at each point, so equal brightness changes
            // at two points still count differently.
            sum += std::uint64_t(row[4 * x + 1]) * (17 * i + j);
        }
    }
    return sum;
}

bool WideCutter::isWide(int w, int h)
{
    return std::abs(9 * w - 16 * h) <= w / 50;
}

std::pair<int, int> WideCutter::cropSize(int w, int h)
{
    // One side stays whole, bar the rounding to even: 640 × 480 gives min(853, 640) by min(360,
    // 480), so 640 × 360, cut from row 60.
    int cw = std::min(16 * h / 9, w) & ~1;
    int ch = std::min(9 * w / 16, h) & ~1;
    return {cw, ch};
}

platform::PixelBufferRef WideCutter::cut(const platform::PixelBufferRef& picture)
{
    if (!picture)
        return picture;
    const int w = picture->width(), h = picture->height();
    if (isWide(w, h))
        return picture;
    auto [cw, ch] = cropSize(w, h);
    if (cw <= 0 || ch <= 0)
        return picture;
    if (!pool_ || cutW_ != cw || cutH_ != ch) {
        cutW_ = cw;
        cutH_ = ch;
        pool_ = std::make_unique<platform::PixelBufferPool>(cw, ch, 4);
    }
    auto out = pool_->take();
    if (!out)
        return picture;
    const int x0 = (w - cw) / 2, y0 = (h - ch) / 2;
    for (int r = 0; r < ch; ++r)
        std::memcpy(out->row(r), picture->row(y0 + r) + 4 * x0, std::size_t(cw) * 4);
    return out;
}

}  // namespace pipeline
