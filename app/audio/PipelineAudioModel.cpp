/*
 * Forwards the audio panel's reads and changes to the sound mix, the sources and the presenter
 * slides of one Pipeline, and reads the microphone choice from the stored settings. It keeps no
 * copy of any value, so a getter gives what its owner holds at that moment. Changes travel back
 * the other way: the owners' signals are all joined into the one changed() signal, which doesn't
 * say what changed, so a listener has to read again whatever it shows.
 */
#include "app/audio/PipelineAudioModel.h"

#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/SoundMix.h"
#include "pipeline/Sources.h"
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
    // With this model as the receiver, Qt drops these connections when the model is destroyed,
    // even though the Pipeline lives on.
    connect(&p_.sources(), &pipeline::Sources::videoHasSoundChanged, this, &AudioPanelModel::changed);
    using S = pipeline::SoundMix;
    // The braced list needs one common pointer type, so a signal with different parameters can't
    // join it and needs a connect of its own. A new sound setting shown in the panel must be added
    // here, or the panel isn't told when it changes elsewhere.
    for (auto signal :
         {&S::videoVolumeChanged, &S::clipVolumeChanged, &S::slideVolumeChanged, &S::plainBgVolumeChanged,
          &S::micVolumeChanged, &S::videoHearChanged, &S::videoSendChanged, &S::clipHearChanged, &S::clipSendChanged,
          &S::bgHearChanged, &S::bgSendChanged, &S::muteMicForClipChanged, &S::hearOnChanged, &S::autoLevelChanged,
          &S::clipPausedChanged, &S::clipChanged})
        connect(&p_.sound(), signal, this, &AudioPanelModel::changed);
    // Entering or leaving presenting has to be announced too, since it changes which background
    // volume applies without either volume being set.
    for (auto signal : {&pipeline::PresenterSlides::bgHasSoundChanged, &pipeline::PresenterSlides::presenterChanged})
        connect(&p_.slides(), signal, this, &AudioPanelModel::changed);
}

std::string PipelineAudioModel::hearOn() const
{
    return p_.sound().hearOn();
}
void PipelineAudioModel::setHearOn(const std::string& uid)
{
    p_.sound().setHearOn(uid);
}
double PipelineAudioModel::micVolume() const
{
    return p_.sound().micVolume();
}
void PipelineAudioModel::setMicVolume(double v)
{
    p_.sound().setMicVolume(v);
}
double PipelineAudioModel::autoLevel() const
{
    return p_.sound().autoLevel();
}
void PipelineAudioModel::setAutoLevel(double v)
{
    p_.sound().setAutoLevel(v);
}
double PipelineAudioModel::videoVolume() const
{
    return p_.sound().videoVolume();
}
void PipelineAudioModel::setVideoVolume(double v)
{
    p_.sound().setVideoVolume(v);
}
bool PipelineAudioModel::videoHear() const
{
    return p_.sound().videoHear();
}
void PipelineAudioModel::setVideoHear(bool on)
{
    p_.sound().setVideoHear(on);
}
bool PipelineAudioModel::videoSend() const
{
    return p_.sound().videoSend();
}
void PipelineAudioModel::setVideoSend(bool on)
{
    p_.sound().setVideoSend(on);
}
bool PipelineAudioModel::videoHasSound() const
{
    return p_.sources().videoHasSound();
}
double PipelineAudioModel::backgroundVolume() const
{
    return p_.sound().backgroundVolume();
}
// Two volumes sit behind one slider. While presenting, setting 0.3 changes the slide volume and
// makes no call for the plain background's; otherwise it is the reverse. The choice is made at
// each call, so it follows the mode of that moment.
void PipelineAudioModel::setBackgroundVolume(double v)
{
    if (p_.slides().presenter())
        p_.sound().setSlideVolume(v);
    else
        p_.sound().setPlainBgVolume(v);
}
bool PipelineAudioModel::presenter() const
{
    return p_.slides().presenter();
}
bool PipelineAudioModel::bgHear() const
{
    return p_.sound().bgHear();
}
void PipelineAudioModel::setBgHear(bool on)
{
    p_.sound().setBgHear(on);
}
bool PipelineAudioModel::bgSend() const
{
    return p_.sound().bgSend();
}
void PipelineAudioModel::setBgSend(bool on)
{
    p_.sound().setBgSend(on);
}
bool PipelineAudioModel::bgHasSound() const
{
    return p_.slides().bgHasSound();
}
std::optional<std::string> PipelineAudioModel::clip() const
{
    return p_.sound().clip();
}
double PipelineAudioModel::clipVolume() const
{
    return p_.sound().clipVolume();
}
void PipelineAudioModel::setClipVolume(double v)
{
    p_.sound().setClipVolume(v);
}
bool PipelineAudioModel::clipHear() const
{
    return p_.sound().clipHear();
}
void PipelineAudioModel::setClipHear(bool on)
{
    p_.sound().setClipHear(on);
}
bool PipelineAudioModel::clipSend() const
{
    return p_.sound().clipSend();
}
void PipelineAudioModel::setClipSend(bool on)
{
    p_.sound().setClipSend(on);
}
bool PipelineAudioModel::clipPaused() const
{
    return p_.sound().clipPaused();
}
void PipelineAudioModel::toggleClipPause()
{
    p_.sound().toggleClipPause();
}
void PipelineAudioModel::closeClip()
{
    p_.sound().stopClip();
}
void PipelineAudioModel::seekClip(double seconds)
{
    p_.sound().seekClip(seconds);
}
// The constructor connects no signal for a moving position, so a caller that shows progress has to
// ask repeatedly.
std::optional<std::pair<double, double>> PipelineAudioModel::clipPlayback() const
{
    return p_.sound().clipPlayback();
}
bool PipelineAudioModel::muteMicForClip() const
{
    return p_.sound().muteMicForClip();
}
void PipelineAudioModel::setMuteMicForClip(bool on)
{
    p_.sound().setMuteMicForClip(on);
}
std::string PipelineAudioModel::micID() const
{
    // A setting that was never stored reads as the empty string, the same as the default
    // microphone. Nothing here watches the settings, so storing another microphone doesn't by
    // itself emit changed().
    return defaults_.string(platform::keys::micID).value_or("");
}

void PipelineAudioModel::addClip()
{
    // The window's own action replaces the dialog entirely, and loading the chosen file is then
    // its job.
    if (addClip_)
        return addClip_();
    const QString file = QFileDialog::getOpenFileName(dialogParent_, "Add audio file", QString(),
                                                      "Sound files (*.mp3 *.m4a *.aac *.wav *.flac *.ogg *.opus "
                                                      "*.aiff *.aif);;All files (*)");
    // A cancelled dialog returns an empty name, and whatever clip is loaded stays as it is. The
    // path is passed on as UTF-8.
    if (!file.isEmpty())
        p_.sound().playClip(file.toStdString());
}

}  // namespace app
