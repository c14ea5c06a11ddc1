#pragma once
// The picture sources: the camera list and opening a camera (its quality, a refused setting, a camera
// unplugged while it ran), a video file with its pull timer, and stopping every source. The camera's
// pictures are counted and cut to 16:9 here before they go on to the frame road. Owned by the Pipeline
// (`Pipeline::sources()`).
//
// Threads: every public call on the main thread, except the frame-queue calls marked so. The intake and
// the video pull's state are touched on the frame queue only.

#include "pipeline/FrameIntake.h"
#include "pipeline/PipelineTypes.h"
#include "pipeline/sources/CameraSource.h"
#include "platform/PixelBuffer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTimer;

namespace platform {
class TimerSource;
}

namespace pipeline {

class MediaPlayer;
class Pipeline;

class Sources : public QObject {
    Q_OBJECT
public:
    // `cameras`: the camera system (V4L2 unless a test hands in another); `playSound`: video sound on
    // the chosen output.
    Sources(Pipeline& pipeline, std::unique_ptr<CameraSystem> cameras, bool playSound);
    ~Sources() override;

    const Source& source() const { return source_; }
    const std::vector<CameraInfo>& cameras() const { return cameras_; }
    const std::optional<std::string>& lastCameraID() const { return lastCameraID_; }
    int cameraQuality() const { return cameraQuality_; }
    const std::vector<int>& cameraQualities() const { return cameraQualities_; }
    const std::vector<std::string>& videoSources() const { return videoSources_; }
    bool videoPaused() const { return videoPaused_; }
    bool videoHasSound() const { return videoHasSound_; }

    void reloadCameras();
    void selectCamera(const CameraInfo& camera);
    void useDefaultCamera();
    void openCamera(const CameraInfo& camera);
    // The stored camera ("cameraID"), when it is listed.
    void openStoredCamera();
    void setCameraQuality(int width);
    void openVideo(const std::string& path);
    void toggleVideoPause();
    // (duration, position) in seconds; none without a video.
    std::optional<std::pair<double, double>> videoPlayback() const;
    void seekVideo(double seconds);
    void removeVideoSource(const std::string& path);
    void stopSources();
    // The vertical choice changed: an automatic camera with a 4K mode chooses its format anew.
    void cameraFormatMayChange();
    // The vertical choice changed: the video file's pictures are decoded at the size it needs.
    void videoSizeMayChange();
    MediaPlayer* videoPlayer() const { return player_.get(); }  // the video file's, none without one

    // The next camera picture is kept as the empty room (sent to the frame queue).
    void wantEmptyRoom();
    // One camera picture into the intake, and one the camera dropped (frame queue).
    void takeCameraFrame(const platform::PixelBufferRef& picture);
    void cameraDroppedFrame();

signals:
    void sourceChanged();
    void camerasChanged();
    void lastCameraIDChanged();
    void cameraQualityChanged();
    void cameraQualitiesChanged();
    void videoSourcesChanged();
    void videoPausedChanged();
    void videoHasSoundChanged();

private:
    // A source's line in the status, unless the missing engine's reason is there.
    void sourceStatus(const QString& text);
    // A camera that went away mid-stream is let go and opened again when it comes back.
    void cameraLost(const CameraInfo& camera, std::uint64_t generation);
    void checkLostCamera();
    void pullVideoFrame();  // frame queue

    Pipeline& p_;
    bool playSound_ = true;
    std::unique_ptr<CameraSystem> cameraSystem_;

    // main thread: published
    Source source_;
    std::vector<CameraInfo> cameras_;
    std::optional<std::string> lastCameraID_;
    bool cameraRetried_ = false;
    int cameraQuality_ = 0;
    std::vector<int> cameraQualities_;
    std::vector<std::string> videoSources_;
    bool videoPaused_ = false;
    bool videoHasSound_ = false;

    // The video-file source. The player and the pull timer are made on the main thread and then
    // read by the frame queue; the timer is cancelled before either is dropped.
    std::shared_ptr<MediaPlayer> player_;
    std::unique_ptr<platform::TimerSource> videoTimer_;
    std::unique_ptr<CameraStream> cameraStream_;
    std::uint64_t cameraGeneration_ = 0;    // one per opened stream: a late "lost" of an old one is ignored
    std::optional<CameraInfo> lostCamera_;  // unplugged while it ran; watched until it returns
    QTimer* cameraWatch_ = nullptr;

    // frame queue only
    struct Intake {
        // camera intake
        std::int64_t camCount = 0, camDropped = 0, camDistinct = 0;
        std::uint64_t camLastSum = 0;
        double camSince = 0;
        double cameraMaxFrameMs = 0;  // slowest allowed picture of the open camera
        bool cameraOpen = false;
        WideCutter cutter;
        bool wantRoom = false;
        // video pull
        std::shared_ptr<MediaPlayer> player;  // owned here while the timer runs: no race on stop
        bool videoPausedQ = false;
        platform::PixelBufferRef lastVideoFrame;
        double lastHandOff = 0;
        std::uint64_t videoJumps = 0;  // the player's count of pictures that did not follow the one before
    };
    Intake q_;
};

}  // namespace pipeline
