/*
 * Drives the virtual camera through one cycle of asking the system, acting and checking.
 * requestProperties feeds foundProperties, which sets the state and may go on to activate or to
 * cameraCheck. Steps that need the helper or the module report back through didFinish or didFail,
 * which clear the flags activating_, removing_ and replacing_ and choose the message shown. Those
 * flags carry the meaning of an answer from one event loop turn to the next, so a new path has to
 * end in one of these two calls. Waiting is done with timers rather than by blocking.
 */
#include "outputs/vcam/ExtensionInstaller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <syslog.h>

namespace outputs {

// Nothing is asked of the system here: the state stays unknown until requestProperties is called
// and its queued answer has run.
ExtensionInstaller::ExtensionInstaller(std::unique_ptr<VirtualCameraSystem> system, QObject* parent)
    : QObject(parent)
    , system_(system ? std::move(system) : std::make_unique<LinuxVirtualCameraSystem>())
    , logFolder_(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
{
}

ExtensionInstaller::~ExtensionInstaller() = default;

namespace {

// A published field changes, and says so, only when the value is a new one.
template <class T, class Signal>
void publish(ExtensionInstaller* owner, T& field, const T& value, Signal changed)
{
    if (field == value)
        return;
    // The field is written before the signal goes out, so a slot that reads the getter sees the
    // new value.
    field = value;
    emit(owner->*changed)(value);
}

}  // namespace

void ExtensionInstaller::setMessage(const QString& text)
{
    publish(this, message_, text, &ExtensionInstaller::messageChanged);
}

void ExtensionInstaller::setState(CameraState s)
{
    publish(this, state_, s, &ExtensionInstaller::stateChanged);
}

void ExtensionInstaller::setInstalledThisSession(bool value)
{
    publish(this, installedThisSession_, value, &ExtensionInstaller::installedThisSessionChanged);
}

void ExtensionInstaller::setCameraLost(bool value)
{
    publish(this, cameraLost_, value, &ExtensionInstaller::cameraLostChanged);
}

void ExtensionInstaller::requestProperties()
{
    // Marks the coming answer as a mere look. didFinish and didFail test this flag first and
    // return, so a look made during a removal does not count as the end of that removal.
    check_ = true;
    QPointer<ExtensionInstaller> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            std::vector<Properties> entries;
            // A device that exists wins over an activation under way. With neither, the list stays
            // empty and foundProperties reports the camera as missing.
            if (!self->system_->findCameraDevice().empty()) {
                Properties p;
                p.enabled = true;
                // Without a running helper the version stays empty, which foundProperties then
                // sees as different from our own.
                if (const auto helper = self->system_->runningHelper())
                    p.version = helper->version;
                entries.push_back(p);
            } else if (self->activating_) {
                entries.push_back({false, true, {}});
            }
            self->foundProperties(entries);
            self->didFinish(Request::properties, 0);
        },
        Qt::QueuedConnection);
}

// Turns the entries into one state, where enabled beats awaiting approval and an empty list means
// missing. It then either replaces the helper or starts the check that the camera shows up, never
// both in one call.
void ExtensionInstaller::foundProperties(const std::vector<Properties>& entries)
{
    const Properties* enabled = nullptr;
    bool awaiting = false;
    for (const auto& e : entries) {
        if (e.enabled && !enabled)
            enabled = &e;
        awaiting = awaiting || e.awaitingApproval;
    }
    setState(enabled ? CameraState::installed : awaiting ? CameraState::waiting : CameraState::missing);

    const std::string own = system_->ownHelperVersion();
    // With our own version at "1.2", a helper at "1.1" or no helper at all (version "") leads to
    // activation, while "1.2" goes on to the check below. An empty own version gives nothing to
    // compare with, so no replacement is tried.
    if (!own.empty() && enabled && enabled->version != own) {
        replacing_ = true;
        activate();
        return;
    }
    // verifying_ keeps a second chain of timed checks from starting while one is running.
    // cameraCheck clears it when the camera is found or given up.
    if (state_ == CameraState::installed && !verifying_) {
        verifying_ = true;
        if (system_->findCameraDevice().empty())
            writeCameraLog("camera not in this app's list at the start");
        cameraCheck(8, false);
    }
}

// Takes the shortest way to a served camera: an existing device needs just a helper restart and no
// password, otherwise the module is loaded first. The work is queued, so the caller returns before
// any answer arrives.
void ExtensionInstaller::activate()
{
    setMessage(QStringLiteral("Asking your system to enable Quillora…"));
    if (activating_)
        return;  // one request at a time: its answer is still to come
    activating_ = true;
    QPointer<ExtensionInstaller> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self)
                return;
            if (!self->system_->findCameraDevice().empty()) {
                self->restartHelper();
                return;
            }
            // Loading a module that is already loaded would not create our device, so the user is
            // told to unload it before any password is asked for.
            if (self->system_->moduleLoaded()) {
                self->didFail(Request::activation, kModuleBusy,
                              QStringLiteral("the camera module is already loaded without a “Quillora” camera. "
                                             "Unload it (sudo modprobe -r v4l2loopback), then try again."));
                return;
            }
            self->needsApproval();
            self->system_->loadModule([self](const VirtualCameraSystem::RunResult& result) {
                if (!self)
                    return;
                // The waiting state ends with the password prompt, whatever the result. Going back
                // to the earlier state first means a failure leaves, say, missing on show, and
                // didFinish can still tell a new install from a replacement.
                if (self->stateBeforeApproval_) {
                    self->setState(*self->stateBeforeApproval_);
                    self->stateBeforeApproval_.reset();
                }
                if (result.exitCode != 0) {
                    self->didFail(Request::activation, result.exitCode,
                                  runFailure(result, QStringLiteral("Enable Quillora")));
                    return;
                }
                // udev makes the node a moment after the module loads.
                self->waitUntil([self] { return !self->system_->findCameraDevice().empty(); }, 5000,
                                [self](bool appeared) {
                                    if (!appeared)
                                        self->didFail(Request::activation, kNoDevice,
                                                      QStringLiteral("the camera module loaded, but no “Quillora” "
                                                                     "camera appeared. Restart the computer, then "
                                                                     "try again."));
                                    else
                                        self->restartHelper();
                                });
            });
        },
        Qt::QueuedConnection);
}

// Brings up our helper, after stopping one that already runs. Every way out reports to didFinish
// or didFail, which is what clears activating_ and lets the next activation begin.
void ExtensionInstaller::restartHelper()
{
    QPointer<ExtensionInstaller> self(this);
    // Kept as a function object because it runs either at once or later from the timer in
    // waitUntil. That timer belongs to this object, so its callbacks end with it.
    auto start = [self] {
        std::string error;
        if (!self->system_->startHelper(error)) {
            self->didFail(Request::activation, kHelperMissing, QString::fromStdString(error));
            return;
        }
        self->waitUntil([self] { return self->system_->runningHelper().has_value(); }, 5000,
                        [self](bool up) {
                            if (up)
                                self->didFinish(Request::activation, 0);
                            else
                                self->didFail(Request::activation, kHelperSilent,
                                              QStringLiteral("its camera helper (quillora-camera) did not start. "
                                                             "Try again; if it keeps failing, reinstall Quillora."));
                        });
    };
    if (const auto old = system_->runningHelper()) {
        // Replace: the old helper lets go of the socket and the device first.
        system_->stopHelper(old->pid);
        // The new helper is started after at most 3 s even if the old one is still there; the
        // outcome of the wait is ignored on purpose.
        waitUntil([self] { return !self->system_->runningHelper().has_value(); }, 3000, [start](bool) { start(); });
    } else {
        start();
    }
}

// Stops the helper before unloading, because the kernel refuses to remove a module whose device is
// held open. The state changes when the answer arrives, not here.
void ExtensionInstaller::deactivate()
{
    setMessage(QStringLiteral("Disabling…"));
    // Tells didFinish that the success to come means missing rather than installed.
    removing_ = true;
    if (const auto helper = system_->runningHelper())
        system_->stopHelper(helper->pid);
    QPointer<ExtensionInstaller> self(this);
    system_->unloadModule([self](const VirtualCameraSystem::RunResult& result) {
        if (!self)
            return;
        if (result.exitCode == 0)
            self->didFinish(Request::deactivation, 0);
        else
            self->didFail(Request::deactivation, result.exitCode,
                          runFailure(result, QStringLiteral("Disable Quillora")));
    });
}

void ExtensionInstaller::needsApproval()
{
    // A second call during the same prompt must not overwrite the saved state with waiting, or
    // there would be nothing useful to go back to.
    if (!stateBeforeApproval_)
        stateBeforeApproval_ = state_;
    setState(CameraState::waiting);
    setMessage(QStringLiteral("Almost there: enter your password so Quillora can add its camera (v4l2loopback)."));
}

// The order of the tests matters: a look returns first, then a removal, then results that are not
// 0, and what is left is a finished activation. Results other than 0 change the message but not
// the state.
void ExtensionInstaller::didFinish(Request request, int result)
{
    if (request == Request::properties && check_) {
        check_ = false;
        return;
    }
    if (request == Request::activation)
        activating_ = false;
    if (removing_) {
        removing_ = false;
        setState(CameraState::missing);
        setMessage(QStringLiteral("Disabled."));
        return;
    }
    if (result == 1) {
        setMessage(QStringLiteral("Done after a restart."));
        return;
    }
    if (result != 0) {
        setMessage(QStringLiteral("Finished (%1).").arg(result));
        return;
    }
    // Has to be read before the state is set below. From missing this marks a new install; a
    // helper replaced under an installed camera leaves the mark as it was.
    if (state_ != CameraState::installed)
        setInstalledThisSession(true);
    setState(CameraState::installed);
    // After a replacement foundProperties returned early without checking the camera, so that
    // check starts here.
    if (replacing_) {
        replacing_ = false;
        if (!verifying_) {
            verifying_ = true;
            if (system_->findCameraDevice().empty())
                writeCameraLog("camera not in this app's list at the start");
            cameraCheck(8, false);
        }
    }
    setMessage(QStringLiteral("If a call app was already open, quit and reopen it so “Quillora” shows up."));
}

void ExtensionInstaller::didFail(Request request, int code, const QString& description)
{
    if (request == Request::properties && check_) {
        check_ = false;
        // A failed look says nothing about the camera, so a state already known is kept and just
        // unknown becomes missing.
        if (state_ == CameraState::unknown)
            setState(CameraState::missing);
        return;
    }
    if (request == Request::activation)
        activating_ = false;
    // Both flags are dropped so that a later success is not taken for the end of this failed
    // removal or replacement.
    removing_ = false;
    replacing_ = false;
    if (code == kHelperMissing)
        setMessage(QStringLiteral(
            "Install Quillora together with its camera helper (quillora-camera) first, then try again."));
    else if (request == Request::deactivation)
        setMessage(QStringLiteral("Couldn't disable Quillora: ") + description);
    else
        setMessage(QStringLiteral("Couldn't enable Quillora: ") + description);
}

// Gives the second half of a sentence that didFail begins with "Couldn't enable Quillora: ", hence
// the small first letters. Exit codes are tried first, then words in the output, then a general
// text. For example, exit code 1 with "Module v4l2loopback is in use" passes the switch and ends
// in the advice to quit the apps.
QString ExtensionInstaller::runFailure(const VirtualCameraSystem::RunResult& result, const QString& button)
{
    const QString detail = QString::fromStdString(result.detail).trimmed();
    switch (result.exitCode) {
    case 126:  // pkexec: the user closed the password window
        return QStringLiteral("the password window was closed. Click %1 again and enter your password.").arg(button);
    case 127:  // pkexec: not authorised
        return QStringLiteral("this account isn't allowed to change the camera module. Ask whoever looks after this "
                              "computer to do it for you.");
    case VirtualCameraSystem::kNoPasswordHelper:
        return QStringLiteral("pkexec, which asks for your password, isn't installed. Install the “pkexec” package "
                              "(on Debian and Ubuntu: sudo apt install pkexec), then click %1 again.")
            .arg(button);
    case VirtualCameraSystem::kStillAsking:
        return QStringLiteral("a password window is still open. Answer it, then try again.");
    default: break;
    }
    if (detail.contains(QLatin1String("not found"), Qt::CaseInsensitive))
        return QStringLiteral("the camera module (v4l2loopback) isn't installed. Install it (on Debian and Ubuntu: "
                              "sudo apt install v4l2loopback-dkms), then click %1 again.")
            .arg(button);
    if (detail.contains(QLatin1String("in use"), Qt::CaseInsensitive))
        return QStringLiteral("an app is still using the camera. Quit the apps that show your camera, then click %1 "
                              "again.")
            .arg(button);
    // modprobe's own words say what went wrong; they carry no number of ours.
    const QString why = detail.isEmpty() ? QStringLiteral("the camera module could not be changed")
                                         : QStringLiteral("the camera module could not be changed (%1)").arg(detail);
    return why + QStringLiteral(". Restart the computer, then click %1 again.").arg(button);
}

// Looks once and, if the camera is missing, books the next look with one try less. Starting at 8
// with 2 s between looks, it looks at 0, 2, … 16 s, then activates again and looks at 18, 20, … 32
// s before it sets cameraLost_.
void ExtensionInstaller::cameraCheck(int triesLeft, bool askedAgain)
{
    QPointer<ExtensionInstaller> self(this);
    if (!system_->findCameraDevice().empty()) {
        verifying_ = false;
        // A camera found at the first look leaves no log line. cameraLost_ is read here before it
        // is cleared below.
        if (askedAgain || cameraLost_) {
            systemLog("Quillora camera check: back");
            writeCameraLog(QStringLiteral("camera back (asked again: %1)").arg(askedAgain ? "true" : "false"));
        }
        setCameraLost(false);
        return;
    }
    if (triesLeft > 0) {
        QTimer::singleShot(checkIntervalMs_, this, [self, triesLeft, askedAgain] {
            if (self)
                self->cameraCheck(triesLeft - 1, askedAgain);
        });
        return;
    }
    if (!askedAgain) {
        systemLog("Quillora camera check: missing after update, asking again");
        writeCameraLog(QStringLiteral("still missing after 16 s, asking again"));
        // verifying_ stays true through this second activation, so its answers cannot start
        // another chain beside this one. The 7 tries fit because the first look comes after one
        // interval has already passed.
        activate();
        QTimer::singleShot(checkIntervalMs_, this, [self] {
            if (self)
                self->cameraCheck(7, true);
        });
        return;
    }
    systemLog("Quillora camera check: still missing, asking for a restart");
    writeCameraLog(QStringLiteral("still missing after asking again: giving up, nothing shown"));
    verifying_ = false;
    setCameraLost(true);
}

// Adds one UTC line with the text and the camera ids seen at that moment. An empty folder setting
// turns the log off, and a file that cannot be opened is passed over, so logging never holds up
// the check.
void ExtensionInstaller::writeCameraLog(const QString& text)
{
    if (logFolder_.isEmpty())
        return;
    QStringList seen;
    for (const auto& uid : system_->cameraDeviceUIDs())
        seen << QString::fromStdString(uid);
    const QString line = QDateTime::currentDateTimeUtc().toString(Qt::ISODate) + ' ' + text +
                         "; cameras seen: " + seen.join(", ") + '\n';
    QDir().mkpath(logFolder_);
    QFile file(QDir(logFolder_).filePath(QStringLiteral("camera_check.log")));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(line.toUtf8());
}

void ExtensionInstaller::systemLog(const char* line)
{
    ::syslog(LOG_NOTICE, "%s", line);
}

// Calls `then` exactly once per wait that ends, with true as soon as the condition holds or false
// at the timeout. If the condition already holds, `then` runs before this method returns, so
// callers must have their state ready first.
void ExtensionInstaller::waitUntil(std::function<bool()> condition, int timeoutMs, std::function<void(bool)> then)
{
    if (condition()) {
        then(true);
        return;
    }
    auto* timer = new QTimer(this);
    // Shared because the lambda's own captures are constant, while the count has to grow from tick
    // to tick.
    auto waited = std::make_shared<int>(0);
    timer->setInterval(100);
    connect(timer, &QTimer::timeout, this,
            [timer, waited, timeoutMs, condition = std::move(condition), then = std::move(then)] {
                *waited += 100;
                // The condition is tested before the time, so one that comes true on the last tick
                // still counts. A timeout of 3000 gives 30 ticks.
                const bool ok = condition();
                if (ok || *waited >= timeoutMs) {
                    timer->stop();
                    // Deleted later because this code runs inside the timer's own signal, and the
                    // lambda holding `then` goes away with the timer.
                    timer->deleteLater();
                    then(ok);
                }
            });
    timer->start();
}

}  // namespace outputs
