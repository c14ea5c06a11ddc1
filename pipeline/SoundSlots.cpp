/*
 * Puts a player's sound into a slot of the shared voice::SoundMix and passes gains and microphone
 * settings on to it. Filling a slot hands the mix an opened track together with a clock that asks
 * the player for its media time.
 */
#include "pipeline/SoundSlots.h"

#include "pipeline/sources/MediaPlayer.h"
#include "voice/SoundMix.h"

namespace pipeline {

namespace {

// The mixer reads a player's clock without keeping the player alive.
class PlayerClockOf final : public voice::PlayerClock {
public:
    explicit PlayerClockOf(const std::shared_ptr<MediaPlayer>& player)
        : player_(player)
    {
    }
    std::optional<double> mediaTimeAt(double hostTime) const override
    {
        // The lock keeps the player alive for this one call; once its owners have let go, the
        // answer is no time.
        auto p = player_.lock();
        return p ? p->mediaTimeAt(hostTime) : std::nullopt;
    }

private:
    std::weak_ptr<MediaPlayer> player_;
};

}  // namespace

bool fillSoundSlot(int slot, const std::filesystem::path& file, const std::shared_ptr<MediaPlayer>& player)
{
    auto track = voice::SoundTrack::open(file);
    // A failed fill also clears the slot, so the sound of an earlier file does not stay behind.
    if (!track || !player) {
        emptySoundSlot(slot);
        return false;
    }
    voice::SoundMix::shared().setSource(slot, voice::SoundMix::Source{track, std::make_shared<PlayerClockOf>(player),
                                                                      0.0f});
    return true;
}

void emptySoundSlot(int slot)
{
    voice::SoundMix::shared().setSource(slot, std::nullopt);
}

void prefetchSoundStart(int slot)
{
    // An empty slot has no track, and nothing is fetched.
    if (auto track = voice::SoundMix::shared().track(slot)) {
        track->prefetch(0);
        track->prefetch(1);
    }
}

void setSoundSendGains(float video, float clip, float background)
{
    auto& mix = voice::SoundMix::shared();
    mix.setVideoGain(video);
    mix.setClipGain(clip);
    mix.setBackgroundGain(background);
}

void setSoundMicrophone(double micVolume, bool muteForClip)
{
    voice::SoundMix::shared().setMicrophone(float(micVolume), muteForClip);
}

}  // namespace pipeline
