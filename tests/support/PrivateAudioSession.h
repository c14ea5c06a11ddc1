#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillora::test {

// A private PipeWire session for one test process: its own runtime dir (mode 700), session bus,
// pipewire, wireplumber and (unless asked not to) pipewire-pulse, stopped by the PIDs started here.
// It sets this process's XDG_RUNTIME_DIR, DBUS_SESSION_BUS_ADDRESS and related variables so that
// every child (pactl, pw-cat, turvelmic) talks to it and to nothing else.
class PrivateAudioSession {
public:
    enum class Pulse { with, without };

    PrivateAudioSession() = default;
    ~PrivateAudioSession();
    PrivateAudioSession(const PrivateAudioSession&) = delete;
    PrivateAudioSession& operator=(const PrivateAudioSession&) = delete;

    // The first missing program among those the session (and its tests' pactl, pw-cat and pw-dump)
    // need, or empty.
    static std::string missingProgram(Pulse pulse = Pulse::with);

    // Starts everything; on failure returns false with a reason (logs are in dir()).
    bool start(std::string& error, Pulse pulse = Pulse::with);
    void stop();
    // Stops pipewire, wireplumber and pipewire-pulse and starts them again (as when the user's
    // audio service restarts); the bus stays.
    bool restartAudio(std::string& error);
    // The two halves of a restart, for a test that acts while the sound server is away. Children
    // started with spawnForSession end with the services and are not started again.
    void stopAudio();
    bool startAudio(std::string& error);

    const std::string& dir() const { return dir_; }

    // Starts a child with stdout to `stdoutPath` (or its log) and stderr to its log; returns its PID.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& logName, const std::string& stdoutPath = {});
    // Like spawn, for a child that lives as long as the session: stop() ends it before the services.
    pid_t spawnForSession(const std::vector<std::string>& argv, const std::string& logName);
    // Sends `signal` and waits up to `seconds`; kills it after that. Returns the exit status, or -1.
    int stopChild(pid_t pid, int signal, double seconds = 3.0);
    // Waits up to `seconds` for a child to end by itself; returns its exit status, or -1 on timeout.
    int waitChild(pid_t pid, double seconds);

    // Runs a shell command in this session; returns its standard output.
    static std::string capture(const std::string& command);

    std::string log(const std::string& logName) const;

    // The samples of a mono 32-bit float WAV (the data chunk, or what was written of it so far, as
    // while pw-cat --format f32 --channels 1 still records into it).
    static std::vector<float> readWav(const std::string& path);
    // Writes 48 kHz mono 32-bit float samples as a WAV file, the one format of the test nodes.
    static void writeWav(const std::string& path, const std::vector<float>& samples);
    // Seconds of sound such a WAV holds so far.
    static double recordedSeconds(const std::string& wavPath, int rate = 48000);

private:
    Pulse pulse_ = Pulse::with;

    std::string dir_;
    pid_t bus_ = -1;
    std::vector<pid_t> services_;  // the audio services, in start order
};

}  // namespace quillora::test
