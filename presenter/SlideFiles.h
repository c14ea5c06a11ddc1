#pragma once
// The pictures and videos that slides show, kept as files in the Backgrounds folder under a new
// UUID and the source's extension. A file only joins the folder whole: it is copied under a
// temporary name, checked and renamed. Main thread.

#include "capture/WindowPick.h"
#include "presenter/BackgroundLinks.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace presenter {

class SlideList;

struct BackgroundFile {
    std::string id;               // the file name, extension included
    std::filesystem::path url;    // the file
    bool isVideo = false;         // a video file or a web video link
    std::optional<WebSite> site;  // web video links only
    // A live window of another application (a ".window" file), with its tile picture beside it.
    std::optional<capture::WindowPick> window;
};

// Reads a ".window" file; none when it is unreadable or not a pick.
std::optional<capture::WindowPick> readWindowFile(const std::filesystem::path& file);
// Writes `pick` over `file` whole (temporary file and rename); false when that failed, with the
// system's description in `problem`.
bool writeWindowFile(const std::filesystem::path& file, const capture::WindowPick& pick,
                     std::string* problem = nullptr);

// Why `file` can't be shown as a background (a clause such as "it can't be read as a picture: ..."),
// or none when it is a picture the picture reader takes or a video whose first frame decodes.
std::optional<std::string> backgroundProblem(const std::filesystem::path& file);

// A video's first picture, `width` pixels wide with the height in proportion, as opaque BGRA rows,
// top row first; none when it won't decode.
struct Thumbnail {
    int width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};
std::optional<Thumbnail> videoThumbnail(const std::filesystem::path& file, int width);

// Copies `source` into `folder` (made when missing) as a new background; its id, or none with the
// user's sentence ("Couldn't add that background: ...") in `problem`. Nothing is left behind on failure.
std::optional<std::string> addBackgroundFile(const std::filesystem::path& source, const std::filesystem::path& folder,
                                             std::string* problem = nullptr);

// The plain files of `folder` that are pictures, videos or windows, oldest first; others are left out,
// and so are the tile pictures of windows.
std::vector<BackgroundFile> listBackgroundFiles(const std::filesystem::path& folder);

// The web video links of the links folder, oldest first; files that can't be read or parsed are left
// out.
std::vector<BackgroundFile> listLinkFiles(const std::filesystem::path& linksFolder);

// The background list in its order: the pictures and videos of `folder`, then the web video links of
// `linksFolder`, then the saved windows of `folder`; each group oldest first.
std::vector<BackgroundFile> listBackgrounds(const std::filesystem::path& folder,
                                            const std::filesystem::path& linksFolder);

// Adding from the Presenter tab: each file is copied in, marked slide-only and appended to the
// slides. What was added stays when a later file fails; each failure gives its sentence.
struct AddedSlides {
    std::vector<std::string> ids;
    std::vector<std::string> problems;
};
AddedSlides addSlideFiles(SlideList& slides, const std::vector<std::filesystem::path>& sources,
                          const std::filesystem::path& folder);

// Deletes a background that served as a slide: out of the lists, then its file (a file already gone
// is no error).
void deleteSlideBackground(SlideList& slides, const BackgroundFile& background);

}  // namespace presenter
