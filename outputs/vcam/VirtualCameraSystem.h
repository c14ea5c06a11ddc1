#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

class QProcess;

namespace outputs {

// What the extension installer needs of the system: the v4l2loopback module and devices, the
// quillora-camera helper, and the privileged module loading. Main thread.
class VirtualCameraSystem {
public:
    struct Helper {
        std::string version;
        pid_t pid = 0;
    };
    // How a privileged run ended: exit code 0 is success; `detail` is the program's own words.
    struct RunResult {
        int exitCode = 0;
        std::string detail;
    };
    // Exit codes of runs that never reached the program (-1: it crashed or was killed).
    static constexpr int kNoPasswordHelper = -2;  // pkexec is not on this system
    static constexpr int kStillAsking = -3;       // an earlier request still waits for the password
    using Done = std::function<void(const RunResult&)>;

    virtual ~VirtualCameraSystem() = default;

    // The label of every video device, in device order ("cameras seen").
    virtual std::vector<std::string> cameraDeviceUIDs() = 0;
    // The node of the device labelled "Quillora", or empty.
    virtual std::string findCameraDevice() = 0;
    virtual bool moduleLoaded() = 0;
    // The helper serving our socket (our own uid only), or none.
    virtual std::optional<Helper> runningHelper() = 0;
    // The version of the helper program this application ships, or empty when it is not there.
    virtual std::string ownHelperVersion() = 0;
    // Loads v4l2loopback with our fixed options through pkexec (the user is asked for a password),
    // or unloads it; `done` runs on the main thread.
    virtual void loadModule(Done done) = 0;
    virtual void unloadModule(Done done) = 0;
    // Starts our helper detached; false with the reason when it cannot be started.
    virtual bool startHelper(std::string& error) = 0;
    // Asks a helper to quit (SIGTERM).
    virtual void stopHelper(pid_t pid) = 0;
    // The v4l2loopback module is on this system (loaded, or installed for the running kernel). A
    // system that cannot tell says yes, so that nothing waits on it.
    virtual bool moduleInstalled() { return true; }
};

// The real system: sysfs for devices and modules, the helper's socket, pkexec and modprobe.
class LinuxVirtualCameraSystem : public VirtualCameraSystem {
public:
    struct Paths {
        std::string video4linux = "/sys/class/video4linux";
        std::string module = "/sys/module/v4l2loopback";
        std::string socket;         // default: the helper's socket in $XDG_RUNTIME_DIR
        std::string helperProgram;  // default: quillora-camera beside the application, else on PATH
        std::vector<std::string> helperArguments;
        // modinfo (default: on PATH, /usr/sbin or /sbin); without it the running kernel's folder under
        // `modulesRoot` is searched for the module's file.
        std::string modinfoProgram;
        std::string modulesRoot = "/lib/modules";
    };
    LinuxVirtualCameraSystem();
    explicit LinuxVirtualCameraSystem(Paths paths);
    ~LinuxVirtualCameraSystem() override;

    std::vector<std::string> cameraDeviceUIDs() override;
    std::string findCameraDevice() override;
    bool moduleLoaded() override;
    std::optional<Helper> runningHelper() override;
    std::string ownHelperVersion() override;
    void loadModule(Done done) override;
    void unloadModule(Done done) override;
    bool startHelper(std::string& error) override;
    void stopHelper(pid_t pid) override;
    bool moduleInstalled() override;

    // The fixed privileged command lines.
    static std::vector<std::string> loadCommand();
    static std::vector<std::string> unloadCommand();

private:
    void runPrivileged(const std::vector<std::string>& command, Done done);
    struct Device {
        std::string node;
        std::string label;
    };
    std::vector<Device> devices();

    Paths paths_;
    std::unique_ptr<QProcess> running_;
};

// The helper's answer to a probe at `socketPath`: its version and pid, when it runs as our uid.
std::optional<VirtualCameraSystem::Helper> probeHelper(const std::string& socketPath, int timeoutMs = 1000);

}  // namespace outputs
