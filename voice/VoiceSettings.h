#pragma once
// The chosen voice: its mode, its five amounts, their stored JSON form, and the one process-wide
// copy every outgoing microphone path reads once per block.

#include "outputs/mic/SoundHooks.h"

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace voice {

using VoiceSettings = outputs::VoiceSettings;

enum class VoiceMode { off, monster, chipmunk, alien, custom };
inline constexpr std::array<VoiceMode, 5> allVoiceModes{VoiceMode::off, VoiceMode::monster, VoiceMode::chipmunk,
                                                        VoiceMode::alien, VoiceMode::custom};

const char* rawValue(VoiceMode mode);
// Exact match only ("Monster" is no mode).
std::optional<VoiceMode> voiceModeFromRaw(std::string_view raw);

// The settings a mode means; `custom` for the custom mode.
VoiceSettings effectiveSettings(VoiceMode mode, const VoiceSettings& custom);
// The custom values used when none are stored or they cannot be read.
VoiceSettings defaultCustomVoice();

// "Pitch +3 · Warble 12 · Echo 50"; empty when nothing changes.
std::string summary(const VoiceSettings& settings);
bool sameSettings(const VoiceSettings& a, const VoiceSettings& b);

// The stored form: an object with exactly the five numbers; none when any is missing or not a number.
std::string encodeVoiceSettings(const VoiceSettings& settings);
std::optional<VoiceSettings> decodeVoiceSettings(std::string_view json);

// The live value, all zero until the store is made. Any thread: a whole copy under the lock.
std::mutex& liveVoiceLock();
VoiceSettings liveVoiceSettings();
void setLiveVoiceSettings(const VoiceSettings& settings);

}  // namespace voice
