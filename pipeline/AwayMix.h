#pragma once
// The picture side of Unattended mode: the strength of the soft patch after a freeze, softening a loop
// picture (coarse cells, then a blur, like a connection that drops its quality for a moment) and the
// dissolve between the live picture and the loop. Frame queue; results go into pooled buffers.

#include "platform/PixelBuffer.h"

#include <memory>

namespace pipeline {

// The soft patch's strength at `now`: the full peak for its first third, two thirds of it for the
// second and one third for the last; 0 outside the patch or without one (`softFor` 0).
double softStrength(double now, double softFrom, double softFor, double softPeak);

// The pixel cell size of a softened picture `width` pixels wide: (strength × 15 + 1) × width / 1280;
// the blur radius is 0.4 of it.
double softCell(double strength, int width);

// The next mix value: a full fade takes 0.4 s of `elapsed` time, and the value stops at `target`.
double stepMix(double mix, double target, double elapsed);

// Pooled output buffers of the loop's size.
class AwayMixer {
public:
    // The picture softened at `strength`; none when no buffer is free.
    platform::PixelBufferRef soften(const platform::PixelBuffer& picture, double strength);
    // The live picture (scaled to the loop's size) dissolved into the loop picture: t 0 is live, 1 the
    // loop; none when no buffer is free.
    platform::PixelBufferRef dissolve(const platform::PixelBuffer& live, const platform::PixelBuffer& loop, double t);

private:
    platform::PixelBufferRef take(int width, int height);
    std::unique_ptr<platform::PixelBufferPool> pool_;
    std::unique_ptr<platform::PixelBufferPool> scaled_;  // live pictures of another size, scaled
};

}  // namespace pipeline
