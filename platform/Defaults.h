#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class DispatchQueue;

// The typed settings store: one value per key, whose type (bool, int, double, string, data, array,
// dictionary) is kept apart, so a setting stored as text never reads as a number.
//
// Kept in one JSON file, by default "$XDG_CONFIG_HOME/Quillora/settings.json" (~/.config when unset).
// Each entry is stored with its type: {"key": {"type": "double", "value": 1.0}, ...}; data as base64,
// arrays and dictionaries as plain JSON (whose numbers keep integer/float apart). Non-finite doubles
// are stored as the texts "nan", "inf", "-inf".
// Changes are written compactly a quarter second after the last one (temp file, fsync, rename), and
// at once by sync() and the destructor; the text is made outside the lock that reads take. A file
// that cannot be read (the shared JSON reader's limits included) is moved aside as
// "settings.json.unreadable-<time>" and the store starts empty; when even that fails, the store
// never writes, so the file is not overwritten. An entry of an unknown type is kept and written back.
// Temp files left by a writer that was killed are removed at start.
// An empty path keeps the settings in memory only. Any thread.
class Defaults {
public:
    enum class Type { boolean, integer, real, string, data, array, dictionary };
    using Bytes = std::vector<std::uint8_t>;
    using Json = nlohmann::json;

    explicit Defaults(std::filesystem::path file);
    ~Defaults();  // writes pending changes

    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The application's store, on the standard path (in memory only when there is none); lives
    // until the process exits.
    static Defaults& standard();
    // Without XDG_CONFIG_HOME and HOME the settings go to a folder of this user's own in the
    // temporary folder; none, with a sentence in `problem`, when that folder is not safely ours.
    static std::optional<std::filesystem::path> standardPath(std::string* problem = nullptr);

    const std::filesystem::path& path() const { return path_; }

    // Typed reads: none when the key is missing or holds another type.
    std::optional<bool> boolValue(std::string_view key) const;
    std::optional<std::int64_t> intValue(std::string_view key) const;
    // A double, or an integer read as a double (both are numbers); a boolean or text is not.
    std::optional<double> doubleValue(std::string_view key) const;
    std::optional<std::string> string(std::string_view key) const;
    std::optional<Bytes> data(std::string_view key) const;
    std::optional<Json> array(std::string_view key) const;
    std::optional<Json> dictionary(std::string_view key) const;
    // An array whose every element is a text; none otherwise.
    std::optional<std::vector<std::string>> stringArray(std::string_view key) const;

    // Lenient lookups with the usual fallbacks (false / 0 when missing or not convertible):
    // booleans and numbers convert into each other, texts "true"/"yes" and whole numbers are read.
    bool boolForKey(std::string_view key) const;
    std::int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;

    std::optional<Type> typeOf(std::string_view key) const;
    bool contains(std::string_view key) const;
    std::vector<std::string> keys() const;

    void set(std::string_view key, bool value);
    void set(std::string_view key, int value);
    void set(std::string_view key, long value);
    void set(std::string_view key, long long value);
    void set(std::string_view key, unsigned value);
    void set(std::string_view key, unsigned long value);       // above the int64 range: stored as a double
    void set(std::string_view key, unsigned long long value);  // likewise
    void set(std::string_view key, double value);
    void set(std::string_view key, const char* value);
    void set(std::string_view key, std::string value);
    void set(std::string_view key, Bytes value);
    void set(std::string_view key, const std::vector<std::string>& value);  // an array of texts
    // `value` must be a JSON array / object the settings file can hold (no binary, nesting within
    // the JSON reader's limit), else the call is ignored (and logged).
    void setArray(std::string_view key, Json value);
    void setDictionary(std::string_view key, Json value);
    void remove(std::string_view key);

    // Writes pending changes now and waits for them to reach the disk.
    void sync();

    // Told the key after each set or remove that changed what the key holds, on the caller's
    // thread, outside the store's lock (it may set keys itself). One watcher; empty removes it.
    using Watcher = std::function<void(std::string_view key)>;
    void setWatcher(Watcher watcher);

    static const char* typeName(Type type);

private:
    // Values are shared and never changed in place, so a reader or the writer takes them from the
    // maps under the lock and copies or prints them after letting go.
    using Value = std::shared_ptr<const Json>;
    struct Entry {
        Type type;
        Value value;  // data held as a JSON binary
    };

    void load();
    void removeStaleTemps();
    void put(std::string_view key, Entry entry);
    void changed(std::string_view key);
    void scheduleWrite();
    void writeNow();
    std::optional<Entry> find(std::string_view key) const;

    const std::filesystem::path path_;

    mutable std::mutex mutex_;
    // guarded by mutex_
    std::map<std::string, Entry, std::less<>> entries_;
    std::map<std::string, Value, std::less<>> foreign_;  // entries of a type we do not know, kept as read
    std::uint64_t changeCount_ = 0;
    std::uint64_t writtenCount_ = 0;
    bool writeScheduled_ = false;
    bool writable_ = true;
    std::shared_ptr<const Watcher> watcher_;

    std::mutex writeMutex_;  // one writer at a time
    std::unique_ptr<DispatchQueue> queue_;
};

}  // namespace platform
