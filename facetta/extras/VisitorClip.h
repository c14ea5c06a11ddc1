#pragma once
// A visitor's or a prop's clip: its description "<prefix><name>.json" and its pictures, either a
// stacked-alpha video "<prefix><name>.mp4" played by a `ClipPlayer` or a sprite sheet
// "<prefix><name>.png" (cells of frameW × frameH, `cols` to a row, frame i at column i mod cols and
// row i div cols from the top left).
//
// Made once on a worker thread, then read on the frame queue only (the frame cache needs no lock).

#include "facetta/extras/ClipPlayer.h"
#include "facetta/image/Img.h"

#include <nlohmann/json_fwd.hpp>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace facetta {

// A clip or prop that can't be loaded; what() is a sentence.
class ClipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VisitorClip {
public:
    // Loads "<prefix><name>.json" of `folder`. With `play` a usable video keeps playing (visitors);
    // without, the video is only tried and its address kept (props play theirs per slot). Without a
    // maker, or with QV_SHEET set, the sprite sheet is used. Throws ClipError.
    static std::shared_ptr<VisitorClip> load(const std::string& name, const std::filesystem::path& folder,
                                             const std::string& prefix, bool play, const ClipPlayerMaker& maker = {});
    // Reads the clip keys of a description; throws ClipError for a missing key, a wrong type, or
    // values the drawing can't use (no frames, no frame rate, no box, a path without its figure).
    void readMeta(const nlohmann::json& meta);

    // The names of the folder's "visitor_<name>.json" files, sorted; none for an unreadable folder.
    static std::vector<std::string> names(const std::filesystem::path& folder);
    // The names of files "<prefix><name><suffix>" in `folder`, sorted.
    static std::vector<std::string> namesIn(const std::filesystem::path& folder, const std::string& prefix,
                                            const std::string& suffix);

    // A frameW × frameH picture at (0, 0): none when sheetIndex is outside 0 … count - 1; from the
    // video when there is one (sheetIndex when useSheetIndex, else videoIndex), else the sheet's cell.
    std::optional<image::Img> frame(int sheetIndex, int videoIndex, bool useSheetIndex);
    // Seconds of one appearance: count / fps, or for a glide the walk in, a pause and the walk out.
    double duration() const;

    std::string name;
    double frameW = 0, frameH = 0;
    int cols = 1, count = 1;
    double fps = 30;
    bool window = false;
    std::vector<std::optional<std::vector<double>>> feet;
    std::optional<double> glide;
    int freeze = 1;
    std::vector<double> cx, move;
    std::vector<double> fig{0, 1}, box{0, 1};
    std::optional<image::Img> sheet;
    std::shared_ptr<ClipPlayer> video;
    std::optional<std::filesystem::path> videoURL;

    // The feet of frame i when its entry holds exactly three numbers.
    const std::vector<double>* feetAt(int i) const;

private:
    std::optional<image::Img> sheetFrame(int i);
    std::map<int, image::Img> cache_;
    std::deque<int> order_;
};

}  // namespace facetta
