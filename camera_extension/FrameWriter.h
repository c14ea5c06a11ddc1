#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace camera {

// Where the source stream's pictures go: the v4l2loopback output device, or a plain file or pipe.
// Pictures arrive already in the device format (YUYV 4:2:2, 1920 by 1080). Device queue only.
class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // Writes one whole picture; false on failure, with the reason in `error`.
    virtual bool write(const std::uint8_t* data, std::size_t size, std::string& error) = 0;
    // For log lines: what is written to.
    virtual std::string describe() const = 0;
};

// Opens `path` (a file, created when absent, or a FIFO, which waits here for its reader) for whole
// YUYV pictures written one after another. None when it cannot be opened; `error` says why.
std::unique_ptr<FrameWriter> openFileWriter(const std::string& path, std::string& error);

// Opens a v4l2loopback device for output and sets its format to YUYV 1920 by 1080 at 30 pictures a
// second. None when it is not an output device or refuses the format; `error` says why.
std::unique_ptr<FrameWriter> openV4l2Writer(const std::string& devicePath, std::string& error);

// The /dev node of the video device whose card label is `label`, looked up in `sysfsRoot`
// (normally "/sys/class/video4linux"): empty when there is none.
std::string findDeviceByLabel(const std::string& label, const std::string& sysfsRoot);

}  // namespace camera
