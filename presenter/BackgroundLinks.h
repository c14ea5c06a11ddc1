#pragma once
// The backgrounds kept as small files in the "links" folder inside the Backgrounds folder: web video
// links ("<UUID>.link", the link as the user gave it) and windows of other applications
// ("<UUID>.window", the pick as one JSON object), each with an optional list picture "<UUID>.jpg"
// beside it. Main thread.

#include <QRectF>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace presenter {

// A recognised web video link.
struct WebSite {
    enum class Service { youtube, vimeo };
    Service service = Service::youtube;
    std::string id;
    std::optional<std::string> hash;  // vimeo only: hexadecimal digits, nothing else

    bool operator==(const WebSite&) const = default;

    // The video of a pasted link; none for anything that is not a video link of either service.
    static std::optional<WebSite> parse(std::string_view text);
    // A YouTube video id: exactly 11 letters, digits, "-" or "_".
    static std::optional<std::string> validID(std::string_view piece);
};

// The player page of `site`, 1280 × 720, muted and looping, posting "playing" and "yt<code>" to the
// "bg" handler. Every value written into it is one of the characters its parser accepts.
std::string webPage(const WebSite& site);

// The chosen window of another application.
struct WindowPick {
    std::string bundleID, app, title;
    std::optional<QRectF> crop;  // fractions of the window, origin top left; none: the whole window
    std::optional<std::uint32_t> windowID;

    bool operator==(const WindowPick&) const = default;

    // "App: title", or the application's name alone when the title is empty.
    std::string displayName() const;
    // One compact JSON object: "bundleID", "app", "title", and "crop" and "windowID" when set.
    std::string toJson() const;
    // None when a string key is missing or a value has the wrong type.
    static std::optional<WindowPick> fromJson(std::string_view text);
};

// The list picture beside a link or window file: the same name with the extension "jpg".
std::filesystem::path listPictureOf(const std::filesystem::path& file);

// A new "<UUID>.<extension>" name.
std::string newBackgroundName(std::string_view extension);

}  // namespace presenter
