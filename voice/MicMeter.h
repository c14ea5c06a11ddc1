#pragma once
// The microphone level meter: listens to the chosen real microphone on its own capture and turns
// each block into a level 0 … 1 on a 60 dB scale, published at most 15 times a second, and kept as
// the live loudness the frame render hands to the filter engine.
//
// Threads: start, stop, watchdog and the published fields on the main thread; blocks arrive on the
// capture's thread "quillora.meter"; loudNow() from any thread.

#include "outputs/mic/MicCapture.h"

#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace voice {

class MicMeter : public QObject {
    Q_OBJECT
public:
    using Opener = std::function<std::unique_ptr<outputs::MicCapture>(const std::string& micID)>;
    static constexpr double publishInterval = 1.0 / 15.0;
    static constexpr double silenceLimit = 1.5;
    static constexpr double restartGrace = 3.0;

    // `open` picks and opens the microphone (by default outputs::openMicrophone).
    explicit MicMeter(Opener open = {}, QObject* parent = nullptr);
    ~MicMeter() override;
    static MicMeter& shared();

    double level() const { return level_; }
    bool listening() const { return listening_; }
    const std::string& micID() const { return micID_; }

    void start(const std::string& micID);
    void stop();
    // True when listening and nothing arrived for more than 1.5 s; then, when the last start is more
    // than 3 s old, logs and restarts. A start that could not open the microphone (the sound server
    // restarting, the device gone) is tried again every 3 s until it opens or the meter is stopped.
    bool watchdog();
    bool watchdog(double now);

    // Any thread: the live loudness, 0 after a stop.
    double loudNow() const;

    // The capture thread's handling of one block at host time `now`.
    void handleSamples(const float* samples, int count, double now);

    // The level of a peak: (20·log10(max(peak, 1e-5)) + 60) / 60 held to 0 … 1.
    static double levelOf(float peak);

signals:
    void levelChanged();
    void listeningChanged();

private:
    void setLevel(double level);
    void stopCapture();

    Opener open_;
    std::unique_ptr<outputs::MicCapture> capture_;
    double level_ = 0;
    bool listening_ = false;
    std::string micID_;
    double startedAt_ = 0;
    bool wanted_ = false;    // started and not stopped since, whether or not the microphone opened
    bool retrying_ = false;  // the last start failed; logged once until one succeeds

    // capture thread
    double held_ = 0;
    double sent_ = -1e9;

    mutable std::mutex liveLock_;
    double loudNow_ = 0;    // guarded by liveLock_
    double lastAt_ = -1e9;  // guarded by liveLock_
};

}  // namespace voice
