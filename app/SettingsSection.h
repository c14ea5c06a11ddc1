#pragma once
// The settings for calls, streaming and folders: enabling the virtual camera for other apps, the
// virtual microphone that carries the voice changer into calls, and the folders of the user's content
// and recordings. It keeps no state of its own: every line follows the camera installer, the sink and
// the microphone's presence.
// Main thread.

#include "outputs/vcam/ExtensionInstaller.h"

#include <QObject>
#include <QProcess>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace pipeline {
class Pipeline;
}

namespace app {

// Whether our virtual microphone is there (its two PipeWire nodes exist), and putting it there: the
// user unit of `turvelmic` when one is installed, else the program started as our child. No password
// is needed: it is a user-level PipeWire client.
class MicrophoneInstall : public QObject {
    Q_OBJECT
public:
    struct Services {
        // The sound server's node names (none: unreachable). Empty: the real survey.
        std::function<std::optional<std::vector<std::string>>()> nodeNames;
        // The program to start; empty: found beside the app, on PATH or in the build.
        std::filesystem::path program;
        bool useUserUnit = true;  // try `systemctl --user enable --now turvelmic.service` first
        int checkIntervalMs = 2000;
        int publishTimeoutMs = 5000;
    };
    explicit MicrophoneInstall(QObject* parent = nullptr);
    explicit MicrophoneInstall(Services services, QObject* parent = nullptr);
    ~MicrophoneInstall() override;

    bool installed() const { return installed_; }
    const std::optional<QString>& problem() const { return problem_; }
    // A `turvelmic` program exists to install.
    bool available() const { return !program().empty(); }
    std::filesystem::path program() const;
    bool installing() const { return installing_; }

    void install();
    // Looks for the nodes now (the answer comes later on the main thread).
    void check();

    static bool hasBothNodes(const std::vector<std::string>& names);
    // Said when the program ended while the sound server could not be reached.
    static constexpr const char* noSoundServer =
        "PipeWire isn't running, so the Quillora Microphone can't start. Start PipeWire (the sound service "
        "of your desktop session) and try again.";

signals:
    void changed();

private:
    void startProgram();
    void found(std::optional<std::vector<std::string>> names);
    void fail(const QString& text);

    Services services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool installed_ = false;
    bool installing_ = false;
    bool surveying_ = false;
    std::optional<QString> problem_;
    QTimer poll_;
    QTimer deadline_;
    QProcess* child_ = nullptr;
    std::optional<QString> ended_;  // how the program ended while installing, until the survey answers
    // The survey waits on the sound server: its own thread, so a slow server never holds up Qt's
    // global pool, where the engine paints its bitmaps. Last: gone first, after the survey ends.
    QThreadPool surveys_;
};

class SettingsSection : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> sinkConnected;  // the sink is talking to the camera helper
        // Opens a folder; false when nothing answered. Empty: QDesktopServices.
        std::function<bool(const std::filesystem::path&)> openFolder;
    };
    SettingsSection(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer, MicrophoneInstall& mic,
                    Hooks hooks = {}, QWidget* parent = nullptr);

    // Which camera group shows.
    enum class CameraGroup { enabled, enable, waiting };
    static CameraGroup cameraGroup(bool sinkConnected, outputs::ExtensionInstaller::CameraState state);

    CameraGroup shownCameraGroup() const { return group_; }
    QPushButton* enableButton() const { return enable_; }
    QPushButton* disableButton() const { return disable_; }
    QLabel* messageLine() const { return message_; }
    QPushButton* installMicButton() const { return installMic_; }
    QLabel* micProblemLine() const { return micProblem_; }
    QWidget* micInstalledGroup() const { return micInstalled_; }
    QPushButton* supportFolderButton() const { return support_; }
    QPushButton* recordingsButton() const { return recordings_; }
    QComboBox* modelDrawingChoice() const { return modelDrawing_; }

    void refresh();
    void openSupportFolder();
    void openRecordingsFolder();

private:
    void open(const std::filesystem::path& folder);
    void showModelDrawing();

    pipeline::Pipeline& pipeline_;
    outputs::ExtensionInstaller& installer_;
    MicrophoneInstall& mic_;
    Hooks hooks_;
    CameraGroup group_ = CameraGroup::enable;
    QWidget* enabledGroup_;
    QPushButton* disable_;
    QPushButton* enable_;
    QWidget* waitingGroup_;
    QLabel* message_;
    QWidget* micMissing_;
    QPushButton* installMic_;
    QWidget* micInstalled_;
    QLabel* micProblem_;
    QPushButton* support_;
    QPushButton* recordings_;
    QComboBox* modelDrawing_;
};

}  // namespace app
