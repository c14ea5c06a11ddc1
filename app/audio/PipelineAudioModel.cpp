#include "app/audio/PipelineAudioModel.h"

#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "platform/Defaults.h"
#include "platform/SettingKeys.h"

#include <QFileDialog>

namespace app {

PipelineAudioModel::PipelineAudioModel(pipeline::Pipeline& pipeline, platform::Defaults& defaults,
                                       std::function<void()> addClip, QWidget* dialogParent, QObject* parent)
    : AudioPanelModel(parent)
    , p_(pipeline)
    , defaults_(defaults)
    , addClip_(std::move(addClip))
    , dialogParent_(dialogParent)
{
    using P = pipeline::Pipeline;
    for (auto signal :
         {&P::videoHasSoundChanged, &P::videoVolumeChanged, &P::clipVolumeChanged, &P::slideVolumeChanged,
          &P::plainBgVolumeChanged, &P::micVolumeChanged, &P::videoHearChanged, &P::videoSendChanged,
          &P::clipHearChanged, &P::clipSendChanged, &P::bgHearChanged, &P::bgSendChanged, &P::muteMicForClipChanged,
          &P::hearOnChanged, &P::autoLevelChanged, &P::clipPausedChanged, &P::clipChanged})
        connect(&p_, signal, this, &AudioPanelModel::changed);
    for (auto signal : {&pipeline::PresenterSlides::bgHasSoundChanged, &pipeline::PresenterSlides::presenterChanged})
        connect(&p_.slides(), signal, this, &AudioPanelModel::changed);
}

std::string PipelineAudioModel::hearOn() const
{
    return p_.hearOn();
}
void PipelineAudioModel::setHearOn(const std::string& uid)
{
    p_.setHearOn(uid);
}
double PipelineAudioModel::micVolume() const
{
    return p_.micVolume();
}
void PipelineAudioModel::setMicVolume(double v)
{
    p_.setMicVolume(v);
}
double PipelineAudioModel::autoLevel() const
{
    return p_.autoLevel();
}
void PipelineAudioModel::setAutoLevel(double v)
{
    p_.setAutoLevel(v);
}
double PipelineAudioModel::videoVolume() const
{
    return p_.videoVolume();
}
void PipelineAudioModel::setVideoVolume(double v)
{
    p_.setVideoVolume(v);
}
bool PipelineAudioModel::videoHear() const
{
    return p_.videoHear();
}
void PipelineAudioModel::setVideoHear(bool on)
{
    p_.setVideoHear(on);
}
bool PipelineAudioModel::videoSend() const
{
    return p_.videoSend();
}
void PipelineAudioModel::setVideoSend(bool on)
{
    p_.setVideoSend(on);
}
bool PipelineAudioModel::videoHasSound() const
{
    return p_.videoHasSound();
}
double PipelineAudioModel::backgroundVolume() const
{
    return p_.backgroundVolume();
}
void PipelineAudioModel::setBackgroundVolume(double v)
{
    if (p_.slides().presenter())
        p_.setSlideVolume(v);
    else
        p_.setPlainBgVolume(v);
}
bool PipelineAudioModel::presenter() const
{
    return p_.slides().presenter();
}
bool PipelineAudioModel::bgHear() const
{
    return p_.bgHear();
}
void PipelineAudioModel::setBgHear(bool on)
{
    p_.setBgHear(on);
}
bool PipelineAudioModel::bgSend() const
{
    return p_.bgSend();
}
void PipelineAudioModel::setBgSend(bool on)
{
    p_.setBgSend(on);
}
bool PipelineAudioModel::bgHasSound() const
{
    return p_.slides().bgHasSound();
}
std::optional<std::string> PipelineAudioModel::clip() const
{
    return p_.clip();
}
double PipelineAudioModel::clipVolume() const
{
    return p_.clipVolume();
}
void PipelineAudioModel::setClipVolume(double v)
{
    p_.setClipVolume(v);
}
bool PipelineAudioModel::clipHear() const
{
    return p_.clipHear();
}
void PipelineAudioModel::setClipHear(bool on)
{
    p_.setClipHear(on);
}
bool PipelineAudioModel::clipSend() const
{
    return p_.clipSend();
}
void PipelineAudioModel::setClipSend(bool on)
{
    p_.setClipSend(on);
}
bool PipelineAudioModel::clipPaused() const
{
    return p_.clipPaused();
}
void PipelineAudioModel::toggleClipPause()
{
    p_.toggleClipPause();
}
void PipelineAudioModel::closeClip()
{
    p_.stopClip();
}
void PipelineAudioModel::seekClip(double seconds)
{
    p_.seekClip(seconds);
}
std::optional<std::pair<double, double>> PipelineAudioModel::clipPlayback() const
{
    return p_.clipPlayback();
}
bool PipelineAudioModel::muteMicForClip() const
{
    return p_.muteMicForClip();
}
void PipelineAudioModel::setMuteMicForClip(bool on)
{
    p_.setMuteMicForClip(on);
}
std::string PipelineAudioModel::micID() const
{
    return defaults_.string(platform::keys::micID).value_or("");
}

void PipelineAudioModel::addClip()
{
    if (addClip_)
        return addClip_();
    const QString file = QFileDialog::getOpenFileName(dialogParent_, "Add audio file", QString(),
                                                      "Sound files (*.mp3 *.m4a *.aac *.wav *.flac *.ogg *.opus "
                                                      "*.aiff *.aif);;All files (*)");
    if (!file.isEmpty())
        p_.playClip(file.toStdString());
}

}  // namespace app
