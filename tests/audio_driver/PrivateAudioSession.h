#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillora::test {

// A private PipeWire session for one test process: its own runtime dir (mode 700), session bus,
// pipewire, wireplumber and pipewire-pulse, stopped by the PIDs started here. It sets this process's
// XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and related variables so that every child (pactl, pacat,
// turvelmic) talks to it and to nothing else.
class PrivateAudioSession {
public:
    PrivateAudioSession() = default;
    ~PrivateAudioSession();
    PrivateAudioSession(const PrivateAudioSession&) = delete;
    PrivateAudioSession& operator=(const PrivateAudioSession&) = delete;

    // The first missing program among those the session needs, or empty.
    static std::string missingProgram();

    // Starts everything; on failure returns false with a reason (logs are in dir()).
    bool start(std::string& error);
    void stop();
    // Stops pipewire, wireplumber and pipewire-pulse and starts them again (as when the user's
    // audio service restarts); the bus stays.
    bool restartAudio(std::string& error);

    const std::string& dir() const { return dir_; }

    // Starts a child with stdout to `stdoutPath` (or its log) and stderr to its log; returns its PID.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logName,
                const std::string& stdoutPath = {});
    // Sends `signal` and waits up to `seconds`; kills it after that. Returns the exit status, or -1.
    int stopChild(pid_t pid, int signal, double seconds = 3.0);
    // Waits up to `seconds` for a child to end by itself; returns its exit status, or -1 on timeout.
    int waitChild(pid_t pid, double seconds);

    // Runs a shell command in this session; returns its standard output.
    static std::string capture(const std::string& command);

    std::string log(const std::string& logName) const;

private:
    bool startAudio(std::string& error);

    std::string dir_;
    pid_t bus_ = -1;
    std::vector<pid_t> services_;  // the audio services, in start order
};

// Polls `condition` every 50 ms for up to `seconds`.
template <typename F>
bool waitFor(double seconds, F condition);

}  // namespace quillora::test

#include <chrono>
#include <thread>

template <typename F>
bool quillora::test::waitFor(double seconds, F condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
