#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace platform {

// How urgent a queue's work is; mapped to the thread's nice value (best effort: raising priority
// needs privileges and quietly stays at the default without them).
enum class QoS { userInteractive, userInitiated, utility, background };

// A named serial queue: one thread runs the blocks one after another, in the order they were posted.
// The label names the thread (as far as the system's 15 characters allow).
// An exception thrown by a block is caught and logged on this queue; it never reaches the poster.
// Methods are callable from any thread.
class DispatchQueue {
public:
    using Block = std::function<void()>;
    using Clock = std::chrono::steady_clock;

    explicit DispatchQueue(std::string label, QoS qos = QoS::userInitiated);
    // Runs every block already posted, drops delayed blocks that are not yet due, then stops the thread.
    // When the last owner lets go from a block on this very queue, the thread finishes on its own.
    ~DispatchQueue();

    DispatchQueue(const DispatchQueue&) = delete;
    DispatchQueue& operator=(const DispatchQueue&) = delete;

    void async(Block block);
    // Runs the block on the queue and waits for it. Called from a block of this queue, it runs inline
    // (waiting for itself would never end).
    void sync(const Block& block);
    // Runs the block no earlier than `seconds` from now.
    void asyncAfter(double seconds, Block block);
    void asyncAt(Clock::time_point when, Block block);

    // True on this queue's thread.
    bool isCurrent() const;
    const std::string& label() const;
    QoS qos() const;

    struct State;

    // Posts to a queue without keeping it: once the queue has begun to stop, or is gone, a block
    // is dropped (released on the poster's thread) and `async` says false. For threads that may
    // outlive the queue's owner.
    class Weak {
    public:
        Weak() = default;
        bool async(Block block) const;

    private:
        friend class DispatchQueue;
        std::weak_ptr<State> state_;
    };
    Weak weak() const;

private:
    friend class TimerSource;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

// A repeating timer whose handler runs on a queue. The queue must outlive the timer.
// Leeway is accepted for callers that state it; the timer fires as close to its deadline as it can.
class TimerSource {
public:
    TimerSource(DispatchQueue& queue, std::function<void()> handler);
    ~TimerSource();  // cancels

    TimerSource(const TimerSource&) = delete;
    TimerSource& operator=(const TimerSource&) = delete;

    // First fire after `firstDelay` seconds (the interval when negative), then every `interval`.
    // Restarting a running timer moves its schedule.
    void start(double interval, double leeway = 0.0, double firstDelay = -1.0);
    // No handler starts after this returns. When a handler is running on the queue, waits for it to
    // end, unless called from that queue (from inside the handler), where it returns at once.
    void cancel();
    bool isCancelled() const;

    struct State;

private:
    DispatchQueue& queue_;
    std::shared_ptr<State> state_;
};

// Posts onto the Qt event loop (the main thread). Without a QCoreApplication object (command-line
// tools, plain tests) there is no event loop to post to: the block runs at once on the calling thread.
// Exceptions are caught and logged.
void postToMain(std::function<void()> block);
// True on the thread that runs the Qt event loop; without an application object, on the process's
// first thread.
bool isMainThread();

}  // namespace platform
