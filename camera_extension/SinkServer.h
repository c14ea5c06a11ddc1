#pragma once

#include "camera_extension/DeviceSource.h"
#include "platform/UniqueFd.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace camera {

// The sink stream's server: a Unix socket (mode 0600) that the application connects to. Only peers of
// our own uid are served. Each sink connection gets a fresh sealed memfd slot of one picture; the
// latest sink to connect replaces an earlier one. Frames are checked against the slot before the
// device reads them. A connection that sends no Hello in time is closed, and when idle connections
// fill every place the oldest of them makes way for a new one. Runs its own I/O thread; start/stop
// from the thread that made it.
class SinkServer {
public:
    SinkServer(DeviceSource& device, std::string socketPath, std::string version);
    ~SinkServer();

    SinkServer(const SinkServer&) = delete;
    SinkServer& operator=(const SinkServer&) = delete;

    // Peers of this uid are served (default: our own effective uid).
    void setAllowedUid(uid_t uid) { allowedUid_ = uid; }
    // How long a new connection may take to say Hello (default 2 s). Set before start.
    void setHelloTimeout(std::chrono::milliseconds timeout) { helloTimeout_ = timeout; }

    // Whether a helper already answers at `socketPath`.
    static bool serving(const std::string& socketPath);

    // Binds the socket; refuses when another helper already serves it, or when something other than
    // a dead socket of our own is at the path. False with `error` on failure.
    bool listen(std::string& error);
    void start();
    // Closes every connection (the device's sink stops) and removes the socket file.
    void stop();

    struct Client;

private:
    void run();
    void accept();
    bool handle(const std::shared_ptr<Client>& client);  // false: drop the connection
    void drop(std::size_t index);
    // Closes connections whose Hello is overdue; the milliseconds until the next one is, or -1.
    int dropSilent();

    DeviceSource& device_;
    std::string path_;
    std::string version_;
    uid_t allowedUid_;
    std::chrono::milliseconds helloTimeout_{2000};
    platform::UniqueFD listenFd_;
    std::pair<dev_t, ino_t> bound_{};  // the socket file we made
    platform::UniqueFD wakeFd_;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    // I/O thread only.
    std::vector<std::shared_ptr<Client>> clients_;
    std::shared_ptr<Client> sink_;
};

}  // namespace camera
