#pragma once
// What the audio panel reads and changes, and nothing more: the sound settings and the clip of the
// application model, and the window's "add a clip" action. The window hands the panel one of these
// (PipelineAudioModel over the Pipeline); tests hand it a plain one. Main thread.

#include <QObject>

#include <optional>
#include <string>
#include <utility>

namespace app {

class AudioPanelModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual std::string hearOn() const = 0;
    virtual void setHearOn(const std::string& uid) = 0;
    virtual double micVolume() const = 0;
    virtual void setMicVolume(double v) = 0;
    virtual double autoLevel() const = 0;
    virtual void setAutoLevel(double v) = 0;
    virtual double videoVolume() const = 0;
    virtual void setVideoVolume(double v) = 0;
    virtual bool videoHear() const = 0;
    virtual void setVideoHear(bool on) = 0;
    virtual bool videoSend() const = 0;
    virtual void setVideoSend(bool on) = 0;
    virtual bool videoHasSound() const = 0;
    // The background volume in effect (the slide volume while presenting) and its setter.
    virtual double backgroundVolume() const = 0;
    virtual void setBackgroundVolume(double v) = 0;
    virtual bool presenter() const = 0;
    virtual bool bgHear() const = 0;
    virtual void setBgHear(bool on) = 0;
    virtual bool bgSend() const = 0;
    virtual void setBgSend(bool on) = 0;
    virtual bool bgHasSound() const = 0;
    virtual std::optional<std::string> clip() const = 0;
    virtual double clipVolume() const = 0;
    virtual void setClipVolume(double v) = 0;
    virtual bool clipHear() const = 0;
    virtual void setClipHear(bool on) = 0;
    virtual bool clipSend() const = 0;
    virtual void setClipSend(bool on) = 0;
    virtual bool clipPaused() const = 0;
    virtual void toggleClipPause() = 0;
    virtual void closeClip() = 0;
    virtual void seekClip(double seconds) = 0;
    // (duration, position) in seconds, as the Pipeline gives them; none without a clip.
    virtual std::optional<std::pair<double, double>> clipPlayback() const = 0;
    virtual bool muteMicForClip() const = 0;
    virtual void setMuteMicForClip(bool on) = 0;
    // The stored keys::micID (empty: the default microphone).
    virtual std::string micID() const = 0;
    // The window's open panel for a sound file, loaded as the clip.
    virtual void addClip() = 0;

signals:
    // Any of the values above changed.
    void changed();
};

}  // namespace app
