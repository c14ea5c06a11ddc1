#pragma once

#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "outputs/mic/SoundHooks.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class Defaults;
}

namespace outputs {

class LiveStream;

// The user's microphone for a live stream: each block passes the automatic level, the voice changer
// (once it has been switched on) and the sound mix, then goes to the stream.
// Threads: made, given its stream and read on the main thread; blocks arrive on the capture thread
// "quillora.live.audio", one at a time.
class LiveMic {
public:
    // Where blocks go; false when the target is gone (the block is dropped).
    using Sink = std::function<bool(const float* samples, int count, double hostTime)>;

    // Opens the microphone saved under `defaultsKey` in `settings`, or the sound server's choice; none
    // when there is no microphone. The settings are read here only.
    static std::unique_ptr<LiveMic> create(const platform::Defaults& settings, const std::string& defaultsKey,
                                           SoundHooks hooks = {});
    LiveMic(std::unique_ptr<MicCapture> capture, SoundHooks hooks);
    ~LiveMic();  // stops the capture

    LiveMic(const LiveMic&) = delete;
    LiveMic& operator=(const LiveMic&) = delete;

    // Held weakly: an ended stream is never kept alive by its microphone.
    void setStream(const std::weak_ptr<LiveStream>& stream);
    void setSink(Sink sink);

    bool start();
    void stop();
    const std::string& name() const { return name_; }

    // One captured block, processed in place (capture thread).
    void handleBuffer(float* samples, int count, double hostTime);

private:
    std::unique_ptr<MicCapture> capture_;
    SoundHooks hooks_;
    std::string name_;

    std::mutex sinkLock_;  // held only to copy the sink
    Sink sink_;
    std::function<bool()> alive_;  // none: the sink is always there

    // capture thread only
    MicLevel level_;
    SoundMixState mixed_;
    std::unique_ptr<VoiceProcessorHook> voice_;
};

}  // namespace outputs
