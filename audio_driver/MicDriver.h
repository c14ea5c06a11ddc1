#pragma once

#include "audio_driver/VoiceRing.h"

#include <memory>
#include <string>

namespace turvelmic {

// The virtual microphone as a PipeWire client: the hidden feed sink and the visible microphone
// source, joined by one VoiceRing. PipeWire's graph is the clock: the feed's process callback writes
// what was played into it, the microphone's process callback reads it for whoever records.
//
// Threads: everything here on the main thread; the two process callbacks run on PipeWire's
// real-time data thread and touch only the ring and their own stream.
class MicDriver {
public:
    MicDriver();
    ~MicDriver();
    MicDriver(const MicDriver&) = delete;
    MicDriver& operator=(const MicDriver&) = delete;

    // Connects to this session's PipeWire server and publishes both nodes. On failure returns false
    // and sets `error` to a sentence for the user.
    bool start(std::string& error);

    // Runs until SIGINT/SIGTERM; returns the process exit status. When the server goes away (it
    // restarted) it connects again by itself, waiting longer after each failed try, and publishes
    // both nodes anew.
    int run();

    struct State;  // PipeWire objects, defined in the source file

private:
    std::unique_ptr<State> state_;
};

}  // namespace turvelmic
