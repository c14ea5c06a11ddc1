#pragma once
// Cameras and a sink for tests that run a real Pipeline without devices: a camera system whose
// devices the test lists (each can replay pictures, send none, or fail to open) and sinks that drop
// or count what the Pipeline sends out. Header only: it needs the pipeline target, which only the
// tests that include it link.

#include "pipeline/Pipeline.h"
#include "pipeline/sources/CameraSource.h"
#include "platform/PixelBuffer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quillora::test {

// A camera that offers fixed formats and replays a picture at its rate on its own thread; `quiet`
// opens and sends nothing (a picture source without a picture).
class FakeCameraStream : public pipeline::CameraStream {
public:
    FakeCameraStream(pipeline::CameraFormat f, double rate, bool quiet = false)
        : format_(std::move(f))
        , rate_(rate)
        , quiet_(quiet)
    {
    }
    ~FakeCameraStream() override { stop(); }
    bool start(PictureHandler onPicture, std::function<void()> onDropped) override
    {
        if (quiet_)
            return true;
        running_ = true;
        thread_ = std::thread([this, onPicture, onDropped] {
            platform::PixelBufferPool pool(format_.width, format_.height, 4);
            int n = 0;
            while (running_) {
                auto p = pool.take();
                if (!p) {
                    onDropped();
                } else {
                    for (int y = 0; y < p->height(); ++y)
                        std::memset(p->row(y), (n * 7 + y) & 0xff, std::size_t(p->width()) * 4);
                    onPicture(p);
                }
                ++n;
                std::this_thread::sleep_for(std::chrono::microseconds(int(1e6 / std::max(1.0, rate_))));
            }
        });
        return true;
    }
    void stop() override
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    pipeline::CameraFormat format() const override { return format_; }
    double rate() const override { return rate_; }

private:
    pipeline::CameraFormat format_;
    double rate_;
    bool quiet_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class FakeCameraSystem : public pipeline::CameraSystem {
public:
    struct Device {
        pipeline::CameraInfo info;
        std::vector<pipeline::CameraFormat> formats;
        pipeline::CameraFormat active;  // none when it has no size
        int failWith = 0;               // errno to fail opening with
        bool quiet = false;             // opens, but sends no picture
    };
    std::vector<Device> devices;
    struct Opened {
        std::string id;
        std::optional<pipeline::CameraFormat> format;
        std::optional<double> rate;
    };
    std::vector<Opened> opened;

    std::vector<pipeline::CameraInfo> list() override
    {
        std::vector<pipeline::CameraInfo> out;
        for (auto& d : devices)
            out.push_back(d.info);
        return out;
    }
    Device* find(const pipeline::CameraInfo& c)
    {
        for (auto& d : devices)
            if (d.info.id == c.id)
                return &d;
        return nullptr;
    }
    std::vector<pipeline::CameraFormat> formats(const pipeline::CameraInfo& c) override
    {
        auto* d = find(c);
        return d ? d->formats : std::vector<pipeline::CameraFormat>{};
    }
    std::optional<pipeline::CameraFormat> activeFormat(const pipeline::CameraInfo& c) override
    {
        auto* d = find(c);
        if (!d || d->active.width == 0)
            return std::nullopt;
        return d->active;
    }
    std::unique_ptr<pipeline::CameraStream> open(const pipeline::CameraInfo& c,
                                                 std::optional<pipeline::CameraFormat> format,
                                                 std::optional<double> rate,
                                                 pipeline::CameraOpenError& error) override
    {
        auto* d = find(c);
        if (!d || d->failWith) {
            error = {d ? d->failWith : ENODEV, std::strerror(d ? d->failWith : ENODEV)};
            return nullptr;
        }
        opened.push_back({c.id, format, rate});
        return std::make_unique<FakeCameraStream>(format.value_or(d->active), rate.value_or(30), d->quiet);
    }
};

// A format of that size whose rates reach `maxRate`.
inline pipeline::CameraFormat fmt(int w, int h, double maxRate = 30)
{
    return pipeline::CameraFormat{w, h, 0, {{maxRate, maxRate}}};
}

// Drops every picture.
class NoSink : public pipeline::FrameSink {
public:
    void send(const platform::PixelBufferRef&) override {}
};

// Counts the pictures, keeps the last and every size.
class CountingSink : public pipeline::FrameSink {
public:
    void send(const platform::PixelBufferRef& picture) override
    {
        std::lock_guard g(lock);
        ++count;
        last = picture;
        sizes.emplace_back(picture->width(), picture->height());
    }
    int sent()
    {
        std::lock_guard g(lock);
        return count;
    }
    std::mutex lock;
    int count = 0;
    platform::PixelBufferRef last;
    std::vector<std::pair<int, int>> sizes;
};

}  // namespace quillora::test
