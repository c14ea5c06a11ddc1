#pragma once
// The main window's content: the preview column (top bar, live preview with its overlays, video
// transport, action row, controls, sources strip, status line) beside the 420-wide side panel that
// holds the setup panel. Rows that other parts of the app fill are empty slots until then.
// Main thread.

#include <QWidget>

class QVBoxLayout;

namespace facetta {
class Thing;
}
namespace pipeline {
class Pipeline;
}
namespace outputs {
class ExtensionInstaller;
}
namespace platform {
class Defaults;
}

namespace app {

class ActionRow;
class AdjustTrayOverlay;
class MicrophoneInstall;
class MountPoint;
class PreviewOverlays;
class TopBar;
class ControlsTabs;
class FrameTimeLabel;
class NoVideoSource;
class SetupPanel;
class PreviewView;
class SourcesStrip;
class StatusBadges;
class ElidedLabel;
class VideoTransport;
class WelcomeGate;
namespace remote {
class PipelineRemote;
}

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer, platform::Defaults& defaults,
                QWidget* parent = nullptr);

    // The places other parts of the window fill (each empty and hidden until it gets a layout).
    enum class Slot { topBar, actionRow, controls, statusLine, setupPanel };
    QWidget* slot(Slot which) const;

    // The filter state's mirror of the preview (on by default); the frame queue keeps its own copy.
    bool mirrored() const;
    void setMirrored(bool on);

    PreviewView* preview() const { return preview_; }
    NoVideoSource* placeholder() const { return placeholder_; }
    StatusBadges* badges() const { return badges_; }
    QWidget* sourcesRow() const { return sourcesRow_; }
    QWidget* transportRow() const { return transportRow_; }
    WelcomeGate* welcomeGate() const { return gate_; }
    ElidedLabel* statusText() const { return status_; }
    ControlsTabs* controlsTabs() const { return controlsTabs_; }
    SetupPanel* setupPanel() const { return setupPanel_; }
    FrameTimeLabel* frameTime() const { return frameTime_; }
    AdjustTrayOverlay* adjustTray() const { return adjustTray_; }
    TopBar* topBar() const { return topBar_; }
    ActionRow* actionRow() const { return actionRow_; }
    PreviewOverlays* overlays() const { return overlays_; }
    QWidget* audioPanel() const { return audioPanel_; }
    // The status line's place for the window-background note (hidden until something is mounted).
    MountPoint* windowNotePlace() const { return windowNote_; }
    // The phone remote behind the top bar's remote button (made with the top bar).
    remote::PipelineRemote* phoneRemote() const { return phoneRemote_; }
    // The virtual microphone's presence and install (the settings section and the set-up sheet share it).
    MicrophoneInstall* micInstall() const { return micInstall_; }

    // The open panel for one audio file, played as the clip (the mixer and the camera menu share it).
    void playAudioFile();

    // The rows that come and go with the source.
    void refreshRows();

    // The setup panel's Accessories tab, over the Pipeline's accessory fields.
    QWidget* accessoriesTab(QWidget* parent);

    // Every "Adjust" button: the Adjust panel on this window's Pipeline, with `thing` picked.
    void openAdjust(const facetta::Thing& thing);

private:
    pipeline::Pipeline& pipeline_;
    outputs::ExtensionInstaller& installer_;
    platform::Defaults& defaults_;
    PreviewView* preview_ = nullptr;
    QWidget* previewRow_ = nullptr;
    NoVideoSource* placeholder_ = nullptr;
    StatusBadges* badges_ = nullptr;
    QWidget* transportRow_ = nullptr;
    VideoTransport* transport_ = nullptr;
    QWidget* sourcesRow_ = nullptr;
    QWidget* slots_[5] = {};
    WelcomeGate* gate_ = nullptr;
    ElidedLabel* status_ = nullptr;
    ControlsTabs* controlsTabs_ = nullptr;
    SetupPanel* setupPanel_ = nullptr;
    FrameTimeLabel* frameTime_ = nullptr;
    AdjustTrayOverlay* adjustTray_ = nullptr;
    QWidget* makeAudioPanel(QWidget* parent);
    void mountAdjustPanel(QWidget* column);
    TopBar* topBar_ = nullptr;
    ActionRow* actionRow_ = nullptr;
    PreviewOverlays* overlays_ = nullptr;
    QWidget* audioPanel_ = nullptr;
    MountPoint* windowNote_ = nullptr;
    MicrophoneInstall* micInstall_ = nullptr;
    remote::PipelineRemote* phoneRemote_ = nullptr;
};

// The card around the controls tabs: a rounded box filled faintly with a thin light outline.
class ControlsCard : public QWidget {
    Q_OBJECT
public:
    explicit ControlsCard(QWidget* parent = nullptr);
    QVBoxLayout* stack() const { return stack_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* stack_;
};

}  // namespace app
