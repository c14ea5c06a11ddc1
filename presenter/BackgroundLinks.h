#pragma once
// Web video links, kept as small files in the "links" folder inside the Backgrounds folder
// ("<UUID>.link", the link as the user gave it) with an optional list picture "<UUID>.jpg" beside
// each: the link's parsing and its player page. Main thread.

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

// The list picture beside a link or window file: the same name with the extension "jpg".
std::filesystem::path listPictureOf(const std::filesystem::path& file);

// A new "<UUID>.<extension>" name.
std::string newBackgroundName(std::string_view extension);

}  // namespace presenter
