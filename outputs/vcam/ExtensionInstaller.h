#pragma once

#include "outputs/vcam/VirtualCameraSystem.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace outputs {

// Enables, replaces and disables the virtual camera (the v4l2loopback device labelled "Quillora" and
// our quillora-camera helper) and afterwards makes sure the camera really shows up, leaving a line in
// "camera_check.log" for every step of a camera that stays missing.
//
// "Enabled" means our device exists; the enabled version is that of the helper serving it (none when
// no helper runs, which counts as a different version, so the helper is started). Loading the module
// asks for the user's password through pkexec: that is the approval the installer waits for.
//
// Main thread only; answers come back on the main queue.
class ExtensionInstaller : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(outputs::ExtensionInstaller::CameraState state READ state NOTIFY stateChanged)
    Q_PROPERTY(bool installedThisSession READ installedThisSession NOTIFY installedThisSessionChanged)
    Q_PROPERTY(bool cameraLost READ cameraLost NOTIFY cameraLostChanged)
public:
    enum class CameraState { unknown, missing, waiting, installed };
    Q_ENUM(CameraState)

    enum class Request { properties, activation, deactivation };
    // What the system found for our camera: one entry per device that carries our label.
    struct Properties {
        bool enabled = false;
        bool awaitingApproval = false;
        std::string version;
    };

    // Uses the real system when `system` is null.
    explicit ExtensionInstaller(std::unique_ptr<VirtualCameraSystem> system = nullptr, QObject* parent = nullptr);
    ~ExtensionInstaller() override;

    // Published.
    const QString& message() const { return message_; }
    CameraState state() const { return state_; }
    bool installedThisSession() const { return installedThisSession_; }
    bool cameraLost() const { return cameraLost_; }

    void requestProperties();
    void activate();
    // The camera module is on this system, so enabling can work (asks the system; main thread).
    bool moduleInstalled() { return system_->moduleInstalled(); }
    void deactivate();

    // The system's answers to our requests.
    void foundProperties(const std::vector<Properties>& entries);
    void needsApproval();
    void didFinish(Request request, int result);
    void didFail(Request request, int code, const QString& description);

    // Looks for the camera now and every `interval` (2 s) while it is missing.
    void cameraCheck(int triesLeft, bool askedAgain);
    void writeCameraLog(const QString& text);

    // Where "camera_check.log" goes (default: the application's data folder); the check's pace.
    void setLogFolder(const QString& folder) { logFolder_ = folder; }
    void setCheckInterval(int milliseconds) { checkIntervalMs_ = milliseconds; }

    // The reason a privileged run failed and what the user can do about it, in words; `button` is the
    // title of the button that tries again.
    static QString runFailure(const VirtualCameraSystem::RunResult& result, const QString& button);

    // Error codes of our own activation steps (never shown).
    static constexpr int kHelperMissing = 3;  // no helper program to start: the install is incomplete
    static constexpr int kModuleBusy = 4;     // v4l2loopback loaded without our device
    static constexpr int kNoDevice = 5;       // the module loaded but our device did not appear
    static constexpr int kHelperSilent = 6;   // the helper did not come up

signals:
    void messageChanged(const QString& message);
    void stateChanged(outputs::ExtensionInstaller::CameraState state);
    void installedThisSessionChanged(bool value);
    void cameraLostChanged(bool value);

private:
    void setMessage(const QString& text);
    void setState(CameraState s);
    void setInstalledThisSession(bool value);
    void setCameraLost(bool value);
    void restartHelper();
    void waitUntil(std::function<bool()> condition, int timeoutMs, std::function<void(bool)> then);
    void systemLog(const char* line);

    std::unique_ptr<VirtualCameraSystem> system_;
    QString message_;
    CameraState state_ = CameraState::unknown;
    bool installedThisSession_ = false;
    bool removing_ = false;
    bool cameraLost_ = false;
    bool replacing_ = false;
    bool check_ = false;  // a properties request is under way
    bool verifying_ = false;
    bool activating_ = false;  // an activation is under way (one password prompt at a time)
    std::optional<CameraState> stateBeforeApproval_;
    QString logFolder_;
    int checkIntervalMs_ = 2000;
};

}  // namespace outputs
