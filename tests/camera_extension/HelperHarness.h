#pragma once

// Runs the real quillora-camera program against a FIFO standing in for the v4l2loopback device, and
// reads back what it publishes.

#include "camera_extension/protocol/SinkProtocol.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace harness {

using Clock = std::chrono::steady_clock;

// What a published picture shows, judged from its first pixels.
enum class Shown { placeholder, red, green, blue, other };
const char* name(Shown s);

// Test colours as BGRA bytes.
struct Colour {
    std::uint8_t b, g, r;
};
Colour colourOf(Shown s);
// Judges a YUYV picture by its first pixels.
Shown classify(const std::uint8_t* yuyv);

// Reads whole YUYV pictures from a FIFO on its own thread until the writer goes away.
class FrameReader {
public:
    explicit FrameReader(std::string fifoPath);
    ~FrameReader();

    struct Seen {
        Shown shown;
        Clock::time_point at;
    };
    // Waits (up to `timeout`) until `pred` holds for the pictures seen so far.
    bool waitFor(const std::function<bool(const std::vector<Seen>&)>& pred,
                 std::chrono::milliseconds timeout = std::chrono::seconds(10));
    std::vector<Seen> seen();
    // The first placeholder picture, whole (YUYV), once one was seen.
    std::vector<std::uint8_t> firstPlaceholder();
    void join();

private:
    void run();

    std::string path_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    std::vector<std::uint8_t> placeholder_;
    bool ended_ = false;
    std::thread thread_;
};

// The helper program, started with --output FIFO --socket PATH.
class HelperProcess {
public:
    HelperProcess(const std::string& socketPath, const std::string& outputPath);
    ~HelperProcess();  // stops it
    pid_t pid() const { return pid_; }
    // SIGTERM and wait; the exit status (or -1).
    int stop();

private:
    pid_t pid_ = -1;
};

// Runs the helper to completion with the given arguments; its exit status.
int runHelper(const std::vector<std::string>& args);

// Counts of each kind in `seen`.
std::size_t count(const std::vector<FrameReader::Seen>& seen, Shown s);

// A raw protocol client (what a misbehaving or foreign peer could send).
class RawClient {
public:
    explicit RawClient(const std::string& socketPath);
    ~RawClient();
    bool connected() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    // Hello with `role`; receives the Welcome (and slot, mapped writable, for a sink).
    bool hello(sinkproto::Role role);
    const sinkproto::Welcome& welcome() const { return welcome_; }
    bool gotSlot() const { return slot_ != nullptr; }
    void fill(Colour c);
    bool sendFrame(const sinkproto::Frame& frame);
    // Waits for the next message; a Release, or none when the connection ended or nothing came.
    bool awaitRelease(sinkproto::Release& out, int timeoutMs = 3000);
    // True once the helper closed this connection (waits up to `timeoutMs`).
    bool closedByPeer(int timeoutMs = 3000);

private:
    int fd_ = -1;
    sinkproto::Welcome welcome_{};
    std::uint8_t* slot_ = nullptr;
    std::size_t slotSize_ = 0;
};

}  // namespace harness
