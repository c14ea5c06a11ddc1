/*
 * Reads dictionaries from platform::Defaults as typed maps, writes them back, and guards single
 * numbers against bad values. The four readers share one loop and differ only in the function that
 * accepts or refuses a value. A refused entry is left out and the others are kept. A missing key
 * and a value that is no object both read as an empty map.
 */
#include "pipeline/StoredDictionary.h"

#include "platform/Defaults.h"
#include "platform/Log.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

namespace pipeline::stored {

namespace {

// Remembers the dictionary's key, not the entry: with two bad entries under one key, only the
// first one met is logged until the process ends.
void logDropOnce(std::string_view key, const std::string& entry)
{
    static std::mutex lock;
    static std::set<std::string, std::less<>> logged;
    std::lock_guard g(lock);
    if (logged.insert(std::string(key)).second)
        platform::log(platform::Category::platform, platform::Level::warning,
                      "settings: \"" + std::string(key) + "\" entry \"" + entry +
                          "\" has the wrong type and is ignored");
}

template <class T, class Read>
std::map<std::string, T> entries(const platform::Defaults& d, std::string_view key, Read read)
{
    std::map<std::string, T> out;
    auto dict = d.dictionary(key);
    if (!dict || !dict->is_object())
        return out;
    for (auto it = dict->begin(); it != dict->end(); ++it) {
        if (auto v = read(it.value()))
            out.emplace(it.key(), std::move(*v));
        else
            logDropOnce(key, it.key());
    }
    return out;
}

}  // namespace

std::map<std::string, double> numbersIn(const platform::Defaults& d, std::string_view key)
{
    return entries<double>(d, key, [](const nlohmann::json& v) -> std::optional<double> {
        // A stored true is a boolean in JSON, not a number, so it is dropped rather than read as
        // 1.
        if (v.is_number())
            return v.get<double>();
        return std::nullopt;
    });
}

std::map<std::string, bool> switchesIn(const platform::Defaults& d, std::string_view key)
{
    return entries<bool>(d, key, [](const nlohmann::json& v) -> std::optional<bool> {
        if (v.is_boolean())
            return v.get<bool>();
        return std::nullopt;
    });
}

std::map<std::string, std::string> textsIn(const platform::Defaults& d, std::string_view key)
{
    return entries<std::string>(d, key, [](const nlohmann::json& v) -> std::optional<std::string> {
        if (v.is_string())
            return v.get<std::string>();
        return std::nullopt;
    });
}

std::map<std::string, std::vector<double>> numberListsIn(const platform::Defaults& d, std::string_view key)
{
    return entries<std::vector<double>>(d, key, [](const nlohmann::json& v) -> std::optional<std::vector<double>> {
        if (!v.is_array())
            return std::nullopt;
        std::vector<double> out;
        out.reserve(v.size());
        for (const auto& n : v) {
            // One bad element refuses the whole list: [1, "x", 3] gives no entry rather than [1,
            // 3], which would shift the positions.
            if (!n.is_number())
                return std::nullopt;
            out.push_back(n.get<double>());
        }
        return out;
    });
}

void writeNumbers(platform::Defaults& d, std::string_view key, const std::map<std::string, double>& dict)
{
    d.setDictionary(key, nlohmann::json(dict));
}

void writeSwitches(platform::Defaults& d, std::string_view key, const std::map<std::string, bool>& dict)
{
    d.setDictionary(key, nlohmann::json(dict));
}

void writeTexts(platform::Defaults& d, std::string_view key, const std::map<std::string, std::string>& dict)
{
    d.setDictionary(key, nlohmann::json(dict));
}

void writeNumberLists(platform::Defaults& d, std::string_view key,
                      const std::map<std::string, std::vector<double>>& dict)
{
    // A default json is null, so an empty map needs the explicit object to be stored as {}.
    nlohmann::json j = nlohmann::json::object();
    for (const auto& [k, v] : dict)
        j[k] = v;
    d.setDictionary(key, std::move(j));
}

double limited(double value, double low, double high, double fallback)
{
    // NaN goes first because clamp would hand it back unchanged. Infinity is clamped: with bounds
    // 0 and 1 it gives 1. The fallback is returned as it is, and low must not exceed high.
    if (std::isnan(value))
        return fallback;
    return std::clamp(value, low, high);
}

double finite(double value, double fallback)
{
    // Here infinity gives the fallback too, as there is no bound to hold it to.
    return std::isfinite(value) ? value : fallback;
}

}  // namespace pipeline::stored
