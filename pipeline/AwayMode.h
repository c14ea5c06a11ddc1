#pragma once
// Unattended mode: recording the loop (countdown, raw recording, bake and save), the stored loop's
// state, switching the mode on and off with the microphones, and the away mix that shows the loop on
// every output. Owned by the Pipeline (`Pipeline::away()`).
//
// Threads: every public call on the main thread, except the frame-queue calls marked so, which the
// Pipeline's frame road makes. The frame-queue half (the raw recording, the mix and its timer) is
// touched on the frame queue only.

#include "outputs/away/MicMute.h"
#include "pipeline/PipelineTypes.h"
#include "platform/PixelBuffer.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace outputs {
class LoopPlayer;
class Recorder;
}  // namespace outputs
namespace platform {
class DispatchQueue;
class TimerSource;
}  // namespace platform

namespace pipeline {

class AwayMixer;
class Pipeline;

class AwayMode : public QObject {
    Q_OBJECT
public:
    // What Unattended mode takes from the system; tests replace parts. Empty members keep the real one.
    struct Services {
        std::function<outputs::MicMute::Result()> muteMicrophones;  // empty: MicMute::muteAll on the store
        std::function<void()> restoreMicrophones;                   // empty: MicMute::restore on the store
        // Runs `work` on the main thread `seconds` from now (the countdown and the recording's end).
        std::function<void(double seconds, std::function<void()> work)> after;
        std::function<double()> mediaClock;  // frame queue's clock for the away mix; empty: the host clock
        std::function<std::unique_ptr<outputs::LoopPlayer>(const std::filesystem::path&)> openPlayer;
        std::filesystem::path temporaryFolder;  // the raw recording's folder; empty: the system's
        // The mini window (the window that lands with it sets these; empty: there is none).
        std::function<bool()> miniShown;
        std::function<void()> showMini;
        std::function<void()> hideMini;
        std::function<void(const QString&)> badge;  // "AWAY" while away, empty when back; the tray icon's look
    };

    // `loopLength`: the stored length of the loop to record, in seconds.
    AwayMode(Pipeline& pipeline, double loopLength);
    ~AwayMode() override;

    void setServices(Services services);
    // Runs `work` on the main thread `seconds` from now through the services' timer (the empty
    // room's countdown shares it).
    void after(double seconds, std::function<void()> work);

    const LoopPhase& loopPhase() const { return loopPhase_; }
    double loopLength() const { return loopLength_; }
    void setLoopLength(double seconds);
    // The stored loop: when its clip was written (none without one) and its playable length.
    const std::optional<QDateTime>& loopRecorded() const { return loopRecorded_; }
    double loopSeconds() const { return loopSeconds_; }
    // When Unattended mode went on; none while live.
    const std::optional<QDateTime>& unattendedSince() const { return unattendedSince_; }
    bool isUnattended() const { return unattendedSince_.has_value(); }
    // The microphones muted when the mode went on, those left on that something records from, and
    // those left on that nothing uses; micsUnreached: no sound server answered (nothing was muted).
    const std::vector<std::string>& micsMuted() const { return micsMuted_; }
    const std::vector<std::string>& micsLive() const { return micsLive_; }
    const std::vector<std::string>& micsIdle() const { return micsIdle_; }
    bool micsUnreached() const { return micsUnreached_; }

    // Counts down 3 s, records loopLength seconds of the camera, then bakes and stores the loop.
    void recordLoop();
    // Abandons a loop recording in its countdown or recording (stopping the sources does too).
    void cancelLoopRecording();
    void setUnattended(bool on);
    // Rereads the stored loop's date and length.
    void refreshLoopState();
    // The stored loop clip ("Loop/loop.mp4" in the data folder); loop.json sits beside it.
    std::filesystem::path loopURL() const;
    // Puts back microphones muted by this or an earlier run (at start, at quit, "--restore-microphones").
    void restoreMicrophones();

    // Frame queue state of the away mix, read on the frame queue (for tests and the loop tool).
    struct Progress {
        bool active = false;
        double mix = 0, target = 0;
        bool recording = false;  // pictures go into the raw loop recording
    };
    Progress progress();

    // Stops the mix and drops a raw recording before the frame queue goes (the Pipeline's end).
    void stopForShutdown();

    // Frame queue: a camera picture for the raw loop recording while it runs.
    void takeLoopPicture(const platform::PixelBufferRef& picture);
    // Frame queue: the newest live picture; true while the away mix shows instead of the live picture.
    bool takeLivePicture(const platform::PixelBufferRef& picture);
    // Frame queue: the source stopped; its last picture is not mixed any more.
    void forgetLivePicture();

signals:
    void loopPhaseChanged();
    void loopLengthChanged();
    void loopRecordedChanged();
    void loopSecondsChanged();
    void unattendedSinceChanged();
    void micsChanged();

private:
    void later(double seconds, std::function<void(AwayMode&)> work);
    void loopCountdownTick();
    void finishLoopRecording();
    void loopSaveFinished(const QString& message);
    void restartMicMeter();
    void startAway(std::shared_ptr<outputs::LoopPlayer> player);  // frame queue
    void awayTick();                                              // frame queue
    double mediaNow() const;                                      // frame queue

    Pipeline& p_;
    platform::DispatchQueue& queue_;  // the Pipeline's frame queue

    // main thread: published
    LoopPhase loopPhase_;
    double loopLength_ = 10;
    std::optional<QDateTime> loopRecorded_;
    double loopSeconds_ = 0;
    std::optional<QDateTime> unattendedSince_;
    std::vector<std::string> micsMuted_, micsLive_, micsIdle_;
    bool micsUnreached_ = false;

    // main thread
    Services services_;
    bool miniOpenedForAway_ = false;
    std::unique_ptr<platform::DispatchQueue> saveQueue_;  // bakes and saves loops, one at a time

    // frame queue only: the raw loop recording and the away mix
    struct FrameSide {
        platform::PixelBufferRef liveLatest;
        bool loopRecording = false;
        std::shared_ptr<outputs::Recorder> loopRecorder;
        std::filesystem::path loopTemporaryFolder;
        std::function<double()> mediaClock;  // the services' clock, copied for the frame queue
        std::shared_ptr<outputs::LoopPlayer> away;
        bool awayActive = false;
        double awayMix = 0, awayTarget = 0, awayLast = 0;
        std::unique_ptr<platform::TimerSource> awayTimer;
        std::unique_ptr<AwayMixer> mixer;
    };
    std::unique_ptr<FrameSide> q_;
};

}  // namespace pipeline
