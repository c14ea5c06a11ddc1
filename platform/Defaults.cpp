/*
 * Keeps typed settings in memory and mirrors them to one JSON file. Reading a value copies a
 * shared pointer to it under `mutex_` and converts it after the lock is gone. A change goes
 * through `put` or `remove`, which raise `changeCount_`, schedule a delayed write and then tell
 * the watcher. `writeNow` takes a snapshot, builds the text without blocking readers and records
 * in `writtenCount_` which count reached the disk. Entries the loader doesn't understand wait in
 * `foreign_` and are written back as they were.
 */
#include "platform/Defaults.h"

#include "platform/AtomicFile.h"
#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/JsonReader.h"
#include "platform/Log.h"
#include "platform/PrivateFolder.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>

#include <signal.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr double writeDelaySeconds = 0.25;

// Indexed by Defaults::Type, so the order must follow the enum's. These names are also in the
// saved files: renaming one turns old entries of that type into foreign ones.
const char* const typeNames[] = {"bool", "int", "double", "string", "data", "array", "dictionary"};

std::optional<Defaults::Type> typeFromName(const std::string& name)
{
    for (int i = 0; i < 7; ++i) {
        if (name == typeNames[i])
            return Defaults::Type(i);
    }
    return std::nullopt;
}

std::string base64(const std::vector<std::uint8_t>& bytes)
{
    QByteArray raw(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    return raw.toBase64().toStdString();
}

std::optional<std::vector<std::uint8_t>> unbase64(const std::string& text)
{
    // One bad character fails the whole decode, so the loader keeps the entry as foreign instead
    // of storing half the bytes.
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text),
                                                 QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    const QByteArray& d = *result;
    return std::vector<std::uint8_t>(d.begin(), d.end());
}

bool containsBinary(const nlohmann::json& j)
{
    if (j.is_binary())
        return true;
    if (j.is_structured()) {
        for (const auto& item : j)
            if (containsBinary(item))
                return true;
    }
    return false;
}

void warn(const std::string& text)
{
    log(Category::platform, Level::warning, text);
}

// The file's levels around a value: the top object and each entry's {"type", "value"} wrapper.
constexpr int wrapperDepth = 2;

// Stored values are const behind a shared pointer: a change swaps the pointer and never edits the
// value, so a reader's copy stays valid without the lock.
std::shared_ptr<const nlohmann::json> shared(nlohmann::json value)
{
    return std::make_shared<const nlohmann::json>(std::move(value));
}

std::string jsonText(const nlohmann::json& value)
{
    // On one line, with non-ASCII text left as it is. Invalid UTF-8 is replaced; the default
    // handler would throw in the middle of a save.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// "<name>.tmp-<pid>" names a writer's temp file; gives the pid.
std::optional<pid_t> tempFileWriter(const std::string& name, const std::string& prefix)
{
    // At most nine digits, so the sum below stays within 999999999 and can't overflow a 32-bit
    // pid. With the prefix "settings.json.tmp-", the name "settings.json.tmp-1234" gives 1234.
    if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.size() - prefix.size() > 9)
        return std::nullopt;
    pid_t pid = 0;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return std::nullopt;
        pid = pid * 10 + (name[i] - '0');
    }
    // Zero must not get through: kill(0, ...) means the caller's whole process group, not one
    // process.
    return pid > 0 ? std::optional<pid_t>(pid) : std::nullopt;
}

}  // namespace

const char* Defaults::typeName(Type type)
{
    return typeNames[int(type)];
}

std::optional<fs::path> Defaults::standardPath(std::string* problem)
{
    fs::path base;
    // A relative or empty XDG_CONFIG_HOME is passed over and HOME decides.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
        base = fs::path(home) / ".config";
    } else {
        // The temporary folder is shared: another user could have planted the settings there.
        std::error_code ec;
        fs::path temp = fs::temp_directory_path(ec);
        if (ec || !temp.is_absolute())
            temp = "/tmp";
        std::string why;
        auto own = privateFolder(temp / ("quillora-" + std::to_string(::geteuid())), &why);
        if (!own) {
            if (problem)
                *problem = "HOME is not set and the settings folder " + why + "; set HOME and start again";
            return std::nullopt;
        }
        base = *own;
    }
    return base / "Quillora" / "settings.json";
}

Defaults& Defaults::standard()
{
    // Built on first use, once even when threads race for it. Without a usable folder the path is
    // empty, which the constructor takes as memory only.
    static Defaults instance([] {
        std::string problem;
        auto path = standardPath(&problem);
        if (!path)
            warn("settings are kept in memory only: " + problem);
        return path.value_or(fs::path());
    }());
    return instance;
}

Defaults::Defaults(fs::path file)
    : path_(file.empty() ? file : fs::absolute(file))
    , queue_(std::make_unique<DispatchQueue>("quillora.defaults", QoS::utility))
{
    // An empty path means no file at all: `writable_` stays off, so neither a scheduled write nor
    // a sync touches the disk. Any other path was made absolute above, so a later change of
    // working directory can't move the file.
    if (path_.empty()) {
        writable_ = false;
        return;
    }
    load();
    removeStaleTemps();
}

Defaults::~Defaults()
{
    // Saves what still waits for its delay; the queue's pending block would otherwise be the only
    // one to write it.
    sync();
    queue_.reset();  // stops the writer before the fields go
}

// Runs from the constructor, before another thread can see the object, so it fills the maps
// without the lock. A missing file just leaves them empty.
void Defaults::load()
{
    std::error_code ec;
    if (!fs::exists(path_, ec))
        return;

    std::string problem;
    // A failed read becomes a discarded value, which is not an object either, so it ends up in the
    // move-aside branch below together with files holding, say, an array.
    Json root = readJsonFile(path_, &problem).value_or(Json::value_t::discarded);
    if (!root.is_discarded() && !root.is_object())
        problem = "it does not hold a JSON object";

    if (root.is_object()) {
        for (auto& [key, wrapped] : root.get_ref<Json::object_t&>()) {
            std::optional<Type> type;
            // An entry counts only with a known type name and a value that fits it. In each other
            // case `entry` stays empty and the key goes to `foreign_`.
            if (wrapped.is_object() && wrapped.contains("type") && wrapped["type"].is_string() &&
                wrapped.contains("value"))
                type = typeFromName(wrapped["type"].get<std::string>());
            Json* v = type ? &wrapped["value"] : nullptr;
            std::optional<Entry> entry;
            if (type) {
                switch (*type) {
                case Type::boolean:
                    if (v->is_boolean())
                        entry = Entry{*type, shared(*v)};
                    break;
                case Type::integer:
                    // The parser keeps large positive numbers as unsigned. 9223372036854775808 is
                    // one more than int64 holds and would wrap to a negative number, so it stays
                    // foreign.
                    if (v->is_number_integer() &&
                        !(v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
                        entry = Entry{*type, shared(v->get<std::int64_t>())};
                    break;
                case Type::real:
                    // JSON has no numbers for these three, so `writeNow` saves them as strings. A
                    // whole number such as 3 is also taken, as 3.0.
                    if (v->is_number())
                        entry = Entry{*type, shared(v->get<double>())};
                    else if (v->is_string() && *v == "nan")
                        entry = Entry{*type, shared(std::nan(""))};
                    else if (v->is_string() && *v == "inf")
                        entry = Entry{*type, shared(HUGE_VAL)};
                    else if (v->is_string() && *v == "-inf")
                        entry = Entry{*type, shared(-HUGE_VAL)};
                    break;
                case Type::string:
                    // Moving the value out of `wrapped` does no harm: a move happens only where an
                    // entry is made, and `foreign_` takes `wrapped` only when none was.
                    if (v->is_string())
                        entry = Entry{*type, shared(std::move(*v))};
                    break;
                case Type::data:
                    if (v->is_string()) {
                        if (auto bytes = unbase64(v->get<std::string>()))
                            entry = Entry{*type, shared(Json::binary(std::move(*bytes)))};
                    }
                    break;
                case Type::array:
                    if (v->is_array())
                        entry = Entry{*type, shared(std::move(*v))};
                    break;
                case Type::dictionary:
                    if (v->is_object())
                        entry = Entry{*type, shared(std::move(*v))};
                    break;
                }
            }
            if (entry)
                entries_.emplace(key, std::move(*entry));
            else
                foreign_.emplace(key, shared(std::move(wrapped)));  // kept as it was, written back unchanged
        }
        return;
    }

    // Keep the unreadable file: move it aside under a name that is not taken yet.
    std::string why;
    if (auto aside = setAsideUnreadable(path_, &why)) {
        warn("settings file " + path_.string() + " could not be read (" + problem + "); kept as " + aside->string() +
             ", settings start empty");
    } else {
        // The old file is still in its place, and a save would replace it. With this off,
        // `scheduleWrite` and `writeNow` both return early.
        writable_ = false;
        warn("settings file " + path_.string() + " could not be read (" + problem + ") nor moved aside (" + why +
             "); settings start empty and will not be saved");
    }
}

// Looks for temp files of this settings file whose writer is gone. Signal 0 delivers nothing and
// only tells whether the process exists. A folder that can't be listed ends the loop without a
// warning.
void Defaults::removeStaleTemps()
{
    const std::string prefix = atomicTempPrefix(path_);
    std::error_code ec;
    for (fs::directory_iterator it(path_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const auto writer = tempFileWriter(it->path().filename().string(), prefix);
        if (!writer || *writer == ::getpid())
            continue;
        // A live process of ours may be writing it right now; one that is gone, or runs as
        // someone else, is not.
        if (::kill(*writer, 0) == 0 || (errno != ESRCH && errno != EPERM))
            continue;
        if (::unlink(it->path().c_str()) == 0)
            log(Category::platform, Level::info,
                "removed " + it->path().string() + ", left by a writer that stopped");
    }
}

std::optional<Defaults::Entry> Defaults::find(std::string_view key) const
{
    // The copy shares the value, so it costs little even for large data and outlives a replacement
    // or removal by another thread.
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

// The getters from here to `stringArray` don't convert, except that `doubleValue` takes integers:
// none means the key is missing or holds another type. The ...ForKey getters further down convert
// and fall back to false or zero.
std::optional<bool> Defaults::boolValue(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::boolean)
        return std::nullopt;
    return e->value->get<bool>();
}

std::optional<std::int64_t> Defaults::intValue(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::integer)
        return std::nullopt;
    return e->value->get<std::int64_t>();
}

std::optional<double> Defaults::doubleValue(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return std::nullopt;
    if (e->type == Type::real)
        return e->value->get<double>();
    // Whole numbers beyond 2^53 may be rounded here.
    if (e->type == Type::integer)
        return double(e->value->get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::string)
        return std::nullopt;
    return e->value->get<std::string>();
}

std::optional<Defaults::Bytes> Defaults::data(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::data)
        return std::nullopt;
    const auto& b = e->value->get_binary();
    return Bytes(b.begin(), b.end());
}

std::optional<Defaults::Json> Defaults::array(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::array)
        return std::nullopt;
    return *e->value;
}

std::optional<Defaults::Json> Defaults::dictionary(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::dictionary)
        return std::nullopt;
    return *e->value;
}

std::optional<std::vector<std::string>> Defaults::stringArray(std::string_view key) const
{
    auto a = array(key);
    if (!a)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *a) {
        // One item of another type rejects the whole array, so a caller never gets a shortened
        // list. An empty array gives an empty list, not none.
        if (!item.is_string())
            return std::nullopt;
        out.push_back(item.get<std::string>());
    }
    return out;
}

bool Defaults::boolForKey(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return false;
    switch (e->type) {
    case Type::boolean: return e->value->get<bool>();
    case Type::integer: return e->value->get<std::int64_t>() != 0;
    // NaN differs from zero, so it reads as true.
    case Type::real: return e->value->get<double>() != 0.0;
    case Type::string: {
        std::string t = e->value->get<std::string>();
        for (auto& c : t)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (t == "true" || t == "yes")
            return true;
        // "YES" was already accepted in lower case above. Other text counts as true only when it
        // parses to a non-zero integer; "maybe" gives false.
        return parseInteger(t).value_or(0) != 0;
    }
    default: return false;
    }
}

std::int64_t Defaults::integerForKey(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return 0;
    switch (e->type) {
    case Type::boolean: return e->value->get<bool>() ? 1 : 0;
    case Type::integer: return e->value->get<std::int64_t>();
    case Type::real: {
        const double d = e->value->get<double>();
        // Converting a double outside int64's range is undefined. The limit sits just under 2^63,
        // about 9.223e18; what is beyond it, NaN and the infinities give 0.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        // Cuts toward zero: 2.9 gives 2 and -2.9 gives -2.
        return std::int64_t(d);
    }
    case Type::string: return parseInteger(e->value->get<std::string>()).value_or(0);
    default: return 0;
    }
}

double Defaults::doubleForKey(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return 0.0;
    switch (e->type) {
    case Type::boolean: return e->value->get<bool>() ? 1.0 : 0.0;
    case Type::integer: return double(e->value->get<std::int64_t>());
    case Type::real: return e->value->get<double>();
    case Type::string: return parseNumber(e->value->get<std::string>()).value_or(0.0);
    default: return 0.0;
    }
}

std::optional<Defaults::Type> Defaults::typeOf(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return std::nullopt;
    return e->type;
}

// Foreign entries don't count here or in `keys`, although they are in the file.
bool Defaults::contains(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    return entries_.find(key) != entries_.end();
}

std::vector<std::string> Defaults::keys() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& [k, v] : entries_)
        out.push_back(k);
    return out;
}

// Stores the entry, then schedules the save, then calls the watcher. The last two happen after the
// lock is released, since both take `mutex_` again and the watcher may call back into this object.
void Defaults::put(std::string_view key, Entry entry)
{
    Value old, oldForeign;  // a large value is freed after the lock is let go
    bool same = false;
    {
        std::lock_guard lock(mutex_);
        // A key may be in one map only, or the file would hold it twice; a new value therefore
        // drops the foreign entry.
        if (auto f = foreign_.find(key); f != foreign_.end()) {
            oldForeign = std::move(f->second);
            foreign_.erase(f);
        }
        if (auto it = entries_.find(key); it != entries_.end()) {
            // The type is compared as well because JSON values 1 and 1.0 compare equal. Setting an
            // integer 1 over a real 1.0 is thus a change. NaN never equals itself, so setting it
            // again counts as one too.
            same = it->second.type == entry.type && *it->second.value == *entry.value;
            old = std::move(it->second.value);
            it->second = std::move(entry);
        } else {
            entries_.emplace(std::string(key), std::move(entry));
        }
        // Raised even for an equal value: the watcher stays quiet, but a save still follows.
        ++changeCount_;
    }
    scheduleWrite();
    if (!same)
        changed(key);
}

void Defaults::setWatcher(Watcher watcher)
{
    // An empty function becomes a null pointer, which turns the calls off.
    auto held = watcher ? std::make_shared<const Watcher>(std::move(watcher)) : nullptr;
    std::lock_guard lock(mutex_);
    watcher_ = std::move(held);
}

void Defaults::changed(std::string_view key)
{
    std::shared_ptr<const Watcher> watcher;
    {
        std::lock_guard lock(mutex_);
        // The copied pointer keeps the watcher alive during its call, even if another thread
        // replaces it. The old watcher can therefore still be running when `setWatcher` returns.
        // It runs on the thread that made the change.
        watcher = watcher_;
    }
    if (watcher)
        (*watcher)(key);
}

void Defaults::set(std::string_view key, bool value)
{
    put(key, {Type::boolean, shared(value)});
}
void Defaults::set(std::string_view key, int value)
{
    put(key, {Type::integer, shared(std::int64_t(value))});
}
void Defaults::set(std::string_view key, long value)
{
    put(key, {Type::integer, shared(std::int64_t(value))});
}
void Defaults::set(std::string_view key, long long value)
{
    put(key, {Type::integer, shared(std::int64_t(value))});
}
void Defaults::set(std::string_view key, unsigned value)
{
    put(key, {Type::integer, shared(std::int64_t(value))});
}
void Defaults::set(std::string_view key, unsigned long value)
{
    set(key, static_cast<unsigned long long>(value));
}
void Defaults::set(std::string_view key, unsigned long long value)
{
    // Values above INT64_MAX don't fit the integer type and are kept as the nearest double.
    // 18446744073709551615 becomes about 1.8446744073709552e19, for which `intValue` gives none
    // and `integerForKey` gives 0.
    if (value <= static_cast<unsigned long long>(INT64_MAX))
        put(key, {Type::integer, shared(std::int64_t(value))});
    else
        put(key, {Type::real, shared(double(value))});
}
void Defaults::set(std::string_view key, double value)
{
    put(key, {Type::real, shared(value)});
}
// Needed beside the std::string overload: a string literal would otherwise convert to bool and
// store true. A null pointer is stored as empty text.
void Defaults::set(std::string_view key, const char* value)
{
    put(key, {Type::string, shared(std::string(value ? value : ""))});
}
void Defaults::set(std::string_view key, std::string value)
{
    put(key, {Type::string, shared(std::move(value))});
}
void Defaults::set(std::string_view key, Bytes value)
{
    put(key, {Type::data, shared(Json::binary(std::move(value)))});
}

void Defaults::set(std::string_view key, const std::vector<std::string>& value)
{
    put(key, {Type::array, shared(Json(value))});
}

namespace {

// Whatever is stored must read back: no binary inside, and no deeper than the reader takes.
bool storable(std::string_view key, const nlohmann::json& value, bool isRightKind, const char* kind)
{
    // The file adds two levels around each value, so those are taken off the reader's limit: if
    // that were 64, a value could nest 62 deep. One too deep would make the next load reject the
    // whole file. Checked first, so `containsBinary` recurses only within the limit.
    if (jsonDepth(value) > JsonLimits{}.maxDepth - wrapperDepth) {
        warn("settings: value for \"" + std::string(key) +
             "\" nests deeper than the settings file can hold; not stored");
        return false;
    }
    // Bytes inside an array or object have no base64 wrapper and would not read back as bytes.
    if (!isRightKind || containsBinary(value)) {
        warn("settings: value for \"" + std::string(key) + "\" is not a plain JSON " + kind + "; not stored");
        return false;
    }
    return true;
}

}  // namespace

void Defaults::setArray(std::string_view key, Json value)
{
    // A refused value leaves the old one in place, with no save and no watcher call.
    if (storable(key, value, value.is_array(), "array"))
        put(key, {Type::array, shared(std::move(value))});
}

void Defaults::setDictionary(std::string_view key, Json value)
{
    if (storable(key, value, value.is_object(), "object"))
        put(key, {Type::dictionary, shared(std::move(value))});
}

// Clears the key from both maps, so an entry that was never understood can be removed as well. For
// a key in neither map nothing is saved and the watcher isn't called.
void Defaults::remove(std::string_view key)
{
    bool gone = false;
    Value old, oldForeign;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            old = std::move(it->second.value);
            entries_.erase(it);
            gone = true;
        }
        auto f = foreign_.find(key);
        if (f != foreign_.end()) {
            oldForeign = std::move(f->second);
            foreign_.erase(f);
            gone = true;
        }
        if (gone)
            ++changeCount_;
    }
    if (gone) {
        scheduleWrite();
        changed(key);
    }
}

void Defaults::scheduleWrite()
{
    {
        std::lock_guard lock(mutex_);
        // One pending write covers the changes made while it waits, and later ones don't push it
        // back: changes at 0, 0.1 and 0.2 s share the write due at 0.25 s.
        if (writeScheduled_ || !writable_)
            return;
        writeScheduled_ = true;
    }
    queue_->asyncAfter(writeDelaySeconds, [this] { writeNow(); });
}

void Defaults::sync()
{
    // Writes on the calling thread. If the queue is already writing, this waits for it and then
    // saves whatever is newer.
    writeNow();
}

void Defaults::writeNow()
{
    // Keeps the queue's write and a `sync` apart: they share one temp file name, and an older
    // snapshot must not land after a newer one. Taken before `mutex_`, never while holding it.
    std::lock_guard writeLock(writeMutex_);
    std::uint64_t version;
    std::vector<std::pair<std::string, Entry>> entries;
    std::vector<std::pair<std::string, Value>> foreign;
    {
        // Only the shared values are taken here; reads go on while the text is made.
        std::lock_guard lock(mutex_);
        // Cleared together with taking the snapshot, so a change that comes later schedules a
        // write of its own.
        writeScheduled_ = false;
        if (!writable_ || changeCount_ == writtenCount_)
            return;
        version = changeCount_;
        entries.assign(entries_.begin(), entries_.end());
        foreign.assign(foreign_.begin(), foreign_.end());
    }

    // One object with the keys in order, as both maps are; a key is never in both.
    std::string text = "{";
    auto e = entries.begin();
    auto f = foreign.begin();
    while (e != entries.end() || f != foreign.end()) {
        if (text.size() > 1)
            text += ',';
        // Merges the two sorted lists by taking the smaller key: entries a and c with foreign b
        // give a, b, c. Once one list is used up, the other supplies the rest.
        const bool takeEntry = f == foreign.end() || (e != entries.end() && e->first < f->first);
        const std::string& key = takeEntry ? e->first : f->first;
        text += jsonText(key);
        text += ':';
        if (!takeEntry) {
            // The foreign value still has its own wrapper, or whatever stood there, so nothing is
            // put around it.
            text += jsonText(*f->second);
            ++f;
            continue;
        }
        const Entry& entry = e->second;
        text += "{\"type\":\"";
        text += typeName(entry.type);
        text += "\",\"value\":";
        if (entry.type == Type::data) {
            const auto& b = entry.value->get_binary();
            text += jsonText(base64(Bytes(b.begin(), b.end())));
        } else if (entry.type == Type::real && !std::isfinite(entry.value->get<double>())) {
            // The JSON writer would turn these into null, which the loader doesn't accept for a
            // real.
            const double d = entry.value->get<double>();
            text += std::isnan(d) ? "\"nan\"" : (d > 0 ? "\"inf\"" : "\"-inf\"");
        } else {
            text += jsonText(*entry.value);
        }
        text += '}';
        ++e;
    }
    text += "}\n";

    std::error_code ec;
    // The error is ignored here because a folder that is still missing makes the write below fail
    // with a reason.
    fs::create_directories(path_.parent_path(), ec);
    std::string failure;
    if (!writeFileAtomically(path_, text, &failure)) {
        warn("settings not saved: " + path_.string() + ": " + failure);
        return;  // still dirty: the next change or sync tries again
    }
    std::lock_guard lock(mutex_);
    // The snapshot's count, not the current one: if it was 7 and a change during the write made it
    // 8, the settings stay dirty and the next write saves them.
    writtenCount_ = version;
}

}  // namespace platform
