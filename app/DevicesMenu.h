#pragma once
// The devices menus at the trailing end of the action row: the camera menu (cameras, camera quality,
// video and audio files, "Turn off"), a separator, the microphone menu ("System default" and every
// microphone but our own virtual one, stored as keys::micID) and the microphone level. The level's meter
// runs while the menus are on screen and no application window was just minimised. Main thread.

#include "outputs/mic/MicCapture.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QToolButton;

namespace pipeline {
class Pipeline;
struct Source;
struct CameraInfo;
}  // namespace pipeline
namespace platform {
class Defaults;
}
namespace voice {
class MicMeter;
}

namespace app {

class MicLevelView;

class DevicesMenu : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<std::vector<outputs::Microphone>()> microphones;  // empty: the sound server's
        voice::MicMeter* meter = nullptr;                               // null: the shared meter
        std::function<void(const std::string&)> startMeter;             // empty: meter->start
        std::function<void()> stopMeter;                                // empty: meter->stop
        std::function<void()> chooseVideoFile;                          // "Play a video file…"
        std::function<void()> playAudioFile;                            // "Play an audio file…"
    };
    DevicesMenu(pipeline::Pipeline& pipeline, platform::Defaults& defaults, Hooks hooks, QWidget* parent = nullptr);

    static constexpr int maxTitleWidth = 200;  // a longer device or file name elides

    // The titles, as the menus' buttons show them before eliding.
    static QString cameraMenuTitle(const pipeline::Source& source, const std::vector<pipeline::CameraInfo>& cameras);
    static QString microphoneMenuTitle(const std::string& micID, const std::vector<outputs::Microphone>& mics);

    // The stored keys::micID: empty (the system default) when missing or not text.
    std::string micID() const;
    void setMicID(const std::string& id);

    // Rebuilds the menus' items and titles from the Pipeline and a fresh microphone survey.
    void refresh();
    void refreshMicrophones();

    QToolButton* cameraButton() const { return camera_; }
    QToolButton* microphoneButton() const { return mic_; }
    QMenu* cameraMenu() const { return cameraMenu_; }
    QMenu* microphoneMenu() const { return micMenu_; }
    MicLevelView* level() const { return level_; }
    bool meterRunning() const { return meterOn_; }

signals:
    void micIDChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildCameraMenu();
    void buildMicrophoneMenu();
    void refreshTitles();
    void startMeter();
    void stopMeter();

    pipeline::Pipeline& pipeline_;
    platform::Defaults& defaults_;
    Hooks hooks_;
    std::vector<outputs::Microphone> mics_;
    QToolButton* camera_ = nullptr;
    QMenu* cameraMenu_ = nullptr;
    QToolButton* mic_ = nullptr;
    QMenu* micMenu_ = nullptr;
    MicLevelView* level_ = nullptr;
    bool meterOn_ = false;
};

}  // namespace app
