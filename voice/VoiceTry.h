#pragma once
// "Try it": records three seconds from the chosen microphone, then plays them back in a loop
// through a VoiceChain set to the chosen voice, following every change of the voice while it plays.
//
// Threads: start, stop and the published fields on the main thread; recording on the capture's
// thread; the chain renders on "quillora.voice.try" into a FeedRing that the sound server's
// real-time playback callback drains without locking or allocating.

#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "voice/FeedRing.h"
#include "voice/VoiceChain.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class PipeWireStream;
}

namespace voice {

class VoiceStore;

class VoiceTry : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, recording, playing };
    static constexpr int recordingLength = 144000;  // 3 s

    struct Options {
        VoiceStore* store = nullptr;  // null: the shared store
        std::function<std::unique_ptr<outputs::MicCapture>(const std::string&)> openMicrophone;
        std::string outputDevice;  // node to play on; empty: the default output
    };

    VoiceTry();  // the shared store, the chosen microphone, the default output
    explicit VoiceTry(Options options, QObject* parent = nullptr);
    ~VoiceTry() override;

    Phase phase() const { return phase_; }
    const std::optional<std::string>& problem() const { return problem_; }

    void start(const std::string& micID);
    void stop();

    // For tests: the capture thread's handling of one block, and the chain's current settings.
    void handleSamples(const float* samples, int count);
    VoiceSettings playingSettings() const;
    // Samples the playback has rendered so far.
    std::int64_t rendered() const { return ring_->written(); }

signals:
    void phaseChanged();
    void problemChanged();

private:
    class Loop;
    void play(std::vector<float> recording);
    void reapplyVoice();
    void setPhase(Phase phase);
    void setProblem(std::optional<std::string> problem);
    void renderLoop();
    static void onPlayback(void* data);

    Options options_;
    Phase phase_ = Phase::idle;
    std::optional<std::string> problem_;
    std::unique_ptr<outputs::MicCapture> capture_;
    unsigned generation_ = 0;  // a recording finished after stop() is ignored

    // capture thread
    std::vector<float> samples_;
    outputs::MicLevel level_;
    unsigned recordingGeneration_ = 0;

    // playback
    mutable std::mutex chainLock_;  // between the render thread and apply from the main thread
    std::unique_ptr<VoiceChain> chain_;
    std::unique_ptr<Loop> loop_;
    VoiceSettings applied_;
    std::unique_ptr<FeedRing> ring_;
    std::thread renderer_;
    std::atomic<bool> rendering_{false};
    std::unique_ptr<platform::PipeWireStream> output_;
    std::vector<QMetaObject::Connection> watch_;
};

}  // namespace voice
