#pragma once
// Watches the sound server's registry on a thread of its own ("quillora.devices"): whether the
// virtual microphone's two nodes exist, whether the microphone node is running for some client,
// and which outputs can play. Reconnects by itself when the server stops or restarts.
//
// Threads: start and stop from one thread (the main thread); the report runs on the watcher's
// thread with a whole snapshot each time something changes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace voice {

struct AudioDevice {
    std::string uid;   // node name
    std::string name;  // what the user sees
};

struct DeviceSnapshot {
    bool connected = false;            // the sound server answers
    std::uint32_t mic = 0;             // the virtual microphone's node, 0 when missing
    std::uint32_t feed = 0;            // the voice feed's node, 0 when missing
    bool micRunning = false;           // some client records from the virtual microphone
    std::vector<AudioDevice> outputs;  // sinks, without those named "Quillora…"
};

class DeviceWatcher {
public:
    using Report = std::function<void(const DeviceSnapshot&)>;
    DeviceWatcher();
    ~DeviceWatcher();
    DeviceWatcher(const DeviceWatcher&) = delete;
    DeviceWatcher& operator=(const DeviceWatcher&) = delete;

    // False when the watcher thread cannot be made; a server that is not there yet is retried.
    bool start(Report report);
    void stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace voice
