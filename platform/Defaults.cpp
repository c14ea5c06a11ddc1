#include "platform/Defaults.h"

#include "platform/DispatchQueue.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr double writeDelaySeconds = 0.25;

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
    auto result = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!result)
        return std::nullopt;
    const QByteArray& d = *result;
    return std::vector<std::uint8_t>(d.begin(), d.end());
}

std::string timestamp()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &tm);
    return text;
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

} // namespace

const char* Defaults::typeName(Type type)
{
    return typeNames[int(type)];
}

fs::path Defaults::standardPath()
{
    fs::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = fs::path(home) / ".config";
    else
        base = fs::temp_directory_path();
    return base / "Quillora" / "settings.json";
}

Defaults& Defaults::standard()
{
    static Defaults instance(standardPath());
    return instance;
}

Defaults::Defaults(fs::path file)
    : path_(fs::absolute(file))
    , queue_(std::make_unique<DispatchQueue>("quillora.defaults", QoS::utility))
{
    load();
}

Defaults::~Defaults()
{
    sync();
    queue_.reset(); // stops the writer before the fields go
}

void Defaults::load()
{
    std::error_code ec;
    if (!fs::exists(path_, ec))
        return;

    std::string problem;
    nlohmann::json root;
    {
        std::ifstream in(path_, std::ios::binary);
        if (!in) {
            problem = std::string("cannot open it (") + std::strerror(errno) + ")";
        } else {
            std::stringstream text;
            text << in.rdbuf();
            root = nlohmann::json::parse(text.str(), nullptr, false);
            if (root.is_discarded())
                problem = "it is not valid JSON";
            else if (!root.is_object())
                problem = "it does not hold a JSON object";
        }
    }

    if (problem.empty()) {
        for (auto it = root.begin(); it != root.end(); ++it) {
            const auto& wrapped = it.value();
            std::optional<Type> type;
            if (wrapped.is_object() && wrapped.contains("type") && wrapped["type"].is_string() && wrapped.contains("value"))
                type = typeFromName(wrapped["type"].get<std::string>());
            const nlohmann::json* v = type ? &wrapped["value"] : nullptr;
            std::optional<Entry> entry;
            if (type) {
                switch (*type) {
                case Type::boolean:
                    if (v->is_boolean())
                        entry = Entry{*type, *v};
                    break;
                case Type::integer:
                    if (v->is_number_integer() && !(v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)))
                        entry = Entry{*type, v->get<std::int64_t>()};
                    break;
                case Type::real:
                    if (v->is_number())
                        entry = Entry{*type, v->get<double>()};
                    else if (v->is_string() && *v == "nan")
                        entry = Entry{*type, std::nan("")};
                    else if (v->is_string() && *v == "inf")
                        entry = Entry{*type, HUGE_VAL};
                    else if (v->is_string() && *v == "-inf")
                        entry = Entry{*type, -HUGE_VAL};
                    break;
                case Type::string:
                    if (v->is_string())
                        entry = Entry{*type, *v};
                    break;
                case Type::data:
                    if (v->is_string()) {
                        if (auto bytes = unbase64(v->get<std::string>()))
                            entry = Entry{*type, nlohmann::json::binary(std::move(*bytes))};
                    }
                    break;
                case Type::array:
                    if (v->is_array())
                        entry = Entry{*type, *v};
                    break;
                case Type::dictionary:
                    if (v->is_object())
                        entry = Entry{*type, *v};
                    break;
                }
            }
            if (entry)
                entries_.emplace(it.key(), std::move(*entry));
            else
                foreign_.emplace(it.key(), wrapped); // kept as it was, written back unchanged
        }
        return;
    }

    // Keep the unreadable file: move it aside under a name that is not taken yet.
    fs::path aside = path_;
    aside += ".unreadable-" + timestamp();
    for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = path_;
        aside += ".unreadable-" + timestamp() + "-" + std::to_string(n);
    }
    fs::rename(path_, aside, ec);
    if (ec) {
        writable_ = false;
        warn("settings file " + path_.string() + " could not be read (" + problem + ") nor moved aside (" + ec.message()
             + "); settings start empty and will not be saved");
    } else {
        warn("settings file " + path_.string() + " could not be read (" + problem + "); kept as " + aside.string()
             + ", settings start empty");
    }
}

std::optional<Defaults::Entry> Defaults::find(std::string_view key) const
{
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end())
        return std::nullopt;
    return it->second;
}

std::optional<bool> Defaults::boolValue(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::boolean)
        return std::nullopt;
    return e->value.get<bool>();
}

std::optional<std::int64_t> Defaults::intValue(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::integer)
        return std::nullopt;
    return e->value.get<std::int64_t>();
}

std::optional<double> Defaults::doubleValue(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return std::nullopt;
    if (e->type == Type::real)
        return e->value.get<double>();
    if (e->type == Type::integer)
        return double(e->value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<std::string> Defaults::string(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::string)
        return std::nullopt;
    return e->value.get<std::string>();
}

std::optional<Defaults::Bytes> Defaults::data(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::data)
        return std::nullopt;
    const auto& b = e->value.get_binary();
    return Bytes(b.begin(), b.end());
}

std::optional<Defaults::Json> Defaults::array(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::array)
        return std::nullopt;
    return e->value;
}

std::optional<Defaults::Json> Defaults::dictionary(std::string_view key) const
{
    auto e = find(key);
    if (!e || e->type != Type::dictionary)
        return std::nullopt;
    return e->value;
}

std::optional<std::vector<std::string>> Defaults::stringArray(std::string_view key) const
{
    auto a = array(key);
    if (!a)
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& item : *a) {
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
    case Type::boolean: return e->value.get<bool>();
    case Type::integer: return e->value.get<std::int64_t>() != 0;
    case Type::real: return e->value.get<double>() != 0.0;
    case Type::string: {
        std::string t = e->value.get<std::string>();
        for (auto& c : t)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (t == "true" || t == "yes")
            return true;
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
    case Type::boolean: return e->value.get<bool>() ? 1 : 0;
    case Type::integer: return e->value.get<std::int64_t>();
    case Type::real: {
        const double d = e->value.get<double>();
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18)
            return 0;
        return std::int64_t(d);
    }
    case Type::string: return parseInteger(e->value.get<std::string>()).value_or(0);
    default: return 0;
    }
}

double Defaults::doubleForKey(std::string_view key) const
{
    auto e = find(key);
    if (!e)
        return 0.0;
    switch (e->type) {
    case Type::boolean: return e->value.get<bool>() ? 1.0 : 0.0;
    case Type::integer: return double(e->value.get<std::int64_t>());
    case Type::real: return e->value.get<double>();
    case Type::string: return parseNumber(e->value.get<std::string>()).value_or(0.0);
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

void Defaults::put(std::string_view key, Entry entry)
{
    {
        std::lock_guard lock(mutex_);
        foreign_.erase(std::string(key));
        entries_.insert_or_assign(std::string(key), std::move(entry));
        ++changeCount_;
    }
    scheduleWrite();
}

void Defaults::set(std::string_view key, bool value) { put(key, {Type::boolean, value}); }
void Defaults::set(std::string_view key, int value) { put(key, {Type::integer, std::int64_t(value)}); }
void Defaults::set(std::string_view key, long value) { put(key, {Type::integer, std::int64_t(value)}); }
void Defaults::set(std::string_view key, long long value) { put(key, {Type::integer, std::int64_t(value)}); }
void Defaults::set(std::string_view key, unsigned value) { put(key, {Type::integer, std::int64_t(value)}); }
void Defaults::set(std::string_view key, unsigned long value) { set(key, static_cast<unsigned long long>(value)); }
void Defaults::set(std::string_view key, unsigned long long value)
{
    if (value <= static_cast<unsigned long long>(INT64_MAX))
        put(key, {Type::integer, std::int64_t(value)});
    else
        put(key, {Type::real, double(value)});
}
void Defaults::set(std::string_view key, double value) { put(key, {Type::real, value}); }
void Defaults::set(std::string_view key, const char* value) { put(key, {Type::string, std::string(value ? value : "")}); }
void Defaults::set(std::string_view key, std::string value) { put(key, {Type::string, std::move(value)}); }
void Defaults::set(std::string_view key, Bytes value) { put(key, {Type::data, Json::binary(std::move(value))}); }

void Defaults::set(std::string_view key, const std::vector<std::string>& value)
{
    put(key, {Type::array, Json(value)});
}

void Defaults::setArray(std::string_view key, Json value)
{
    if (!value.is_array() || containsBinary(value)) {
        warn("settings: value for \"" + std::string(key) + "\" is not a plain JSON array; not stored");
        return;
    }
    put(key, {Type::array, std::move(value)});
}

void Defaults::setDictionary(std::string_view key, Json value)
{
    if (!value.is_object() || containsBinary(value)) {
        warn("settings: value for \"" + std::string(key) + "\" is not a plain JSON object; not stored");
        return;
    }
    put(key, {Type::dictionary, std::move(value)});
}

void Defaults::remove(std::string_view key)
{
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it != entries_.end()) {
            entries_.erase(it);
            changed = true;
        }
        auto f = foreign_.find(key);
        if (f != foreign_.end()) {
            foreign_.erase(f);
            changed = true;
        }
        if (changed)
            ++changeCount_;
    }
    if (changed)
        scheduleWrite();
}

void Defaults::scheduleWrite()
{
    {
        std::lock_guard lock(mutex_);
        if (writeScheduled_ || !writable_)
            return;
        writeScheduled_ = true;
    }
    queue_->asyncAfter(writeDelaySeconds, [this] { writeNow(); });
}

void Defaults::sync()
{
    writeNow();
}

void Defaults::writeNow()
{
    std::lock_guard writeLock(writeMutex_);
    std::string text;
    std::uint64_t version;
    {
        std::lock_guard lock(mutex_);
        writeScheduled_ = false;
        if (!writable_ || changeCount_ == writtenCount_)
            return;
        version = changeCount_;
        Json root = Json::object();
        for (const auto& [k, v] : foreign_)
            root[k] = v;
        for (const auto& [k, e] : entries_) {
            Json value;
            if (e.type == Type::data) {
                const auto& b = e.value.get_binary();
                value = base64(Bytes(b.begin(), b.end()));
            } else if (e.type == Type::real && !std::isfinite(e.value.get<double>())) {
                const double d = e.value.get<double>();
                value = std::isnan(d) ? "nan" : (d > 0 ? "inf" : "-inf");
            } else {
                value = e.value;
            }
            root[k] = Json{{"type", typeName(e.type)}, {"value", std::move(value)}};
        }
        text = root.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    }

    std::error_code ec;
    fs::create_directories(path_.parent_path(), ec);
    fs::path temp = path_;
    temp += ".tmp-" + std::to_string(getpid());
    std::string failure;
    UniqueFD file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.isValid()) {
        failure = std::string("cannot create ") + temp.string() + ": " + std::strerror(errno);
    } else {
        const char* p = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const ssize_t n = ::write(file.get(), p, left);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                failure = std::string("cannot write ") + temp.string() + ": " + std::strerror(errno);
                break;
            }
            p += n;
            left -= std::size_t(n);
        }
        if (failure.empty() && ::fsync(file.get()) != 0)
            failure = std::string("cannot flush ") + temp.string() + ": " + std::strerror(errno);
        file.reset();
        if (failure.empty() && ::rename(temp.c_str(), path_.c_str()) != 0)
            failure = std::string("cannot replace ") + path_.string() + ": " + std::strerror(errno);
        if (!failure.empty())
            ::unlink(temp.c_str());
    }
    if (!failure.empty()) {
        warn("settings not saved: " + failure);
        return; // still dirty: the next change or sync tries again
    }
    // Make the rename itself durable.
    if (const UniqueFD dir(::open(path_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.isValid())
        ::fsync(dir.get());
    std::lock_guard lock(mutex_);
    writtenCount_ = version;
}

} // namespace platform
