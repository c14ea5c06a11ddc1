#pragma once
// What the set-up sheet reads of the system: the distribution's command that installs the camera
// module, and the call apps running now (whose camera list must be reloaded after the camera appears).
// Pure functions over the files' texts, plus thin readers of /etc/os-release and /proc.
// Any thread.

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

namespace app::welcome {

// The command that installs v4l2loopback on the distribution an os-release text describes (its ID,
// then each ID_LIKE); empty for a distribution we have no command for, or no text.
QString moduleInstallCommand(const QString& osRelease);
// The text of `path`, empty when it cannot be read.
QString readOsRelease(const QString& path = QStringLiteral("/etc/os-release"));

// A call app of the hint: the name shown and the process names (/proc/<pid>/comm) it runs as.
struct CallApp {
    QString name;
    std::vector<std::string> processes;
};
// Zoom, Chrome, FaceTime, Teams, Safari, Slack, Discord, Edge, Firefox, Arc, in this order; the apps
// without a Linux build have no process names.
const std::vector<CallApp>& callApps();

// The call apps among process names, in the order the processes come, each named once.
QStringList callAppsAmong(const std::vector<std::string>& processNames);
// The process names under `procRoot` (/proc/<pid>/comm, pids in rising order); empty when it cannot
// be read.
std::vector<std::string> runningProcessNames(const QString& procRoot = QStringLiteral("/proc"));

// "A", "A and B", "A, B, and C".
QString listWithAnd(const QStringList& names);
// "Zoom is open: quit and reopen it so the new camera shows up." for the running call apps; empty
// for none.
QString reopenHint(const QStringList& names);

}  // namespace app::welcome
