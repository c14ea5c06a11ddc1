#pragma once
// Cameras: the list the user picks from, their picture formats, the rules that choose one, and a
// running capture. The system side (V4L2) sits behind CameraSystem so the rules and the Pipeline's
// handling can run against a fake device.

#include "pipeline/PipelineTypes.h"
#include "platform/PixelBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pipeline {

struct FrameRateRange {
    double minRate = 0;
    double maxRate = 0;
    bool operator==(const FrameRateRange&) const = default;
};

struct CameraFormat {
    int width = 0;
    int height = 0;
    std::uint32_t fourcc = 0;  // V4L2 pixel format
    std::vector<FrameRateRange> rates;
    bool operator==(const CameraFormat&) const = default;
};

// The first 16:9 format of the greatest width up to `maxWidth`, preferring those that reach 29.5
// pictures a second; none when there is no 16:9 format that narrow.
std::optional<CameraFormat> bestCameraFormat(const std::vector<CameraFormat>& formats, int maxWidth);

// The widths among 3840, 1920, 1280 (in that order) that the camera offers as exact 16:9 formats.
std::vector<int> offeredQualities(const std::vector<CameraFormat>& formats);

// The format to switch to when a camera opens, or none to keep `active`.
// quality: 0 automatic, else a width; lowPower: the engine's build constant.
std::optional<CameraFormat> chooseCameraFormat(const std::vector<CameraFormat>& formats, const CameraFormat& active,
                                               int quality, bool lowPower, bool verticalRecording);

// What to try, in order, when the device refuses `refused` (the format it was opened with): 1280 × 720,
// then a medium picture (the widest up to 640 wide), then the smallest, then the best 16:9 format up to
// 1280 wide. Formats the device lacks and repeats are left out.
std::vector<CameraFormat> fallbackCameraFormats(const std::vector<CameraFormat>& formats,
                                                const CameraFormat& refused);

// The rate the camera is pinned to: the first range whose top is within 0.5 of 30, else the range with
// the highest top (first of equals); none without ranges.
std::optional<double> pinnedFrameRate(const CameraFormat& format);

// A running capture. Pictures arrive on the capture's own thread, one at a time, newest first: the
// capture never queues pictures the consumer has not taken.
class CameraStream {
public:
    using PictureHandler = std::function<void(platform::PixelBufferRef)>;
    // The device went away mid-stream (unplugged: ENODEV, EIO); `code` is the errno. Runs once on the
    // capture's thread, after which no picture comes; the stream still wants stop().
    using LostHandler = std::function<void(int code)>;
    virtual ~CameraStream() = default;
    // Set before start().
    void onLost(LostHandler handler) { lost_ = std::move(handler); }
    virtual bool start(PictureHandler onPicture, std::function<void()> onDropped) = 0;
    virtual void stop() = 0;  // no handler runs after it returns; idempotent
    virtual CameraFormat format() const = 0;
    virtual double rate() const = 0;

protected:
    void reportLost(int code)
    {
        if (lost_)
            lost_(code);
    }

private:
    LostHandler lost_;
};

// A failure to open a camera: `code` is the errno (EACCES, EBUSY, ENODEV, ...). `refused`: the device
// opened but would not take the format, its buffers or streaming at that setting, so another setting
// may work; otherwise the device itself could not be opened.
struct CameraOpenError {
    int code = 0;
    std::string description;
    bool refused = false;
};

class CameraSystem {
public:
    virtual ~CameraSystem() = default;
    // Capture devices, our own virtual camera left out.
    virtual std::vector<CameraInfo> list() = 0;
    virtual std::vector<CameraFormat> formats(const CameraInfo& camera) = 0;
    // The format the device is set to now.
    virtual std::optional<CameraFormat> activeFormat(const CameraInfo& camera) = 0;
    // Opens with that format and rate (none: keep the device's).
    virtual std::unique_ptr<CameraStream> open(const CameraInfo& camera, std::optional<CameraFormat> format,
                                               std::optional<double> rate, CameraOpenError& error) = 0;
    // Whether the camera is attached and can be opened now (asked about a camera that went away).
    virtual bool present(const CameraInfo& camera)
    {
        for (const auto& c : list())
            if (c.id == camera.id)
                return true;
        return false;
    }
};

// Turns the camera's raw pictures (MJPEG, YUYV, NV12) into BGRA. `bytesPerLine` is the distance
// between rows of the device's buffers (rows are often padded); 0 or too small means packed rows.
// One per running capture; not for use from two threads at once.
class CameraPictureConverter {
public:
    CameraPictureConverter(CameraFormat format, int bytesPerLine);
    ~CameraPictureConverter();
    CameraPictureConverter(const CameraPictureConverter&) = delete;
    CameraPictureConverter& operator=(const CameraPictureConverter&) = delete;
    // False when the MJPEG decoder is missing.
    bool ready() const;
    // Fills `out` (the format's size) from one buffer of `size` bytes; false when the buffer is too
    // short for the picture or does not decode.
    bool convert(const std::uint8_t* data, std::size_t size, platform::PixelBuffer& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Our own virtual camera, never listed.
bool isOwnVirtualCamera(const CameraInfo& camera);

// V4L2 capture devices under /dev (ids: /dev/v4l/by-id links when present).
std::unique_ptr<CameraSystem> makeV4L2CameraSystem();

}  // namespace pipeline
