#pragma once

#include <cstdint>

namespace turvelmic {

// The two fixed devices of the virtual microphone, as PipeWire nodes. Their node names are the
// contract with the application, which finds both by them.
struct MicDevice {
    const char* uid;         // node.name
    const char* name;        // node.description / node.nick
    const char* mediaClass;  // Audio/Source, or Stream/Input/Audio for the feed
    const char* iconName;
    bool hidden;  // kept out of ordinary pickers as far as PipeWire allows
};

inline constexpr const char* kManufacturer = "Orvantic";
inline constexpr const char* kModelUid = "QuilloraMicrophone_Model";

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kChannels = 1;

inline constexpr MicDevice kMicrophone{"QuilloraMicrophone_UID", "Quillora Microphone", "Audio/Source",
                                       "audio-input-microphone", false};

// The feed is never a default and never where ordinary playback goes: the session manager picks
// default and fallback outputs among sinks whatever their priority (WirePlumber 0.4 takes the only
// sink there is), so the feed is an input stream that connects to nothing by itself. The application
// plays into it by its node name, as a stream linked to a stream.
inline constexpr MicDevice kVoiceFeed{"QuilloraVoiceFeed_UID", "Quillora Voice Feed", "Stream/Input/Audio",
                                      "audio-card", true};

}  // namespace turvelmic
