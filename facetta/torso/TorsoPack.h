#pragma once
// An animated torso: a body that stands under the user's head and idles, talks with its hands,
// shrugs, celebrates, points and plays a signature move. A pack is a description
// "torso_<name>.json" and one clip per movement beside it, each either a looping video with alpha
// "torso_<name>_<clip>.mp4" (played by `ClipVideo`) or a sprite sheet "torso_<name>_<clip>.png".
//
// Pack points are frame pixels, origin at the top-left of one frame, y down.
// Made on a background thread; afterwards used only on the frame queue (its playback fields are
// changed by `frame`, without a lock).

#include "facetta/image/Img.h"
#include "facetta/torso/ClipVideo.h"

#include <QPointF>

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace facetta {

// A pack that cannot be loaded: what() says why ("… is damaged" when not one clip loads).
class TorsoPackError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TorsoPack {
public:
    struct Clip {
        std::optional<image::Img> sheet;
        std::shared_ptr<torso::ClipVideo> video;
        int count = 0;
    };
    struct Arms {
        QPointF left, right;
        std::array<float, 3> sleeve{}, skin{};
    };
    struct Neck {
        QPointF at;
        double tilt = 0;
    };
    struct Pose {
        std::string clip;
        int up = 0;
        std::vector<Neck> neck;
        double angle = 0.5;
        bool left = false;
    };
    struct Signature {
        std::string clip;
        int count = 0;
        int hold = 0;
        double holdFor = 2.0;
        std::vector<Neck> neck;
    };

    // The pack names in `folder`: "torso_<name>.json" files, sorted; none when it cannot be read.
    static std::vector<std::string> names(const std::filesystem::path& folder);
    // Whether a clip name may become part of a file name: no separators, no "..", not empty.
    static bool plainClipName(const std::string& clip);

    // Throws TorsoPackError when the description cannot be read or decoded, or no clip loads.
    TorsoPack(const std::string& name, const std::filesystem::path& folder);

    // One frame of a clip (index clamped into the clip), in the main slot or the twin slot; the last
    // frame shown when the clip is missing or its video has not decoded the frame yet.
    std::optional<image::Img> frame(const std::string& clip, int index, bool twin);

    const Pose* firstPose() const { return poses.empty() ? nullptr : &poses.front(); }
    bool hasLeftPoses() const;
    // The pose that mirrors pose `index`: among the poses pointing to the other side, the one whose
    // angle is nearest (the earlier on a tie); the pose itself when none points the other way.
    int twinPoseIndex(int index) const;
    int clipCount(const std::string& clip) const;

    std::string name;
    double frameW = 0, frameH = 0;
    int cols = 1;
    double fps = 24;
    double headX = 0, headY = 0, headW = 1;
    std::map<std::string, Clip> clips;
    std::map<std::string, std::set<int>> exits;
    std::optional<std::pair<QPointF, QPointF>> eyes;
    bool activity = false;
    bool fullLength = false;
    std::pair<double, double> grab{0, 0};
    double aimDrop = 0;
    std::optional<Arms> arms;
    std::vector<Pose> poses;
    std::optional<Signature> signature;

private:
    void rewindVideo(const std::optional<std::string>& clip);
    std::optional<std::string> playing_, playingTwin_;
    std::optional<image::Img> lastShown_, lastTwin_;
};

}  // namespace facetta
