/*
 * Adapts the Pipeline and the stored settings to the interface the audio panel works with, so the
 * panel depends on neither. The object holds only references, a callback and a dialog parent; the
 * values themselves stay with their owners. Forward declarations are enough for that, which keeps
 * the pipeline headers out of files that include this one.
 */
#pragma once
// The audio panel's model over the application's Pipeline. Main thread.

#include "app/audio/AudioPanelModel.h"

#include <functional>

namespace pipeline {
class Pipeline;
}
namespace platform {
class Defaults;
}

namespace app {

class PipelineAudioModel final : public AudioPanelModel {
    Q_OBJECT
public:
    // `addClip`: the window's open panel for a sound file; empty: a file dialog over `dialogParent`.
    PipelineAudioModel(pipeline::Pipeline& pipeline, platform::Defaults& defaults, std::function<void()> addClip,
                       QWidget* dialogParent = nullptr, QObject* parent = nullptr);

    std::string hearOn() const override;
    void setHearOn(const std::string& uid) override;
    double micVolume() const override;
    void setMicVolume(double v) override;
    double autoLevel() const override;
    void setAutoLevel(double v) override;
    double videoVolume() const override;
    void setVideoVolume(double v) override;
    bool videoHear() const override;
    void setVideoHear(bool on) override;
    bool videoSend() const override;
    void setVideoSend(bool on) override;
    bool videoHasSound() const override;
    double backgroundVolume() const override;
    // Writes the slide volume or the plain background volume, depending on presenter() at the time
    // of the call.
    void setBackgroundVolume(double v) override;
    bool presenter() const override;
    bool bgHear() const override;
    void setBgHear(bool on) override;
    bool bgSend() const override;
    void setBgSend(bool on) override;
    bool bgHasSound() const override;
    std::optional<std::string> clip() const override;
    double clipVolume() const override;
    void setClipVolume(double v) override;
    bool clipHear() const override;
    void setClipHear(bool on) override;
    bool clipSend() const override;
    void setClipSend(bool on) override;
    bool clipPaused() const override;
    void toggleClipPause() override;
    void closeClip() override;
    void seekClip(double seconds) override;
    std::optional<std::pair<double, double>> clipPlayback() const override;
    bool muteMicForClip() const override;
    void setMuteMicForClip(bool on) override;
    std::string micID() const override;
    void addClip() override;

private:
    // Both references are borrowed, so the Pipeline and the settings must outlive this model.
    pipeline::Pipeline& p_;
    platform::Defaults& defaults_;
    // May be empty; addClip() tests it before calling.
    std::function<void()> addClip_;
    // Not owned, and used only as the parent of the file dialog; null gives a dialog without a
    // parent.
    QWidget* dialogParent_;
};

}  // namespace app
