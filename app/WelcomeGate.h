#pragma once
// When the main window offers the first-run set-up sheet: once ever on the first launch, once per
// window when the camera turns out missing or waiting for approval, and whenever the user asks.
// The offer counts as made for this user ("welcomeShown") only when a sheet really came on screen
// (sheetShown), so a launch that shows nothing keeps the offer for the next one.
// Main thread.

#include "outputs/vcam/ExtensionInstaller.h"

#include <QObject>

namespace platform {
class Defaults;
}

namespace app {

class WelcomeGate : public QObject {
    Q_OBJECT
public:
    explicit WelcomeGate(platform::Defaults& defaults, QObject* parent = nullptr);

    bool show() const { return show_; }
    bool offered() const { return offered_; }

    // The window came on screen: offer the sheet unless it was offered once for this user.
    void showOnFirstRun();
    // The camera's state changed (not called for the state it had when the window appeared).
    void cameraStateChanged(outputs::ExtensionInstaller::CameraState state);
    // "Set Up Camera…": always offer.
    void showWelcomeRequested();
    // The sheet's close action.
    void close();
    // The sheet came on screen for an offer: it is not offered again on a later launch.
    void sheetShown();

signals:
    void showChanged(bool show);

private:
    void setShow(bool on);

    platform::Defaults& defaults_;
    bool show_ = false;
    bool offered_ = false;
};

}  // namespace app
