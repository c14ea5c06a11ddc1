/*
 * Finds out whether the virtual camera can run on this Linux system, and starts or stops its
 * parts. Questions about devices and the kernel module are answered afresh on each call from
 * sysfs, modinfo or the module folder. The helper is asked over its local socket, and the pid
 * learned there is what stopHelper takes. Loading and unloading the module share one asynchronous
 * pkexec process, held in running_, so only one such request can be open at a time.
 */
#include "outputs/vcam/VirtualCameraSystem.h"

#include "camera_extension/protocol/SinkProtocol.h"
#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace outputs {

std::optional<VirtualCameraSystem::Helper> probeHelper(const std::string& socketPath, int timeoutMs)
{
    sockaddr_un addr{};
    if (!sinkproto::makeAddress(socketPath, addr))
        return std::nullopt;
    // Owns the descriptor, so the early returns below need no close of their own.
    const platform::UniqueFD socket(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    const int fd = socket.get();
    if (fd < 0)
        return std::nullopt;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        return std::nullopt;
    // The kernel supplies these credentials, so neither uid nor pid depends on what the peer
    // writes. A helper of another user counts as none.
    const auto cred = sinkproto::peerCred(fd);
    if (!cred || cred->uid != ::geteuid())
        return std::nullopt;
    sinkproto::Hello hello;
    hello.role = std::uint16_t(sinkproto::Role::probe);
    if (sinkproto::sendMessage(fd, &hello, sizeof hello) != 0)
        return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // Only the answer is timed. A timeout gives 0 and an error -1, and both count as no helper. A
    // hang-up also gives 1 and is caught by the n <= 0 test after the read.
    if (::poll(&p, 1, timeoutMs) != 1)
        return std::nullopt;
    sinkproto::Welcome welcome;
    platform::UniqueFD stray;  // a probe gets no slot: closed unread
    const ssize_t n = sinkproto::receiveMessage(fd, &welcome, sizeof welcome, stray, MSG_DONTWAIT);
    if (n <= 0 || sinkproto::messageType(&welcome, std::size_t(n)) != sinkproto::Type::welcome)
        return std::nullopt;
    // The text comes from another process and may fill the whole array; without this terminator
    // the conversion to std::string could read past its end.
    welcome.helperVersion[sizeof welcome.helperVersion - 1] = '\0';
    return VirtualCameraSystem::Helper{welcome.helperVersion, cred->pid};
}

LinuxVirtualCameraSystem::LinuxVirtualCameraSystem()
    : LinuxVirtualCameraSystem(Paths{})
{
}

// Fills in only the paths left empty, so a caller can point single ones elsewhere.
LinuxVirtualCameraSystem::LinuxVirtualCameraSystem(Paths paths)
    : paths_(std::move(paths))
{
    if (paths_.socket.empty())
        paths_.socket = sinkproto::socketPath();
    if (paths_.helperProgram.empty()) {
        const QString beside = QCoreApplication::applicationDirPath();
        // The first executable candidate wins. Its canonical path is kept, which removes the ".."
        // and resolves symbolic links.
        for (const QString& candidate :
             {beside + "/quillora-camera", beside + "/../camera_extension/quillora-camera"}) {
            if (QFileInfo(candidate).isExecutable()) {
                paths_.helperProgram = QFileInfo(candidate).canonicalFilePath().toStdString();
                break;
            }
        }
        // findExecutable gives an empty string when nothing is found, and helperProgram then stays
        // empty; ownHelperVersion and startHelper test for that.
        if (paths_.helperProgram.empty())
            paths_.helperProgram = QStandardPaths::findExecutable("quillora-camera").toStdString();
    }
}

// Defined here because the header only forward-declares QProcess, and unique_ptr needs the
// complete type to delete it.
LinuxVirtualCameraSystem::~LinuxVirtualCameraSystem() = default;

std::vector<LinuxVirtualCameraSystem::Device> LinuxVirtualCameraSystem::devices()
{
    namespace fs = std::filesystem;
    std::vector<Device> found;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception.
    for (const auto& entry : fs::directory_iterator(paths_.video4linux, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) != 0)
            continue;
        // A name file that cannot be read leaves the label empty; the device is still listed.
        std::ifstream in(entry.path() / "name");
        std::string label;
        std::getline(in, label);
        found.push_back({"/dev/" + name, label});
    }
    // Shorter nodes come first, which puts numbers in numeric order: /dev/video2 (11 characters)
    // comes before /dev/video10 (12), where plain text order would reverse them.
    std::sort(found.begin(), found.end(), [](const Device& a, const Device& b) {
        return a.node.size() != b.node.size() ? a.node.size() < b.node.size() : a.node < b.node;
    });
    return found;
}

std::vector<std::string> LinuxVirtualCameraSystem::cameraDeviceUIDs()
{
    std::vector<std::string> labels;
    for (const auto& d : devices())
        if (!d.label.empty())
            labels.push_back(d.label);
    return labels;
}

// Compares the whole label; when several devices carry it, the first in device order wins.
std::string LinuxVirtualCameraSystem::findCameraDevice()
{
    for (const auto& d : devices())
        if (d.label == sinkproto::kDeviceLabel)
            return d.node;
    return {};
}

bool LinuxVirtualCameraSystem::moduleLoaded()
{
    std::error_code ec;
    return std::filesystem::is_directory(paths_.module, ec);
}

// Connects anew on each call and can hold the caller for the default 1000 ms while it waits for
// the answer.
std::optional<VirtualCameraSystem::Helper> LinuxVirtualCameraSystem::runningHelper()
{
    return probeHelper(paths_.socket);
}

std::string LinuxVirtualCameraSystem::ownHelperVersion()
{
    if (paths_.helperProgram.empty())
        return {};
    QProcess p;
    p.start(QString::fromStdString(paths_.helperProgram), {"--version"});
    // Blocks for up to ten seconds. A program that cannot be started also makes waitForFinished
    // return false.
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {};
    // "quillora-camera 0.1.0"
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    const auto words = out.split(' ', Qt::SkipEmptyParts);
    // Accepts exactly two words with the expected first one, so "quillora-camera 0.1.0" gives
    // "0.1.0" and other output gives an empty version.
    return words.size() == 2 && words[0] == "quillora-camera" ? words[1].toStdString() : std::string();
}

// Tries the cheapest evidence first: a loaded module, then modinfo, then a walk through the
// running kernel's module folder.
bool LinuxVirtualCameraSystem::moduleInstalled()
{
    namespace fs = std::filesystem;
    if (moduleLoaded())
        return true;
    QString modinfo = QString::fromStdString(paths_.modinfoProgram);
    if (modinfo.isEmpty()) {
        // A user's PATH often leaves out the system folders where modinfo lives.
        modinfo = QStandardPaths::findExecutable(QStringLiteral("modinfo"));
        if (modinfo.isEmpty())
            modinfo = QStandardPaths::findExecutable(QStringLiteral("modinfo"),
                                                     {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    }
    if (!modinfo.isEmpty() && QFileInfo(modinfo).isExecutable()) {
        QProcess p;
        p.start(modinfo, {QStringLiteral("-F"), QStringLiteral("filename"), QStringLiteral("v4l2loopback")});
        // Once modinfo has ended normally its answer is final, also when it is no. The folder is
        // searched only if modinfo is absent, crashed or took over five seconds.
        if (p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit)
            return p.exitCode() == 0 && !p.readAllStandardOutput().trimmed().isEmpty();
        p.kill();
        p.waitForFinished(1000);
    }
    utsname names{};
    if (::uname(&names) != 0)
        return false;
    std::error_code ec;
    // The folder is named after the running kernel's release, so a module built only for another
    // kernel does not count.
    const fs::path kernel = fs::path(paths_.modulesRoot) / names.release;
    // A missing folder or an error during the walk sets ec, which ends the loop and gives false.
    for (fs::recursive_directory_iterator it(kernel, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // A prefix test, so compressed modules such as v4l2loopback.ko.xz match too.
        if (it->path().filename().string().rfind("v4l2loopback.ko", 0) == 0)
            return true;
    }
    return false;
}

// Each entry becomes one argument with no shell between, so the label needs no quoting. It must be
// the label findCameraDevice looks for, or the loaded device would not be found.
std::vector<std::string> LinuxVirtualCameraSystem::loadCommand()
{
    return {"pkexec", "/usr/sbin/modprobe", "v4l2loopback", std::string("card_label=") + sinkproto::kDeviceLabel,
            "exclusive_caps=1"};
}

// modprobe refuses to remove a module that is in use; this reaches done as a non-zero exit code.
std::vector<std::string> LinuxVirtualCameraSystem::unloadCommand()
{
    return {"pkexec", "/usr/sbin/modprobe", "-r", "v4l2loopback"};
}

void LinuxVirtualCameraSystem::loadModule(Done done)
{
    runPrivileged(loadCommand(), std::move(done));
}

void LinuxVirtualCameraSystem::unloadModule(Done done)
{
    runPrivileged(unloadCommand(), std::move(done));
}

void LinuxVirtualCameraSystem::runPrivileged(const std::vector<std::string>& command, Done done)
{
    // A set running_ marks a request in progress. The refusal calls done at once, before this
    // method returns.
    if (running_) {
        done({kStillAsking, "another request is still waiting for your password"});
        return;
    }
    running_ = std::make_unique<QProcess>();
    QStringList args;
    for (std::size_t i = 1; i < command.size(); ++i)
        args << QString::fromStdString(command[i]);
    QProcess* process = running_.get();
    // modprobe and pkexec write their complaints to standard error; merging the channels lets
    // readAll pick them up for the detail.
    process->setProcessChannelMode(QProcess::MergedChannels);
    // Reports the result once per run. running_ is cleared only by the queued call, so a request
    // made from inside done still gets kStillAsking.
    auto finish = [this, done](int code, std::string detail) {
        // Let the process object go once its signal has returned.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [this] { running_.reset(); }, Qt::QueuedConnection);
        done({code, std::move(detail)});
    };
    // Covers each run that did start, crashes included. A crash has no meaningful exit code and
    // becomes -1; the detail is the first line of output.
    QObject::connect(process, &QProcess::finished, process, [process, finish](int code, QProcess::ExitStatus status) {
        const QString said = QString::fromUtf8(process->readAll()).trimmed().section('\n', 0, 0);
        finish(status == QProcess::NormalExit ? code : -1, said.toStdString());
    });
    // A program that fails to start never emits finished, so this case is reported here. Other
    // errors are left to the finished handler, or done would run twice after a crash.
    QObject::connect(process, &QProcess::errorOccurred, process, [process, finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish(kNoPasswordHelper, "pkexec is not installed");
        (void)process;
    });
    // Started only after both handlers are connected, so an early failure is not missed.
    process->start(QString::fromStdString(command[0]), args);
}

bool LinuxVirtualCameraSystem::startHelper(std::string& error)
{
    if (paths_.helperProgram.empty()) {
        error = "quillora-camera is not installed beside Quillora";
        return false;
    }
    QStringList args;
    for (const auto& a : paths_.helperArguments)
        args << QString::fromStdString(a);
    // Detached, so the helper outlives this application. Success means only that the process was
    // started; runningHelper tells when it answers.
    if (!QProcess::startDetached(QString::fromStdString(paths_.helperProgram), args)) {
        error = "cannot start " + paths_.helperProgram;
        return false;
    }
    return true;
}

void LinuxVirtualCameraSystem::stopHelper(pid_t pid)
{
    // kill treats 0 as the caller's own process group and negative values as groups or as every
    // process it may signal. Helper::pid starts at 0, so the check matters.
    if (pid > 0)
        ::kill(pid, SIGTERM);
}

}  // namespace outputs
