#pragma once
// One reader of the stored dictionaries of the filter state (per effect, per face, per worn item),
// shared by the filter state and scenes.
//
// An entry whose value has another type than expected is dropped alone, and the first time each key
// shows one it is logged; the other entries stay. (Treating the whole dictionary as empty would wipe
// every other effect's or face's fits at the next write.) Main thread.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class Defaults;
}

namespace pipeline::stored {

std::map<std::string, double> numbersIn(const platform::Defaults& d, std::string_view key);
std::map<std::string, bool> switchesIn(const platform::Defaults& d, std::string_view key);
std::map<std::string, std::string> textsIn(const platform::Defaults& d, std::string_view key);
// Entries whose value is an array of numbers (any length; the caller checks the length it needs).
std::map<std::string, std::vector<double>> numberListsIn(const platform::Defaults& d, std::string_view key);

void writeNumbers(platform::Defaults& d, std::string_view key, const std::map<std::string, double>& dict);
void writeSwitches(platform::Defaults& d, std::string_view key, const std::map<std::string, bool>& dict);
void writeTexts(platform::Defaults& d, std::string_view key, const std::map<std::string, std::string>& dict);
void writeNumberLists(platform::Defaults& d, std::string_view key,
                      const std::map<std::string, std::vector<double>>& dict);

// A stored number limited to [low, high]; not finite (NaN) gives `fallback`, ±infinity the nearer limit.
double limited(double value, double low, double high, double fallback);
// A stored number that has no limits of its own: NaN and ±infinity give `fallback`.
double finite(double value, double fallback);

}  // namespace pipeline::stored
