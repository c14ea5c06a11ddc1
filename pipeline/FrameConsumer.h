// The outputs that take each made picture: the virtual camera, the recorder, the live stream.
#pragma once

#include "platform/PixelBuffer.h"

#include <optional>

namespace pipeline {

// The picture an output wants this frame. Outputs wanting the same one share it.
struct PictureWant {
    bool tall = false;          // the upright cut, made at width × height
    bool mirrored = false;      // flipped the way the preview shows it
    int width = 0, height = 0;  // tall only
    bool operator==(const PictureWant&) const = default;
};

// Frame queue only.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // None while the output takes no frames. previewMirrored: the user sees the preview flipped.
    virtual std::optional<PictureWant> want(bool previewMirrored) const = 0;
    virtual void take(const platform::PixelBufferRef& picture) = 0;
};

}  // namespace pipeline
