#pragma once
// The players' sound in the shared sound mix: slot 0 the video source, slot 1 the clip, slot 2 the
// background video. Main thread.

#include <filesystem>
#include <memory>

namespace pipeline {

class MediaPlayer;

inline constexpr int videoSoundSlot = 0;
inline constexpr int clipSoundSlot = 1;
inline constexpr int backgroundSoundSlot = 2;

// Puts the file's sound, as `player` plays it, into the slot at gain 0 (the routing sets it); empties
// the slot when the file has no sound. True when it has.
bool fillSoundSlot(int slot, const std::filesystem::path& file, const std::shared_ptr<MediaPlayer>& player);
void emptySoundSlot(int slot);
// A rewound clip needs its first chunks again.
void prefetchSoundStart(int slot);
// Send gains and the microphone's volume.
void setSoundSendGains(float video, float clip, float background);
void setSoundMicrophone(double micVolume, bool muteForClip);

}  // namespace pipeline
