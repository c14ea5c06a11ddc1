// The sound mix: each setter publishes, stores its key and puts the mix into effect on the players
// and the microphone feed; the sound clip and the microphone level live here too. Main thread.
#include "pipeline/SoundMix.h"

#include "facetta/engine/FilterEngine.h"
#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "pipeline/FilterState.h"
#include "pipeline/MicLevelMeter.h"
#include "pipeline/Pipeline.h"
#include "pipeline/PresenterSlides.h"
#include "pipeline/Published.h"
#include "pipeline/Recording.h"
#include "pipeline/SoundSlots.h"
#include "pipeline/Sources.h"
#include "pipeline/sources/MediaPlayer.h"
#include "platform/Defaults.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/HostClock.h"
#include "platform/Log.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace pipeline {

// Takes the stored values straight into the fields: nothing is published or written back, and the
// players and send gains get theirs at the first applySound.
SoundMix::SoundMix(Pipeline& pipeline, const Stored& stored, bool playSound)
    : p_(pipeline)
    , playSound_(playSound)
    , videoVolume_(stored.videoVolume)
    , clipVolume_(stored.clipVolume)
    , slideVolume_(stored.slideVolume)
    , plainBgVolume_(stored.plainBgVolume)
    , micVolume_(stored.micVolume)
    , videoHear_(stored.videoHear)
    , videoSend_(stored.videoSend)
    , clipHear_(stored.clipHear)
    , clipSend_(stored.clipSend)
    , bgHear_(stored.bgHear)
    , bgSend_(stored.bgSend)
    , muteMicForClip_(stored.muteMicForClip)
    , hearOn_(stored.hearOn)
    , autoLevel_(stored.autoLevel)
    , clipSilentHere_(platform::envPresent("QV_CLIP_SILENT"))
{
    // Microphone feeds read the strength lock-free, never the store.
    outputs::autoLevelStrength().store(float(autoLevel_));
    setSoundMicrophone(micVolume_, muteMicForClip_);
}

SoundMix::~SoundMix() = default;

// ---------------------------------------------------------------------- sound

#define QV_SOUND_SETTER(Type, field, Setter, key)                                                                    \
    void SoundMix::Setter(Type value)                                                                                \
    {                                                                                                                \
        if (!publish(*this, field##_, value, &SoundMix::field##Changed))                                             \
            return;                                                                                                  \
        p_.defaults().set(key, value);                                                                               \
        applySound();                                                                                                \
    }

// A false from publish ends the setter before the store or the players are touched. The store
// write comes before applySound, which reads the fields publish has updated.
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

void SoundMix::setHearOn(const std::string& uid)
{
    if (!publish(*this, hearOn_, uid, &SoundMix::hearOnChanged))
        return;
    p_.defaults().set("hearOn", uid);
    applySound();
}

void SoundMix::setAutoLevel(double strength)
{
    if (!publish(*this, autoLevel_, strength, &SoundMix::autoLevelChanged))
        return;
    // Rounded through float so that the stored number equals the one the feeds read: 0.7 is stored
    // as about 0.69999999, while the field keeps the double.
    p_.defaults().set("autoLevel", double(float(strength)));
    outputs::autoLevelStrength().store(float(strength));
}

void SoundMix::setMicVolume(double v)
{
    if (publish(*this, micVolume_, v, &SoundMix::micVolumeChanged))
        p_.defaults().set("micVolume", v);
    // Runs whatever publish returned, and hands over volume and mute flag together because the
    // feed takes them as a pair. The players and send gains don't depend on either, so applySound
    // is not needed.
    setSoundMicrophone(micVolume_, muteMicForClip_);
}

void SoundMix::setMuteMicForClip(bool on)
{
    if (publish(*this, muteMicForClip_, on, &SoundMix::muteMicForClipChanged))
        p_.defaults().set("muteMicForClip", on);
    setSoundMicrophone(micVolume_, muteMicForClip_);
}

// Recomputes every gain from the fields, so it can be called after any change and in any order. A
// switch that is off gives gain 0 and leaves the volume field alone: with videoVolume 0.5, hearing
// off and sending on, the player gets 0 and the send gain is 0.5.
void SoundMix::applySound()
{
    assertMainThread("SoundMix");
    // The chosen output when it exists; the players fall back to the default output by themselves.
    if (auto* player = p_.sources().videoPlayer()) {
        player->setOutputDevice(hearOn_);
        player->setVolume(float(videoHear_ ? videoVolume_ : 0.0));
    }
    if (clipPlayer_) {
        clipPlayer_->setOutputDevice(hearOn_);
        // The environment switch silences the clip only on this machine's output; the send gain
        // below ignores it.
        clipPlayer_->setVolume(float(!clipHear_ || clipSilentHere_ ? 0.0 : clipVolume_));
    }
    // What goes out with the microphone.
    setSoundSendGains(float(videoSend_ ? videoVolume_ : 0.0), float(clipSend_ ? clipVolume_ : 0.0),
                      float(bgSend_ ? backgroundVolume() : 0.0));
    setSoundMicrophone(micVolume_, muteMicForClip_);
    p_.slides().setBackgroundSound(hearOn_, bgHear_ ? backgroundVolume() : 0.0);
}

// The mode is read at each call, so the same settings can give 0.8 in presenter mode and 0 outside
// it.
double SoundMix::backgroundVolume() const
{
    return p_.slides().presenter() ? slideVolume_ : plainBgVolume_;
}

// ---------------------------------------------------------------------- the sound clip

bool SoundMix::playClip(const std::filesystem::path& file)
{
    assertMainThread("SoundMix");
    // Unloading comes first, so each failure return below leaves no clip loaded and that state
    // already published.
    stopClip();
    MediaPlayer::Options o;
    o.playSound = playSound_;
    o.outputDevice = hearOn_;
    o.volume = 0;  // applySound sets it
    o.loop = false;
    o.pictures = false;
    o.soundName = "Quillora clip";
    std::string error;
    std::shared_ptr<MediaPlayer> player = MediaPlayer::open(file, o, error);
    if (!player) {
        p_.setStatus(QString::fromStdString("No sound in " + file.filename().string()));
        return false;
    }
    // The slot is filled while the player is still a local: clipPlayer_ is set only once both
    // steps have succeeded, so a failed load leaves it null.
    if (!fillSoundSlot(clipSoundSlot, file, player)) {
        p_.setStatus(QString::fromStdString("No sound in " + file.filename().string()));
        return false;
    }
    clipPlayer_ = std::move(player);
    // Made at the first load and reused for later clips. It is not started here, since the clip is
    // loaded paused; toggleClipPause starts it. Polling every 50 ms means the end is noticed about
    // that much late.
    if (!clipEnd_) {
        clipEnd_ = new QTimer(this);
        clipEnd_->setInterval(50);
        connect(clipEnd_, &QTimer::timeout, this, [this] {
            if (clipPlayer_ && !clipPlayer_->paused() && clipPlayer_->position() >= clipPlayer_->duration())
                clipEnded();
        });
    }
    // Must follow the assignment of clipPlayer_, as applySound skips a null player and the clip
    // would stay at the volume 0 it was opened with.
    applySound();
    publish(*this, clip_, std::optional<std::string>(file.string()), &SoundMix::clipChanged);
    publish(*this, clipPaused_, true, &SoundMix::clipPausedChanged);
    return true;
}

// Reached only from the timer's callback, which has just checked clipPlayer_, so neither pointer
// needs a test here. The clip stays loaded, and the next toggleClipPause plays it from 0.
void SoundMix::clipEnded()
{
    // Loaded again at its start, ready to play once more.
    clipEnd_->stop();
    clipPlayer_->pause();
    clipPlayer_->seek(0);
    prefetchSoundStart(clipSoundSlot);
    publish(*this, clipPaused_, true, &SoundMix::clipPausedChanged);
}

// Also works with nothing loaded, as playClip calls it before every load. The timer stops before
// the player goes.
void SoundMix::stopClip()
{
    assertMainThread("SoundMix");
    if (clipEnd_)
        clipEnd_->stop();
    if (clipPlayer_) {
        clipPlayer_->pause();
        clipPlayer_.reset();
    }
    emptySoundSlot(clipSoundSlot);
    publish(*this, clip_, std::optional<std::string>(), &SoundMix::clipChanged);
    publish(*this, clipPaused_, true, &SoundMix::clipPausedChanged);
}

void SoundMix::toggleClipPause()
{
    assertMainThread("SoundMix");
    if (!clipPlayer_)
        return;
    // The flag flips first and the branch reads the new value: from true it becomes false and the
    // clip plays. A loaded clip implies that playClip has made the timer, so clipEnd_ is not null
    // here.
    publish(*this, clipPaused_, !clipPaused_, &SoundMix::clipPausedChanged);
    if (clipPaused_) {
        clipPlayer_->pause();
        clipEnd_->stop();
    } else {
        clipPlayer_->play();
        clipEnd_->start();
    }
}

void SoundMix::seekClip(double seconds)
{
    assertMainThread("SoundMix");
    // NaN and infinities are dropped; a finite value is passed on without being limited to the
    // clip's length.
    if (clipPlayer_ && std::isfinite(seconds))
        clipPlayer_->seek(seconds);
}

std::optional<std::pair<double, double>> SoundMix::clipPlayback() const
{
    if (!clipPlayer_)
        return std::nullopt;
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return std::make_pair(finite(clipPlayer_->duration()), finite(clipPlayer_->position()));
}

// ---------------------------------------------------------------------- microphone level

void SoundMix::startMicLevel()
{
    assertMainThread("SoundMix");
    if (micLevel_)
        return;
    using MicAccess = Recording::MicAccess;
    const auto& services = p_.recording().services();
    // With no access service set, the microphone counts as granted.
    const MicAccess access = services.micAccess ? services.micAccess() : MicAccess::granted;
    if (access == MicAccess::refused)
        return;
    if (access == MicAccess::notAsked) {
        if (services.askMicAccess) {
            // The answer may come late and on another thread, so it is posted to the main thread
            // and the pointer is tested only there, where this object lives.
            QPointer<SoundMix> self(this);
            services.askMicAccess([self](bool granted) {
                platform::postToMain([self, granted] {
                    if (self)
                        self->micAccessAnswered(granted);
                });
            });
        }
        // Neither the wanted flag nor the watch is set yet: micAccessAnswered calls startMicLevel
        // again, which checks the access anew.
        return;
    }
    // The flag and the watch are set before the first try, so a failed open is still tried again.
    micLevelWanted_ = true;
    if (!micLevelWatch_) {
        micLevelWatch_ = new QTimer(this);
        micLevelWatch_->setInterval(1000);
        connect(micLevelWatch_, &QTimer::timeout, this, &SoundMix::watchMicLevel);
    }
    micLevelWatch_->start();
    openMicLevel();
}

void SoundMix::openMicLevel()
{
    // Stamped before the attempt, so a failed try also uses up its grace period before the next
    // one.
    micLevelOpenedAt_ = platform::HostClock::now();
    auto capture = outputs::openMicrophone("", "quillora.miclevel");
    if (!capture)
        return;  // no microphone (yet): the body just does not talk, and the watch tries again
    auto meter = std::make_shared<MicLevelMeter>(noiseFloor_);
    auto heard = std::make_shared<std::atomic<double>>(0.0);
    // The engine is made at start and stays until the end: the pointer is read here, used on the queue.
    auto* queue = &p_.frameQueue();
    auto* engine = p_.engineOnQueue();
    // The callback holds its own shares of the meter and the time stamp, so both stay valid on the
    // capture's thread whatever happens to the members.
    bool ok = capture->start([meter, heard, queue, engine](float* samples, int count, double) {
        // Stamped for every block, even one from which the meter reports no voice, so a quiet room
        // is not taken for a dead microphone. Relaxed order is enough because no other data is
        // read on the strength of this value.
        heard->store(platform::HostClock::now(), std::memory_order_relaxed);
        meter->feed(samples, count, [&](float voice) {
            if (engine)
                queue->async([engine, voice] { engine->setVoiceDb(voice); });
        });
    });
    // The members are set only after a successful start. Otherwise micLevel_ stays null, which is
    // how the watch knows to open again.
    if (ok) {
        micLevel_ = std::move(capture);
        micMeter_ = std::move(meter);
        micLevelHeard_ = std::move(heard);
    }
}

// Leaves micLevelWanted_ and the watch alone, so watchMicLevel can use it for a restart;
// stopMicLevel ends those itself.
void SoundMix::closeMicLevel()
{
    if (micLevel_) {
        micLevel_->stop();
        micLevel_.reset();
    }
    // The capture's thread has ended: a restart continues from the floor it reached.
    if (micMeter_)
        noiseFloor_ = micMeter_->floor();
    micMeter_.reset();
    micLevelHeard_.reset();
}

void SoundMix::watchMicLevel()
{
    if (!micLevelWanted_) {
        micLevelWatch_->stop();
        return;
    }
    // As the microphone meter does: a start that found no microphone (the sound server away) is tried
    // again, and a microphone that has sent nothing for a while (the server restarted under it) is
    // opened anew, each only after the last try had time to start.
    const double now = platform::HostClock::now();
    if (now - micLevelOpenedAt_ <= micLevelGrace)
        return;
    if (micLevel_) {
        const double last = micLevelHeard_ ? micLevelHeard_->load(std::memory_order_relaxed) : 0.0;
        // Before the first block the stamp is 0, so the opening time stands in for it. Example:
        // opened at 100 with the last block at 101, a tick at 102 is still within the 3 s grace;
        // one at 103.2 finds 2.2 s of silence, over the 1.5 s limit, and reopens.
        if (now - std::max(last, micLevelOpenedAt_) <= micLevelSilence)
            return;
        platform::log(platform::Category::audio, platform::Level::warning,
                      "the microphone for the body's voice sent nothing: opening it again");
        closeMicLevel();
    }
    openMicLevel();
}

void SoundMix::micAccessAnswered(bool granted)
{
    assertMainThread("SoundMix");
    // Only an animated body listens to the level; it may have been taken off while the question was open.
    if (granted && p_.filters().torso() != "none")
        startMicLevel();
}

void SoundMix::stopMicLevel()
{
    micLevelWanted_ = false;
    if (micLevelWatch_)
        micLevelWatch_->stop();
    closeMicLevel();
    // Comes after closeMicLevel: with the capture stopped, no further block can hand the engine a
    // voice value after this clears it.
    p_.toEngine("voiceDb", [](facetta::FilterEngine& e) { e.setVoiceDb(std::nullopt); });
}

}  // namespace pipeline
