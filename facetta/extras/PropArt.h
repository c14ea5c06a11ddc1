#pragma once
// A prop's art, "prop_<name>.json" read as a clip description plus the prop keys ("srcH", "anchor",
// "title", "stride", "faces", "walk", "move"), and the placed prop the engine draws.
//
// Video art plays one looping clip per quarter of its loop (`slotKey`): placed copies at phases in
// the same quarter share a decoder, so a prop has at most four. Slots are made on worker threads and
// kept under `slotLock_`; the frame queue only looks them up.

#include "facetta/extras/ClipPlayer.h"
#include "facetta/extras/VisitorClip.h"

#include <QPointF>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace facetta {

class PropArt : public std::enable_shared_from_this<PropArt> {
public:
    // Throws ClipError when the description or the clip can't be loaded.
    static std::shared_ptr<PropArt> load(const std::string& name, const std::filesystem::path& folder,
                                         ClipPlayerMaker maker = {});
    // Reads the prop keys; throws ClipError (an "anchor" of fewer than two numbers, "srcH" ≤ 0, ...).
    void readMeta(const nlohmann::json& meta);

    // The names of the folder's "prop_<name>.json" files, sorted.
    static std::vector<std::string> names(const std::filesystem::path& folder);
    // "title" of the description, or the name; "walk", or 0. Never throw.
    static std::string peekTitle(const std::string& name, const std::filesystem::path& folder);
    static double peekWalk(const std::string& name, const std::filesystem::path& folder);
    // How far the drawn frame reaches from its anchor, in picture heights at size 1: to its farther
    // side (a walking prop turns about the anchor), up and down. None when the description can't be
    // read. Never throws.
    struct Reach {
        double side = 0, up = 0, down = 0;
    };
    static std::optional<Reach> peekReach(const std::string& name, const std::filesystem::path& folder);

    // The slot a phase plays in: the phase itself for sprite art; for video art the start of its
    // quarter of the loop, rounded to 0.001.
    double slotKey(double phase) const;
    // Frame i of slot `key`; none while its video slot is being made or has failed_ (asking starts
    // making it). Frame queue; never waits.
    std::optional<image::Img> frame(int i, double key);
    // Stops and drops every slot whose key is not in `keys`.
    void keepSlots(const std::set<double>& keys);
    int readySlots() const;

    std::string name, title;
    std::shared_ptr<VisitorClip> clip;
    double srcH = 1080;
    QPointF anchor;
    std::optional<double> stride;
    int faces = 1;
    double walk = 0;
    std::vector<double> move;

    // Waits until no slot is being made (tests and benchmarks).
    void waitForSlots() const;

private:
    void makeSlot(double key, int start);

    ClipPlayerMaker maker_;
    mutable std::mutex slotLock_;
    mutable std::condition_variable slotMade_;
    std::map<double, std::shared_ptr<ClipPlayer>> playing_;
    std::set<double> making_, failed_;
    int running_ = 0;
};

// One placed prop as the engine draws it.
struct Prop {
    std::shared_ptr<PropArt> art;
    double x = 0;     // anchor from the picture's middle, picture widths
    double y = 0;     // anchor above the bottom, picture heights
    double size = 1;  // on top of the srcH scaling
    double tilt = 0;  // degrees
    double walk = 0;  // walks ±0.4 × walk picture widths; ≤ 0.001 stands
    double phase = 0;

    // (dx in picture widths, facing +1 or -1) at clock t for a prop drawn h pixels high on a W-wide
    // picture: to and fro at h × stride pixels a second, a quarter along its first leg at t = 0.
    std::pair<double, int> walkOffset(double t, double h, double W) const;
};

}  // namespace facetta
