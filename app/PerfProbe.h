#pragma once
// The developer performance run: with QV_PERF exactly "1" the app drives itself through a fixed
// scenario of filter states once its window is up, measures each state for four seconds (how long the
// main thread takes to answer, change notices, pictures shown, frame costs, processor time and
// memory), writes one JSON line per state to ".quillora_perf.jsonl" in the recordings folder, puts the
// user's settings back as they were and quits.
//
// The shell calls the three entry points: backupSettings while the application is made (before the
// Pipeline reads the settings), start when the main window is up, restoreSettings at quit.
//
// Main thread, except the pinger, a thread of its own that only reads the clock and posts.

#include "facetta/core/ThingBoxes.h"
#include "pipeline/FrameRoad.h"
#include "pipeline/Pipeline.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace platform {
class Defaults;
}
namespace pipeline {
class FilterState;
}

namespace app {

class PerfBackup;

class PerfProbe : public QObject {
    Q_OBJECT
public:
    // QV_PERF is exactly "1"; read once.
    static bool isEnabled();

    // Takes the settings snapshot (switch on) or puts back one left by a killed run (switch off).
    static void backupSettings(platform::Defaults& store, const std::filesystem::path& dataFolder);
    // Makes the probe and starts the scenario (switch on, once); `quit` ends the app (default: the
    // application's quit).
    static void start(pipeline::Pipeline& pipeline, std::function<void()> quit = {});
    // Puts the snapshot back; the sorted keys still different (empty when all match or nothing to do).
    static std::vector<std::string> restoreSettings();
    // The running probe, if any.
    static PerfProbe* running();

    // The pieces of a state's line.
    // One decimal, halves away from zero.
    static double rounded(double x);
    // Over an ascending list: the value at min(n - 1, trunc(n * q)), rounded; -1 for an empty list.
    static double percentile(const std::vector<double>& sorted, double q);
    // The same, not rounded.
    static double lagPercentile(const std::vector<double>& sorted, double q);
    // The "work" object of a window's frame samples; null for fewer than 3.
    static nlohmann::json work(const std::vector<pipeline::FrameRoad::PerfSample>& samples);
    // The things on screen and the picked one: "face, torso; picked: face" ("nothing", "none").
    static QString thingsSummary(const pipeline::FilterState& filters);
    // Resident memory in MiB, truncated; -1 when /proc does not say.
    static int residentMB();
    // User plus system processor seconds of this process.
    static double cpuSeconds();

    PerfProbe(pipeline::Pipeline& pipeline, std::function<void()> quit, QObject* parent = nullptr);
    ~PerfProbe() override;

    const std::filesystem::path& reportFile() const { return out_; }
    void writeLine(const nlohmann::json& line);

signals:
    // The last line is written (just before the quit).
    void finished();

private:
    using Next = std::function<void()>;
    void run();
    void step(std::size_t index);
    void after(double seconds, Next next);
    void measure(const QString& label, std::function<void(double)> stepper, Next next);
    void resetFilters();
    void startPinger();
    void stopPinger();
    Q_INVOKABLE void countChange() { ++redraws_; }

    pipeline::Pipeline& p_;
    std::function<void()> quit_;
    std::filesystem::path out_;
    std::vector<double> lags_;  // milliseconds, one per answered ping
    long redraws_ = 0;
    std::vector<std::function<void(Next)>> steps_;
    std::optional<facetta::ThingBox> box0_;
    std::optional<std::filesystem::path> recording_;

    // The pinger: a thread that wakes every 10 ms and posts a block to the main thread.
    std::thread pinger_;
    std::mutex pingMutex_;
    std::condition_variable pingWake_;
    bool pingStop_ = false;  // guarded by pingMutex_
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace app
