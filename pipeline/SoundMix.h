#pragma once
// The sound mix: what the user hears and what goes out with the microphone (the video's, the clip's
// and the background's volumes and switches, the output device, the microphone's volume and
// automatic level), the sound clip played into the call, and the microphone level that moves an
// animated body. Owned by the Pipeline (`Pipeline::sound()`).
//
// Threads: every public call on the main thread; the level's meter runs on the capture's thread and
// hands the voice to the engine on the frame queue.

#include <QObject>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class QTimer;

namespace outputs {
class MicCapture;
}

namespace pipeline {

class MediaPlayer;
class MicLevelMeter;
class Pipeline;

class SoundMix : public QObject {
    Q_OBJECT
public:
    // The stored choices, as the start-up read them.
    struct Stored {
        double videoVolume = 0.5, clipVolume = 1.0, slideVolume = 0.8, plainBgVolume = 0, micVolume = 1.0;
        bool videoHear = true, videoSend = true, clipHear = true, clipSend = true, bgHear = true, bgSend = true;
        bool muteMicForClip = true;
        std::string hearOn;
        double autoLevel = 1.0;
    };
    // `playSound`: players play their sound on the chosen output (tests turn it off).
    SoundMix(Pipeline& pipeline, const Stored& stored, bool playSound);
    ~SoundMix() override;

    double videoVolume() const { return videoVolume_; }
    double clipVolume() const { return clipVolume_; }
    double slideVolume() const { return slideVolume_; }
    double plainBgVolume() const { return plainBgVolume_; }
    double micVolume() const { return micVolume_; }
    bool videoHear() const { return videoHear_; }
    bool videoSend() const { return videoSend_; }
    bool clipHear() const { return clipHear_; }
    bool clipSend() const { return clipSend_; }
    bool bgHear() const { return bgHear_; }
    bool bgSend() const { return bgSend_; }
    bool muteMicForClip() const { return muteMicForClip_; }
    const std::string& hearOn() const { return hearOn_; }
    double autoLevel() const { return autoLevel_; }
    void setVideoVolume(double v);
    void setClipVolume(double v);
    void setSlideVolume(double v);
    void setPlainBgVolume(double v);
    void setVideoHear(bool on);
    void setVideoSend(bool on);
    void setClipHear(bool on);
    void setClipSend(bool on);
    void setBgHear(bool on);
    void setBgSend(bool on);
    void setHearOn(const std::string& uid);
    void setAutoLevel(double strength);
    void setMicVolume(double v);
    void setMuteMicForClip(bool on);
    // The slides' volume in presenter mode, the plain background's otherwise.
    double backgroundVolume() const;
    // Puts the volumes and the output device into effect on the players.
    void applySound();

    // The sound clip played into the call: loaded paused at its start (toggleClipPause plays it),
    // back to its start and paused at its end. False, with the status saying so, for a file with no
    // sound; the clip loaded before is unloaded either way.
    bool clipPaused() const { return clipPaused_; }
    const std::optional<std::string>& clip() const { return clip_; }
    bool playClip(const std::filesystem::path& file);
    bool playClipAtPath(const std::string& path) { return playClip(path); }
    void stopClip();
    void toggleClipPause();
    // Moves the clip to `seconds` (the audio panel's scrub slider).
    void seekClip(double seconds);
    // (duration, position) in seconds of the clip; none without one.
    std::optional<std::pair<double, double>> clipPlayback() const;

    // The microphone level that moves an animated body. With the microphone question not yet
    // answered it asks (Recording::Services::askMicAccess) and the answer comes to micAccessAnswered;
    // refused, nothing starts. Once started it is watched until stopped: a microphone that did not
    // open, or that sends nothing for micLevelSilence seconds (the sound server restarted), is opened
    // again, each try given micLevelGrace seconds first.
    static constexpr double micLevelSilence = 1.5, micLevelGrace = 3.0;
    void startMicLevel();
    void stopMicLevel();
    // The answer to that question, on the main thread: granted while a body is worn starts the level.
    void micAccessAnswered(bool granted);
    bool micLevelRunning() const { return micLevel_ != nullptr; }

signals:
    void videoVolumeChanged();
    void clipVolumeChanged();
    void slideVolumeChanged();
    void plainBgVolumeChanged();
    void micVolumeChanged();
    void videoHearChanged();
    void videoSendChanged();
    void clipHearChanged();
    void clipSendChanged();
    void bgHearChanged();
    void bgSendChanged();
    void muteMicForClipChanged();
    void hearOnChanged();
    void autoLevelChanged();
    void clipPausedChanged();
    void clipChanged();

private:
    void clipEnded();
    void openMicLevel();
    void closeMicLevel();
    void watchMicLevel();

    Pipeline& p_;
    bool playSound_ = true;
    double videoVolume_ = 0.5, clipVolume_ = 1.0, slideVolume_ = 0.8, plainBgVolume_ = 0, micVolume_ = 1.0;
    bool videoHear_ = true, videoSend_ = true, clipHear_ = true, clipSend_ = true, bgHear_ = true, bgSend_ = true;
    bool muteMicForClip_ = true;
    std::string hearOn_;
    double autoLevel_ = 1.0;

    std::optional<std::string> clip_;
    bool clipPaused_ = true;
    bool clipSilentHere_ = false;
    std::shared_ptr<MediaPlayer> clipPlayer_;
    QTimer* clipEnd_ = nullptr;  // watches for the clip's end while it plays

    std::unique_ptr<outputs::MicCapture> micLevel_;
    std::shared_ptr<MicLevelMeter> micMeter_;  // the running level's meter (its thread while it runs)
    float noiseFloor_ = -50;                   // taken from the meter when the level stops
    std::shared_ptr<std::atomic<double>> micLevelHeard_;  // host time of the running level's last block
    bool micLevelWanted_ = false;                          // started and not stopped
    double micLevelOpenedAt_ = 0;
    QTimer* micLevelWatch_ = nullptr;
};

}  // namespace pipeline
