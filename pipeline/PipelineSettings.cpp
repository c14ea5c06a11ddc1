// The presenter, recording and sound settings: each setter publishes, stores its key and hands the
// value to the engine on the frame queue; the microphone level lives here too. The filter choices are
// the FilterState's. Main thread.
#include "pipeline/Pipeline.h"

#include "facetta/engine/FilterEngine.h"
#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "pipeline/FilterState.h"
#include "pipeline/MicLevelMeter.h"
#include "pipeline/PipelineFrameState.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/StoredSettings.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/HostClock.h"

#include <QPointer>

#include <algorithm>
#include <cmath>

namespace pipeline {

void Pipeline::setVerticalRecording(bool on)
{
    // Read before change() overwrites the field; the camera step at the end compares against it.
    const bool old = verticalRecording_;
    if (!change(verticalRecording_, on, &Pipeline::verticalRecordingChanged))
        return;
    // A running tall stream keeps its strip: the engine keeps following and keeps its last picture.
    toEngine("followFace", [this, on](facetta::FilterEngine& e) {
        frame_->verticalWanted = on;
        e.setFollowFace(on || (liveOut_ && liveTall_));
    });
    defaults().set("verticalRecording", on);
    // An automatic camera with a 4K mode chooses its format anew.
    if (on != old && source_.kind == Source::Kind::camera && cameraQuality_ == 0 && cameraSystem_) {
        // Without a stored camera id, or when that id is not in the list, the open camera is left
        // as it is.
        if (auto id = defaults().string("cameraID"))
            for (const auto& c : cameras_)
                if (c.id == *id) {
                    // The camera is opened again only when the best format found with a 3840 limit
                    // is wider than 1920. With a best width of 1920 there is nothing to gain from
                    // an interruption, so it keeps running.
                    auto best = bestCameraFormat(cameraSystem_->formats(c), 3840);
                    if (best && best->width > 1920)
                        openCamera(c);
                    break;
                }
    }
}

CutGuideLayout Pipeline::layoutCutFrame(double center, QSizeF previewSize)
{
    assertMain();
    // Stored as given, without clamping, and not sent to the engine; only moveCutFrame does both.
    cutCenter_ = center;
    return layoutCutGuide(center, previewSize, verticalRecording_, false, filters_->flag(Param::mirrorPreview));
}

// Shifts the frame by dx, a fraction of the picture's width, and sends the new centre to the
// engine. Half the frame is 81/512, about 0.158, so the centre stays between about 0.158 and
// 0.842: from 0.8, a move of 0.1 stops at 0.842 instead of reaching 0.9.
void Pipeline::moveCutFrame(double dx)
{
    assertMain();
    // The 9:16 frame is 81/256 of the 16:9 picture wide: these bounds keep it inside.
    cutCenter_ = std::clamp(cutCenter_ + dx, cutHalfWidth, 1 - cutHalfWidth);
    toEngine("cutCentre",
             [c = std::clamp(cutCenter_, 0.0, 1.0)](facetta::FilterEngine& e) { e.setVerticalCenter(c); });
}

// ---------------------------------------------------------------------- sound

#define QV_SOUND_SETTER(Type, field, Setter, key)                                                                    \
    void Pipeline::Setter(Type value)                                                                                \
    {                                                                                                                \
        if (!change(field##_, value, &Pipeline::field##Changed))                                                     \
            return;                                                                                                  \
        defaults().set(key, value);                                                                                  \
        applySound();                                                                                                \
    }

// The new value must be in its field before applySound runs, because that takes no argument and
// reads the fields. An unchanged value returns early and touches neither the store nor the
// players.
QV_SOUND_SETTER(double, videoVolume, setVideoVolume, "videoVolume")
QV_SOUND_SETTER(double, clipVolume, setClipVolume, "clipVolume")
QV_SOUND_SETTER(double, slideVolume, setSlideVolume, "slideVolume")
QV_SOUND_SETTER(double, plainBgVolume, setPlainBgVolume, "plainBgVolume")
QV_SOUND_SETTER(bool, videoHear, setVideoHear, "videoHear")
QV_SOUND_SETTER(bool, videoSend, setVideoSend, "videoSend")
QV_SOUND_SETTER(bool, clipHear, setClipHear, "clipHear")
QV_SOUND_SETTER(bool, clipSend, setClipSend, "clipSend")
QV_SOUND_SETTER(bool, bgHear, setBgHear, "bgHear")
QV_SOUND_SETTER(bool, bgSend, setBgSend, "bgSend")
#undef QV_SOUND_SETTER

void Pipeline::setHearOn(const std::string& uid)
{
    if (!change(hearOn_, uid, &Pipeline::hearOnChanged))
        return;
    defaults().set("hearOn", uid);
    applySound();
}

void Pipeline::setAutoLevel(double strength)
{
    if (!change(autoLevel_, strength, &Pipeline::autoLevelChanged))
        return;
    // Rounded to float first, so the stored number is exactly the one handed to the sound side in
    // the next line; the field keeps the full double.
    defaults().set("autoLevel", double(float(strength)));
    outputs::autoLevelStrength().store(float(strength));
}

void Pipeline::setMicVolume(double v)
{
    if (change(micVolume_, v, &Pipeline::micVolumeChanged))
        defaults().set("micVolume", v);
    // Runs even when the volume did not change. Both microphone values travel in one call, so each
    // of the two setters passes the other's current value along.
    setSoundMicrophone(micVolume_, muteMicForClip_);
}

void Pipeline::setMuteMicForClip(bool on)
{
    if (change(muteMicForClip_, on, &Pipeline::muteMicForClipChanged))
        defaults().set("muteMicForClip", on);
    setSoundMicrophone(micVolume_, muteMicForClip_);
}

// Pushes the whole sound state again from the fields, so it can be repeated at will and must
// follow any change to them. Hearing and sending are separate: with videoVolume_ 0.5, videoHear_
// off and videoSend_ on, the player gets 0 while the send gain stays 0.5.
void Pipeline::applySound()
{
    assertMain();
    // The chosen output when it exists; the players fall back to the default output by themselves.
    if (player_) {
        player_->setOutputDevice(hearOn_);
        player_->setVolume(float(videoHear_ ? videoVolume_ : 0.0));
    }
    // clipSilentHere_ silences the clip only in the local player; the send gain below ignores it.
    if (clipPlayer_) {
        clipPlayer_->setOutputDevice(hearOn_);
        clipPlayer_->setVolume(float(!clipHear_ || clipSilentHere_ ? 0.0 : clipVolume_));
    }
    // What goes out with the microphone.
    setSoundSendGains(float(videoSend_ ? videoVolume_ : 0.0), float(clipSend_ ? clipVolume_ : 0.0),
                      float(bgSend_ ? backgroundVolume() : 0.0));
    setSoundMicrophone(micVolume_, muteMicForClip_);
    if (slides_)
        slides_->setBackgroundSound(hearOn_, bgHear_ ? backgroundVolume() : 0.0);
}

// The slide volume counts only while slides_ exists and has a presenter; otherwise the plain
// background's does. The choice is made when applySound runs, so a switch between the two is heard
// only after another call to it.
double Pipeline::backgroundVolume() const
{
    return slides_ && slides_->presenter() ? slideVolume_ : plainBgVolume_;
}

// ---------------------------------------------------------------------- the sound clip

bool Pipeline::playClip(const std::filesystem::path& file)
{
    assertMain();
    // The previous clip goes first, so a file that fails to open leaves no clip at all, not the
    // old one.
    stopClip();
    MediaPlayer::Options o;
    o.playSound = options_.playSound;
    o.outputDevice = hearOn_;
    o.volume = 0;  // applySound sets it
    o.loop = false;
    o.pictures = false;
    o.soundName = "Quillora clip";
    std::string error;
    std::shared_ptr<MediaPlayer> player = MediaPlayer::open(file, o, error);
    if (!player) {
        setStatus(QString::fromStdString("No sound in " + file.filename().string()));
        return false;
    }
    if (!fillSoundSlot(clipSoundSlot, file, player)) {
        setStatus(QString::fromStdString("No sound in " + file.filename().string()));
        return false;
    }
    // Kept only once the sound slot has accepted it, so the member never holds a clip whose
    // loading failed.
    clipPlayer_ = std::move(player);
    if (!clipEnd_) {
        // Created once and reused for later clips. It polls for the end every 50 ms and runs only
        // while a clip plays; a duration that is NaN never satisfies the comparison, so such a
        // clip is not ended here.
        clipEnd_ = new QTimer(this);
        clipEnd_->setInterval(50);
        connect(clipEnd_, &QTimer::timeout, this, [this] {
            if (clipPlayer_ && !clipPlayer_->paused() && clipPlayer_->position() >= clipPlayer_->duration())
                clipEnded();
        });
    }
    // Needs clipPlayer_ in place: the player was opened at volume 0 and stays silent until this
    // call.
    applySound();
    change(clip_, std::optional<std::string>(file.string()), &Pipeline::clipChanged);
    change(clipPaused_, true, &Pipeline::clipPausedChanged);
    return true;
}

// Needs a loaded clip and an existing timer, which the timer's own check guarantees. clip_ stays
// set, so the next toggle plays the same file from the beginning.
void Pipeline::clipEnded()
{
    // Loaded again at its start, ready to play once more.
    clipEnd_->stop();
    clipPlayer_->pause();
    clipPlayer_->seek(0);
    prefetchSoundStart(clipSoundSlot);
    change(clipPaused_, true, &Pipeline::clipPausedChanged);
}

void Pipeline::stopClip()
{
    assertMain();
    // The timer is null until a clip has loaded for the first time.
    if (clipEnd_)
        clipEnd_->stop();
    if (clipPlayer_) {
        clipPlayer_->pause();
        clipPlayer_.reset();
    }
    emptySoundSlot(clipSoundSlot);
    change(clip_, std::optional<std::string>(), &Pipeline::clipChanged);
    change(clipPaused_, true, &Pipeline::clipPausedChanged);
}

void Pipeline::toggleClipPause()
{
    assertMain();
    if (!clipPlayer_)
        return;
    // Flipped first, so the branches below act on the new state. A loaded clip implies that the
    // timer exists, since playClip creates it in the same call.
    change(clipPaused_, !clipPaused_, &Pipeline::clipPausedChanged);
    if (clipPaused_) {
        clipPlayer_->pause();
        clipEnd_->stop();
    } else {
        clipPlayer_->play();
        clipEnd_->start();
    }
}

void Pipeline::seekClip(double seconds)
{
    assertMain();
    // NaN and infinity are dropped, but a finite position is passed on without a range check.
    if (clipPlayer_ && std::isfinite(seconds))
        clipPlayer_->seek(seconds);
}

// Gives duration first, then position, or nothing without a clip. Non-finite values become 0, so a
// caller that divides by the duration has to handle 0.
std::optional<std::pair<double, double>> Pipeline::clipPlayback() const
{
    if (!clipPlayer_)
        return std::nullopt;
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return std::make_pair(finite(clipPlayer_->duration()), finite(clipPlayer_->position()));
}

// ---------------------------------------------------------------------- microphone level

void Pipeline::startMicLevel()
{
    assertMain();
    if (micLevel_)
        return;
    const auto& services = recordingServices_;
    // Without a micAccess service, access counts as granted.
    const MicAccess access = services.micAccess ? services.micAccess() : MicAccess::granted;
    if (access == MicAccess::refused)
        return;
    if (access == MicAccess::notAsked) {
        if (services.askMicAccess) {
            // The answer may arrive after this object is gone. It is taken to the main thread
            // before the pointer is tested, so the test and the call can't be split by destruction
            // there.
            QPointer<Pipeline> self(this);
            services.askMicAccess([self](bool granted) {
                platform::postToMain([self, granted] {
                    if (self)
                        self->micAccessAnswered(granted);
                });
            });
        }
        return;
    }
    auto capture = outputs::openMicrophone("", "quillora.miclevel");
    if (!capture)
        return;  // no microphone: the body just does not talk
    // Shared by the capture callback and micMeter_, so its noise floor can still be read after the
    // capture is released.
    auto meter = std::make_shared<MicLevelMeter>(noiseFloor_);
    // Raw pointers, since the callback must not touch this object's members from the capture's
    // thread. The capture therefore has to stop before the queue or the engine is destroyed.
    auto* queue = queue_.get();
    auto* engine = engine_.get();
    bool ok = capture->start([meter, queue, engine](float* samples, int count, double) {
        meter->feed(samples, count, [&](float voice) {
            if (engine)
                queue->async([engine, voice] { engine->setVoiceDb(voice); });
        });
    });
    // When the start fails, both members stay empty, so a later call tries again.
    if (ok) {
        micLevel_ = std::move(capture);
        micMeter_ = std::move(meter);
    }
}

void Pipeline::micAccessAnswered(bool granted)
{
    assertMain();
    // Only an animated body listens to the level; it may have been taken off while the question was open.
    if (granted && filters_->torso() != "none")
        startMicLevel();
}

void Pipeline::stopMicLevel()
{
    if (micLevel_) {
        micLevel_->stop();
        micLevel_.reset();
    }
    // The capture's thread has ended: a restart continues from the floor it reached.
    if (micMeter_)
        noiseFloor_ = micMeter_->floor();
    micMeter_.reset();
    // Sent after the capture has stopped, so it can add no newer level; an empty value tells the
    // engine there is no voice level, which differs from a quiet one.
    if (engine_ && queue_)
        toEngine("voiceDb", [](facetta::FilterEngine& e) { e.setVoiceDb(std::nullopt); });
}

}  // namespace pipeline
