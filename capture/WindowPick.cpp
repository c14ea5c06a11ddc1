#include "capture/WindowPick.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <array>
#include <cmath>
#include <utility>

namespace capture {

bool WindowPick::operator==(const WindowPick& other) const
{
    return bundleID == other.bundleID && app == other.app && title == other.title && crop == other.crop &&
           windowID == other.windowID && restoreToken == other.restoreToken;
}

std::string WindowPick::displayName() const
{
    return title.empty() ? app : app + ": " + title;
}

std::optional<double> browserBarHeight(const std::string& bundleID)
{
    // No browser is installed on the machines this was built on, so these heights were not measured
    // here: they are the toolbar heights the browsers' makers give on their other desktop (tabs plus
    // address bar, in points), put against the names the same browsers give their windows on Linux
    // (the X11 window class, or the Wayland application id). Compared without regard to case.
    static const std::array<std::pair<const char*, double>, 17> table{{
        {"google-chrome", 87},
        {"google-chrome-beta", 87},
        {"google-chrome-unstable", 87},
        {"chromium", 87},
        {"chromium-browser", 87},
        {"microsoft-edge", 87},
        {"microsoft-edge-beta", 87},
        {"brave-browser", 87},
        {"vivaldi-stable", 87},
        {"vivaldi", 87},
        {"opera", 87},
        {"firefox", 82},
        {"firefox-esr", 82},
        {"org.mozilla.firefox", 82},
        {"firefox-developer-edition", 82},
        {"librewolf", 82},
        {"navigator", 82},  // Firefox builds that name their windows by their instance
    }};
    const QString wanted = QString::fromStdString(bundleID);
    for (const auto& [name, height] : table)
        if (wanted.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return height;
    return std::nullopt;
}

nlohmann::json toJson(const WindowPick& pick)
{
    nlohmann::json j = nlohmann::json::object();
    j["bundleID"] = pick.bundleID;
    j["app"] = pick.app;
    j["title"] = pick.title;
    if (pick.crop) {
        const QRectF& c = *pick.crop;
        j["crop"] = nlohmann::json::array(
            {nlohmann::json::array({c.x(), c.y()}), nlohmann::json::array({c.width(), c.height()})});
    }
    if (pick.windowID)
        j["windowID"] = *pick.windowID;
    if (!pick.restoreToken.empty())
        j["restoreToken"] = pick.restoreToken;
    return j;
}

namespace {

std::optional<std::pair<double, double>> numberPair(const nlohmann::json& j)
{
    if (!j.is_array() || j.size() != 2 || !j[0].is_number() || !j[1].is_number())
        return std::nullopt;
    const double a = j[0].get<double>(), b = j[1].get<double>();
    if (!std::isfinite(a) || !std::isfinite(b))
        return std::nullopt;
    return std::pair{a, b};
}

}  // namespace

std::optional<WindowPick> windowPickFromJson(const nlohmann::json& j)
{
    if (!j.is_object())
        return std::nullopt;
    for (const char* key : {"bundleID", "app", "title"})
        if (!j.contains(key) || !j[key].is_string())
            return std::nullopt;
    WindowPick pick;
    pick.bundleID = j["bundleID"].get<std::string>();
    pick.app = j["app"].get<std::string>();
    pick.title = j["title"].get<std::string>();
    if (auto c = j.find("crop"); c != j.end() && c->is_array() && c->size() == 2) {
        const auto origin = numberPair((*c)[0]), size = numberPair((*c)[1]);
        if (origin && size)
            pick.crop = QRectF(origin->first, origin->second, size->first, size->second);
    }
    if (auto w = j.find("windowID");
        w != j.end() && w->is_number_unsigned() && w->get<std::uint64_t>() <= 0xffffffffu)
        pick.windowID = std::uint32_t(w->get<std::uint64_t>());
    if (auto t = j.find("restoreToken"); t != j.end() && t->is_string())
        pick.restoreToken = t->get<std::string>();
    return pick;
}

}  // namespace capture
