/*
 * Opens the places pictures can be written to and finds a video device by its label. Both openers
 * end in the same descriptor-backed writer, because a file, a pipe and a V4L2 output device all
 * take pictures through plain write calls. What differs is the setup: a pipe gets a larger buffer,
 * while a device must prove it takes output and accept the exact picture format first. Failures
 * come back as a null writer with a text in the error argument.
 */
#include "camera_extension/FrameWriter.h"

#include "camera_extension/YuyvConverter.h"
#include "camera_extension/protocol/SinkProtocol.h"
#include "platform/UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace camera {
namespace {

std::string errnoText(int err)
{
    return std::strerror(err);
}

// Writes the whole picture, resuming after partial writes (pipes take it in pieces).
bool writeAll(int fd, const std::uint8_t* data, std::size_t size, std::string& error)
{
    // A 1920 by 1080 YUYV picture is 4,147,200 bytes. If the first call takes 1,048,576 of them,
    // the next starts at that offset with 3,098,624 left.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0) {
            // A call interrupted by a signal before it moved any byte reports EINTR, so repeating
            // it neither skips nor doubles data.
            if (errno == EINTR)
                continue;
            error = errnoText(errno);
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Owns the descriptor for as long as the writer lives; the text is kept only for describe.
class FdWriter : public FrameWriter {
public:
    FdWriter(platform::UniqueFD fd, std::string what)
        : fd_(std::move(fd))
        , what_(std::move(what))
    {
    }
    bool write(const std::uint8_t* data, std::size_t size, std::string& error) override
    {
        return writeAll(fd_.get(), data, size, error);
    }
    std::string describe() const override { return what_; }

private:
    platform::UniqueFD fd_;
    std::string what_;
};

}  // namespace

std::unique_ptr<FrameWriter> openFileWriter(const std::string& path, std::string& error)
{
    // Old content is cut off, a new file is readable by its owner alone, and child programs do not
    // inherit the descriptor.
    platform::UniqueFD file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.isValid()) {
        error = "cannot open " + path + ": " + errnoText(errno);
        return nullptr;
    }
    struct stat st {};
    if (::fstat(file.get(), &st) == 0 && S_ISFIFO(st.st_mode)) {
        // A bigger pipe lets a picture go through in fewer wake-ups; the system may refuse (fine).
        ::fcntl(file.get(), F_SETPIPE_SZ, 1 << 20);
    }
    return std::make_unique<FdWriter>(std::move(file), path);
}

std::unique_ptr<FrameWriter> openV4l2Writer(const std::string& devicePath, std::string& error)
{
    platform::UniqueFD device(::open(devicePath.c_str(), O_RDWR | O_CLOEXEC));
    // Only a borrowed number: ownership stays with device, so the early returns below need no
    // close of their own.
    const int fd = device.get();
    if (fd < 0) {
        error = "cannot open " + devicePath + ": " + errnoText(errno);
        return nullptr;
    }
    v4l2_capability cap{};
    if (::ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
        error = devicePath + " is not a video device: " + errnoText(errno);
        return nullptr;
    }
    // With V4L2_CAP_DEVICE_CAPS set, capabilities covers the whole physical device and device_caps
    // just this node, which is the one we write to.
    const std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    if (!(caps & V4L2_CAP_VIDEO_OUTPUT)) {
        error = devicePath + " takes no video output (is it a v4l2loopback device?)";
        return nullptr;
    }
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    fmt.fmt.pix.width = sinkproto::kWidth;
    fmt.fmt.pix.height = sinkproto::kHeight;
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    fmt.fmt.pix.field = V4L2_FIELD_NONE;
    // YUYV stores two pixels in four bytes, so a row of 1920 pixels takes 3840 bytes.
    fmt.fmt.pix.bytesperline = YuyvConverter::kBytesPerRow;
    fmt.fmt.pix.sizeimage = std::uint32_t(YuyvConverter::kFrameBytes);
    fmt.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    if (::ioctl(fd, VIDIOC_S_FMT, &fmt) != 0) {
        error = devicePath + " refuses YUYV 1920x1080: " + errnoText(errno);
        return nullptr;
    }
    // A driver may report success yet change the request to what it supports and write that back
    // into fmt. Without this comparison, pictures could be read with the wrong size or layout.
    if (fmt.fmt.pix.width != sinkproto::kWidth || fmt.fmt.pix.height != sinkproto::kHeight ||
        fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV) {
        error = devicePath + " is fixed to another format (" + std::to_string(fmt.fmt.pix.width) + "x" +
                std::to_string(fmt.fmt.pix.height) + "); reload v4l2loopback or close the apps using it";
        return nullptr;
    }
    v4l2_streamparm parm{};
    parm.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    // V4L2 takes the time per picture, not the rate, so the duration goes on top and the timescale
    // below.
    parm.parm.output.timeperframe.numerator = sinkproto::kFrameDurationValue;
    parm.parm.output.timeperframe.denominator = sinkproto::kFrameDurationTimescale;
    ::ioctl(fd, VIDIOC_S_PARM, &parm);  // a driver without rate control still takes the pictures
    return std::make_unique<FdWriter>(std::move(device), devicePath);
}

std::string findDeviceByLabel(const std::string& label, const std::string& sysfsRoot)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<std::string> names;
    // With the error code passed in, a root that cannot be opened gives an empty loop and so an
    // empty result, not an exception.
    for (const auto& entry : fs::directory_iterator(sysfsRoot, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0)
            names.push_back(name);
    }
    // video2 before video10
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names first puts the numbers in numeric order, as plain text order would not. If
        // several devices carry the label, the lowest number wins.
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    for (const auto& name : names) {
        std::ifstream in(sysfsRoot + "/" + name + "/name");
        std::string card;
        // Drops the line break that ends the sysfs entry, so the whole label can be compared
        // exactly.
        std::getline(in, card);
        if (card == label)
            return "/dev/" + name;
    }
    return {};
}

}  // namespace camera
