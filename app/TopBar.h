#pragma once
// The first row of the preview column: the places for Compact and the phone remote, the framed switches
// (Filters, then the places for the teleprompter's switches), the Assign faces toggle, the place for
// the mode banner and, at the trailing end, Settings with its dot and its popup. The row flows into more
// lines in a narrow window. Main thread.

#include "outputs/vcam/ExtensionInstaller.h"

#include <QPushButton>
#include <QWidget>

#include <functional>

namespace pipeline {
class Pipeline;
}

namespace app {

class AnchoredPopover;
class FitRow;
class FramedBox;
class GreenSwitch;
class MountPoint;

// The Settings button: "Settings" with a gear and a small dot at the gear's top-right corner, green
// while the virtual camera is enabled, orange otherwise.
class SettingsButton : public QPushButton {
    Q_OBJECT
public:
    explicit SettingsButton(QWidget* parent = nullptr);
    void setEnabledDot(bool green);
    bool dotGreen() const { return green_; }

private:
    bool green_ = false;
};

class TopBar : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        std::function<double()> now;                               // the host clock (seconds); empty: HostClock
        std::function<bool()> sinkConnected;                       // the virtual camera's sink talks to the helper
        std::function<QWidget*(QWidget* parent)> settingsSection;  // the Settings popup's content
    };
    TopBar(pipeline::Pipeline& pipeline, outputs::ExtensionInstaller& installer, Hooks hooks,
           QWidget* parent = nullptr);

    static constexpr double assignGuard = 1.5;  // seconds after Assign mode ended before it may start again
    static constexpr const char* assignTip =
        "Choose who wears the face: click a person to turn it on or off. Green box = on.";
    static constexpr const char* filtersTip =
        "Off sends your plain camera picture. On brings every setting back as it was.";

    // The virtual camera counts as enabled for other apps.
    static bool cameraEnabled(bool sinkConnected, outputs::ExtensionInstaller::CameraState state);
    static QString settingsTooltip(bool enabled);

    // What a click on Assign faces asks for: false when the change is refused (turning on too soon
    // after Assign mode ended).
    bool requestPeopleMode(bool on);

    // The sink's connection changed (the lead's window connects the sink's signal here).
    void sinkConnectionChanged();
    void refreshSettings();

    // Places for widgets other features build; each stays hidden until something is mounted.
    void mountCompactButton(QWidget* button);  // leading, first
    void mountRemoteButton(QWidget* button);   // leading, after Compact
    void mountSwitch(QWidget* toggle);         // inside the switches box, after Filters, in call order
    void mountModeBanner(QWidget* banner);     // leading, after Assign faces

    FitRow* fitRow() const { return fit_; }
    FramedBox* switchesBox() const { return switches_; }
    GreenSwitch* filtersSwitch() const { return filters_; }
    QPushButton* assignToggle() const { return assign_; }
    SettingsButton* settingsButton() const { return settings_; }
    AnchoredPopover* settingsPopover() const { return popover_; }
    bool showCameraSetup() const;

private:
    void syncPeopleMode();

    pipeline::Pipeline& pipeline_;
    outputs::ExtensionInstaller& installer_;
    Hooks hooks_;
    FitRow* fit_ = nullptr;
    MountPoint* compact_ = nullptr;
    MountPoint* remote_ = nullptr;
    FramedBox* switches_ = nullptr;
    GreenSwitch* filters_ = nullptr;
    QPushButton* assign_ = nullptr;
    MountPoint* banner_ = nullptr;
    SettingsButton* settings_ = nullptr;
    AnchoredPopover* popover_ = nullptr;
    bool syncing_ = false;
};

}  // namespace app
