/*
 * Turns a chosen voice into amounts, text and JSON, and holds the live copy shared between
 * threads. The fixed modes have built-in amounts, and only the custom mode uses the caller's.
 * Encoding and decoding share five keys, and a decode yields either a full set or nothing. The
 * live value sits behind one mutex and is copied whole in and out.
 */
#include "voice/VoiceSettings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>

namespace voice {

// VoiceStore saves these names, so changing one makes a mode saved under the old name unreadable.
const char* rawValue(VoiceMode mode)
{
    switch (mode) {
    case VoiceMode::off: return "off";
    case VoiceMode::monster: return "monster";
    case VoiceMode::chipmunk: return "chipmunk";
    case VoiceMode::alien: return "alien";
    case VoiceMode::custom: return "custom";
    }
    return "off";
}

std::optional<VoiceMode> voiceModeFromRaw(std::string_view raw)
{
    for (VoiceMode m : allVoiceModes)
        if (raw == rawValue(m))
            return m;
    return std::nullopt;
}

VoiceSettings effectiveSettings(VoiceMode mode, const VoiceSettings& custom)
{
    // The amounts are positional, so they depend on the field order of VoiceSettings.
    switch (mode) {
    case VoiceMode::off: return {};
    case VoiceMode::monster: return {-9, 37, 0, 33, 0};
    case VoiceMode::chipmunk: return {7, 0, 0, 0, 0};
    case VoiceMode::alien: return {3, 0, 56, 0, 0};
    case VoiceMode::custom: return custom;
    }
    return {};
}

VoiceSettings defaultCustomVoice()
{
    return {-4, 0, 0, 20, 0};
}

std::string summary(const VoiceSettings& s)
{
    std::string out;
    char part[64];
    auto add = [&] {
        if (!out.empty())
            out += " \u00b7 ";
        out += part;
    };
    if (s.pitch != 0) {
        std::snprintf(part, sizeof part, "Pitch %+.0f", s.pitch);
        add();
    }
    const std::pair<const char*, double> amounts[] = {{"Growl", s.growl},
                                                      {"Warble", s.warble},
                                                      {"Reverb", s.reverb},
                                                      {"Echo", s.echo}};
    // Amounts of 0 or below are left out: pitch -4 with reverb 20 gives "Pitch -4 · Reverb 20".
    for (const auto& [name, value] : amounts) {
        if (value > 0) {
            std::snprintf(part, sizeof part, "%s %.0f", name, value);
            add();
        }
    }
    return out;
}

bool sameSettings(const VoiceSettings& a, const VoiceSettings& b)
{
    // A NaN never equals itself, so settings holding one differ even from their own copy.
    return a.pitch == b.pitch && a.growl == b.growl && a.warble == b.warble && a.reverb == b.reverb &&
           a.echo == b.echo;
}

std::string encodeVoiceSettings(const VoiceSettings& s)
{
    // Non-finite numbers have no JSON form: they are written as 0, as the chain reads them anyway.
    auto num = [](double v) { return std::isfinite(v) ? v : 0.0; };
    // Without num(), dump() would write a non-finite number as null, and decodeVoiceSettings()
    // would then reject all five values.
    nlohmann::json j{{"pitch", num(s.pitch)},
                     {"growl", num(s.growl)},
                     {"warble", num(s.warble)},
                     {"reverb", num(s.reverb)},
                     {"echo", num(s.echo)}};
    return j.dump();
}

std::optional<VoiceSettings> decodeVoiceSettings(std::string_view text)
{
    if (text.size() > 4096)
        return std::nullopt;
    // The false makes a syntax error come back as a discarded value instead of an exception.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    VoiceSettings s;
    const std::pair<const char*, double*> fields[] = {
        {"pitch", &s.pitch}, {"growl", &s.growl}, {"warble", &s.warble}, {"reverb", &s.reverb}, {"echo", &s.echo}};
    // Whole numbers count as numbers too, and other keys are ignored.
    for (const auto& [key, field] : fields) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_number())
            return std::nullopt;
        *field = it->get<double>();
    }
    return s;
}

namespace {
// Hands out the value itself, so callers must hold liveVoiceLock() while they use it.
VoiceSettings& live()
{
    static VoiceSettings value;
    return value;
}
}  // namespace

std::mutex& liveVoiceLock()
{
    static std::mutex lock;
    return lock;
}

VoiceSettings liveVoiceSettings()
{
    std::lock_guard g(liveVoiceLock());
    return live();
}

void setLiveVoiceSettings(const VoiceSettings& settings)
{
    std::lock_guard g(liveVoiceLock());
    live() = settings;
}

}  // namespace voice
