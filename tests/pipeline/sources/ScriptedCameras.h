#pragma once
// The fake camera system with a script: sizes a device refuses, and unplugging a device while it
// streams and plugging it back, as a USB webcam does.

#include "../PipelineTestSupport.h"

#include <map>
#include <set>

namespace pipeline::testing {

// A fake capture that ends as an unplugged device does: once `unplugged` is set it reports the loss
// (ENODEV) with its next picture and sends nothing more.
class ScriptedCameraStream : public CameraStream {
public:
    ScriptedCameraStream(std::unique_ptr<CameraStream> inner, std::shared_ptr<std::atomic<bool>> unplugged,
                         std::shared_ptr<std::atomic<int>> live, std::shared_ptr<std::atomic<int>> pictures)
        : inner_(std::move(inner))
        , unplugged_(std::move(unplugged))
        , live_(std::move(live))
        , pictures_(std::move(pictures))
    {
        ++*live_;
    }
    ~ScriptedCameraStream() override
    {
        inner_.reset();
        --*live_;
    }
    bool start(PictureHandler onPicture, std::function<void()> onDropped) override
    {
        return inner_->start(
            [this, onPicture](platform::PixelBufferRef picture) {
                if (*unplugged_) {
                    if (!reported_.exchange(true))
                        reportLost(ENODEV);
                    return;
                }
                ++*pictures_;
                onPicture(std::move(picture));
            },
            [this, onDropped] {
                if (!*unplugged_)
                    onDropped();
            });
    }
    void stop() override { inner_->stop(); }
    CameraFormat format() const override { return inner_->format(); }
    double rate() const override { return inner_->rate(); }

private:
    std::unique_ptr<CameraStream> inner_;
    std::shared_ptr<std::atomic<bool>> unplugged_;
    std::shared_ptr<std::atomic<int>> live_, pictures_;
    std::atomic<bool> reported_{false};
};

class ScriptedCameraSystem : public FakeCameraSystem {
public:
    // Sizes each camera (by id) will not stream at: opening with one fails as refused.
    std::map<std::string, std::set<std::pair<int, int>>> refuses;
    // Every open that reached a device, refused ones included (`opened` has the successes).
    std::vector<Opened> attempts;

    // Streams that hold a device now.
    int liveStreams() const { return *live_; }
    // Pictures the camera sent since the start.
    int pictures(const std::string& id) { return *counter(pictures_, id); }

    // The device goes away: its running stream ends, it is no longer listed and does not open.
    void unplug(const std::string& id) { *flag(id) = true; }
    void plugBack(const std::string& id) { plugs_[id] = std::make_shared<std::atomic<bool>>(false); }

    std::vector<CameraInfo> list() override
    {
        auto all = FakeCameraSystem::list();
        std::erase_if(all, [&](const CameraInfo& c) { return flag(c.id)->load(); });
        return all;
    }

    std::unique_ptr<CameraStream> open(const CameraInfo& c, std::optional<CameraFormat> format,
                                       std::optional<double> rate, CameraOpenError& error) override
    {
        if (*flag(c.id)) {
            error = {ENODEV, std::strerror(ENODEV)};
            return nullptr;
        }
        attempts.push_back({c.id, format, rate});
        auto* device = find(c);
        const CameraFormat wanted = format ? *format : device ? device->active : CameraFormat{};
        if (refuses[c.id].count({wanted.width, wanted.height})) {
            error = {EINVAL, "it refused the setting", true};
            return nullptr;
        }
        auto inner = FakeCameraSystem::open(c, format, rate, error);
        if (!inner)
            return nullptr;
        device->active = wanted;  // a real device keeps the format it was last set to
        return std::make_unique<ScriptedCameraStream>(std::move(inner), flag(c.id), live_, counter(pictures_, c.id));
    }

private:
    std::shared_ptr<std::atomic<bool>> flag(const std::string& id)
    {
        auto& f = plugs_[id];
        if (!f)
            f = std::make_shared<std::atomic<bool>>(false);
        return f;
    }
    static std::shared_ptr<std::atomic<int>> counter(std::map<std::string, std::shared_ptr<std::atomic<int>>>& m,
                                                     const std::string& id)
    {
        auto& c = m[id];
        if (!c)
            c = std::make_shared<std::atomic<int>>(0);
        return c;
    }
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> plugs_;
    std::map<std::string, std::shared_ptr<std::atomic<int>>> pictures_;
    std::shared_ptr<std::atomic<int>> live_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace pipeline::testing
