// V4L2 capture: device list, formats, mmap streaming on a capture thread, MJPEG/YUYV/NV12 to BGRA.
#include "pipeline/sources/CameraSource.h"

#include "platform/Log.h"
#include "platform/UniqueFd.h"
#include "platform/av/AvHandles.h"

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace pipeline {
namespace {

int xioctl(int fd, unsigned long request, void* arg) {
    int r;
    do
        r = ioctl(fd, request, arg);
    while (r == -1 && errno == EINTR);
    return r;
}

bool supported(std::uint32_t fourcc) {
    return fourcc == V4L2_PIX_FMT_YUYV || fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_NV12;
}

// The device node behind a camera id (a by-id link or the node itself).
std::string nodeOf(const CameraInfo& c) {
    std::error_code ec;
    auto target = fs::canonical(c.id, ec);
    return ec ? c.id : target.string();
}

std::vector<FrameRateRange> ratesFor(int fd, std::uint32_t fourcc, int w, int h) {
    std::vector<FrameRateRange> out;
    v4l2_frmivalenum iv{};
    iv.pixel_format = fourcc;
    iv.width = std::uint32_t(w);
    iv.height = std::uint32_t(h);
    for (iv.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) == 0; ++iv.index) {
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            double rate = double(iv.discrete.denominator) / std::max(1u, iv.discrete.numerator);
            out.push_back({rate, rate});
        } else {
            double fast = double(iv.stepwise.min.denominator) / std::max(1u, iv.stepwise.min.numerator);
            double slow = double(iv.stepwise.max.denominator) / std::max(1u, iv.stepwise.max.numerator);
            out.push_back({slow, fast});
            break;
        }
    }
    return out;
}

class V4L2Stream : public CameraStream {
public:
    V4L2Stream(platform::UniqueFD fd, CameraFormat format, double rate)
        : fd_(std::move(fd)), format_(std::move(format)), rate_(rate) {}
    ~V4L2Stream() override {
        stop();
        for (auto& b : buffers_)
            munmap(b.first, b.second);
    }

    bool map(CameraOpenError& error) {
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (xioctl(fd_.get(), VIDIOC_REQBUFS, &req) < 0 || req.count < 2) {
            error = {errno ? errno : ENOMEM, std::strerror(errno ? errno : ENOMEM)};
            return false;
        }
        for (std::uint32_t i = 0; i < req.count; ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_.get(), VIDIOC_QUERYBUF, &b) < 0) {
                error = {errno, std::strerror(errno)};
                return false;
            }
            void* p = mmap(nullptr, b.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd_.get(), b.m.offset);
            if (p == MAP_FAILED) {
                error = {errno, std::strerror(errno)};
                return false;
            }
            buffers_.emplace_back(p, b.length);
        }
        pool_ = std::make_unique<platform::PixelBufferPool>(format_.width, format_.height, 4);
        frame_ = platform::av::makeFrame();
        packet_ = platform::av::makePacket();
        if (format_.fourcc == V4L2_PIX_FMT_MJPEG) {
            const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
            decoder_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
            if (!decoder_ || avcodec_open2(decoder_.get(), codec, nullptr) < 0) {
                error = {ENOSYS, "no MJPEG decoder"};
                return false;
            }
        }
        return true;
    }

    bool start(PictureHandler onPicture, std::function<void()> onDropped) override {
        for (std::uint32_t i = 0; i < buffers_.size(); ++i) {
            v4l2_buffer b{};
            b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            b.memory = V4L2_MEMORY_MMAP;
            b.index = i;
            if (xioctl(fd_.get(), VIDIOC_QBUF, &b) < 0)
                return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (xioctl(fd_.get(), VIDIOC_STREAMON, &type) < 0)
            return false;
        running_ = true;
        thread_ = std::thread([this, onPicture = std::move(onPicture), onDropped = std::move(onDropped)] {
            pthread_setname_np(pthread_self(), "quillora.camera");
            loop(onPicture, onDropped);
        });
        return true;
    }

    void stop() override {
        if (!running_.exchange(false))
            return;
        if (thread_.joinable())
            thread_.join();
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        xioctl(fd_.get(), VIDIOC_STREAMOFF, &type);
    }

    CameraFormat format() const override { return format_; }
    double rate() const override { return rate_; }

private:
    void loop(const PictureHandler& onPicture, const std::function<void()>& onDropped) {
        while (running_) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            // Take every picture that is ready and keep only the newest: late pictures are dropped.
            v4l2_buffer newest{};
            bool have = false;
            for (;;) {
                v4l2_buffer b{};
                b.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
                b.memory = V4L2_MEMORY_MMAP;
                if (xioctl(fd_.get(), VIDIOC_DQBUF, &b) < 0)
                    break;
                if (have) {
                    xioctl(fd_.get(), VIDIOC_QBUF, &newest);
                    onDropped();
                }
                newest = b;
                have = true;
                pollfd q{fd_.get(), POLLIN, 0};
                if (poll(&q, 1, 0) <= 0)
                    break;
            }
            if (!have)
                continue;
            auto picture = convert(static_cast<const std::uint8_t*>(buffers_[newest.index].first), newest.bytesused);
            xioctl(fd_.get(), VIDIOC_QBUF, &newest);
            if (picture)
                onPicture(std::move(picture));
            else
                onDropped();
        }
    }

    platform::PixelBufferRef convert(const std::uint8_t* data, std::size_t size) {
        auto out = pool_->take();
        if (!out)
            return nullptr;
        const int w = format_.width, h = format_.height;
        const std::uint8_t* src[4] = {};
        int stride[4] = {};
        AVPixelFormat fmt;
        if (format_.fourcc == V4L2_PIX_FMT_MJPEG) {
            packet_->data = const_cast<std::uint8_t*>(data);
            packet_->size = int(size);
            if (avcodec_send_packet(decoder_.get(), packet_.get()) < 0 ||
                avcodec_receive_frame(decoder_.get(), frame_.get()) < 0)
                return nullptr;
            for (int i = 0; i < 4; ++i) {
                src[i] = frame_->data[i];
                stride[i] = frame_->linesize[i];
            }
            fmt = AVPixelFormat(frame_->format);
        } else if (format_.fourcc == V4L2_PIX_FMT_YUYV) {
            src[0] = data;
            stride[0] = w * 2;
            fmt = AV_PIX_FMT_YUYV422;
        } else {
            src[0] = data;
            src[1] = data + std::size_t(w) * h;
            stride[0] = stride[1] = w;
            fmt = AV_PIX_FMT_NV12;
        }
        if (!platform::av::fitScaler(sws_, w, h, fmt, w, h, AV_PIX_FMT_BGRA))
            return nullptr;
        std::uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {int(out->bytesPerRow()), 0, 0, 0};
        sws_scale(sws_.get(), src, stride, 0, h, dst, dstStride);
        return out;
    }

    platform::UniqueFD fd_;
    CameraFormat format_;
    double rate_;
    std::vector<std::pair<void*, std::size_t>> buffers_;
    std::unique_ptr<platform::PixelBufferPool> pool_;
    platform::av::CodecContext decoder_;
    platform::av::Frame frame_;
    platform::av::Packet packet_;
    platform::av::Scaler sws_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class V4L2System : public CameraSystem {
public:
    std::vector<CameraInfo> list() override {
        std::vector<CameraInfo> out;
        std::error_code ec;
        // Stable ids: the by-id links name the same device on every start.
        std::map<std::string, std::string> idOf;
        for (auto it = fs::directory_iterator("/dev/v4l/by-id", ec); !ec && it != fs::end(it); it.increment(ec))
            idOf.emplace(fs::canonical(it->path(), ec).string(), it->path().string());
        std::vector<std::string> nodes;
        for (auto it = fs::directory_iterator("/dev", ec); !ec && it != fs::end(it); it.increment(ec))
            if (it->path().filename().string().rfind("video", 0) == 0)
                nodes.push_back(it->path().string());
        std::sort(nodes.begin(), nodes.end());
        for (const auto& node : nodes) {
            const platform::UniqueFD device(::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
            if (!device.isValid())
                continue;
            v4l2_capability cap{};
            if (xioctl(device.get(), VIDIOC_QUERYCAP, &cap) == 0) {
                std::uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
                if ((caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING)) {
                    CameraInfo info{idOf.count(node) ? idOf[node] : node, reinterpret_cast<const char*>(cap.card)};
                    if (!isOwnVirtualCamera(info))
                        out.push_back(info);
                }
            }
        }
        return out;
    }

    std::vector<CameraFormat> formats(const CameraInfo& camera) override {
        std::vector<CameraFormat> out;
        const platform::UniqueFD device(::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        const int fd = device.get();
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
                if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE)
                    break;
                int w = int(size.discrete.width), h = int(size.discrete.height);
                out.push_back({w, h, desc.pixelformat, ratesFor(fd, desc.pixelformat, w, h)});
            }
        }
        return out;
    }

    std::optional<CameraFormat> activeFormat(const CameraInfo& camera) override {
        const platform::UniqueFD device(::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        const int fd = device.get();
        if (fd < 0)
            return std::nullopt;
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        std::optional<CameraFormat> out;
        if (xioctl(fd, VIDIOC_G_FMT, &f) == 0) {
            int w = int(f.fmt.pix.width), h = int(f.fmt.pix.height);
            out = CameraFormat{w, h, f.fmt.pix.pixelformat, ratesFor(fd, f.fmt.pix.pixelformat, w, h)};
        }
        return out;
    }

    std::unique_ptr<CameraStream> open(const CameraInfo& camera, std::optional<CameraFormat> format,
                                       std::optional<double> rate, CameraOpenError& error) override {
        platform::UniqueFD device(::open(nodeOf(camera).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        const int fd = device.get();
        if (fd < 0) {
            error = {errno, std::strerror(errno)};
            return nullptr;
        }
        v4l2_format f{};
        f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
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
                if (xioctl(fd, VIDIOC_TRY_FMT, &f) == 0 && f.fmt.pix.pixelformat == fourcc)
                    break;
            }
        }
        f.fmt.pix.field = V4L2_FIELD_NONE;
        if (xioctl(fd, VIDIOC_S_FMT, &f) < 0 || !supported(f.fmt.pix.pixelformat)) {
            error = {errno ? errno : EINVAL, "it refused every camera setting"};
            return nullptr;
        }
        CameraFormat active{int(f.fmt.pix.width), int(f.fmt.pix.height), f.fmt.pix.pixelformat, {}};
        double used = 0;
        if (rate && *rate > 0) {
            v4l2_streamparm parm{};
            parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            parm.parm.capture.timeperframe.numerator = 1000;
            parm.parm.capture.timeperframe.denominator = std::uint32_t(std::lround(*rate * 1000));
            if (xioctl(fd, VIDIOC_S_PARM, &parm) == 0 && parm.parm.capture.timeperframe.numerator)
                used = double(parm.parm.capture.timeperframe.denominator) / parm.parm.capture.timeperframe.numerator;
        }
        auto stream = std::make_unique<V4L2Stream>(std::move(device), active, used);
        if (!stream->map(error))
            return nullptr;
        return stream;
    }
};

}  // namespace

std::unique_ptr<CameraSystem> makeV4L2CameraSystem() { return std::make_unique<V4L2System>(); }

}  // namespace pipeline
