#pragma once
// The main window's content: the preview column (top bar, live preview with its overlays, video
// transport, action row, controls, sources strip, status line) beside the 420-wide side panel that
// holds the setup panel. Rows that other parts of the app fill are empty slots until then.
// Main thread.

#include <QWidget>

class QVBoxLayout;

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

class AdjustTrayOverlay;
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

class ContentView : public QWidget {
    Q_OBJECT
public:
    ContentView(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer, platform::Defaults& defaults,
                QWidget* parent = nullptr);

    // The places other parts of the window fill (each empty and hidden until it gets a layout).
    enum class Slot { topBar, actionRow, controls, statusLine, setupPanel };
    QWidget* slot(Slot which) const;

    // The stored "mirrorPreview" (on by default); the frame pipeline reads the same key.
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

    // The rows that come and go with the source.
    void refreshRows();

    // The setup panel's Accessories tab, over the Pipeline's accessory fields.
    QWidget* accessoriesTab(QWidget* parent);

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
};

}  // namespace app
