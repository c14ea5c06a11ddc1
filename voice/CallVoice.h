#pragma once
// The application's side of the virtual microphone. It watches the sound server for turvelmic's two
// nodes; while some application records from "Quillora Microphone", it captures the real microphone,
// runs each block through the automatic level, the voice changer and the sound mix, and plays the
// result into the hidden "QuilloraVoiceFeed_UID" sink through a FeedRing. While nobody records,
// nothing is captured.
//
// Threads: the published fields, start and the feed's start and stop on the main thread; capture
// and processing on the capture's thread "quillora.callvoice"; the ring's reader on the sound
// server's real-time thread, which neither locks nor allocates.

#include "outputs/mic/MicCapture.h"
#include "outputs/mic/MicLevel.h"
#include "voice/DeviceWatcher.h"
#include "voice/FeedRing.h"
#include "voice/VoiceProcessor.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace platform {
class Defaults;
class PipeWireStream;
}  // namespace platform

namespace voice {

class CallVoice : public QObject {
    Q_OBJECT
public:
    static constexpr const char* micUid = "QuilloraMicrophone_UID";
    static constexpr const char* feedUid = "QuilloraVoiceFeed_UID";

    struct Options {
        platform::Defaults* defaults = nullptr;  // keys::micID; null: the standard store
        // Opens the real microphone for a saved id; by default outputs::openMicrophone.
        std::function<std::unique_ptr<outputs::MicCapture>(const std::string&)> openMicrophone;
        // The virtual microphone program started once when its nodes are missing; empty: none.
        std::string driverProgram;
    };

    explicit CallVoice(Options options, QObject* parent = nullptr);
    ~CallVoice() override;
    // Over the standard store, starting turvelmic from beside the application when needed.
    static CallVoice& shared();

    // Starts watching the devices (once).
    void start();

    bool installed() const { return installed_; }
    bool inUse() const { return inUse_; }
    const std::optional<std::string>& problem() const { return problem_; }
    // The outputs that can play, in the server's order, without Quillora's own.
    const std::vector<AudioDevice>& outputs() const { return outputs_; }
    bool feeding() const { return capture_ != nullptr; }

    // For tests: the ring, and the thread the real-time reader ran on (none yet).
    const FeedRing& ring() const { return *ring_; }
    std::optional<std::thread::id> readerThread() const;
    std::int64_t blocksCaptured() const { return captured_.load(); }

signals:
    void installedChanged();
    void inUseChanged();
    void problemChanged();
    void outputsChanged();

private:
    void apply(const DeviceSnapshot& snapshot);
    void startFeed();
    void stopFeed();
    void setProblem(std::optional<std::string> problem);
    void handleBlock(float* samples, int count, double hostTime);
    static void onFeedProcess(void* data);

    Options options_;
    DeviceWatcher watcher_;
    bool started_ = false;
    bool installed_ = false;
    bool inUse_ = false;
    bool serverUp_ = true;
    bool driverLaunched_ = false;
    std::optional<std::string> problem_;
    std::vector<AudioDevice> outputs_;

    std::unique_ptr<FeedRing> ring_;
    std::unique_ptr<outputs::MicCapture> capture_;
    std::unique_ptr<platform::PipeWireStream> feed_;

    // capture thread
    outputs::MicLevel level_;
    std::unique_ptr<VoiceProcessor> voice_;
    outputs::SoundMixState mixed_;
    std::atomic<std::int64_t> captured_{0};

    // real-time thread
    std::atomic<bool> readerSeen_{false};
    std::thread::id readerThread_;
};

}  // namespace voice
