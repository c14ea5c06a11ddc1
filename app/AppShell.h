#pragma once
// The application shell: makes the two long-lived models (the pipeline and the camera installer),
// the main window "main" and the tray icon, brings the window back on request, and runs the quit
// steps. A video given on the command line plays as the source.
// Main thread.

#include "outputs/vcam/VirtualCameraSystem.h"
#include "pipeline/ChoiceGuard.h"
#include "pipeline/Pipeline.h"

#include <QMainWindow>
#include <QMargins>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

class QSystemTrayIcon;
class QTimer;

namespace outputs {
class VirtualCameraSystem;
class ExtensionInstaller;
}  // namespace outputs
namespace platform {
class Defaults;
}

namespace app {

class ContentView;
class MiniPanel;
class TrayMenu;

// The main window: "main", 1440 by 900 at first, never smaller than 1200 by 760; on a smaller screen
// both are cut to the screen's free area less the window manager's frame, so the whole window (title
// bar and status line too) shows. The frame is known only once the window is on screen: the window is
// fitted again whenever it changes.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer, platform::Defaults& defaults,
               QWidget* parent = nullptr);
    ContentView* content() const { return content_; }

    static constexpr int defaultWidth = 1440, defaultHeight = 900;
    static constexpr int minimumWidth = 1200, minimumHeight = 760;

    // The free area of the window's screen (without panels and docks).
    QRect screenRoom() const;
    // Cuts the window, frame included, to the screen's free area and moves it inside.
    void fitScreen();

signals:
    void firstShown();

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitWhenFrameChanges();

    ContentView* content_;
    bool shown_ = false;
    QMargins fittedFrame_;
};

class AppShell : public QObject {
    Q_OBJECT
public:
    struct Options {
        pipeline::Pipeline::Options pipeline;
        std::unique_ptr<outputs::VirtualCameraSystem> cameraSystem;  // null: the real one
        platform::Defaults* defaults = nullptr;                      // null: the standard store
        // A video to play as the source at start (the command line's); none: what was restored.
        std::optional<std::filesystem::path> startVideo;
        bool trayIcon = true;
        bool callVoice = true;  // watch for call apps using the virtual microphone; run the microphone meter
    };

    AppShell();
    explicit AppShell(Options options);
    ~AppShell() override;

    // Makes the models and the first window and shows it.
    void start();

    pipeline::Pipeline& pipeline() { return *pipeline_; }
    outputs::ExtensionInstaller& installer() { return *installer_; }
    const pipeline::ChoiceGuard& choiceGuard() const { return *guard_; }
    MainWindow* mainWindow() const { return window_; }

    // The visible (or minimised) main window, leaving out panels, tool windows and dialogs.
    static QWidget* findMainWindow();
    // Brings the main window forward: the one the mini window stands in for, else the visible one,
    // else a new one (once a main window has been on screen).
    void showMainWindow();
    // The main window the mini window currently stands in for, and how to put the mini window away.
    void setHiddenMainWindow(QWidget* window, std::function<void()> hideMini);

    // At quit: give back what the app changed on the system and save the settings.
    void quitSteps();
    // When the process is being ended under the running app (the display went away): the quit steps,
    // then every thread of ours stopped in order (a recording is closed), the windows left as they are.
    void endUnderway();

    // The mini window (made at start) and the tray's menu (none without a tray host).
    MiniPanel* miniPanel() const { return mini_; }
    TrayMenu* trayMenu() const { return trayMenu_; }

signals:
    // Asks every main window to present the set-up sheet.
    void showWelcome();

private:
    void openMainWindow();
    void addEditMenu(QMainWindow* window);
    void makeTray();

    Options options_;
    platform::Defaults* defaults_ = nullptr;
    std::unique_ptr<pipeline::ChoiceGuard> guard_;  // before the pipeline: it goes after it
    QTimer* guardTimer_ = nullptr;
    std::unique_ptr<pipeline::Pipeline> pipeline_;
    std::unique_ptr<outputs::ExtensionInstaller> installer_;
    QPointer<MainWindow> window_;
    bool mainShownOnce_ = false;  // a main window has been on screen: the open-main action exists
    QPointer<QWidget> hiddenMainWindow_;
    std::function<void()> hideMini_;
    QSystemTrayIcon* tray_ = nullptr;
    bool quitDone_ = false;
    MiniPanel* mini_ = nullptr;
    TrayMenu* trayMenu_ = nullptr;
    void makeMiniPanel();
};

}  // namespace app
