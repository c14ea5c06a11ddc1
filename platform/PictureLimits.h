#pragma once
// How large a picture from outside (a video's, a captured window's) may be kept: larger ones are
// scaled down to it as they are decoded or captured.

#include <algorithm>

namespace platform {

constexpr int largestKeptWidth = 3840, largestKeptHeight = 2160;

// `width` × `height` scaled down, keeping its shape, to fit within `maxWidth` × `maxHeight` (either
// way up, so a portrait 2160 × 3840 stays whole); even sides when scaled, at least 1 × 1.
inline void fitWithin(int& width, int& height, int maxWidth = largestKeptWidth, int maxHeight = largestKeptHeight)
{
    if (width <= 0 || height <= 0)
        return;
    if (height > width && maxWidth > maxHeight)
        std::swap(maxWidth, maxHeight);
    if (width <= maxWidth && height <= maxHeight)
        return;
    const double s = std::min(double(maxWidth) / width, double(maxHeight) / height);
    width = std::max(1, int(width * s) & ~1);
    height = std::max(1, int(height * s) & ~1);
}

}  // namespace platform
