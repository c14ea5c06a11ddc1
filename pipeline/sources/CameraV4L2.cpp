// V4L2 capture: device list, formats, mmap streaming on a capture thread (pictures to BGRA by
// CameraPictureConverter); an unplugged device ends the stream and says so.
#include "pipeline/sources/CameraSource.h"

#include "platform/Log.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;

namespace pipeline {
namespace {

// Repeats a call that a signal interrupted. Other failures come back as -1 with errno untouched,
// which the callers read right after.
int xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

// Must list the same formats as CameraPictureConverter::convert, which returns false for others.
bool supported(std::uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_NV12;
}

// The device node behind a camera id (a by-id link or the node itself).
std::string nodeOf(const CameraInfo& c)
{
    std::error_code ec;
    auto target = fs::canonical(c.id, ec);
    // A link that can't be resolved, as after unplugging, gives the id back unchanged, and the
    // open() that follows reports the error.
    return ec ? c.id : target.string();
}

std::vector<FrameRateRange> ratesFor(int fd, std::uint32_t fourcc, int w, int h)
{
    std::vector<FrameRateRange> out;
    v4l2_frmivalenum iv{};
    iv.pixel_format = fourcc;
    iv.width = std::uint32_t(w);
    iv.height = std::uint32_t(h);
    // The driver ends the list by failing the call, so an error and the end look alike; a driver
    // without this call gives an empty list.
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            // V4L2 gives the time per picture, so the fraction is turned over: 1001/30000 of a
            // second becomes 29.97 a second. Taking at least 1 as the divisor avoids dividing by
            // zero.
            double rate = double(iv.discrete.denominator) / std::max(1u, iv.discrete.numerator);
            out.push_back({rate, rate});
        } else {
            // The shortest interval is the highest rate, so min gives the top of the range and max
            // the bottom. A stepwise or continuous answer covers all rates in one entry, hence the
            // break.
            double fast = double(iv.stepwise.min.denominator) / std::max(1u, iv.stepwise.min.numerator);
            double slow = double(iv.stepwise.max.denominator) / std::max(1u, iv.stepwise.max.numerator);
            out.push_back({slow, fast});
            break;
        }
    }
    return out;
}

// One opened device, used in the order construct, map(), start(), stop(). It owns the descriptor
// from construction on, so destroying it after a failed map() also unmaps and closes what was
// taken.
class V4L2Stream : public CameraStream {
public:
    // The converter is built from format_ because the parameter has been moved from by then. That
    // relies on format_ being declared before converter_, as members are initialised in
    // declaration order.
    V4L2Stream(int fd, CameraFormat format, int bytesPerLine, double rate)
        : fd_(fd)
        , format_(std::move(format))
        , rate_(rate)
        , converter_(format_, bytesPerLine)
    {
    }
    ~V4L2Stream() override
    {
        // The thread has to end first: it reads the mapped buffers and uses the descriptor, both
        // released below.
        stop();
        for (auto& b : buffers_)
            munmap(b.first, b.second);
        if (fd_ >= 0)
            close(fd_);
    }

    bool map(CameraOpenError& error)
    {
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        // The driver may grant another number than the four asked for, and the loop below uses its
        // answer. Fewer than two won't do, as one buffer would leave the driver none to fill while
        // a picture is converted.
        if (xioctl(fd_, VIDIOC_REQBUFS, &req) < 0 || req.count < 2) {
            const int code = errno ? errno : ENOMEM;
            // A busy device isn't marked as refused, since another format wouldn't free it.
            error = {code, std::strerror(code), code != EBUSY};
            return false;
        }
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_, VIDIOC_QUERYBUF, &b) < 0) {
                error = {errno, std::strerror(errno), true};
                return false;
            }
            void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, b.m.offset);
            if (p == MAP_FAILED) {
                error = {errno, std::strerror(errno), true};
                return false;
            }
            // The position in buffers_ must equal the V4L2 buffer index, because loop() looks up
            // the memory by the index the driver returns.
            buffers_.emplace_back(p, b.length);
        }
        pool_ = std::make_unique<platform::PixelBufferPool>(format_.width, format_.height, 4);
        if (!converter_.ready()) {
            error = {ENOSYS, "no MJPEG decoder", true};
            return false;
        }
        return true;
    }

    bool start(PictureHandler onPicture, std::function<void()> onDropped) override
    {
        // All buffers go to the driver before streaming starts, so it has somewhere to put the
        // first pictures.
        for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_, VIDIOC_QBUF, &b) < 0)
                return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_, VIDIOC_STREAMON, &type) < 0)
            return false;
        // Set before the thread exists, or loop() could see false and end at once. A start that
        // failed earlier leaves it false, so stop() has nothing to do.
        running_ = true;
        thread_ = std::thread([this, onPicture = std::move(onPicture), onDropped = std::move(onDropped)] {
            pthread_setname_np(pthread_self(), "quillora.camera");
            loop(onPicture, onDropped);
        });
        return true;
    }

    void stop() override
    {
        // The exchange lets one caller through and makes repeated calls harmless. After a lost
        // device running_ is still true, so the finished thread is joined here too. Must not be
        // called from a handler, as the capture thread can't join itself.
        if (!running_.exchange(false))
            return;
        if (thread_.joinable())
            thread_.join();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Streaming stops only after the join, so the thread never dequeues from a stopped stream
        // and takes that for a lost device.
        xioctl(fd_, VIDIOC_STREAMOFF, &type);
    }

    CameraFormat format() const override { return format_; }
    double rate() const override { return rate_; }

private:
    // A device that was unplugged answers every call with ENODEV (or EIO mid-transfer) and polls as
    // ready forever: stop and say so instead of spinning.
    static bool gone(int code) { return code != EAGAIN && code != EINTR; }

    void loop(const PictureHandler& onPicture, const std::function<void()>& onDropped)
    {
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit is what lets stop() work: with no pictures coming, the loop still
            // looks at running_ about ten times a second.
            const int ready = poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR)
                return lost(errno);
            // Covers both a timeout and a poll cut short by a signal.
            if (ready <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLNVAL))
                return lost(ENODEV);
            // Take every picture that is ready and keep only the newest: late pictures are dropped.
            v4l2_buffer newest{};
            bool have = false;
            for (;;) {
                v4l2_buffer b{};
                b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                b.memory = V4L2_MEMORY_MMAP;
                // The descriptor is non-blocking, so an empty queue answers EAGAIN instead of
                // waiting, and that ends the inner loop.
                if (xioctl(fd_, VIDIOC_DQBUF, &b) < 0) {
                    if (gone(errno))
                        return lost(errno);
                    break;
                }
                if (have) {
                    // The older picture's buffer returns to the driver before newest is
                    // overwritten, or its index would be lost and the driver would run short. With
                    // three pictures ready, two are reported as dropped and the third is
                    // converted.
                    xioctl(fd_, VIDIOC_QBUF, &newest);
                    onDropped();
                }
                newest = b;
                have = true;
                pollfd q{fd_, POLLIN, 0};
                // A zero timeout only asks whether another picture is waiting.
                if (poll(&q, 1, 0) <= 0)
                    break;
            }
            if (!have)
                continue;
            const auto& buffer = buffers_[newest.index];
            // Some drivers leave bytesused at 0 for raw pictures: the whole buffer is the picture then.
            const std::size_t used = newest.bytesused ? std::min<std::size_t>(newest.bytesused, buffer.second)
                                                      : buffer.second;
            platform::PixelBufferRef picture = pool_->take();
            const bool damaged = newest.flags & V4L2_BUF_FLAG_ERROR;
            const auto* data = static_cast<const std::uint8_t*>(buffer.first);
            // A picture the driver flagged as damaged isn't converted. It ends as dropped, like
            // one that fails to convert or finds no free picture in the pool.
            if (picture && (damaged || !converter_.convert(data, used, *picture)))
                picture.reset();
            // The buffer goes back after the conversion, because the driver may overwrite it from
            // then on, and before the handler runs, so a slow consumer doesn't keep it from the
            // driver.
            if (xioctl(fd_, VIDIOC_QBUF, &newest) < 0 && gone(errno))
                return lost(errno);
            if (picture)
                onPicture(std::move(picture));
            else
                onDropped();
        }
    }

    // Called as the loop's last act, on the capture thread. running_ is left alone so that stop()
    // still joins.
    void lost(int code)
    {
        platform::log(platform::Category::frames, platform::Level::warning,
                      std::string("camera capture stopped: ") + std::strerror(code));
        reportLost(code);
    }

    int fd_;
    CameraFormat format_;
    double rate_;
    CameraPictureConverter converter_;
    // Address and length of each mapping, in the driver's index order.
    std::vector<std::pair<void*, std::size_t>> buffers_;
    std::unique_ptr<platform::PixelBufferPool> pool_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class V4L2System : public CameraSystem {
public:
    std::vector<CameraInfo> list() override
    {
        std::vector<CameraInfo> out;
        std::error_code ec;
        // Stable ids: the by-id links name the same device on every start.
        std::map<std::string, std::string> idOf;
        // A missing by-id directory sets ec and skips the loop; nodes then keep their /dev path as
        // id. Keys are resolved paths, so a link and its node meet in the lookup below.
        for (auto it = fs::directory_iterator("/dev/v4l/by-id", ec); !ec && it != fs::end(it); it.increment(ec))
            idOf.emplace(fs::canonical(it->path(), ec).string(), it->path().string());
        std::vector<std::string> nodes;
        for (auto it = fs::directory_iterator("/dev", ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->path().filename().string().rfind("video", 0) == 0)
                nodes.push_back(it->path().string());
        // Directory order isn't defined, so sorting keeps the list steady. It goes by text:
        // video10 comes before video2.
        std::sort(nodes.begin(), nodes.end());
        for (const auto& node : nodes) {
            int fd = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0)
                continue;
            v4l2_capability cap{};
            if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
                // `capabilities` describes the whole device and `device_caps` this node alone. A
                // webcam often has a second node for metadata, which only the second field tells
                // apart.
                std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                    CameraInfo info{idOf.count(node) ? idOf[node] : node, reinterpret_cast<const char*>(cap.card)};
                    if (!isOwnVirtualCamera(info))
                        out.push_back(info);
                }
            }
            close(fd);
        }
        return out;
    }

    std::vector<CameraFormat> formats(const CameraInfo& camera) override
    {
        std::vector<CameraFormat> out;
        int fd = ::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return out;
        v4l2_fmtdesc desc{};
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
            if (!supported(desc.pixelformat))
                continue;
            v4l2_frmsizeenum size{};
            size.pixel_format = desc.pixelformat;
            for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
                // Only listed sizes are taken. A pixel format whose sizes come as a range adds
                // nothing to the result.
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    break;
                int w = int(size.discrete.width), h = int(size.discrete.height);
                out.push_back({w, h, desc.pixelformat, ratesFor(fd, desc.pixelformat, w, h)});
            }
        }
        close(fd);
        return out;
    }

    std::optional<CameraFormat> activeFormat(const CameraInfo& camera) override
    {
        int fd = ::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        std::optional<CameraFormat> out;
        if (xioctl(fd, VIDIOC_G_FMT, &f) == 0) {
            int w = int(f.fmt.pix.width), h = int(f.fmt.pix.height);
            // The pixel format is reported as it is, even one the converter can't read; open()
            // negotiates another in that case.
            out = CameraFormat{w, h, f.fmt.pix.pixelformat, ratesFor(fd, f.fmt.pix.pixelformat, w, h)};
        }
        close(fd);
        return out;
    }

    std::unique_ptr<CameraStream> open(const CameraInfo& camera, std::optional<CameraFormat> format,
                                       std::optional<double> rate, CameraOpenError& error) override
    {
        int fd = ::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = {errno, std::strerror(errno)};
            return nullptr;
        }
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // Starts from the device's current settings, so without a requested format its size and,
        // if readable, its encoding are kept.
        xioctl(fd, VIDIOC_G_FMT, &f);
        if (format) {
            f.fmt.pix.width = std::uint32_t(format->width);
            f.fmt.pix.height = std::uint32_t(format->height);
            f.fmt.pix.pixelformat = format->fourcc;
        }
        if (!supported(f.fmt.pix.pixelformat)) {
            // Negotiate: the device's first format we can decode at the same size.
            for (auto fourcc : {V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12}) {
                f.fmt.pix.pixelformat = fourcc;
                // The driver may answer success and put in another format, so the returned fourcc
                // is compared as well.
                if (xioctl(fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == fourcc)
                    break;
            }
        }
        f.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd, VIDIOC_S_FMT, &f) < 0 || !supported(f.fmt.pix.pixelformat)) {
            // Busy: another program streams from it, and no other setting will change that.
            const int code = errno ? errno : EINVAL;
            error = code == EBUSY ? CameraOpenError{code, std::strerror(code)}
                                  : CameraOpenError{code, "it refused the setting", true};
            close(fd);
            return nullptr;
        }
        // S_FMT writes back what the driver really set, which can differ from the request, so the
        // stream is described from f and not from `format`.
        CameraFormat active{int(f.fmt.pix.width), int(f.fmt.pix.height), f.fmt.pix.pixelformat, {}};
        double used = 0;
        if (rate && *rate > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = 1000;
            // The rate is sent as an interval in thousandths: 29.97 becomes 1000/29970 of a
            // second. The driver's answer gives the rate in use; if it refuses, the stream still
            // opens and rate() is 0.
            parm.parm.capture.timeperframe.denominator = std::uint32_t(std::lround(*rate * 1000));
            if (xioctl(fd, VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator)
                used = double(parm.parm.capture.timeperframe.denominator) / parm.parm.capture.timeperframe.numerator;
        }
        // The stream owns the descriptor from here, so a failed map() closes it through the
        // destructor and fd must not be closed again. Format and rate are settled by now, as a
        // driver may refuse changes once buffers exist.
        auto stream = std::make_unique<V4L2Stream>(fd, active, int(f.fmt.pix.bytesperline), used);
        if (!stream->map(error))
            return nullptr;
        return stream;
    }

    // Cheaper than listing every device: only the camera's own node is opened.
    bool present(const CameraInfo& camera) override
    {
        int fd = ::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        // Opening the node isn't proof enough, since the path may have been taken over. The
        // capture capability and the name both have to match.
        v4l2_capability cap{};
        bool ok = false;
        if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
            std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
            // A node without a by-id link may now be another device.
            ok = (caps & V4L2_CAP_VIDEO_CAPTURE) && reinterpret_cast<const char*>(cap.card) == camera.name;
        }
        close(fd);
        return ok;
    }
};

}  // namespace

std::unique_ptr<CameraSystem> makeV4L2CameraSystem()
{
    return std::make_unique<V4L2System>();
}

}  // namespace pipeline
