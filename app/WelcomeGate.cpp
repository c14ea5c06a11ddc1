/*
 * Decides when the set-up sheet shows, combining a stored flag with the session's own; each path
 * ends in setShow(), which emits showChanged only on a real change.
 */
#include "app/WelcomeGate.h"

#include "platform/Defaults.h"

namespace app {

namespace {
constexpr const char* kWelcomeShown = "welcomeShown";
}

WelcomeGate::WelcomeGate(platform::Defaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
{
}

void WelcomeGate::setShow(bool on)
{
    if (show_ == on)
        return;
    show_ = on;
    emit showChanged(on);
}

void WelcomeGate::showOnFirstRun()
{
    if (defaults_.boolValue(kWelcomeShown).value_or(false))
        return;
    offered_ = true;
    setShow(true);
}

void WelcomeGate::sheetShown()
{
    // Marked when the sheet shows, not when finished: a user who quits half-way is not asked again.
    defaults_.set(kWelcomeShown, true);
}

void WelcomeGate::cameraStateChanged(outputs::ExtensionInstaller::CameraState state)
{
    using S = outputs::ExtensionInstaller::CameraState;
    if (state != S::missing && state != S::waiting)
        return;
    // The first-run offer sets this flag too, so a missing camera doesn't bring the sheet back
    // after the user has closed it.
    if (offered_)
        return;
    offered_ = true;
    setShow(true);
}

void WelcomeGate::showWelcomeRequested()
{
    setShow(true);
}

void WelcomeGate::close()
{
    setShow(false);
}

}  // namespace app
