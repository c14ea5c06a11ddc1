#pragma once
// The settings snapshot of the developer performance run and its backup file, which puts the user's
// settings back after a run, also after one that was killed.
//
// The backup, "perf_settings_backup.json" in the data folder, is a copy of the settings file with a
// stamp: {"format": 1, "store": <the settings file's path>, "appVersion": ..., "settings": {...}}.
// Only a stamped backup of this very store is ever applied; before it is, the settings it replaces are
// kept as "settings.json.before-perf-restore-<time>". A backup that cannot be read, or was made for
// another store or in another format, is set aside ("….set-aside-<time>") and never applied.
// Main thread.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {
class Defaults;
}

namespace app {

class PerfBackup {
public:
    static constexpr int kFormat = 1;
    static constexpr const char* kFileName = "perf_settings_backup.json";

    PerfBackup(platform::Defaults& store, std::filesystem::path dataFolder, std::string appVersion);

    const std::filesystem::path& file() const { return file_; }
    // The snapshot: the settings file's entries as stored ({"key": {"type", "value"}}), once taken.
    const std::optional<nlohmann::json>& snapshot() const { return snapshot_; }

    // At launch. Switch on: a usable backup left by an earlier run becomes the snapshot (the file stays
    // as it is); otherwise the current settings do, written to the backup file (a failed write is
    // logged and the snapshot is kept in memory only). Switch off: a usable backup is put back and
    // removed. Either way an unusable backup is set aside.
    void atLaunch(bool switchOn);

    // Puts the snapshot back into the store, writes it out, reads the settings file back and returns
    // the sorted keys that still differ (window geometry left out); empty without a snapshot.
    std::vector<std::string> restore();
    // The backup file is no longer needed (a failed removal is ignored).
    void removeFile();

    // The keys whose entries differ between two settings files' objects, sorted, geometry left out.
    static std::vector<std::string> differingKeys(const nlohmann::json& a, const nlohmann::json& b);
    // Keys under which window placement is kept: they may differ after a run.
    static bool isGeometryKey(const std::string& key);

private:
    // The backup's settings when it is a stamped backup of this store; none (with why) otherwise.
    std::optional<nlohmann::json> readBackup(std::string& why) const;
    nlohmann::json currentSettings() const;
    void setAside(const std::string& why);
    void apply(const nlohmann::json& settings);

    platform::Defaults& store_;
    std::filesystem::path file_;
    std::string appVersion_;
    std::optional<nlohmann::json> snapshot_;
};

}  // namespace app
