#pragma once
// Layout of a full-length body figure: the user's head goes on a whole figure standing in the room,
// placed at a home that follows the head lazily, shrunk to stay inside the picture, leaning a little
// toward the head. Pure geometry; frame queue.

#include <QTransform>

#include <optional>
#include <string>

namespace facetta {

// Where the figure's head top stands, kept across frames of the same pack less than 1 s apart.
struct BodyHome {
    double x = 0, top = 0, size = 0;
    double at = 0;     // engine clock of the last frame that used it
    std::string pack;  // name of the torso pack it was laid out for
};

struct FullBodyLayout {
    QTransform bodyT;       // head-anchored body frame → picture
    double headTop = 0;     // cy + 0.9·size
    double bodyBottom = 0;  // lowest y of the pack frame's bottom edge under the torso transform
    double k = 1;           // home size / head size
    double fit = 1;         // shrink that keeps the feet inside the picture, 0.2 ... 1
    double lean = 0;        // radians, −0.08 ... 0.08
    double base = 0;        // y of the figure's feet
};

struct FullBodyInput {
    double cx = 0, cy = 0, size = 1, roll = 0;  // lead placement
    QTransform torsoT;                          // the pack frame → picture for that placement
    double frameW = 0;                          // the pack's frame width
    double personMinY = 0, personH = 1080;      // the person picture's extent
    double clock = 0;
    std::string pack;
};

// Lays the figure out and updates `home`.
FullBodyLayout layoutFullBody(const FullBodyInput& in, std::optional<BodyHome>& home);

}  // namespace facetta
