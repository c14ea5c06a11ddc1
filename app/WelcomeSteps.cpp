/*
 * Supplies the facts and sentences for the set-up steps. One chain reads the os-release text and
 * picks the command that installs the camera module; the other lists the running processes,
 * matches them to known call apps and words a hint to reopen those. The functions share only
 * constant tables, and paths come in as arguments. Input that can't be read gives an empty result,
 * which the next function in the chain accepts.
 */
#include "app/WelcomeSteps.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

namespace app::welcome {

namespace {

// KEY=value lines; values may be quoted.
std::map<QString, QString> osReleaseFields(const QString& text)
{
    std::map<QString, QString> fields;
    for (const QString& raw : text.split('\n')) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const int eq = line.indexOf('=');
        // Skips lines without "=" (-1) and lines with nothing before it (0).
        if (eq <= 0)
            continue;
        QString value = line.mid(eq + 1).trimmed();
        // Only a matching pair of quotes is removed; the size check stops a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        fields[line.left(eq)] = value;
    }
    return fields;
}

QString commandFor(const QString& id)
{
    static const std::map<QString, QString> commands = {
        {"debian", "sudo apt install v4l2loopback-dkms"},
        {"ubuntu", "sudo apt install v4l2loopback-dkms"},
        {"fedora", "sudo dnf install akmod-v4l2loopback"},
        {"arch", "sudo pacman -S v4l2loopback-dkms"},
    };
    const auto it = commands.find(id.toLower());
    return it == commands.end() ? QString() : it->second;
}

}  // namespace

// Tries ID first, then the ID_LIKE entries in their order. With ID=linuxmint and ID_LIKE="ubuntu
// debian", the first has no command and ubuntu supplies the apt one. The result is empty when none
// is known.
QString moduleInstallCommand(const QString& osRelease)
{
    const auto fields = osReleaseFields(osRelease);
    QStringList ids;
    if (const auto it = fields.find("ID"); it != fields.end())
        ids << it->second;
    if (const auto it = fields.find("ID_LIKE"); it != fields.end())
        ids << it->second.split(' ', Qt::SkipEmptyParts);
    for (const QString& id : ids)
        if (QString command = commandFor(id); !command.isEmpty())
            return command;
    return {};
}

QString readOsRelease(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(64 * 1024));
}

// Names are compared exactly, case included. Linux cuts a process's comm to 15 characters, so a
// longer entry would never match; "teams-for-linux" just fits. An app with an empty list is never
// found.
const std::vector<CallApp>& callApps()
{
    static const std::vector<CallApp> table = {
        {"Zoom", {"zoom", "zoom.real"}},
        {"Chrome", {"chrome", "google-chrome"}},
        {"FaceTime", {}},
        {"Teams", {"teams", "teams-for-linux"}},
        {"Safari", {}},
        {"Slack", {"slack"}},
        {"Discord", {"Discord", "discord"}},
        {"Edge", {"msedge", "microsoft-edge"}},
        {"Firefox", {"firefox", "firefox-esr", "firefox-bin"}},
        {"Arc", {}},
    };
    return table;
}

// Keeps the order of the processes and names each app once: slack, zoom, zoom.real gives Slack,
// Zoom.
QStringList callAppsAmong(const std::vector<std::string>& processNames)
{
    QStringList found;
    for (const std::string& process : processNames) {
        for (const CallApp& app : callApps()) {
            if (std::find(app.processes.begin(), app.processes.end(), process) == app.processes.end())
                continue;
            if (!found.contains(app.name))
                found << app.name;
            break;
        }
    }
    return found;
}

std::vector<std::string> runningProcessNames(const QString& procRoot)
{
    namespace fs = std::filesystem;
    std::vector<std::pair<long, std::string>> found;
    std::error_code ec;
    // The error code replaces exceptions: an unreadable folder gives an empty list, and an error
    // midway keeps the names found so far.
    for (fs::directory_iterator it(procRoot.toStdString(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        // Only all-digit folder names are processes. Nine digits at most keeps std::stol within
        // range even where long has 32 bits.
        if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            pid.size() > 9)
            continue;
        std::ifstream comm(it->path() / "comm");
        std::string name;
        if (!comm || !std::getline(comm, name) || name.empty())
            continue;  // gone meanwhile, or not ours to read
        found.emplace_back(std::stol(pid), name);
    }
    // Sorts by number, so 900 comes before 1000, which text order would reverse.
    std::sort(found.begin(), found.end());
    std::vector<std::string> names;
    names.reserve(found.size());
    for (auto& [pid, name] : found)
        names.push_back(std::move(name));
    return names;
}

// One name stands alone, two give "A and B", three give "A, B, and C".
QString listWithAnd(const QStringList& names)
{
    if (names.size() <= 1)
        return names.join(QString());
    if (names.size() == 2)
        return names[0] + " and " + names[1];
    return names.mid(0, names.size() - 1).join(", ") + ", and " + names.back();
}

QString reopenHint(const QStringList& names)
{
    if (names.isEmpty())
        return {};
    const bool one = names.size() == 1;
    return listWithAnd(names) + (one ? " is" : " are") + " open: quit and reopen " + (one ? "it" : "them") +
           " so the new camera shows up.";
}

}  // namespace app::welcome
