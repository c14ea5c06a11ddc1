/*
 * Copies the settings into a stamped file before a performance run and puts them back afterwards,
 * key by key through the settings store. atLaunch must come first: it either fills the snapshot or
 * applies what an interrupted run left behind, and restore works only from that snapshot.
 * Comparisons read the settings file itself after a sync, so they show what reached the disk and
 * not what the store holds in memory. After a run the caller decides, from the keys restore
 * returns, whether the backup file may go.
 */
#include "app/PerfBackup.h"

#include "pipeline/ChoiceGuard.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/JsonReader.h"

#include <QByteArray>
#include <QDateTime>

#include <cmath>
#include <cstdio>
#include <set>

namespace app {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// "<file><suffix>-<time>", with "-2", "-3", ... when that name is taken.
fs::path freeName(const fs::path& file, const std::string& suffix)
{
    const std::string base = file.string() + suffix + "-" +
                             QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss").toStdString();
    // The time has whole seconds, so two names made within one second would collide; the second
    // then gets "-2". A failed existence check counts as free and ends the loop.
    fs::path candidate = base;
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec); ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

void say(const std::string& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

// An empty data folder leaves file_ empty, not a bare file name in the working directory. atLaunch
// and removeFile then do nothing, and no snapshot is taken.
PerfBackup::PerfBackup(platform::Defaults& store, fs::path dataFolder, std::string appVersion)
    : store_(store)
    , file_(dataFolder.empty() ? fs::path() : dataFolder / kFileName)
    , appVersion_(std::move(appVersion))
{
}

bool PerfBackup::isGeometryKey(const std::string& key)
{
    // The mini window's frame is the one window placement kept in the settings.
    return key.rfind("miniPanel", 0) == 0;
}

std::vector<std::string> PerfBackup::differingKeys(const Json& a, const Json& b)
{
    // The set joins the keys of both sides without duplicates and fixes the order of the result. A
    // side that is not an object adds no keys and counts as empty.
    std::set<std::string> keys;
    for (const Json* side : {&a, &b})
        if (side->is_object())
            for (const auto& [key, value] : side->items())
                keys.insert(key);
    std::vector<std::string> differ;
    for (const std::string& key : keys) {
        if (isGeometryKey(key) || key == pipeline::ChoiceGuard::markerKey)
            continue;  // the window's place, and the running app's own note of what it applies
        // Presence is compared before the values, so a key stored as null on one side and absent
        // on the other still differs, and at() is reached only when both sides have the key.
        const bool inA = a.is_object() && a.contains(key), inB = b.is_object() && b.contains(key);
        if (inA != inB || (inA && a.at(key) != b.at(key)))
            differ.push_back(key);
    }
    return differ;  // a std::set walks in ascending order
}

// An absent file returns none and leaves why untouched; each refusal fills it. atLaunch tells the
// two apart by checking whether the file exists.
std::optional<Json> PerfBackup::readBackup(std::string& why) const
{
    std::error_code ec;
    if (file_.empty() || !fs::exists(file_, ec))
        return std::nullopt;
    std::string problem;
    const auto root = platform::readJsonFile(file_, &problem);
    if (!root) {
        why = "it could not be read (" + problem + ")";
        return std::nullopt;
    }
    if (!root->is_object() || !root->contains("format") || (*root)["format"] != kFormat) {
        why = "it is not a settings backup of this Quillora";
        return std::nullopt;
    }
    const Json& store = (*root)["store"];
    // The paths are compared as text, so the same file reached through another spelling of its
    // path counts as another store.
    if (!store.is_string() || store.get<std::string>() != store_.path().string()) {
        why = "it was made for another settings file (" + (store.is_string() ? store.get<std::string>() : "none") +
              ")";
        return std::nullopt;
    }
    if (!root->contains("settings") || !(*root)["settings"].is_object()) {
        why = "it holds no settings";
        return std::nullopt;
    }
    return (*root)["settings"];
}

Json PerfBackup::currentSettings() const
{
    // Changes still held by the store have to be in the file before it is read, or the snapshot
    // would miss them.
    store_.sync();
    std::error_code ec;
    if (!fs::exists(store_.path(), ec))
        return Json::object();
    auto root = platform::readJsonFile(store_.path());
    return root && root->is_object() ? *root : Json::object();
}

void PerfBackup::setAside(const std::string& why)
{
    const fs::path aside = freeName(file_, ".set-aside");
    std::error_code ec;
    fs::rename(file_, aside, ec);
    if (ec)
        say("Quillora perf: the settings backup " + file_.string() + " was not applied because " + why +
            ", and it could not be set aside (" + ec.message() + ")");
    else
        say("Quillora perf: the settings backup was not applied because " + why + "; it is kept as " +
            aside.string());
}

void PerfBackup::atLaunch(bool switchOn)
{
    if (file_.empty() || store_.path().empty())
        return;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    std::string why;
    const auto left = readBackup(why);
    if (!left && fs::exists(file_, ec))
        setAside(why);

    if (switchOn) {
        // A run after a killed one keeps the settings the user had before the killed run.
        if (left) {
            snapshot_ = *left;
            return;
        }
        snapshot_ = currentSettings();
        const Json backup = {{"format", kFormat},
                             {"store", store_.path().string()},
                             {"appVersion", appVersion_},
                             {"settings", *snapshot_}};
        std::string problem;
        if (!platform::writeFileAtomically(file_, backup.dump(), &problem))
            say("Quillora perf: could not save the settings backup: " + problem);
        return;
    }
    if (!left)
        return;
    // What the user has now is kept before it is replaced.
    if (fs::exists(store_.path(), ec)) {
        // The copy is made from the file, so the store is written out first; otherwise the user's
        // latest changes would be lost from it.
        store_.sync();
        const fs::path before = freeName(store_.path(), ".before-perf-restore");
        fs::copy_file(store_.path(), before, ec);
        if (ec) {
            say("Quillora perf: the settings backup was not applied: the current settings could not be kept as " +
                before.string() + " (" + ec.message() + ")");
            // The backup file stays where it is, so a later launch without the switch can try
            // again.
            return;
        }
    }
    // The order matters: the backup goes only after the restored settings are written out. If the
    // app is killed in between, the next launch still finds the backup and applies it again.
    apply(*left);
    store_.sync();
    removeFile();
}

void PerfBackup::apply(const Json& settings)
{
    // Keys the run added are absent from the snapshot and would survive if only the old values
    // were set. Window geometry gets no exception here; it is left out only when differences are
    // listed.
    for (const std::string& key : store_.keys())
        if (!settings.contains(key))
            store_.remove(key);
    for (const auto& [key, wrapped] : settings.items()) {
        // A malformed entry is passed over. Its key is in the snapshot, so the loop above did not
        // remove it either, and the store keeps its present value.
        if (!wrapped.is_object() || !wrapped.contains("type") || !wrapped["type"].is_string() ||
            !wrapped.contains("value"))
            continue;
        const std::string type = wrapped["type"];
        // The value must fit its type name, or nothing is set. A double also accepts a whole
        // number such as 3, and the words "nan", "inf" and "-inf", since JSON numbers cannot
        // express those.
        const Json& v = wrapped["value"];
        if (type == "bool" && v.is_boolean())
            store_.set(key, v.get<bool>());
        else if (type == "int" && v.is_number_integer())
            store_.set(key, static_cast<long long>(v.get<std::int64_t>()));
        else if (type == "double" && v.is_number())
            store_.set(key, v.get<double>());
        else if (type == "double" && (v == "nan" || v == "inf" || v == "-inf"))
            store_.set(key, v == "nan" ? std::nan("") : v == "-inf" ? -HUGE_VAL : HUGE_VAL);
        else if (type == "string" && v.is_string())
            store_.set(key, v.get<std::string>());
        else if (type == "data" && v.is_string()) {
            const auto bytes = QByteArray::fromBase64(QByteArray::fromStdString(v.get<std::string>()));
            store_.set(key, platform::Defaults::Bytes(bytes.begin(), bytes.end()));
        } else if (type == "array" && v.is_array())
            store_.setArray(key, v);
        else if (type == "dictionary" && v.is_object())
            store_.setDictionary(key, v);
        // Any other entry cannot be put back through the store: the read-back names it.
    }
}

std::vector<std::string> PerfBackup::restore()
{
    if (!snapshot_)
        return {};
    // The snapshot stays held, so a second call applies the same settings again. The result
    // compares it with the file as read back, which also reveals entries that apply had to skip.
    apply(*snapshot_);
    return differingKeys(*snapshot_, currentSettings());
}

void PerfBackup::removeFile()
{
    std::error_code ec;
    if (!file_.empty())
        fs::remove(file_, ec);
}

}  // namespace app
