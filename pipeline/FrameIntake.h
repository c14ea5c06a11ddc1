#pragma once
// The first steps of a camera picture: the sampling checksum that tells repeated pictures apart and the
// crop to 16:9. Frame queue.

#include "platform/PixelBuffer.h"

#include <cstdint>
#include <memory>

namespace pipeline {

// A 64-bit sum over 15 × 15 points of the green channel, weighted 17i + j; wraps around.
std::uint64_t samplingChecksum(const platform::PixelBuffer& picture);

// Crops pictures to 16:9 into buffers of its own pool, kept while the crop size stays the same.
class WideCutter {
public:
    // The picture itself when it is 16:9 already (within w/50), else a centred crop of even size; the
    // picture itself when no buffer is free.
    platform::PixelBufferRef cut(const platform::PixelBufferRef& picture);
    // The crop size for a w × h picture, or none when it is 16:9 already.
    static bool isWide(int w, int h);
    static std::pair<int, int> cropSize(int w, int h);

private:
    std::unique_ptr<platform::PixelBufferPool> pool_;
    int cutW_ = 0, cutH_ = 0;
};

}  // namespace pipeline
