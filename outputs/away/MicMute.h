#pragma once
// Silences every real microphone at the sound server while the user is away (the source's own mute,
// or else its volume), remembers each one's state before in the settings store so that it survives a
// crash or a kill, and puts everything back later.
//
// Talks to the sound server through its PulseAudio interface (PipeWire serves it). Monitors of
// outputs, our own "QuilloraMicrophone_…" and every source the server marks virtual are never
// touched. Main thread; the calls are synchronous and short.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace outputs::MicMute {

// One touched microphone as stored under "micMuteSaved".
struct Saved {
    std::string uid;                    // the source's name at the sound server
    std::optional<std::uint32_t> mute;  // its mute before, when the mute was changed
    std::map<std::uint32_t, float>
        volumes;  // volume before per element: 0 the whole source, 1 and 2 its first channels
    bool operator==(const Saved&) const = default;
};

struct Device {
    std::string uid;
    std::string name;
};

struct Result {
    std::vector<std::string> muted;  // names of the microphones silenced now
    std::vector<std::string> live;   // left on, and some program records from them
    std::vector<std::string> idle;   // left on, and nothing records from them
    bool reached = true;             // false: no sound server answered, nothing was touched
};

// The real microphones now, in the server's order; empty without a server.
std::vector<Device> inputDevices();

Result muteAll(platform::Defaults& store);
// Puts back every saved microphone that is present now, keeping the entries of absent ones (and of
// ones whose state does not read back as restored) for a later call. Returns how many were restored.
int restore(platform::Defaults& store);

std::vector<Saved> loadSaved(const platform::Defaults& store);
void storeSaved(platform::Defaults& store, const std::vector<Saved>& saved);
// The stored form: [{"uid":…,"mute":0,"volumes":[0,0.75,1,0.5]}, …].
std::string encodeSaved(const std::vector<Saved>& saved);
std::vector<Saved> decodeSaved(const std::string& bytes);

}  // namespace outputs::MicMute
