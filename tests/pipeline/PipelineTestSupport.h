#pragma once
// Shared pieces of the Pipeline tests: a Qt application for the whole binary, a temporary folder,
// a sink that counts pictures and a camera system that replays pictures.

#include "pipeline/Pipeline.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

namespace pipeline::testing {

namespace fs = std::filesystem;

class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "pipeline-tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            app_ = new QGuiApplication(argc, argv);
    }

private:
    QGuiApplication* app_ = nullptr;
};

inline const bool qtRegistered = [] {
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);
    return true;
}();

struct TempDir {
    fs::path path;
    TempDir() {
        static std::atomic<int> n{0};
        path = fs::temp_directory_path() /
               ("quillora-pipeline-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

class CountingSink : public FrameSink {
public:
    void send(const platform::PixelBufferRef& picture) override {
        std::lock_guard g(lock);
        ++count;
        last = picture;
        sizes.emplace_back(picture->width(), picture->height());
    }
    int sent() {
        std::lock_guard g(lock);
        return count;
    }
    std::mutex lock;
    int count = 0;
    platform::PixelBufferRef last;
    std::vector<std::pair<int, int>> sizes;
};

// Runs the Qt event loop until `done` or the time is up.
template <class Done> bool waitFor(Done done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A camera that offers fixed formats and replays a picture at its rate on its own thread.
class FakeCameraStream : public CameraStream {
public:
    FakeCameraStream(CameraFormat f, double rate) : format_(std::move(f)), rate_(rate) {}
    ~FakeCameraStream() override { stop(); }
    bool start(PictureHandler onPicture, std::function<void()> onDropped) override {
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
    void stop() override {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    CameraFormat format() const override { return format_; }
    double rate() const override { return rate_; }

private:
    CameraFormat format_;
    double rate_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class FakeCameraSystem : public CameraSystem {
public:
    struct Device {
        CameraInfo info;
        std::vector<CameraFormat> formats;
        CameraFormat active;
        int failWith = 0;  // errno to fail opening with
    };
    std::vector<Device> devices;
    struct Opened {
        std::string id;
        std::optional<CameraFormat> format;
        std::optional<double> rate;
    };
    std::vector<Opened> opened;

    std::vector<CameraInfo> list() override {
        std::vector<CameraInfo> out;
        for (auto& d : devices)
            out.push_back(d.info);
        return out;
    }
    Device* find(const CameraInfo& c) {
        for (auto& d : devices)
            if (d.info.id == c.id)
                return &d;
        return nullptr;
    }
    std::vector<CameraFormat> formats(const CameraInfo& c) override {
        auto* d = find(c);
        return d ? d->formats : std::vector<CameraFormat>{};
    }
    std::optional<CameraFormat> activeFormat(const CameraInfo& c) override {
        auto* d = find(c);
        return d ? std::optional<CameraFormat>(d->active) : std::nullopt;
    }
    std::unique_ptr<CameraStream> open(const CameraInfo& c, std::optional<CameraFormat> format,
                                       std::optional<double> rate, CameraOpenError& error) override {
        auto* d = find(c);
        if (!d || d->failWith) {
            error = {d ? d->failWith : ENODEV, std::strerror(d ? d->failWith : ENODEV)};
            return nullptr;
        }
        opened.push_back({c.id, format, rate});
        return std::make_unique<FakeCameraStream>(format.value_or(d->active), rate.value_or(30));
    }
};

// A Pipeline that touches no real camera, sleep inhibit or sound output: settings in `store`, data
// under `dir`/data, no cameras and a counting sink; tests replace what they need.
inline Pipeline::Options quietOptions(platform::Defaults& store, const fs::path& dir) {
    Pipeline::Options o;
    o.defaults = &store;
    o.appData = dir / "data";
    o.inhibitSleep = false;
    o.playSound = false;
    o.cameras = std::make_unique<FakeCameraSystem>();
    o.sink = std::make_unique<CountingSink>();
    return o;
}

inline CameraFormat fmt(int w, int h, double maxRate = 30) { return CameraFormat{w, h, 0, {{maxRate, maxRate}}}; }

}  // namespace pipeline::testing
