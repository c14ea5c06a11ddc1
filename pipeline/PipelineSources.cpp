// Picture sources: the camera list and opening a camera, a video file with its pull timer, and
// stopping every source. Main thread; the pull timer and the pictures run on the frame queue.
#include "pipeline/Pipeline.h"

#include "pipeline/AwayMode.h"
#include "pipeline/FilterState.h"
#include "pipeline/Recording.h"
#include "pipeline/SoundMix.h"

#include "facetta/engine/FilterEngine.h"
#include "pipeline/PipelineFrameState.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/HostClock.h"
#include "platform/Log.h"

#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cmath>

namespace pipeline {

namespace {
// The engine library is built for low power: the automatic camera quality stays at 1280 wide.
constexpr bool lowPower = true;
}  // namespace

void Pipeline::sourceStatus(const QString& text)
{
    // Without an engine no picture ever shows: the reason stays in the status line.
    if (!engine_)
        return;
    setStatus(text);
}

void Pipeline::reloadCameras()
{
    assertMain();
    auto list = cameraSystem_ ? cameraSystem_->list() : std::vector<CameraInfo>{};
    std::erase_if(list, isOwnVirtualCamera);
    change(cameras_, list, &Pipeline::camerasChanged);
}

void Pipeline::selectCamera(const CameraInfo& camera)
{
    assertMain();
    change(lastCameraID_, std::optional<std::string>(camera.id), &Pipeline::lastCameraIDChanged);
    // On Linux access is the device's own permission: opening says whether we may.
    openCamera(camera);
}

void Pipeline::useDefaultCamera()
{
    assertMain();
    if (!source_.isNone() || cameras_.empty())
        return;
    if (auto id = defaults().string("cameraID"))
        for (const auto& c : cameras_)
            if (c.id == *id)
                return selectCamera(c);
    selectCamera(cameras_.front());
}

void Pipeline::setCameraQuality(int width)
{
    assertMain();
    auto id = defaults().string("cameraID");
    if (!id)
        return;
    for (const auto& c : cameras_)
        if (c.id == *id) {
            defaults().set("cameraQuality." + c.id, width);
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

void Pipeline::openCamera(const CameraInfo& camera)
{
    assertMain();
    stopSources();
    if (!cameraSystem_)
        return;
    const auto formats = cameraSystem_->formats(camera);
    const auto active = cameraSystem_->activeFormat(camera).value_or(CameraFormat{});

    auto qualities = offeredQualities(formats);
    change(cameraQualities_, qualities, &Pipeline::cameraQualitiesChanged);
    int stored = int(defaults().intValue("cameraQuality." + camera.id).value_or(0));
    int quality = std::find(qualities.begin(), qualities.end(), stored) != qualities.end() ? stored : 0;
    change(cameraQuality_, quality, &Pipeline::cameraQualityChanged);

    auto chosen = chooseCameraFormat(formats, active, quality, lowPower, recording_->verticalRecording());
    const CameraFormat wanted = chosen ? *chosen : active;
    const bool pinRate = !platform::envPresent("QV_CAMERA_FREE");

    // Pictures come on the camera's thread; one at a time goes to the frame queue, the rest are late.
    auto inFlight = std::make_shared<std::atomic<bool>>(false);
    auto onPicture = [this, inFlight](platform::PixelBufferRef picture) {
        if (inFlight->exchange(true)) {
            queue_->async([this] { cameraDroppedFrame(); });
            return;
        }
        queue_->async([this, inFlight, picture = std::move(picture)] {
            takeCameraFrame(picture);
            *inFlight = false;
        });
    };
    auto onDropped = [this] { queue_->async([this] { cameraDroppedFrame(); }); };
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
            queue_->async([this, maxFrameMs] {
                frame_->cameraOpen = true;
                frame_->cameraMaxFrameMs = maxFrameMs;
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
        queue_->async([this] { frame_->cameraOpen = false; });
        if (error.refused) {
            cameraRetried_ = false;
            const CameraFormat last = cameraSystem_->activeFormat(camera).value_or(tried);
            setStatus(QString::fromStdString("Couldn't open " + camera.name + ": it refused every camera setting (" +
                                             sizeText(last) + ")."));
            return;
        }
        if (error.code == EACCES || error.code == EPERM) {
            cameraRetried_ = false;
            setStatus("Quillora can't use the camera. Allow access to the camera devices (the \"video\" group).");
            return;
        }
        if (!cameraRetried_) {
            cameraRetried_ = true;
            setStatus(QString::fromStdString("Opening " + camera.name + "\u2026"));
            QPointer<Pipeline> self(this);
            QTimer::singleShot(1000, this, [self, camera] {
                if (self)
                    self->openCamera(camera);
            });
            return;
        }
        cameraRetried_ = false;
        setStatus(QString::fromStdString("Couldn't open " + camera.name + ": " + error.description + " (errno " +
                                         std::to_string(error.code) + ")"));
        return;
    }
    cameraRetried_ = false;

    const CameraFormat opened = stream->format();
    cameraStream_ = std::move(stream);
    change(source_, Source::camera(camera.name, camera.id), &Pipeline::sourceChanged);
    // A refused setting is said, with what the camera runs at instead.
    if (fellBack)
        sourceStatus(QString::fromStdString("Camera: " + camera.name + " at " + sizeText(opened) + " (it refused " +
                                            sizeText(wanted) + ")"));
    else
        sourceStatus(QString::fromStdString("Camera: " + camera.name));
    defaults().set("cameraID", camera.id);
}

void Pipeline::cameraFormatMayChange()
{
    if (source_.kind != Source::Kind::camera || cameraQuality_ != 0 || !cameraSystem_)
        return;
    if (auto id = defaults().string("cameraID"))
        for (const auto& c : cameras_)
            if (c.id == *id) {
                auto best = bestCameraFormat(cameraSystem_->formats(c), 3840);
                if (best && best->width > 1920)
                    openCamera(c);
                break;
            }
}

void Pipeline::cameraLost(const CameraInfo& camera, std::uint64_t generation)
{
    assertMain();
    if (generation != cameraGeneration_ || !cameraStream_)
        return;
    // Let go of the device at once; the call sees no camera until it is back.
    stopSources();
    sourceStatus(QString::fromStdString("Camera: " + camera.name + " was disconnected"));
    lostCamera_ = camera;
    if (!cameraWatch_) {
        cameraWatch_ = new QTimer(this);
        cameraWatch_->setInterval(1000);
        connect(cameraWatch_, &QTimer::timeout, this, &Pipeline::checkLostCamera);
    }
    cameraWatch_->start();
}

void Pipeline::checkLostCamera()
{
    assertMain();
    if (!lostCamera_ || !cameraSystem_) {
        cameraWatch_->stop();
        return;
    }
    if (!cameraSystem_->present(*lostCamera_))
        return;
    const CameraInfo camera = *lostCamera_;
    openCamera(camera);  // ends the watch
}

void Pipeline::openVideo(const std::string& path)
{
    assertMain();
    // The file is opened before anything is stopped: a file that is no video is refused and what
    // played before keeps playing.
    MediaPlayer::Options o;
    o.playSound = options_.playSound;
    o.outputDevice = sound_->hearOn();
    o.volume = float(sound_->videoHear() ? sound_->videoVolume() : 0.0);
    std::string error;
    std::shared_ptr<MediaPlayer> player = MediaPlayer::open(path, o, error);
    const std::string name = std::filesystem::path(path).filename().string();
    if (!player) {
        setStatus(QString::fromStdString("Couldn't play " + name + ": " + error + "."));
        return;
    }

    stopSources();
    if (std::find(videoSources_.begin(), videoSources_.end(), path) == videoSources_.end()) {
        auto list = videoSources_;
        list.push_back(path);
        change(videoSources_, list, &Pipeline::videoSourcesChanged);
    }
    change(videoPaused_, false, &Pipeline::videoPausedChanged);
    change(videoHasSound_, player->hasSound(), &Pipeline::videoHasSoundChanged);
    player_ = player;
    if (!player->hasSound() || !fillSoundSlot(videoSoundSlot, path, player))
        emptySoundSlot(videoSoundSlot);
    sound_->applySound();

    // The pull timer and the frame queue own their handle of the player: stopping cancels the timer
    // first and then lets go of it on the queue.
    queue_->async([this, player] {
        frame_->videoPausedQ = false;
        frame_->lastVideoFrame.reset();
        frame_->lastHandOff = 0;
        frame_->player = player;
    });
    videoTimer_ = std::make_unique<platform::TimerSource>(*queue_, [this] { pullVideoFrame(); });
    videoTimer_->start(1.0 / 60, 0, 0);
    player->play();
    change(source_, Source::video(path), &Pipeline::sourceChanged);
    sourceStatus(QString::fromStdString("Video: " + name));
}

void Pipeline::toggleVideoPause()
{
    assertMain();
    if (!player_)
        return;
    bool paused = !videoPaused_;
    change(videoPaused_, paused, &Pipeline::videoPausedChanged);
    if (paused)
        player_->pause();
    else
        player_->play();
    queue_->async([this, paused] { frame_->videoPausedQ = paused; });
}

std::optional<std::pair<double, double>> Pipeline::videoPlayback() const
{
    if (!player_)
        return std::nullopt;
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return std::make_pair(finite(player_->duration()), finite(player_->position()));
}

void Pipeline::seekVideo(double seconds)
{
    assertMain();
    if (player_)
        player_->seek(seconds);
}

void Pipeline::removeVideoSource(const std::string& path)
{
    assertMain();
    if (source_.kind == Source::Kind::video && source_.name == path) {
        stopSources();
        // The status must not go on naming a video that is gone.
        sourceStatus(startStatus);
    }
    auto list = videoSources_;
    std::erase(list, path);
    change(videoSources_, list, &Pipeline::videoSourcesChanged);
}

void Pipeline::stopSources()
{
    assertMain();
    away_->cancelLoopRecording();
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
    change(videoHasSound_, false, &Pipeline::videoHasSoundChanged);
    if (queue_) {
        auto* engine = engine_.get();
        queue_->async([this, engine] {
            frame_->player.reset();
            frame_->lastVideoFrame.reset();
            away_->forgetLivePicture();
            frame_->cameraOpen = false;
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
    if (filters_ && filters_->taggedCount() > 0)
        filters_->untagAll();
    change(source_, Source::none(), &Pipeline::sourceChanged);
}

}  // namespace pipeline
