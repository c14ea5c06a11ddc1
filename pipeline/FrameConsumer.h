// The outputs that take each made picture: the virtual camera, the recorder, the live stream.
#pragma once

#include "platform/PixelBuffer.h"

#include <memory>
#include <optional>

namespace pipeline {

// The picture an output wants this frame. Outputs wanting the same one share it.
struct PictureWant {
    bool tall = false;          // the upright cut, made at width × height
    bool mirrored = false;      // flipped the way the preview shows it
    int width = 0, height = 0;  // tall only
    bool operator==(const PictureWant&) const = default;
};

// Where finished output pictures go first (the virtual camera). send() runs on the frame queue and must
// not block.
class FrameSink {
public:
    virtual ~FrameSink() = default;
    virtual void send(const platform::PixelBufferRef& picture) = 0;
};

// Frame queue only.
class FrameConsumer {
public:
    virtual ~FrameConsumer() = default;
    // None while the output takes no frames. previewMirrored: the user sees the preview flipped.
    virtual std::optional<PictureWant> want(bool previewMirrored) const = 0;
    virtual void take(const platform::PixelBufferRef& picture) = 0;
};

// While the preview is mirrored, recordings and streams look the way the user sees the preview. The
// output handle and the tall choice belong to the output's owner, set by work items on the frame queue.
template <typename Output, void (Output::*give)(const platform::PixelBufferRef&)>
class FollowsPreviewConsumer final : public FrameConsumer {
public:
    FollowsPreviewConsumer(const std::shared_ptr<Output>& output, const bool& tall, int tallWidth, int tallHeight)
        : output_(output)
        , tall_(tall)
        , tallWidth_(tallWidth)
        , tallHeight_(tallHeight)
    {
    }
    std::optional<PictureWant> want(bool previewMirrored) const override
    {
        if (!output_)
            return std::nullopt;
        if (tall_)
            return PictureWant{true, previewMirrored, tallWidth_, tallHeight_};
        return PictureWant{false, previewMirrored};
    }
    void take(const platform::PixelBufferRef& picture) override { (*output_.*give)(picture); }

private:
    const std::shared_ptr<Output>& output_;
    const bool& tall_;
    int tallWidth_, tallHeight_;
};

}  // namespace pipeline
