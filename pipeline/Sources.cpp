// Picture sources: the camera list and opening a camera, a video file with its pull timer, and
// stopping every source. Main thread; the intake, the pull timer and the pictures run on the frame queue.
#include "pipeline/Sources.h"

#include "pipeline/Backgrounds.h"
#include "pipeline/Pipeline.h"
#include "pipeline/Published.h"

#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/Recording.h"
#include "pipeline/SoundMix.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/HostClock.h"
#include "platform/CText.h"
#include "platform/Log.h"

#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <tuple>

namespace pipeline {

namespace {
// The engine library is built for low power: the automatic camera quality stays at 1280 wide.
constexpr bool lowPower = true;
constexpr double pictureInterval = 1.0 / 30;

// The bound on a video file's pictures. The wide picture the road makes is 1920 × 1080: a larger
// file is scaled down to that as it is decoded rather than carried at full size through the player
// and the engine. The tall cut takes a narrow strip of the picture, so with vertical recording on a
// file keeps up to 4K, as an automatic camera does.
std::pair<int, int> videoBound(bool vertical)
{
    return vertical ? std::pair{platform::largestKeptWidth, platform::largestKeptHeight} : std::pair{1920, 1080};
}

// Numbers with a point whatever the user's locale: scripts read these lines.
std::string format(const char* fmt, auto... args)
{
    return platform::logText(fmt, args...);
}
}  // namespace

Sources::Sources(Pipeline& pipeline, std::unique_ptr<CameraSystem> cameras, bool playSound)
    : p_(pipeline)
    , playSound_(playSound)
    , cameraSystem_(std::move(cameras))
{
}

Sources::~Sources() = default;

void Sources::sourceStatus(const QString& text)
{
    // Without an engine no picture ever shows: the reason stays in the status line.
    if (!p_.hasEngine())
        return;
    p_.setStatus(text);
}

void Sources::reloadCameras()
{
    assertMainThread("Sources");
    auto list = cameraSystem_ ? cameraSystem_->list() : std::vector<CameraInfo>{};
    std::erase_if(list, isOwnVirtualCamera);
    publish(*this, cameras_, list, &Sources::camerasChanged);
}

void Sources::selectCamera(const CameraInfo& camera)
{
    assertMainThread("Sources");
    publish(*this, lastCameraID_, std::optional<std::string>(camera.id), &Sources::lastCameraIDChanged);
    // On Linux access is the device's own permission: opening says whether we may.
    openCamera(camera);
}

void Sources::useDefaultCamera()
{
    assertMainThread("Sources");
    if (!source_.isNone() || cameras_.empty())
        return;
    if (auto id = p_.defaults().string("cameraID"))
        for (const auto& c : cameras_)
            if (c.id == *id)
                return selectCamera(c);
    selectCamera(cameras_.front());
}

void Sources::setCameraQuality(int width)
{
    assertMainThread("Sources");
    auto id = p_.defaults().string("cameraID");
    if (!id)
        return;
    for (const auto& c : cameras_)
        if (c.id == *id) {
            p_.defaults().set("cameraQuality." + c.id, width);
            openCamera(c);
            return;
        }
}

namespace {
std::string sizeText(const CameraFormat& f)
{
    return std::to_string(f.width) + "x" + std::to_string(f.height);
}
}  // namespace

void Sources::openCamera(const CameraInfo& camera)
{
    assertMainThread("Sources");
    stopSources();
    if (!cameraSystem_)
        return;
    const auto formats = cameraSystem_->formats(camera);
    const auto active = cameraSystem_->activeFormat(camera).value_or(CameraFormat{});

    auto qualities = offeredQualities(formats);
    publish(*this, cameraQualities_, qualities, &Sources::cameraQualitiesChanged);
    int stored = int(p_.defaults().intValue("cameraQuality." + camera.id).value_or(0));
    int quality = std::find(qualities.begin(), qualities.end(), stored) != qualities.end() ? stored : 0;
    publish(*this, cameraQuality_, quality, &Sources::cameraQualityChanged);

    auto chosen = chooseCameraFormat(formats, active, quality, lowPower, p_.recording().verticalRecording());
    const CameraFormat wanted = chosen ? *chosen : active;
    const bool pinRate = !platform::envPresent("QV_CAMERA_FREE");

    // Pictures come on the camera's thread; one at a time goes to the frame queue, the rest are late.
    auto inFlight = std::make_shared<std::atomic<bool>>(false);
    auto onPicture = [this, inFlight](platform::PixelBufferRef picture) {
        if (inFlight->exchange(true)) {
            p_.frameQueue().async([this] { cameraDroppedFrame(); });
            return;
        }
        p_.frameQueue().async([this, inFlight, picture = std::move(picture)] {
            takeCameraFrame(picture);
            *inFlight = false;
        });
    };
    auto onDropped = [this] { p_.frameQueue().async([this] { cameraDroppedFrame(); }); };
    const std::uint64_t generation = ++cameraGeneration_;
    auto onLost = [this, camera, generation](int) {
        QMetaObject::invokeMethod(
            this, [this, camera, generation] { cameraLost(camera, generation); }, Qt::QueuedConnection);
    };

    // The wanted format first; when the device refuses it, the fallbacks in turn.
    std::optional<CameraFormat> request = chosen;
    CameraFormat tried = wanted;
    std::vector<CameraFormat> fallbacks;
    bool fellBack = false;
    std::unique_ptr<CameraStream> stream;
    CameraOpenError error;
    for (std::size_t next = 0;;) {
        error = {};
        stream = cameraSystem_->open(camera, request, pinRate ? pinnedFrameRate(tried) : std::nullopt, error);
        if (stream) {
            const double maxFrameMs = stream->rate() > 0 ? 1000.0 / stream->rate() : 0;
            p_.frameQueue().async([this, maxFrameMs] {
                q_.cameraOpen = true;
                q_.cameraMaxFrameMs = maxFrameMs;
            });
            stream->onLost(onLost);
            if (stream->start(onPicture, onDropped))
                break;
            stream.reset();
            error.refused = true;  // it would not stream at this setting
        } else if (!error.refused) {
            break;
        }
        if (!fellBack) {
            fallbacks = fallbackCameraFormats(formats, wanted);
            fellBack = true;
        }
        if (next == fallbacks.size())
            break;
        tried = fallbacks[next++];
        request = tried;
    }

    if (!stream) {
        p_.frameQueue().async([this] { q_.cameraOpen = false; });
        if (error.refused) {
            cameraRetried_ = false;
            const CameraFormat last = cameraSystem_->activeFormat(camera).value_or(tried);
            p_.setStatus(QString::fromStdString("Couldn't open " + camera.name +
                                                ": it refused every camera setting (" + sizeText(last) + ")."));
            return;
        }
        if (error.code == EACCES || error.code == EPERM) {
            cameraRetried_ = false;
            p_.setStatus("Quillora can't use the camera. Allow access to the camera devices (the \"video\" group).");
            return;
        }
        if (!cameraRetried_) {
            cameraRetried_ = true;
            p_.setStatus(QString::fromStdString("Opening " + camera.name + "\u2026"));
            QPointer<Sources> self(this);
            QTimer::singleShot(1000, this, [self, camera] {
                if (self)
                    self->openCamera(camera);
            });
            return;
        }
        cameraRetried_ = false;
        p_.setStatus(QString::fromStdString("Couldn't open " + camera.name + ": " + error.description + " (errno " +
                                            std::to_string(error.code) + ")"));
        return;
    }
    cameraRetried_ = false;

    const CameraFormat opened = stream->format();
    cameraStream_ = std::move(stream);
    publish(*this, source_, Source::camera(camera.name, camera.id), &Sources::sourceChanged);
    // A refused setting is said, with what the camera runs at instead.
    if (fellBack)
        sourceStatus(QString::fromStdString("Camera: " + camera.name + " at " + sizeText(opened) + " (it refused " +
                                            sizeText(wanted) + ")"));
    else
        sourceStatus(QString::fromStdString("Camera: " + camera.name));
    p_.defaults().set("cameraID", camera.id);
}

void Sources::openStoredCamera()
{
    if (auto id = p_.defaults().string("cameraID")) {
        for (const auto& c : cameras_)
            if (c.id == *id)
                return openCamera(c);
    }
}

void Sources::cameraFormatMayChange()
{
    if (source_.kind != Source::Kind::camera || cameraQuality_ != 0 || !cameraSystem_)
        return;
    if (auto id = p_.defaults().string("cameraID"))
        for (const auto& c : cameras_)
            if (c.id == *id) {
                auto best = bestCameraFormat(cameraSystem_->formats(c), 3840);
                if (best && best->width > 1920)
                    openCamera(c);
                break;
            }
}

void Sources::videoSizeMayChange()
{
    assertMainThread("Sources");
    if (player_) {
        const auto [width, height] = videoBound(p_.recording().verticalRecording());
        player_->setLargest(width, height);
    }
}

void Sources::cameraLost(const CameraInfo& camera, std::uint64_t generation)
{
    assertMainThread("Sources");
    if (generation != cameraGeneration_ || !cameraStream_)
        return;
    // Let go of the device at once; the call sees no camera until it is back.
    stopSources();
    sourceStatus(QString::fromStdString("Camera: " + camera.name + " was disconnected"));
    lostCamera_ = camera;
    if (!cameraWatch_) {
        cameraWatch_ = new QTimer(this);
        cameraWatch_->setInterval(1000);
        connect(cameraWatch_, &QTimer::timeout, this, &Sources::checkLostCamera);
    }
    cameraWatch_->start();
}

void Sources::checkLostCamera()
{
    assertMainThread("Sources");
    if (!lostCamera_ || !cameraSystem_) {
        cameraWatch_->stop();
        return;
    }
    if (!cameraSystem_->present(*lostCamera_))
        return;
    const CameraInfo camera = *lostCamera_;
    openCamera(camera);  // ends the watch
}

void Sources::openVideo(const std::string& path)
{
    assertMainThread("Sources");
    // The file is opened before anything is stopped: a file that is no video is refused and what
    // played before keeps playing.
    MediaPlayer::Options o;
    o.playSound = playSound_;
    o.outputDevice = p_.sound().hearOn();
    o.volume = float(p_.sound().videoHear() ? p_.sound().videoVolume() : 0.0);
    std::tie(o.largestWidth, o.largestHeight) = videoBound(p_.recording().verticalRecording());
    std::string error;
    std::shared_ptr<MediaPlayer> player = MediaPlayer::open(path, o, error);
    const std::string name = std::filesystem::path(path).filename().string();
    if (!player) {
        p_.setStatus(QString::fromStdString("Couldn't play " + name + ": " + error + "."));
        return;
    }

    stopSources();
    if (std::find(videoSources_.begin(), videoSources_.end(), path) == videoSources_.end()) {
        auto list = videoSources_;
        list.push_back(path);
        publish(*this, videoSources_, list, &Sources::videoSourcesChanged);
    }
    publish(*this, videoPaused_, false, &Sources::videoPausedChanged);
    publish(*this, videoHasSound_, player->hasSound(), &Sources::videoHasSoundChanged);
    player_ = player;
    if (!player->hasSound() || !fillSoundSlot(videoSoundSlot, path, player))
        emptySoundSlot(videoSoundSlot);
    p_.sound().applySound();

    // The pull timer and the frame queue own their handle of the player: stopping cancels the timer
    // first and then lets go of it on the queue.
    p_.frameQueue().async([this, player] {
        q_.videoPausedQ = false;
        q_.lastVideoFrame.reset();
        q_.lastHandOff = 0;
        q_.player = player;
    });
    videoTimer_ = std::make_unique<platform::TimerSource>(p_.frameQueue(), [this] { pullVideoFrame(); });
    videoTimer_->start(1.0 / 60, 0, 0);
    player->play();
    publish(*this, source_, Source::video(path), &Sources::sourceChanged);
    sourceStatus(QString::fromStdString("Video: " + name));
}

void Sources::toggleVideoPause()
{
    assertMainThread("Sources");
    if (!player_)
        return;
    bool paused = !videoPaused_;
    publish(*this, videoPaused_, paused, &Sources::videoPausedChanged);
    if (paused)
        player_->pause();
    else
        player_->play();
    p_.frameQueue().async([this, paused] { q_.videoPausedQ = paused; });
}

std::optional<std::pair<double, double>> Sources::videoPlayback() const
{
    if (!player_)
        return std::nullopt;
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return std::make_pair(finite(player_->duration()), finite(player_->position()));
}

void Sources::seekVideo(double seconds)
{
    assertMainThread("Sources");
    if (player_)
        player_->seek(seconds);
}

void Sources::removeVideoSource(const std::string& path)
{
    assertMainThread("Sources");
    if (source_.kind == Source::Kind::video && source_.name == path) {
        stopSources();
        // The status must not go on naming a video that is gone.
        sourceStatus(Pipeline::startStatus);
    }
    auto list = videoSources_;
    std::erase(list, path);
    publish(*this, videoSources_, list, &Sources::videoSourcesChanged);
}

void Sources::stopSources()
{
    assertMainThread("Sources");
    p_.away().cancelLoopRecording();
    // Whatever comes next replaces a camera that was waited for.
    lostCamera_.reset();
    if (cameraWatch_)
        cameraWatch_->stop();
    if (cameraStream_) {
        cameraStream_->stop();
        cameraStream_.reset();
    }
    if (videoTimer_) {
        videoTimer_->cancel();
        videoTimer_.reset();
    }
    if (player_) {
        player_->pause();
        player_.reset();
    }
    emptySoundSlot(videoSoundSlot);
    publish(*this, videoHasSound_, false, &Sources::videoHasSoundChanged);
    {
        auto* engine = p_.engineOnQueue();
        p_.frameQueue().async([this, engine] {
            q_.player.reset();
            q_.lastVideoFrame.reset();
            p_.away().forgetLivePicture();
            q_.cameraOpen = false;
            if (engine) {
                // What was learned of this source's room and people does not belong to the next one.
                if (engine->taggedCount() > 0)
                    engine->untagAll();
                engine->resetRoom();
                engine->resetWearer();
            }
        });
    }
    // Nobody is left in the picture to wear the filter.
    if (p_.filters().taggedCount() > 0)
        p_.filters().untagAll();
    publish(*this, source_, Source::none(), &Sources::sourceChanged);
}

void Sources::wantEmptyRoom()
{
    p_.frameQueue().async([this] { q_.wantRoom = true; });
}

void Sources::cameraDroppedFrame()
{
    ++q_.camDropped;
}

void Sources::takeCameraFrame(const platform::PixelBufferRef& picture)
{
    if (!picture)
        return;
    auto& f = q_;
    ++f.camCount;
    const std::uint64_t sum = samplingChecksum(*picture);
    if (sum != f.camLastSum)
        ++f.camDistinct;
    f.camLastSum = sum;

    const double now = platform::HostClock::now();
    if (now - f.camSince >= 5) {
        if (f.camSince > 0 && f.cameraOpen)
            platform::log(
                platform::Category::frames,
                format("camera: %.1f pictures a second (%ld different), dropped %ld, slowest allowed %.1f ms",
                       double(f.camCount) / (now - f.camSince), long(f.camDistinct), long(f.camDropped),
                       f.cameraMaxFrameMs));
        f.camSince = now;
        f.camCount = f.camDropped = f.camDistinct = 0;
    }

    auto wide = f.cutter.cut(picture);
    if (f.wantRoom) {
        f.wantRoom = false;
        if (auto* engine = p_.engineOnQueue())
            p_.backgroundState().saveEmptyRoom(*engine, *wide);
    }
    p_.away().takeLoopPicture(wide);
    p_.frames().deliverFrame(wide);
}

void Sources::pullVideoFrame()
{
    auto& f = q_;
    if (!f.player)
        return;
    if (auto why = f.player->failure()) {
        // The player gave up on the file: no more pulls; the main thread stops the source and says why.
        QPointer<Sources> self(this);
        platform::postToMain([self, player = std::exchange(f.player, nullptr), why = *why] {
            if (!self || self->player_ != player)
                return;  // another source since
            const std::string name = std::filesystem::path(self->source_.name).filename().string();
            self->stopSources();
            self->p_.setStatus(QString::fromStdString("Couldn't play " + name + ": " + why + "."));
        });
        return;
    }
    const double now = platform::HostClock::now();
    if (now - f.lastHandOff <= 0.7 * pictureInterval)
        return;
    if (auto picture = f.player->pictureForHostTime(now)) {
        f.lastVideoFrame = picture;
        f.lastHandOff = now;
        // At the loop point (or after a seek) the faces of the pictures before say nothing of this one.
        if (const auto jumps = f.player->jumps(); jumps != f.videoJumps) {
            f.videoJumps = jumps;
            if (auto* engine = p_.engineOnQueue())
                engine->sourceJumped();
        }
        p_.frames().deliverFrame(picture);
    } else if (f.videoPausedQ && now - f.lastHandOff > 0.95 * pictureInterval && f.lastVideoFrame) {
        f.lastHandOff = now;
        p_.frames().deliverFrame(f.lastVideoFrame);
    }
}

}  // namespace pipeline
