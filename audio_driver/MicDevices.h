#pragma once

#include <cstdint>

namespace turvelmic {

// The two fixed devices of the virtual microphone, as PipeWire nodes. Their node names are the
// contract with the application, which finds both by them.
struct MicDevice {
    const char* uid;         // node.name
    const char* name;        // node.description / node.nick
    const char* mediaClass;  // Audio/Source or Audio/Sink
    const char* iconName;
    bool hidden;  // kept out of ordinary pickers as far as PipeWire allows
};

inline constexpr const char* kManufacturer = "Orvantic";
inline constexpr const char* kModelUid = "QuilloraMicrophone_Model";

inline constexpr std::uint32_t kSampleRate = 48000;
inline constexpr std::uint32_t kChannels = 1;

inline constexpr MicDevice kMicrophone{"QuilloraMicrophone_UID", "Quillora Microphone", "Audio/Source",
                                       "audio-input-microphone", false};

inline constexpr MicDevice kVoiceFeed{"QuilloraVoiceFeed_UID", "Quillora Voice Feed", "Audio/Sink", "audio-card",
                                      true};

}  // namespace turvelmic
