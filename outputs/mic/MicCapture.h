#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace outputs {

// One microphone of the sound server.
struct Microphone {
    std::string id;    // the node name: stable across restarts, stored as keys::micID
    std::string name;  // what the user sees
};

// A running capture of one microphone as 48 kHz mono 32-bit float blocks.
// The handler runs on the capture's own thread (named after the label given to openMicrophone), one
// block at a time; it may change the samples in place. `hostTime` is the host-clock time of the
// block's first sample.
class MicCapture {
public:
    using Handler = std::function<void(float* samples, int count, double hostTime)>;
    static constexpr int sampleRate = 48000;

    virtual ~MicCapture() = default;
    virtual const std::string& name() const = 0;
    // Starts delivering blocks; false when the sound server refused.
    virtual bool start(Handler handler) = 0;
    // Stops delivering; no handler call is running or will run after it returns. Idempotent.
    virtual void stop() = 0;
};

// The id of the application's own virtual microphone, never captured.
inline constexpr const char* ownVirtualMicrophone = "QuilloraMicrophone_UID";

// The microphones the sound server offers, the virtual microphone left out; empty when it is unreachable.
std::vector<Microphone> availableMicrophones();

// The names of every node of the sound server (sources, sinks, streams); none when it is unreachable.
// Blocks for a round trip: call it off the main thread.
std::optional<std::vector<std::string>> audioNodeNames();

// The capture for a saved microphone id: that microphone when it exists (and is not the virtual one),
// else the default input when it is not the virtual one, else the first other microphone; none when
// there is none or the sound server is unreachable.
std::unique_ptr<MicCapture> openMicrophone(const std::string& savedID, const std::string& threadLabel);

}  // namespace outputs
