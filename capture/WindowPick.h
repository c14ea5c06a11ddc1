#pragma once
// The window the user chose as a background or slide: what finds it again, and the part of it shown.
// Stored as a ".window" file in the Backgrounds folder. A value; any thread.

#include <nlohmann/json_fwd.hpp>

#include <QRectF>

#include <cstdint>
#include <optional>
#include <string>

namespace capture {

struct WindowPick {
    // The window's application as the window system names it (the class of its WM_CLASS on X11, the
    // portal's application id on Wayland); empty when the window has none.
    std::string bundleID;
    std::string app;    // display name; "Window" when there is no application
    std::string title;  // empty when the window has none
    // The part shown as a unit rectangle of the window picture, origin top-left, y down; none: whole.
    std::optional<QRectF> crop;
    // The window system's number of the window last found.
    std::optional<std::uint32_t> windowID;
    // Wayland only: the desktop portal's token that finds the same window again without asking.
    std::string restoreToken;

    bool operator==(const WindowPick& other) const;

    std::string displayName() const;
};

// The height in points of a browser's own toolbar area at the top of its window, by application;
// none for an application that is no browser.
std::optional<double> browserBarHeight(const std::string& bundleID);

nlohmann::json toJson(const WindowPick& pick);
// None when "bundleID", "app" or "title" is missing or not text; a malformed "crop" or "windowID"
// counts as absent.
std::optional<WindowPick> windowPickFromJson(const nlohmann::json& json);

}  // namespace capture
